// The service skeleton: drives the process's life as a service (no argument)
// or as a console program (any argument): registers the control handler,
// reads the service manager's settings for the service, reports the states,
// calls the program's callbacks (ske_callbacks.h), watches the server thread
// and ends the process.
//
// Thread-safety: the skeleton state is one process-wide record shared by the
// service main thread, the control-handler thread and the server thread, as
// the skeleton has always shared it: plain fields written by one thread and
// read by the others at their next step; the in-handler flag and the
// last-control tick are atomics because the main routine waits on them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/flt/kwflt.h"
#include "platform/osa/kwosa.h"
#include "platform/sm/kwsm.h"

inline constexpr std::size_t kSkeServiceNameChars = 40;    // 39 characters and the terminator
inline constexpr unsigned long kSkeStopWaitMs = 20000;     // how long a stop may take the server thread
inline constexpr unsigned long kSkeControlSettleMs = 500;  // a control code in progress before the end
// How long the end waits at most for a control handler still at work (its
// report may wait on a registry write): its sender gets the answer, not a
// closed connection.
inline constexpr unsigned long kSkeHandlerFinishLimitMs = 5000;
inline constexpr unsigned long kSkePendingWaitHintMs = 25000;

// Debug codes: 129 off, 130 to 133 trace levels 0 to 3.
inline constexpr unsigned long kSkeDebugOff = 129;
inline constexpr unsigned long kSkeDebugLevel0 = 130;
inline constexpr unsigned long kSkeDebugLevel3 = 133;

// The message to the service manager's status mailslot, little-endian.
// On the wire: DO NOT CHANGE.
inline constexpr std::uint32_t kSkeStatusMsgKind = 12;
struct SkeStatusMsg {
    char16_t service_name[296];  // bytes 0-591, terminated
    std::uint32_t kind;          // bytes 592-595: 12
    std::uint8_t reserved[8];    // bytes 596-603: zero
    std::uint32_t full_service;  // bytes 604-607: 1 in full service, 0 not
};
static_assert(sizeof(SkeStatusMsg) == 608);
static_assert(offsetof(SkeStatusMsg, kind) == 592);
static_assert(offsetof(SkeStatusMsg, full_service) == 604);

inline constexpr const char16_t kSkeMailslotName[] = u"\\\\.\\mailslot\\KWsm_SMmailslot";

struct SkeState {
    int service_flag = 0;
    char16_t service_name[kSkeServiceNameChars] = u"QXDirSrv";
    KWsm_tStatusHandle status_handle = nullptr;
    // Written by the service main and the control-handler threads alike.
    std::atomic<unsigned long> current_state{0};
    std::atomic<unsigned long> debug_code{kSkeDebugLevel0};
    unsigned long priority_class = 0x20;
    int full_service = 1;
    int send_now = 1;
    int poll_counter = 0;
    int fail_next_poll = 0;
    int stopping = 0;
    // Set when a control code asked the server to stop (1, 5, 160, 161, 162):
    // tells a requested stop from a server thread that ended on its own.
    std::atomic<int> stop_requested{0};
    std::atomic<int> in_handler{0};
    std::atomic<std::uint32_t> last_control_tick{0};
    std::atomic<int> control_seen{0};
    int console_open = 0;
    int regular_service = 1;
    KWosa_tHandle poll_event = nullptr;
    KWosa_tHandle stop_event = nullptr;
    KWosa_tHandle start_event = nullptr;
    KWosa_tThread server_thread;
    KWflt_EventRecord event_record{};
    KWflt_Parm event_parm{};
    unsigned long stop_wait_ms = kSkeStopWaitMs;  // tests shorten it
};

// Returns the skeleton state.
SkeState* ske_state();
// Restores the initial state (events are not closed). For tests.
void ske_state_reset();

// Decides the run mode: fewer than two arguments run as a service through the
// dispatcher (returns 0 after reporting a dispatcher failure); otherwise the
// service main routine runs directly as a console program.
int ske_Main(int argc, char16_t** argv);

// The service's life cycle. Never returns: it ends through ske_Terminate.
[[noreturn]] void ske_ServiceMain(int argc, char16_t** argv);

// The control handler: every control code of the service manager.
void ServiceCtrlHandler(unsigned long code);

// KWsm_SetServiceStatus(handle, state, 0, 0, checkpoint, wait hint). Returns its result.
int ske_SetStatus(unsigned long state, unsigned long checkpoint, unsigned long wait_hint_ms);
void ske_SignalStop();
void ske_SignalStart();

// Reports an internal error: code 41504 with "error", the step in the event
// records, and the line "[ske]:<step> Error = <error>".
void ske_ReportError(const char* step, long error);
void ske_DebugPrint(const char* text);
// The skeleton's own debug lines (KWsm_DebugPrintf with the debug code).
void ske_Printf(unsigned long level, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Reports code "code" with "value" to the fault reporter.
void ske_ReportCode(unsigned long code, unsigned long value);

// Writes an SkeStatusMsg to the status mailslot. Returns the result (40611
// when no service manager listens, which is not reported).
int KWsm_SendStatusMsgToSM(int full_service);

void SetProcessPriority(unsigned long priority_class);
// Service mode: the service manager's registry values for this run. Returns 0,
// or the failing store's result (the caller ends with 41504).
int InitRegistryValues();

// The console is the process's standard streams: opening checks that standard
// output can be written; closing only stops the skeleton's own debug lines.
// Returns 1 when a console is open.
int ske_OpenConsole();
void ske_CloseConsole();

// Reports the end, reports SERVICE_STOPPED in service mode and ends the process.
[[noreturn]] void ske_Terminate(unsigned long status);
