// The skeleton's reporting helpers: status reports, fault codes, debug lines,
// the status mailslot, the process priority and the console.
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "directory/protocol/server/ske.h"
#include "directory/protocol/server/ske_codes.h"
#include "directory/protocol/server/ske_platform.h"
#include "platform/text/text.h"

namespace {
// The one process-wide record that the helpers here read and write directly; code elsewhere
// reaches the same object through ske_state(), so a change made there is seen by the next call
// here.
SkeState g_state;
}  // namespace

SkeState* ske_state() {
    return &g_state;
}

// Assigns each field in place, so a field added to SkeState needs its own line here to return to
// its default between runs.
void ske_state_reset() {
    SkeState& s = g_state;
    s.service_flag = 0;
    qx::text::CopyBounded(s.service_name, kSkeServiceNameChars, u"QXDirSrv");
    s.status_handle = nullptr;
    s.current_state = 0;
    s.debug_code = kSkeDebugLevel0;
    s.priority_class = KWosa_kPriorityNormal;
    s.full_service = 1;
    s.send_now = 1;
    s.poll_counter = 0;
    s.fail_next_poll = 0;
    s.stopping = 0;
    s.stop_requested = 0;
    s.in_handler = 0;
    s.last_control_tick = 0;
    s.control_seen = 0;
    s.console_open = 0;
    s.regular_service = 1;
    // The handles are only overwritten, not closed. A caller that may still hold open events has
    // to close them first, as ResetSkeleton does.
    s.poll_event = s.stop_event = s.start_event = nullptr;
    s.server_thread = {};
    s.event_record = {};
    s.event_parm = {};
    s.stop_wait_ms = kSkeStopWaitMs;
}

void ske_Printf(unsigned long level, const char* format, ...) {
    // A line passes when its level is at or below debug_code: with debug_code 130 a level 131 line
    // is dropped, with 131 it is printed.
    if (g_state.debug_code < level) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    // Text beyond 1023 characters is cut. The finished line then travels as an argument of "%s",
    // so a percent sign inside it is not read as a format again.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    KWsm_DebugPrintf(g_state.service_name, level, g_state.debug_code.load(), "%s", line);
}

void ske_DebugPrint(const char* text) {
    ske_Printf(131, "[ske]:%s\n", text);
}

void ske_ReportCode(unsigned long code, unsigned long value) {
    ske_platform().ReportEvent(code, value, &g_state.event_record, &g_state.event_parm);
}

// The record and the parameter are filled before ske_ReportCode, because that call passes pointers
// to these shared fields. The step name goes in twice, as UTF-16 for the record and as bounded
// narrow text for the parameter.
void ske_ReportError(const char* step, long error) {
    const std::u16string wide_step = qx::text::FromUtf8(step);
    KWflt_SetEventRecord(&g_state.event_record, g_state.service_name, wide_step.c_str());
    std::snprintf(g_state.event_parm.message, sizeof g_state.event_parm.message, "%s", step);
    ske_ReportCode(kSkeInternalError, static_cast<unsigned long>(error));
    ske_Printf(131, "[ske]:%s Error = %ld\n", step, error);
}

int ske_SetStatus(unsigned long state, unsigned long checkpoint, unsigned long wait_hint_ms) {
    if (!g_state.service_flag) return 0;  // a console program makes no status reports
    // Both exit codes are fixed at 0 here; a status that carries an error has to go through the
    // platform's SetServiceStatus directly.
    return ske_platform().SetServiceStatus(g_state.status_handle, state, 0, 0, checkpoint, wait_hint_ms);
}

// A failed set is only reported; the caller gets no result and carries on.
void ske_SignalStop() {
    if (int rc = KWosa_EventSet(g_state.stop_event, 0); rc != 0) ske_ReportError("KWosa_EventSet(Stop)", rc);
}

void ske_SignalStart() {
    if (int rc = KWosa_EventSet(g_state.start_event, 0); rc != 0)
        ske_ReportError("KWosa_EventSet(Start)", rc);
}

