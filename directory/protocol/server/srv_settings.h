// Start-up settings of the directory server (one instance each): the run mode,
// the plain LDAP port, the arguments as parsed, the version text, the start
// time, and the shutdown and fatal-stop flags that every loop of the server
// reads. The configuration file's path and folder and the log level live with
// the configuration settings (config_settings.h).
//
// Thread-safety: the settings are written before the daemon starts its workers
// and only read afterwards. The shutdown and fatal-stop flags are atomics that
// any thread may set (control handler, workers, daemon); the shutdown flag also
// wakes srv_WaitForShutdown.
#pragma once

#include <ctime>

inline constexpr int kDefaultLdapPort = 389;
inline constexpr int kSrvVersionBytes = 128;

struct SdStartupSettings {
    int console;                     // 1 when the skeleton runs without the service dispatcher
    int port;                        // plain LDAP port ("-p")
    int argc;                        // the arguments as parsed (kept for the argument file)
    char** argv;                     // narrow copies, owned here (srv_set_arguments)
    char version[kSrvVersionBytes];  // srv_VersionString
    std::time_t start_time;
    int user_flag;  // "-u"; nothing else reads it
};

// Returns the process-wide settings.
SdStartupSettings* srv_startup();

// Replaces the kept argument vector by copies of "argv" (argc entries).
void srv_set_arguments(int argc, char** argv);

// Restores the defaults (console 0, port 389, no arguments, flags clear). For tests.
void srv_startup_reset();

// "Quorvane" " LDAP Server " "05.01.01.07".
const char* srv_VersionString();

// The shutdown flag: once set, every loop of the server winds down.
void srv_SetShutdown();
bool srv_IsShutdown();
// Waits until the shutdown flag is set or "timeout_ms" passed (negative: no
// limit). Returns whether the flag is set.
bool srv_WaitForShutdown(int timeout_ms);
void srv_ClearShutdown();  // for tests only

// The fatal-stop flag: the server thread then ends with exit code 40650.
void srv_SetFatalStop(int fatal);
int srv_FatalStop();
