// Files on connected shares, for the Windows file calls: a UNC path whose share
// is connected opens through that connection's SMB context.
#include <fcntl.h>
#include <libsmbclient.h>

#include <cerrno>
#include <memory>

#include "platform/kwsvcnet/kwsvcnet.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/fs/remote_files.h"

namespace qx::kwsvcnet {
struct Share;
SMBCCTX* ContextOf(Share* s);
void EnableShareFiles();
}  // namespace qx::kwsvcnet

namespace {

DWORD FromErrno(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case EEXIST:
            return ERROR_FILE_EXISTS;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOSPC:
            return ERROR_DISK_FULL;
        case EBUSY:
            return ERROR_SHARING_VIOLATION;
        default:
            return WinErrorFromErrno(err);
    }
}

class ShareFile : public qx::win::fs::RemoteFile {
  public:
    ShareFile(SMBCCTX* ctx, SMBCFILE* f) : ctx_(ctx), f_(f) {}
    ~ShareFile() override { smbc_getFunctionClose(ctx_)(ctx_, f_); }
    DWORD Read(void* buffer, DWORD n, DWORD* done) override {
        const ssize_t r = smbc_getFunctionRead(ctx_)(ctx_, f_, buffer, n);
        if (done) *done = r > 0 ? static_cast<DWORD>(r) : 0;
        return r < 0 ? FromErrno(errno) : 0;
    }
    DWORD Write(const void* buffer, DWORD n, DWORD* done) override {
        const ssize_t r = smbc_getFunctionWrite(ctx_)(ctx_, f_, buffer, n);
        if (done) *done = r > 0 ? static_cast<DWORD>(r) : 0;
        if (r < 0) return FromErrno(errno);
        return static_cast<DWORD>(r) == n ? 0 : ERROR_DISK_FULL;
    }

  private:
    SMBCCTX* ctx_;
    SMBCFILE* f_;
};

class ShareFiles : public qx::win::fs::RemoteFiles {
  public:
    HANDLE Create(const char16_t* unc, DWORD access, DWORD disposition) override {
        std::string url;
        auto* share = qx::kwsvcnet::ShareFor(unc, &url);
        if (!share) {
            SetLastError(ERROR_BAD_NETPATH);  // a share is reached only through its connection
            return INVALID_HANDLE_VALUE;
        }
        const bool write = access & (GENERIC_WRITE | GENERIC_ALL);
        int flags = write ? ((access & GENERIC_READ) ? O_RDWR : O_WRONLY) : O_RDONLY;
        switch (disposition) {
            case CREATE_NEW:
                flags |= O_CREAT | O_EXCL;
                break;
            case CREATE_ALWAYS:
                flags |= O_CREAT | O_TRUNC;
                break;
            case OPEN_ALWAYS:
                flags |= O_CREAT;
                break;
            case TRUNCATE_EXISTING:
                flags |= O_TRUNC;
                break;
            default:
                break;
        }
        SMBCCTX* ctx = qx::kwsvcnet::ContextOf(share);
        SMBCFILE* f = smbc_getFunctionOpen(ctx)(ctx, url.c_str(), flags, 0600);
        if (!f) {
            SetLastError(FromErrno(errno));
            return INVALID_HANDLE_VALUE;
        }
        return qx::win::internal::AddHandle(std::make_shared<ShareFile>(ctx, f));
    }
    BOOL Delete(const char16_t* unc) override {
        std::string url;
        auto* share = qx::kwsvcnet::ShareFor(unc, &url);
        if (!share) {
            SetLastError(ERROR_BAD_NETPATH);
            return FALSE;
        }
        SMBCCTX* ctx = qx::kwsvcnet::ContextOf(share);
        if (smbc_getFunctionUnlink(ctx)(ctx, url.c_str()) != 0) {
            SetLastError(FromErrno(errno));
            return FALSE;
        }
        return TRUE;
    }
};

ShareFiles g_share_files;

}  // namespace

// The file calls reach shares once a share is connected.
void qx::kwsvcnet::EnableShareFiles() {
    qx::win::fs::SetRemoteFiles(&g_share_files);
}
