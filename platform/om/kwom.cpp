// Measurement pegs as spooled calls.
#include "platform/om/kwom.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace {

qx::spool::SinkSlot& Slot() {
    static qx::spool::SpoolSink production("om");
    static qx::spool::SinkSlot slot(&production);
    return slot;
}

// Whether the environment is set; guarded so that a set and a clear on two
// threads reach the service in the order they took effect.
std::mutex g_env_mu;
bool g_env_set = false;  // GUARDED_BY(g_env_mu)

unsigned long EnvCall(const char* name) {
    return Slot().Get()->Deliver(
        qx::spool::Call{name, {}}.Arg("pid", static_cast<unsigned long>(::getpid())));
}

}  // namespace

unsigned long KWom_SetEnv() {
    std::lock_guard<std::mutex> lock(g_env_mu);
    if (g_env_set) return 0;
    const unsigned long rc = EnvCall("KWom_SetEnv");
    if (rc == 0) g_env_set = true;
    return rc;
}

unsigned long KWom_ClearEnv() {
    std::lock_guard<std::mutex> lock(g_env_mu);
    if (!g_env_set) return 0;
    g_env_set = false;
    return EnvCall("KWom_ClearEnv");
}

bool KWom_IsEnvSet() {
    std::lock_guard<std::mutex> lock(g_env_mu);
    return g_env_set;
}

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
