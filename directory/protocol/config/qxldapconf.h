// The directory configuration library QXLDAPCONF: a shared object that the
// directory server loads at run time (dlopen) to learn where its configuration
// files lie and which kinds of LDAP access are enabled. This header declares
// its three entry points, its error numbers and the registry values it reads.
//
// Thread-safety: every entry point may be called from any thread; each call
// reads the registry afresh. Ownership: buffers are the caller's; the error
// texts are static.
#pragma once

#include <cstdint>

// Registry values read by QXLDAPC_iReadInternetData (key under HKEY_LOCAL_MACHINE).
inline constexpr const char16_t kQxldapcKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXLDAPCONF";
inline constexpr const char16_t* kQxldapcFlagNames[6] = {
    u"LdapEnabled",       u"SslEnabled",           u"ThirdFlag",
    u"SimpleBindAllowed", u"AnonymousBindAllowed", u"ServerDisabled"};
inline constexpr std::uint32_t kQxldapcFlagDefaults[6] = {1, 0, 1,
                                                          1, 1, 0};  // the server state's initial values
inline constexpr const char16_t kQxldapcSuffixName[] = u"Suffix";

inline constexpr int kQxldapcFolderChars = 260;  // the folder buffer, terminator included

// Error numbers of the entry points (0 is success).
inline constexpr int kQxldapcErrFailed = 1;         // generic failure
inline constexpr int kQxldapcErrFolderTooLong = 2;  // the configuration folder does not fit 259 characters
inline constexpr int kQxldapcErrBadArgument = 3;    // a missing buffer or a non-zero reserved argument
inline constexpr int kQxldapcErrSuffixTooLong = 4;  // the registry's suffix does not fit the record

extern "C" {
// Writes the configuration folder (etc/ of the runtime root, with a trailing
// "/") as UTF-16 into "folder" of kQxldapcFolderChars units. Returns 0 or an error number.
int QXLDAPC_iGetConfigFilesLocation(char16_t* folder);

// Fills "data" (an SdInternetData record of 1068 bytes): the six flags and the
// directory suffix from the registry, each flag's default when its value is
// absent, an empty suffix when none is set. "reserved" is 0. Returns 0 or an error number.
int QXLDAPC_iReadInternetData(void* data, int reserved);

// Returns the text of error number "error", or none for an unknown number.
const char* QXLDAPC_cszErrorString(int error);
}

// Signatures for the loader.
using QXLDAPC_GetConfigFilesLocationFn = int (*)(char16_t*);
using QXLDAPC_ReadInternetDataFn = int (*)(void*, int);
using QXLDAPC_ErrorStringFn = const char* (*)(int);
