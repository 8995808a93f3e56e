// Measurement pegs as spooled calls.
#include "platform/om/kwom.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

qx::spool::SinkSlot& Slot() {
    static qx::spool::SpoolSink production("om");
    static qx::spool::SinkSlot slot(&production);
    return slot;
}

}  // namespace

void KWom_SetSink(qx::spool::CallSink* sink) {
    Slot().Install(sink);
}

unsigned long KWom_GetCallID() {
    return static_cast<unsigned long>(::syscall(SYS_gettid));
}

unsigned long KWom_Peg(unsigned long peg, unsigned long call_id, std::size_t size, const void* data) {
    if (data == nullptr || size > KWom_kMaxPegBytes) return KWom_kErrorInvalidParameter;
    return Slot().Get()->Deliver(qx::spool::Call{"KWom_Peg", {}}
                                     .Arg("peg", peg)
                                     .Arg("callid", call_id)
                                     .Arg("record", std::string(static_cast<const char*>(data), size)));
}
