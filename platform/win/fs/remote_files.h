// The seam through which the Windows file calls reach files on network shares
// ("\\server\share\..."): the share layer registers a RemoteFiles, and
// CreateFileW, ReadFile, WriteFile and DeleteFileW hand UNC paths and their
// handles to it. Without one, a UNC path gives ERROR_BAD_NETPATH.
//
// Thread-safety: set once at start-up (or by a test), read by every call.
#pragma once

#include "platform/win/internal/handle_table.h"
#include "platform/win/win_types.h"

namespace qx::win::fs {

// An open remote file on the handle table.
class RemoteFile : public qx::win::internal::HandleObject {
  public:
    // Return 0 or a Windows error; "done" the bytes moved.
    virtual DWORD Read(void* buffer, DWORD n, DWORD* done) = 0;
    virtual DWORD Write(const void* buffer, DWORD n, DWORD* done) = 0;
};

class RemoteFiles {
  public:
    virtual ~RemoteFiles() = default;
    // A handle for "unc", or INVALID_HANDLE_VALUE with the last error set.
    virtual HANDLE Create(const char16_t* unc, DWORD access, DWORD disposition) = 0;
    virtual BOOL Delete(const char16_t* unc) = 0;
};

// "files" must outlive its use; null removes it.
void SetRemoteFiles(RemoteFiles* files);
RemoteFiles* CurrentRemoteFiles();

}  // namespace qx::win::fs
