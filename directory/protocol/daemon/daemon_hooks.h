// What the daemon needs of the server around it (start-up, service control,
// the SSL layer, the back-end table), given to it as functions so that the
// daemon builds below the program that runs it. The server's start-up fills
// these before ldap_daemon runs; tests fill them with their own.
//
// Thread-safety: set once before the daemon starts; only read afterwards.
// Any hook may be none: the daemon then does without it (the defaults say how).
#pragma once

#include <ctime>

struct SdDaemonHooks {
    // The shutdown flag (required): read by every loop of the front end.
    bool (*is_shutdown)() = nullptr;
    void (*set_shutdown)() = nullptr;
    int (*is_service_mode)() = nullptr;  // none: console mode
    void (*service_started)() = nullptr;
    void (*service_stopping)() = nullptr;
    // Writes the process-id and argument files.
    void (*write_run_files)() = nullptr;
    // Broadcasts control code 174 to the services of the product; 1 on success.
    int (*broadcast_to_sm)() = nullptr;
    // The server's version text and start time, for the monitor entry.
    const char* (*version)() = nullptr;
    std::time_t (*start_time)() = nullptr;
    // Closes the back ends after the last request ended.
    void (*backends_close)() = nullptr;
    // Releases the configuration reader's line buffer.
    void (*conf_free_line)() = nullptr;

    // The SSL layer; none of them set: SSL cannot start, and word 1 is cleared.
    int (*ssl_start_server)() = nullptr;     // 1 started, 0 failed
    int (*ssl_reinit)(int force) = nullptr;  // 1 success
    int (*ssl_shutdown)() = nullptr;
    // Returns the session for the socket at "sd", or none.
    void* (*ssl_session_create)(int* sd, int option) = nullptr;
    int (*ssl_session_destroy)(void** session) = nullptr;
    void* (*ssl_session_read_buffer)(void* session) = nullptr;
    int (*ssl_session_data_arrived)(void* session, int bytes) = nullptr;  // 1 ok, 0 close
    // Octets the session holds that the socket no longer shows (requests that
    // came in one TLS record with the one just served); none: 0.
    int (*ssl_session_pending)(void* session) = nullptr;
    // 1 when the session's handshake is done; none: handshakes get no time limit.
    int (*ssl_session_established)(void* session) = nullptr;
    int ssl_port = 636;  // the SSL listener's port
};

// Returns the process-wide hooks (set them before ldap_daemon runs).
SdDaemonHooks* daemon_hooks();

// Shorthands used throughout the front end.
bool sd_is_shutdown();
void sd_set_shutdown();
