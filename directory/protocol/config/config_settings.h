// Process-wide settings of the directory server that the start-up sequence and
// the configuration file fill: the configuration file's path and folder, the
// default limits, the connection slots and worker threads, and the switches
// that the request block hands to the back end.
//
// Thread-safety: written on the server thread before the daemon starts its
// workers, only read afterwards. Ownership: the referral and service-table
// texts are malloc blocks owned here (config_settings_reset frees them).
#pragma once

inline constexpr int kSrvPathBytes = 260;  // path buffers: 259 characters and the terminator

inline constexpr int kDefaultSizeLimit = 500;
inline constexpr int kDefaultTimeLimit = 3600;
inline constexpr int kDefaultSockets = 32;
inline constexpr int kDefaultIocpThreads = 10;
inline constexpr int kDefaultLogLevel = 512;

struct SdConfigSettings {
    char config_file[kSrvPathBytes];    // the file read: "slapd.conf" in the configuration folder
    char config_folder[kSrvPathBytes];  // from the configuration library, ends with a separator
    int default_size_limit;             // "sizelimit" outside a section
    int default_time_limit;             // "timelimit" outside a section
    int use_clt_cache;                  // "usecltcache": 0 none, 1 local, 2 server, 3 all
    int dyn_load_schema;                // "dynloadschema": same mapping
    int schema_check;                   // "schemacheck": 1 on, 0 off
    char* default_referral;             // "Referral:\n" + URL, or none
    int sockets;                        // connection slots; 0: the daemon's default
    int iocp_threads;                   // worker threads
    int log_level;                      // "-s" and "loglevel"; nothing else reads it
    int eventlog;                       // "eventlog" switch; nothing else reads it
    char* srvtab;                       // "srvtab" file name, or none; nothing else reads it
    int global_lastmod;                 // "lastmod" outside a section: 1 on, -1 otherwise
};

// Returns the process-wide settings.
SdConfigSettings* srv_config();

// Restores every setting to its default (texts freed, path buffers emptied).
void config_settings_reset();
