// The service-manager layer (KWsm_*) on Linux. A program started without
// arguments runs as a service: its states go to systemd through the notify
// protocol when NOTIFY_SOCKET is set (READY=1, STOPPING=1, STATUS=...,
// EXTEND_TIMEOUT_USEC for wait hints); SIGTERM (and SIGINT) is the stop code 1;
// every other control code arrives through the service's control socket
// run/<service>.ctl under the runtime root (mode 0600, and the sender must be
// the service's own user), answered with the handler's result. The protocol is
// in docs/service_control.md; qxsvcctl is its command-line client.
//
// The argument store (settings the service manager keeps per service) is the
// registry key HKLM\SOFTWARE\Dravik\KWsm\Arguments\<service>; the RAM store is
// memory of this process. The status mailslot is a local datagram socket in
// run/ of the root.
//
// Thread-safety: every call may be made from any thread. Control handlers run
// one at a time on the control-handler thread. Ownership: texts passed in stay
// the caller's; the status handle lives until the process ends.
#pragma once

#include <cstddef>
#include <cstdint>

#define KWSM_PRINTF(fmt_index, first_arg) __attribute__((format(printf, fmt_index, first_arg)))

// Results of the service manager: 0 success; these values are part of the
// system's interfaces (callers compare with them). DO NOT RENUMBER.
inline constexpr int KWsm_kNotFound = 40611;  // missing argument, absent mailslot or service
inline constexpr int KWsm_kErrorInvalidHandle = 6;
inline constexpr int KWsm_kErrorInvalidParameter = 87;
inline constexpr int KWsm_kErrorMoreData = 234;
inline constexpr int KWsm_kErrorInvalidName = 123;
inline constexpr int KWsm_kErrorServiceExists = 1073;  // another instance holds the control socket
inline constexpr int KWsm_kErrorAccessDenied = 5;

// Windows service states.
inline constexpr unsigned long SERVICE_STOPPED = 1;
inline constexpr unsigned long SERVICE_START_PENDING = 2;
inline constexpr unsigned long SERVICE_STOP_PENDING = 3;
inline constexpr unsigned long SERVICE_RUNNING = 4;
inline constexpr unsigned long SERVICE_CONTINUE_PENDING = 5;
inline constexpr unsigned long SERVICE_PAUSE_PENDING = 6;
inline constexpr unsigned long SERVICE_PAUSED = 7;

// Named limits.
inline constexpr std::size_t KWsm_kMaxServiceNameChars = 39;       // without the terminator
inline constexpr std::size_t KWsm_kBroadcastTextChars = 256;       // with the terminator
inline constexpr std::size_t KWsm_kMaxControlMessageBytes = 2048;  // one request or answer
inline constexpr std::size_t KWsm_kMaxStoreValueBytes = 4096;      // one argument or RAM value

// Value types of the stores: the registry's numbers.
inline constexpr unsigned long KWsm_kTypeString = 1;
inline constexpr unsigned long KWsm_kTypeBinary = 3;
inline constexpr unsigned long KWsm_kTypeDword = 4;

using KWsm_tStore = int;  // which store: only KWsm_kDefaultStore exists
inline constexpr KWsm_tStore KWsm_kDefaultStore = 0;

struct KWsm_StatusRecord;
using KWsm_tStatusHandle = KWsm_StatusRecord*;

using KWsm_tServiceMain = void (*)(int argc, char16_t** argv);
using KWsm_tHandlerProc = void (*)(unsigned long code);

struct KWsm_tServiceTableEntry {
    const char16_t* name;
    KWsm_tServiceMain proc;
};

// ---- Dispatcher and control handlers ----

// Runs the first entry's service main on the calling thread with the arguments
// (1, {name}). Returns 0 when it returns (the skeleton ends the process
// instead); KWsm_kErrorInvalidParameter for a missing entry.
int KWsm_StartServiceCtrlDispatcher(const KWsm_tServiceTableEntry* table);

// Opens the control socket of "name", routes SIGTERM and SIGINT to the stop
// code 1 and starts the control-handler thread, which calls "handler" for each
// code. OUT: *status, the handle for KWsm_SetServiceStatus.
// On error: KWsm_kErrorInvalidName for a name that is empty, too long or holds
// other characters than letters, digits, "_", "-" and "."; KWsm_kErrorServiceExists
// when another instance holds the service's lock run/<name>.lock or answers on
// the socket; else the system error.
int KWsm_RegisterServiceCtrlHandler(const char16_t* name, KWsm_tHandlerProc handler,
                                    KWsm_tStatusHandle* status);

