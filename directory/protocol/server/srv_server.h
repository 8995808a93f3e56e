// The directory server's start-up spine: the server thread, the server main
// sequence, the run-mode test, the control-code callback's helpers and the
// status-ping functions that keep the service manager's reports moving while
// the server starts and stops.
//
// Thread-safety: srv_main and srv_ServiceStarted/srv_ServiceStopping run on the
// server thread; srv_ServiceShutdown and the control callback on the
// control-handler thread; the ping thread on its own. They share the shutdown
// flag, the fatal-stop flag and the checkpoint (atomics).
#pragma once

// Front-end component number of the trace events.
inline constexpr unsigned long kSrvEventComponent = 19101;
inline constexpr unsigned long kSrvEventFailureMask = 0x1000FFFF;
inline constexpr unsigned long kSrvEventPingFailed = 36202;
inline constexpr unsigned long kSrvEventNoProgramName = 36203;
inline constexpr unsigned long kSrvEventConfigFailed = 36204;
inline constexpr unsigned long kSrvEventNoDatabase = 36205;
inline constexpr unsigned long kSrvEventBackendInitFailed = 36206;

inline constexpr unsigned long kSrvPingIntervalMs = 400;
inline constexpr unsigned long kSrvPingWaitHintMs = 2000;
inline constexpr unsigned long kSrvPingJoinMs = 1000;

// The program's entry with UTF-16 arguments (main converts them). Returns what
// ske_Main returns.
int srv_wmain(int argc, char16_t** argv);

// The server thread: runs srv_main; exit code 40650 when it failed or when the
// fatal-stop flag is set, else 0. Sets the skeleton's Start and Stop events
// before it ends.
unsigned long srv_ServerThread(void* unused);

// The server main sequence. Returns 0 after the daemon's shutdown; 1, 3, 4 or 5
// for a failed start (with its event).
int srv_main();

// Returns 1 in service mode (the console flag is 0), else 0.
int is_service_mode();

// Reports SERVICE_START_PENDING and starts the status-ping thread. Returns 0,
// or the system error (the shutdown flag is then set).
int srv_StartPing();
// The ping thread: every 400 ms raises the checkpoint and reports a pending
// state until the ping event is set.
unsigned long PingServiceStatus(void* unused);
// The daemon's listeners are open: stop pinging, report SERVICE_RUNNING and
// release a lengthy start-up (the skeleton's Start event).
void srv_ServiceStarted();
// The daemon's end: stop pinging, report SERVICE_STOP_PENDING.
void srv_ServiceStopping();
// Sets the shutdown flag, reports SERVICE_STOP_PENDING, pings on and wakes the
// daemon. Returns 1 when the wake-up went out, 0 otherwise.
int srv_ServiceShutdown();
// Broadcasts control code 174 to the services of the product. Returns 1 on success.
int srv_BroadcastToSM();

// Forgets that a stop code was handled (for tests).
void srv_ResetControlState();

// The checkpoint of the pending reports (for tests).
unsigned long srv_PingCheckpoint();
