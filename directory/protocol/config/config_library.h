// Loader of the directory configuration library (QXLDAPCONF by default): finds
// the configuration folder and the six access flags and the directory suffix,
// and applies them to the server state record.
//
// Which file is loaded: the name is "QXLDAPCONF", or the registry value
// "ConfigDll" (HKEY_LOCAL_MACHINE\SOFTWARE\DRAVIK\KTRZ\QXDIRSRV) once it has been
// seen (kept for the life of the process, even when the value is removed). A
// trailing ".dll" is dropped; the name must be a plain file name (letters,
// digits, "_", "-", "."; no path), else the load fails. The file is
// lib<NAME>.so in qx::win::LibraryFolder(): the folder named by QX_LIB_DIR, else
// beside the library that holds this code, or ../lib beside the running program
// when the program holds it (build/bin -> build/lib).
//
// Thread-safety: called on the server thread at start-up and on the control
// thread on reload (control code 173), never both at once.
#pragma once

#include <string>

struct SdServerState;

// Loads the configuration library and reads from it. With "folder" (260 bytes)
// the configuration folder is written there as narrow text first; then the
// flags are read: each flag that differs from the state's word sets that word's
// changed flag and is copied. The suffix is handed to the shared data when no
// suffix is set there yet. Returns 0 on success, else the library's error
// (1 when the library or an entry point is missing). On error, when "error"
// is given: *error is a malloc'd copy of the library's text, or of
// "cannot load the LDAP Config library" / "unknown error" (the caller frees it).
int srv_LoadConfigDll(char* folder, SdServerState* state, char** error);

// When "suffix" is given and *suffix is none, fills it from the shared data
// (a malloc'd text the caller frees) and returns it; otherwise returns none.
char* srv_GetLdapSuffix(char** suffix);

// The file that srv_LoadConfigDll loads now (empty when the name is refused).
std::string srv_ConfigDllPath();

// Forgets a "ConfigDll" name kept from the registry (tests).
void srv_ResetConfigDllName();