// Console mode: SIGINT and SIGTERM call "handler"(1) on the control-handler
// thread; there is no control socket and no status handle.
int KWsm_RegisterConsoleStopHandler(KWsm_tHandlerProc handler);

// Stops the control-handler thread, removes the control socket and gives the
// signals their default handling back. For orderly ends and tests.
void KWsm_CloseServiceCtrlHandler();

// Removes this process's control socket and leaves the rest (the thread, the
// service lock) to the end of the process. For an orderly end by _exit, which
// would otherwise leave run/<service>.ctl behind.
void KWsm_RemoveControlSocket();

// ---- Status ----

// Reports "state" for the service: sent to systemd when NOTIFY_SOCKET is set
// (see docs/service_control.md for the lines) and kept for the control
// socket's answers. A report made while a control code is handled gives that
// code's answer: "specific_exit_code". Returns 0; KWsm_kErrorInvalidHandle for a
// null handle; the system error when the notify socket cannot be written.
int KWsm_SetServiceStatus(KWsm_tStatusHandle status, unsigned long state, unsigned long win32_exit_code,
                          unsigned long specific_exit_code, unsigned long checkpoint,
                          unsigned long wait_hint_ms);

// Returns the state last reported (0 before the first report).
unsigned long KWsm_GetReportedState(KWsm_tStatusHandle status);

// Tells systemd the service's main process id (MAINPID=). Returns 0.
int KWsm_TellSMWeStarted(const char16_t* service, int argc, char16_t** argv);

// ---- Argument and RAM stores ----

// Reads argument "name" of "service". OUT: *type, and "size" bytes at "value"
// (which may be null to ask for existence only). Returns 0; KWsm_kNotFound when
// missing; KWsm_kErrorMoreData when the value is larger than "size";
// ERROR_REGISTRY_IO_FAILED or ERROR_REGISTRY_CORRUPT when the store cannot be
// read (never passed off as a missing argument).
int KWsm_ArgGet(KWsm_tStore store, const char16_t* service, const char16_t* name, unsigned long* type,
                void* value, unsigned long size);
// Writes argument "name" of "service". On error: KWsm_kErrorInvalidParameter
// (size above KWsm_kMaxStoreValueBytes), else the registry's error.
int KWsm_ArgPutS(KWsm_tStore store, const char16_t* service, const char16_t* name, unsigned long type,
                 const void* value, unsigned long size);

// The RAM store, by "key" and "service" (note the order). Same results as the
// argument store.
int KWsm_RamGet(KWsm_tStore store, const char16_t* key, const char16_t* service, unsigned long* type,
                void* value, unsigned long size);
int KWsm_RamPut(KWsm_tStore store, const char16_t* key, const char16_t* service, unsigned long type,
                const void* value, unsigned long size);

// Stores "reason" as the DWORD argument "flag_name" of "service".
int KWsm_StoreReasonForGoingDown(const char16_t* service, unsigned long reason, const char16_t* flag_name);

// ---- Mailslot and broadcasts ----

// Sends "size" bytes to the mailslot named by the last "\" component of
// "mailslot" (a datagram socket run/<component> under the root). Returns 0;
// "absent_result" when nobody listens there; KWsm_kErrorInvalidName for a bad
// name; else the system error.
int KWsm_WriteToMailslot(const char16_t* mailslot, const void* message, std::size_t size,
                         const char16_t* service, int absent_result);

// Delivers control code "code" with "text" and "flag" to every service of this
// root (each control socket in run/, this process's own included), without
// waiting for their answers. "sender" names the product. Returns 0 when at least
// one service took it; KWsm_kNotFound when none listens.
int KWsm_Broadcast(const char16_t* text, const char16_t* sender, unsigned long code, unsigned long flag);

// The broadcast text that came with control code "code" to this process. OUT:
// "buffer" (KWsm_kBroadcastTextChars units, terminated) and *status (its flag).
// Returns 0; KWsm_kNotFound when no broadcast with that code arrived.
int KWsm_CheckGorvelBroadcastMessage(const char16_t* service, unsigned long code, char16_t* buffer,
                                     unsigned long* status);

// ---- Debug output ----

// Prints the formatted text to the standard error stream, prefixed with the
// service name, when "debug_code" >= "level" (129 is off, 130 to 133 levels 0 to 3).
void KWsm_DebugPrintf(const char16_t* service, unsigned long level, unsigned long debug_code,
                      const char* format, ...) KWSM_PRINTF(4, 5);
