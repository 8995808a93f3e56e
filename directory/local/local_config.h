// The in-process directory's reader of the directory configuration: the
// configuration library (the registry value "ConfigDll", else QXLDAPCONF) names
// the folder and fills the server state; "slapd.conf" there gives a reduced set
// of directives straight into the back-end record. No database section is
// handed to the back end.
//
// Thread-safety: runs under the library's lock while the front end is made;
// the token layer keeps process-wide state.
#pragma once

#include <string>

class clLocalFrontEnd;
struct SdBackend;

// Maximum length of one physical line, its newline not counted.
inline constexpr int kLocalConfLineChars = 511;

// Returns 0 or the status of the first failing step (traced).
int QXDirLocal_ReadConfig(clLocalFrontEnd* front_end, SdBackend* backend);
// OUT *path: the configuration file. Returns 0 or non-zero.
int QXDirLocal_GetConfigLocation(std::string* path, clLocalFrontEnd* front_end);
// Reads "path" (and its includes) into "backend"; OUT *database_type. Returns 0 or 1.
int QXDirLocal_ReadConfigFile(const char* path, std::string* database_type, SdBackend* backend);