int KWsm_SendStatusMsgToSM(int full_service) {
    SkeStatusMsg msg{};
    qx::text::CopyBounded(msg.service_name, sizeof msg.service_name / sizeof msg.service_name[0],
                          g_state.service_name);
    msg.kind = kSkeStatusMsgKind;
    msg.full_service = full_service ? 1 : 0;
    // kSmNotFound is handed in as the result for an absent mailslot, which lets the next test tell
    // "nobody listens" from a real failure. Both are returned to the caller, but only the failure
    // is reported.
    const int rc = ske_platform().WriteToMailslot(kSkeMailslotName, &msg, sizeof msg, g_state.service_name,
                                                  static_cast<int>(kSmNotFound));
    if (rc != 0 && rc != static_cast<int>(kSmNotFound))
        ske_ReportError("KWsm_SendStatusMsgToSM[KWsm_WriteToMailslot]", rc);
    return rc;
}

// A failing step is reported and the next one still runs. The priority is read back after it is
// set, so the state and the store get what the system reports, not what was asked for.
void SetProcessPriority(unsigned long priority_class) {
    SkePlatform& p = ske_platform();
    KWosa_tProcess process = 0;
    if (int rc = p.ProcessGetOwnHandle(&process); rc != 0)
        ske_ReportError("SetProcessPriority[KWosa_ProcessGetOwnH]", rc);
    if (int rc = p.ProcessSetPriority(process, priority_class); rc != 0)
        ske_ReportError("SetProcessPriority[KWosa_ProcessSetP]", rc);
    if (int rc = p.ProcessGetPriority(process, &g_state.priority_class); rc != 0)
        ske_ReportError("SetProcessPriority[KWosa_ProcessGetP]", rc);
    ske_Printf(131, "[ske]:Process priority setting = %lXh\n", g_state.priority_class);
    // unsigned long is 64 bits wide on 64-bit Linux, so the value is narrowed to match the 32-bit
    // type and size given to KWsm_RamPut.
    const std::uint32_t value = static_cast<std::uint32_t>(g_state.priority_class);
    if (int rc = KWsm_RamPut(KWsm_kDefaultStore, u"KWsm_ProcessPriority", g_state.service_name,
                             KWsm_kTypeDword, &value, sizeof value);
        rc != 0)
        ske_ReportError("SetProcessPriority[KWsm_RamPut]", rc);
}

int InitRegistryValues() {
    ske_DebugPrint("Calling InitRegistryValues");
    SkeState& s = g_state;
    // No buffer is passed: the value's presence alone decides, not its content. When it is found,
    // none of the values below are written.
    if (KWsm_RamGet(KWsm_kDefaultStore, u"KWsm_RegularService", s.service_name, nullptr, nullptr, 0) == 0) {
        s.regular_service = 0;
        ske_DebugPrint("Will pretend to be a non-zenv service");
        return 0;
    }
    struct Arg {
        const char16_t* name;
        std::uint32_t value;
    } const args[] = {
        {u"KWsm_ProcessId", static_cast<std::uint32_t>(::getpid())},
        {u"KWsm_CrashFlag", 1},
        {u"KWsm_Zenv", 1},
        {u"KWsm_DownReasonFlag", 1},
        {u"KWsm_IFSFlag", 0},
    };
    // The first failure ends the function with its code; values written before it stay in the
    // store.
    for (const auto& a : args) {
        if (int rc = KWsm_ArgPutS(KWsm_kDefaultStore, s.service_name, a.name, KWsm_kTypeDword, &a.value,
                                  sizeof a.value);
            rc != 0) {
            ske_ReportError("InitRegistryValues", rc);
            return rc;
        }
    }
    const std::uint32_t birth = 0;
    if (int rc = KWsm_RamPut(KWsm_kDefaultStore, u"KWsm_ServiceBirth", s.service_name, KWsm_kTypeDword,
                             &birth, sizeof birth);
        rc != 0) {
        ske_ReportError("InitRegistryValues", rc);
        return rc;
    }
    return 0;
}

// Returns 1 when the console is open and 0 on failure, the reverse of the platform call, where 0
// means success. A repeated call returns 1 without asking the platform again.
int ske_OpenConsole() {
    if (g_state.console_open) return 1;
    if (int rc = ske_platform().OpenConsole(); rc != 0) {
        ske_ReportError("AllocConsole", rc);
        return 0;
    }
    // Without buffering, each piece of output appears at once instead of waiting for a full
    // buffer.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    g_state.console_open = 1;
    return 1;
}

void ske_CloseConsole() {
    // The standard streams stay open: they are the journal's, not ours to close.
    if (g_state.console_open) std::fflush(stdout);
    // Clearing the flag makes the next ske_OpenConsole ask the platform again.
    g_state.console_open = 0;
}
