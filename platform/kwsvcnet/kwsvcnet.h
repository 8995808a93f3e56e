// Network share connections (the platform's kwsvcnet library) on libsmbclient:
// a UNC path "\\server\share" is connected with the account given (the path
// form) or as a guest (the handle form), and stays connected until closed. The
// file layer reaches a share's files through the connection opened for it
// (ShareFor). Credentials go to the SMB library for the life of the connection
// and are kept, logged and traced nowhere else; they are wiped on close.
//
// Codes: 0 connected or closed; 1012 an unexpected exception; 1014 the
// connection failed; 1015 the thread's context could not be reverted; 1016
// the connection could not be closed. The extended error is a Windows error:
// 1326 a refused account, 67 no such share, 53 no such server, 1231 the server
// unreachable, 6 an unknown connection.
// The SMB port is the DWORD "SmbPort" under SOFTWARE\Dravik\KTRZ\Network
// (445 without it).
//
// Thread-safety: every call may be made from any thread.
#pragma once

#include <string>

#include "platform/win/win_types.h"

inline constexpr DWORD kNetOk = 0;
inline constexpr DWORD kNetUnexpected = 1012;
inline constexpr DWORD kNetConnectFailed = 1014;
inline constexpr DWORD kNetRevertFailed = 1015;
inline constexpr DWORD kNetCloseFailed = 1016;

// The handle form's record: the share to connect ("path", in) and the
// resource handle (out).
struct KWsvcnet_tResource {
    const char16_t* path;
    void* handle;
};

// Path form. OUT: *token, *ext_error.
DWORD OpenNetworkResource(const char16_t* path, const char16_t* user, const char16_t* password, void** token,
                          DWORD timeout_ms, DWORD* ext_error);
// Handle form: connects "resource->path" as a guest.
DWORD OpenNetworkResource(KWsvcnet_tResource* resource);
DWORD CloseNetworkResource(void* resource_handle);
DWORD CloseNetworkResource(const char16_t* path, void* token, DWORD* ext_error);

namespace qx::kwsvcnet {
struct Share;
// The connection open for the share of "unc_path" ("\\server\share\..."), or
// null. Its smb URL for the rest of the path goes to *url.
Share* ShareFor(const std::u16string& unc_path, std::string* url);
}  // namespace qx::kwsvcnet
