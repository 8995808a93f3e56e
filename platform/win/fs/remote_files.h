// The seam through which the Windows file calls reach files on network shares
// ("\\server\share\..."): the share layer registers a RemoteFiles, and the file
// calls (open, read, write, seek, size, flush, attributes, delete, rename,
// folder search, folder creation, free space) hand UNC paths and their handles
// to it. Without one, a UNC path gives ERROR_BAD_NETPATH.
//
// Thread-safety: set once at start-up (or by a test), read by every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/win/internal/handle_table.h"
#include "platform/win/win_types.h"

namespace qx::win::fs {

// An open remote file on the handle table. Each returns 0 or a Windows error.
class RemoteFile : public qx::win::internal::HandleObject {
  public:
    // "done" the bytes moved.
    virtual DWORD Read(void* buffer, DWORD n, DWORD* done) = 0;
    virtual DWORD Write(const void* buffer, DWORD n, DWORD* done) = 0;
    // Moves the position as lseek does ("whence" SEEK_SET, SEEK_CUR or SEEK_END); *position the new one.
    virtual DWORD Seek(std::int64_t offset, int whence, std::uint64_t* position) = 0;
    virtual DWORD Size(std::uint64_t* size) = 0;
};

// One entry of a remote folder, "." and ".." left out.
struct RemoteEntry {
    std::u16string name;
    DWORD attributes = 0;
    std::uint64_t size = 0;
    FILETIME written{};
};

class RemoteFiles {
  public:
    virtual ~RemoteFiles() = default;
    // A handle for "unc", or INVALID_HANDLE_VALUE with the last error set. Of
    // "flags" only FILE_FLAG_DELETE_ON_CLOSE counts.
    virtual HANDLE Create(const char16_t* unc, DWORD access, DWORD disposition, DWORD flags) = 0;
    // The next four return TRUE, or FALSE with the last error set.
    virtual BOOL Delete(const char16_t* unc) = 0;
    // Both paths on the same share; an existing "to" is replaced only with "replace".
    virtual BOOL Rename(const char16_t* from, const char16_t* to, bool replace) = 0;
    virtual BOOL MakeFolder(const char16_t* unc) = 0;
    virtual BOOL FreeSpace(const char16_t* unc, ULONGLONG* free_to_caller, ULONGLONG* total) = 0;
    // 0 and the file attributes, or a Windows error.
    virtual DWORD Attributes(const char16_t* unc, DWORD* attributes) = 0;
    // 0 and every entry of the folder "unc", or a Windows error.
    virtual DWORD List(const char16_t* unc, std::vector<RemoteEntry>* entries) = 0;
};

// "files" must outlive its use; null removes it.
void SetRemoteFiles(RemoteFiles* files);
RemoteFiles* CurrentRemoteFiles();
// The registered RemoteFiles when "name" is a UNC path (not a "\\.\" device), else null.
RemoteFiles* RemoteFor(const char16_t* name);
// The remote file behind "h", or null.
std::shared_ptr<RemoteFile> FindRemoteFile(HANDLE h);

}  // namespace qx::win::fs
