// Files on connected shares, for the Windows file calls: a UNC path whose share
// is connected opens through that connection's SMB context.
#include <fcntl.h>
#include <libsmbclient.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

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

using qx::win::fs::RemoteEntry;

DWORD FromErrno(int err) {
    switch (err) {
        case ENOENT:
            return ERROR_FILE_NOT_FOUND;
        case ENOTDIR:
            return ERROR_PATH_NOT_FOUND;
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

BOOL Failed(DWORD error) {
    SetLastError(error);
    return FALSE;
}

DWORD AttributesOf(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
    return (st.st_mode & 0222) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

class ShareFile : public qx::win::fs::RemoteFile {
  public:
    ShareFile(SMBCCTX* ctx, SMBCFILE* f, std::string delete_on_close)
        : ctx_(ctx), f_(f), delete_on_close_(std::move(delete_on_close)) {}
    ~ShareFile() override {
        smbc_getFunctionClose(ctx_)(ctx_, f_);
        if (!delete_on_close_.empty()) smbc_getFunctionUnlink(ctx_)(ctx_, delete_on_close_.c_str());
    }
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
    DWORD Seek(std::int64_t offset, int whence, std::uint64_t* position) override {
        // The target is worked out here: the client library does not refuse a
        // position before the start of the file.
        std::int64_t base = 0;
        if (whence == SEEK_CUR) {
            const off_t at = smbc_getFunctionLseek(ctx_)(ctx_, f_, 0, SEEK_CUR);
            if (at < 0) return FromErrno(errno);
            base = at;
        } else if (whence == SEEK_END) {
            std::uint64_t size = 0;
            if (DWORD rc = Size(&size)) return rc;
            base = static_cast<std::int64_t>(size);
        } else if (whence != SEEK_SET) {
            return ERROR_INVALID_PARAMETER;
        }
        const std::int64_t target = base + offset;
        if (target < 0) return 131;  // ERROR_NEGATIVE_SEEK
        const off_t r = smbc_getFunctionLseek(ctx_)(ctx_, f_, static_cast<off_t>(target), SEEK_SET);
        if (r < 0) return FromErrno(errno);
        *position = static_cast<std::uint64_t>(r);
        return 0;
    }
    DWORD Size(std::uint64_t* size) override {
        struct stat st {};
        if (smbc_getFunctionFstat(ctx_)(ctx_, f_, &st) != 0) return FromErrno(errno);
        *size = static_cast<std::uint64_t>(st.st_size);
        return 0;
    }

  private:
    SMBCCTX* ctx_;
    SMBCFILE* f_;
    std::string delete_on_close_;  // the URL to remove at close, or ""
};

// The connected share of "unc" with its URL, or null with ERROR_BAD_NETPATH set:
// a share is reached only through its connection.
qx::kwsvcnet::Share* Connected(const char16_t* unc, std::string* url) {
    auto* share = qx::kwsvcnet::ShareFor(unc, url);
    if (!share) SetLastError(ERROR_BAD_NETPATH);
    return share;
}

class ShareFiles : public qx::win::fs::RemoteFiles {
  public:
    HANDLE Create(const char16_t* unc, DWORD access, DWORD disposition, DWORD attributes) override {
        std::string url;
        auto* share = Connected(unc, &url);
        if (!share) return INVALID_HANDLE_VALUE;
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
        return qx::win::internal::AddHandle(std::make_shared<ShareFile>(
            ctx, f, (attributes & FILE_FLAG_DELETE_ON_CLOSE) ? url : std::string()));
    }
    BOOL Delete(const char16_t* unc) override {
        std::string url;
        auto* share = Connected(unc, &url);
        if (!share) return FALSE;
        SMBCCTX* ctx = qx::kwsvcnet::ContextOf(share);
        if (smbc_getFunctionUnlink(ctx)(ctx, url.c_str()) != 0) return Failed(FromErrno(errno));
        return TRUE;
    }
    BOOL Rename(const char16_t* from, const char16_t* to, bool replace) override {
        std::string from_url, to_url;
        auto* share = Connected(from, &from_url);
        if (!share) return FALSE;
        if (Connected(to, &to_url) != share) return Failed(ERROR_NOT_SAME_DEVICE);
        SMBCCTX* ctx = qx::kwsvcnet::ContextOf(share);
        struct stat st {};
        if (smbc_getFunctionStat(ctx)(ctx, to_url.c_str(), &st) == 0 && from_url != to_url) {
            if (!replace) return Failed(ERROR_ALREADY_EXISTS);
            if (S_ISDIR(st.st_mode)) return Failed(ERROR_ACCESS_DENIED);
        }
        if (smbc_getFunctionRename(ctx)(ctx, from_url.c_str(), ctx, to_url.c_str()) == 0) return TRUE;
        // A server that does not replace on rename: the old file goes first.
        if (!replace || (errno != EEXIST && errno != EACCES)) return Failed(FromErrno(errno));
        if (smbc_getFunctionUnlink(ctx)(ctx, to_url.c_str()) != 0) return Failed(FromErrno(errno));
        if (smbc_getFunctionRename(ctx)(ctx, from_url.c_str(), ctx, to_url.c_str()) != 0)
            return Failed(FromErrno(errno));
        return TRUE;
    }
    BOOL MakeFolder(const char16_t* unc) override {
        std::string url;
        auto* share = Connected(unc, &url);
        if (!share) return FALSE;
        SMBCCTX* ctx = qx::kwsvcnet::ContextOf(share);
        if (smbc_getFunctionMkdir(ctx)(ctx, url.c_str(), 0755) == 0) return TRUE;
        return Failed(errno == EEXIST ? ERROR_ALREADY_EXISTS : FromErrno(errno));
    }
    BOOL FreeSpace(const char16_t* unc, ULONGLONG* free_to_caller, ULONGLONG* total) override {
        std::string url;
        auto* share = Connected(unc, &url);
        if (!share) return FALSE;
        SMBCCTX* ctx = qx::kwsvcnet::ContextOf(share);
        struct statvfs sv {};
        if (smbc_getFunctionStatVFS(ctx)(ctx, url.data(), &sv) != 0) return Failed(FromErrno(errno));
        const ULONGLONG unit = sv.f_frsize ? sv.f_frsize : sv.f_bsize;
        *free_to_caller = unit * sv.f_bavail;
        *total = unit * sv.f_blocks;
        return TRUE;
    }
    DWORD Attributes(const char16_t* unc, DWORD* attributes) override {
        std::string url;
        auto* share = Connected(unc, &url);
        if (!share) return ERROR_BAD_NETPATH;
        SMBCCTX* ctx = qx::kwsvcnet::ContextOf(share);
        struct stat st {};
        if (smbc_getFunctionStat(ctx)(ctx, url.c_str(), &st) != 0) return FromErrno(errno);
        *attributes = AttributesOf(st);
        return 0;
    }
    DWORD List(const char16_t* unc, std::vector<RemoteEntry>* entries) override {
        std::string url;
        auto* share = Connected(unc, &url);
        if (!share) return ERROR_BAD_NETPATH;
        SMBCCTX* ctx = qx::kwsvcnet::ContextOf(share);
        SMBCFILE* dir = smbc_getFunctionOpendir(ctx)(ctx, url.c_str());
        if (!dir) return errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : FromErrno(errno);
        std::vector<std::string> names;
        while (struct smbc_dirent* e = smbc_getFunctionReaddir(ctx)(ctx, dir)) {
            const std::string name(e->name);
            if ((e->smbc_type == SMBC_FILE || e->smbc_type == SMBC_DIR) && name != "." && name != "..")
                names.push_back(name);
        }
        smbc_getFunctionClosedir(ctx)(ctx, dir);
        if (!url.empty() && url.back() != '/') url += '/';
        entries->clear();
        for (const std::string& name : names) {
            struct stat st {};
            if (smbc_getFunctionStat(ctx)(ctx, (url + name).c_str(), &st) != 0) continue;  // gone meanwhile
            RemoteEntry e;
            e.name = qx::text::FromUtf8(name);
            e.attributes = AttributesOf(st);
            e.size = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
            e.written = qx::win::fs::FileTimeFromUnixNs(
                static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
            entries->push_back(std::move(e));
        }
        return 0;
    }
};

ShareFiles g_share_files;

}  // namespace

// The file calls reach shares once a share is connected.
void qx::kwsvcnet::EnableShareFiles() {
    qx::win::fs::SetRemoteFiles(&g_share_files);
}
