// The library's load and unload: the trace opens before the telephony service
// makes its first call and closes after its last; the directory client is the
// directory's own (CLDAPClient), or the reader of the directory's database
// when QX_DIRECTORY_READER is "database" (tests that seed db/tarn.db and start
// no directory server).
#include <cstdlib>
#include <cstring>

#include "telephony/config/dir_client.h"
#include "telephony/config/ldap_dir_client.h"
#include "telephony/config/sql_dir_client.h"
#include "telephony/dbg_trc.h"

namespace {

constexpr int kProcessAttach = 1;
constexpr int kProcessDetach = 0;

bool DatabaseReaderChosen() {
    const char* v = std::getenv("QX_DIRECTORY_READER");
    return v != nullptr && std::strcmp(v, "database") == 0;
}

__attribute__((constructor)) void KWtl_ProcessAttach() {
    KWtl_TraceOpen();
    KWtl_CDbgTrc::SetSlot(0);
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "DllMain: reason=%d", kProcessAttach);
    if (!KWtl_GetDirClientFactory())
        KWtl_SetDirClientFactory(DatabaseReaderChosen() ? KWtl_SqlDirClientFactory()
                                                        : KWtl_LdapDirClientFactory());
}

__attribute__((destructor)) void KWtl_ProcessDetach() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "DllMain: reason=%d", kProcessDetach);
    KWtl_TraceClose();
}

}  // namespace
