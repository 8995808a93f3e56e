// The library's load and unload: the trace opens before the telephony service
// makes its first call and closes after its last; the directory client is the
// reader of the directory's database until the directory's own client lands.
#include "telephony/config/dir_client.h"
#include "telephony/config/sql_dir_client.h"
#include "telephony/dbg_trc.h"

namespace {

constexpr int kProcessAttach = 1;
constexpr int kProcessDetach = 0;

__attribute__((constructor)) void KWtl_ProcessAttach() {
    KWtl_TraceOpen();
    KWtl_CDbgTrc::SetSlot(0);
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "DllMain: reason=%d", kProcessAttach);
    if (!KWtl_GetDirClientFactory()) KWtl_SetDirClientFactory(KWtl_SqlDirClientFactory());
}

__attribute__((destructor)) void KWtl_ProcessDetach() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "DllMain: reason=%d", kProcessDetach);
    KWtl_TraceClose();
}

}  // namespace
