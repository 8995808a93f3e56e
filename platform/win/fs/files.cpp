/*
 * Answers the Windows file calls on Linux. A name is mapped to a Linux path, or handed to the
 * installed RemoteFiles by the calls that support network names; the work then goes mostly through
 * CurrentFileSystem, and failures become Windows codes in the last error. CreateFileW puts an
 * OpenFile in the handle table, and the calls that take a handle look it up there. Names added or
 * removed are reported with NoteAdded and NoteRemoved after the disk has changed. Creation time
 * and the hidden, system and archive bits live in extended attributes, which the attribute and
 * time calls read and write.
 */
#include "platform/win/fs/files.h"

#include <atomic>

#include "platform/win/fs/remote_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/file_internal.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/name_index.h"
#include "platform/win/fs/share_lock.h"

namespace qx::win::fs {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta100ns = 116444736000000000LL;

// Divides before adding the epoch shift, so a part below 100 ns is dropped. For ns = 0 the value
// is 116444736000000000, or 0x019DB1DED53E8000: high half 0x019DB1DE, low half 0xD53E8000.
FILETIME FileTimeFromUnixNs(int64_t ns) {
    uint64_t v = static_cast<uint64_t>(ns / 100 + kEpochDelta100ns);
    return {static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}
int64_t UnixNsFromFileTime(const FILETIME& ft) {
    int64_t v = static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
    return (v - kEpochDelta100ns) * 100;
}

namespace internal {
namespace {

constexpr char kAttrXattr[] = "user.qx.attributes";
constexpr char kCreatedXattr[] = "user.qx.created";
// Read-only is left out because the file mode holds it. This mask is used when storing and when
// reading, so no other bit gets through the attribute.
constexpr DWORD kXattrBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
// Named limit: a file's list of extended attribute names read at once; a longer
// list is not read and both of the layer's attributes are asked for instead.
constexpr size_t kXattrListBytes = 1024;

}  // namespace

// Runs when the last shared_ptr goes, so a call still using the object keeps the descriptor open.
// The descriptor is closed last because the sync needs it, and NoteRemoved is called only if the
// unlink worked.
OpenFile::~OpenFile() {
    FileSystem& fs = CurrentFileSystem();
    if (write_through) (void)fs.Fsync(fd);
    if (delete_on_close && fs.Unlink(path) == 0) NoteRemoved(path);
    (void)fs.Close(fd);
}

std::shared_ptr<OpenFile> FindFile(HANDLE h) {
    // The cast gives null for a handle of another kind, such as a remote file, so some callers go
    // on to FindRemote.
    return std::dynamic_pointer_cast<OpenFile>(qx::win::internal::FindHandle(h));
}

bool Map(const char16_t* name, std::string* out) {
    PathLook ignored;
    return Map(name, out, &ignored);
}

bool Map(const char16_t* name, std::string* out, PathLook* look) {
    if (!name) return Fail(ERROR_INVALID_PARAMETER);
    DWORD rc = MapPath(name, out, look);
    if (rc != ERROR_SUCCESS) return Fail(rc);
    return true;
}

int StatMapped(const std::string& path, const PathLook& look, struct stat* st, bool follow_links) {
    if (look.rc == -ENOENT) return look.rc;  // no name: nothing to follow either
    if (look.rc == 0 && (!follow_links || !S_ISLNK(look.st.st_mode))) {
        *st = look.st;
        return 0;
    }
    return CurrentFileSystem().Stat(path, st, follow_links);
}

DWORD MissingError(const std::string& path, int err) {
    if (err == ENOENT || err == ENOTDIR) {
        // For "/a/b/c.txt" the folder looked at is "/a/b". Links are followed, so a link to a
        // folder counts as one; a parent that is a plain file counts as missing.
        std::string parent = path.substr(0, path.rfind('/'));
        struct stat st {};
        if (CurrentFileSystem().Stat(parent, &st, true) != 0 || !S_ISDIR(st.st_mode))
            return ERROR_PATH_NOT_FOUND;
        return ERROR_FILE_NOT_FOUND;
    }
    return WinErrorFromErrno(err);
}

HeldXattrs XattrsOf(const std::string& path) {
    std::string names;
    if (CurrentFileSystem().ListXattr(path, kXattrListBytes, &names) != 0) return {};
    auto holds = [&names](std::string_view name) {
        // Names are compared whole, one at a time, since a plain search would also match part of a
        // longer name. For a list starting with "user.qx.created" the NUL is at 15 and the next
        // name begins at 16.
        for (size_t at = 0; at < names.size();) {
            size_t end = names.find('\0', at);
            if (end == std::string::npos) end = names.size();
            if (std::string_view(names).substr(at, end - at) == name) return true;
            at = end + 1;
        }
        return false;
    };
    return {holds(kAttrXattr), holds(kCreatedXattr)};
}

DWORD AttributesOf(const std::string& path, const struct stat& st, const HeldXattrs& held) {
    DWORD a = 0;
    if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
    if (S_ISLNK(st.st_mode)) a |= FILE_ATTRIBUTE_REPARSE_POINT;
    // A link's own mode does not tell whether its target may be written, so only other files can
    // be read-only.
    if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
    std::string v;
    if (held.attributes && CurrentFileSystem().GetXattr(path, kAttrXattr, &v) == 0) {
        // The mask keeps a stored value from changing the bits that come from the mode: 7 would
        // give hidden and system (6), with read-only dropped. Text that is no number adds nothing.
        if (auto n = text::ParseUInt(text::FromUtf8(v))) a |= static_cast<DWORD>(*n) & kXattrBits;
    }
    return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

int64_t MtimeNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
int64_t AtimeNs(const struct stat& st) {
    return static_cast<int64_t>(st.st_atim.tv_sec) * 1000000000 + st.st_atim.tv_nsec;
}

int64_t CreatedNs(const std::string& path, const struct stat& st) {
    return CreatedNs(path, st, 1, 0);
}

int64_t CreatedNs(const std::string& path, const struct stat& st, int birth_rc, int64_t birth_ns,
                  const HeldXattrs& held) {
    FileSystem& fs = CurrentFileSystem();
    std::string v;
    // The recorded time goes first because SetFileTime stores its creation time there. If it is
    // absent or no number, the birth time is tried, and any failure of that leaves the
    // modification time.
    if (held.created && fs.GetXattr(path, kCreatedXattr, &v) == 0) {
        if (auto n = text::ParseInt(text::FromUtf8(v))) return *n;
    }
    if (birth_rc == 1) birth_rc = fs.BirthTime(path, &birth_ns);
    return birth_rc == 0 ? birth_ns : MtimeNs(st);
}

// Records the bits the mode cannot hold; a file system without user extended
// attributes keeps only read-only (the others are advisory on Linux anyway).
// No such bit is kept as no attribute at all, which reads the same and spares
// every later look at the file a read of it.
void StoreXattrBits(const std::string& path, DWORD attributes) {
    DWORD bits = attributes & kXattrBits;
    FileSystem& fs = CurrentFileSystem();
    if (bits == 0)
        (void)fs.RemoveXattr(path, kAttrXattr);
    else
        (void)fs.SetXattr(path, kAttrXattr, std::to_string(bits));
}

void StoreCreated(int fd, int64_t ns) {
    (void)CurrentFileSystem().FSetXattr(fd, kCreatedXattr, std::to_string(ns));
}

}  // namespace internal
}  // namespace qx::win::fs

using namespace qx::win::fs;
using namespace qx::win::fs::internal;

namespace {
std::atomic<qx::win::fs::RemoteFiles*> g_remote{nullptr};
// Each && stops at the end of a shorter name, so nothing past the terminator is read.
// \\server\share is a network name; names starting with \\. are not.
bool IsUnc(const char16_t* name) {
    return name && name[0] == u'\\' && name[1] == u'\\' && name[2] != u'.';
}
std::shared_ptr<qx::win::fs::RemoteFile> FindRemote(HANDLE h) {
    return qx::win::fs::FindRemoteFile(h);
}
}  // namespace

void qx::win::fs::SetRemoteFiles(RemoteFiles* files) {
    g_remote.store(files);
}
qx::win::fs::RemoteFiles* qx::win::fs::CurrentRemoteFiles() {
    return g_remote.load();
}
qx::win::fs::RemoteFiles* qx::win::fs::RemoteFor(const char16_t* name) {
    return IsUnc(name) ? g_remote.load() : nullptr;
}
std::shared_ptr<qx::win::fs::RemoteFile> qx::win::fs::FindRemoteFile(HANDLE h) {
    return std::dynamic_pointer_cast<qx::win::fs::RemoteFile>(qx::win::internal::FindHandle(h));
}

// The order matters: find out whether the file exists, refuse what may not be opened, open or
// create, claim the share marks, and only then empty the file. The flag exists is kept up to date
// throughout, because clean-up, truncation and the final error code depend on it. Until the
// OpenFile is made, each refusal has to close fd itself.
HANDLE CreateFileW(const char16_t* name, DWORD access, DWORD share, const SECURITY_ATTRIBUTES* security,
                   DWORD disposition, DWORD flags, HANDLE /*templ*/) {
    if (auto* remote = g_remote.load(); remote && IsUnc(name))
        return remote->Create(name, access, disposition, flags);
    if (!name) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
        std::string ignored;
        if (Map(name, &ignored)) SetLastError(ERROR_INVALID_PARAMETER);  // a bad name is told first
        return INVALID_HANDLE_VALUE;
    }
    FileSystem& fs = CurrentFileSystem();
    bool wants_write = (access & (GENERIC_WRITE | GENERIC_ALL)) != 0;
    // ftruncate needs a descriptor open for writing, so these two open read-write even if the
    // caller asked for reading only.
    bool truncates = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
    // Always open for reading too: the share marks are read locks.
    int oflags = wants_write || truncates ? O_RDWR : O_RDONLY;
    std::string path;
    struct stat st {};
    bool exists = false;
    int fd = -1;
    // An existing file is usually named as spelt: open that name at once and
    // look at what was opened. Only a name missing as spelt is mapped again,
    // case-blind, and looked at before the open below.
    if (disposition == OPEN_EXISTING && MapPathAsSpelt(name, &path) == ERROR_SUCCESS) {
        fd = fs.Open(path, oflags, 0);
        if (fd >= 0 && fs.Fstat(fd, &st) == 0) {
            exists = true;
        } else if (fd >= 0) {
            (void)fs.Close(fd);
            fd = -1;
        } else if (fd == -EISDIR) {
            SetLastError(ERROR_ACCESS_DENIED);
            return INVALID_HANDLE_VALUE;
        } else if (fd != -ENOENT && fd != -ENOTDIR && fd != -ELOOP) {
            // Other errors, such as EACCES, are final here; the three named above leave exists
            // false, so the name is mapped again.
            SetLastError(MissingError(path, -fd));
            return INVALID_HANDLE_VALUE;
        }
    }
    if (!exists) {
        PathLook look;
        if (!Map(name, &path, &look)) return INVALID_HANDLE_VALUE;
        exists = StatMapped(path, look, &st, true) == 0;
    }
    auto refuse = [&](DWORD rc) {
        // The early open may have left a descriptor. The last error is set after the close, so
        // nothing the close does can replace it.
        if (fd >= 0) (void)fs.Close(fd);
        SetLastError(rc);
        return INVALID_HANDLE_VALUE;
    };
    // An existing folder, or a read-only file to be written or emptied.
    auto not_openable = [&] {
        // The owner's write bit is tested directly, so the refusal also holds for root, whom Linux
        // would let write.
        return S_ISDIR(st.st_mode) || (!(st.st_mode & S_IWUSR) && (wants_write || truncates));
    };
    if (exists && disposition == CREATE_NEW && !S_ISDIR(st.st_mode)) return refuse(ERROR_FILE_EXISTS);
    if (exists && not_openable()) return refuse(ERROR_ACCESS_DENIED);
    if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
        return refuse(MissingError(path, ENOENT));
    // With O_EXCL the open succeeds only if this call made the file, so exists being false proves
    // below that the file is ours to delete.
    if (!exists) oflags |= O_CREAT | O_EXCL;
    // The mode limits later opens, not this one, so a new read-only file can still be written
    // through this handle. The owner-only descriptor takes away the rights of group and others:
    // 0644 becomes 0600, 0444 becomes 0400.
    mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    if (security && security->lpSecurityDescriptor == qx::win::fs::kOwnerOnlyDescriptor) mode &= 0600;
    if (fd < 0) fd = fs.Open(path, oflags, mode);
    if (fd == -EEXIST && disposition != CREATE_NEW) {
        // Another program made the name since the look: it is opened as the
        // existing file it now is (truncated when asked, refused as one would be).
        fd = fs.Open(path, oflags & ~(O_CREAT | O_EXCL), mode);
        if (fd >= 0) {
            exists = true;
            if (fs.Fstat(fd, &st) != 0 || not_openable()) return refuse(ERROR_ACCESS_DENIED);
        }
    }
    if (fd < 0) {
        SetLastError(fd == -EEXIST ? ERROR_FILE_EXISTS : MissingError(path, -fd));
        return INVALID_HANDLE_VALUE;
    }
    DWORD rc = MarkOpen(fd, access, share);
    if (rc != ERROR_SUCCESS) {
        (void)fs.Close(fd);
        // A file this call created is removed again when the share marks are refused; one that was
        // there before stays.
        if (!exists) (void)fs.Unlink(path);
        SetLastError(rc);
        return INVALID_HANDLE_VALUE;
    }
    // Emptied only after MarkOpen agreed, so a refused open leaves the contents alone. O_TRUNC in
    // the open would have emptied the file too early.
    if (exists && truncates && fs.Truncate(fd, 0) != 0) {
        (void)fs.Close(fd);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (!exists) {
        NoteAdded(path);
        StoreCreated(fd, fs.NowNs());
        if (flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE))
            StoreXattrBits(path, flags);
    }
    auto obj = std::make_shared<OpenFile>(fd, path, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0,
                                          (flags & FILE_FLAG_WRITE_THROUGH) != 0);
    // Windows reports an existing file opened by CREATE_ALWAYS/OPEN_ALWAYS this way.
    SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                        : ERROR_SUCCESS);
    return qx::win::internal::AddHandle(std::move(obj));
}

BOOL ReadFile(HANDLE file, void* buffer, DWORD n, DWORD* done, void* /*overlapped*/) {
    if (done) *done = 0;
    auto f = FindFile(file);
    if (!f) {
        auto r = FindRemote(file);
        if (!r) return Fail(ERROR_INVALID_HANDLE);
        const DWORD rc = r->Read(buffer, n, done);
        return rc ? Fail(rc) : TRUE;
    }
    if (!buffer && n) return Fail(ERROR_INVALID_PARAMETER);
    DWORD got = 0;
    // Reads go on until n bytes are in or a read returns 0, the end of the file. With 30 bytes
    // left and 100 asked, the call returns TRUE and *done is 30; at the end it is TRUE with 0.
    while (got < n) {
        ssize_t r = CurrentFileSystem().Read(f->fd, static_cast<char*>(buffer) + got, n - got);
        if (r < 0) {
            if (done) *done = got;
            return Fail(WinErrorFromErrno(static_cast<int>(-r)));
        }
        if (r == 0) break;
        got += static_cast<DWORD>(r);
    }
    if (done) *done = got;
    return TRUE;
}

BOOL WriteFile(HANDLE file, const void* buffer, DWORD n, DWORD* done, void* /*overlapped*/) {
    if (done) *done = 0;
    auto f = FindFile(file);
    if (!f) {
        auto r = FindRemote(file);
        if (!r) return Fail(ERROR_INVALID_HANDLE);
        const DWORD rc = r->Write(buffer, n, done);
        return rc ? Fail(rc) : TRUE;
    }
    if (!buffer && n) return Fail(ERROR_INVALID_PARAMETER);
    DWORD put = 0;
    // A short write is continued; only an error stops, with the bytes that went.
    while (put < n) {
        ssize_t r = CurrentFileSystem().Write(f->fd, static_cast<const char*>(buffer) + put, n - put);
        // A write of 0 bytes is treated as a full disk; repeating it could loop for ever.
        if (r <= 0) {
            if (done) *done = put;
            return Fail(r == 0 ? ERROR_DISK_FULL : WinErrorFromErrno(static_cast<int>(-r)));
        }
        put += static_cast<DWORD>(r);
    }
    if (done) *done = put;
    // *done is already set here, so a failed sync returns FALSE although the count is complete.
    if (f->write_through && CurrentFileSystem().Fsync(f->fd) != 0) return Fail(ERROR_DISK_FULL);
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* high, DWORD method) {
    auto f = FindFile(file);
    auto remote = f ? nullptr : FindRemote(file);
    if (!f && !remote) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_SET_FILE_POINTER;
    }
    int whence = method == FILE_BEGIN     ? SEEK_SET
                 : method == FILE_CURRENT ? SEEK_CUR
                 : method == FILE_END     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    // With high given, the two halves form one signed 64-bit distance; distance is made unsigned
    // first so its sign does not spill into the upper half: high 1 and distance -1 give
    // 0x1FFFFFFFF. Without high, distance alone is signed, and -10 moves back 10 bytes.
    int64_t off = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                              static_cast<uint32_t>(distance))
                       : static_cast<int64_t>(distance);
    if (remote) {
        uint64_t at = 0;
        if (DWORD rc = remote->Seek(off, whence, &at)) {
            SetLastError(rc);
            return INVALID_SET_FILE_POINTER;
        }
        if (high) *high = static_cast<LONG>(at >> 32);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(at);
    }
    off_t r = CurrentFileSystem().Seek(f->fd, off, whence);
    if (r < 0) {
        // lseek gives EINVAL when the position would fall before the start of the file. whence was
        // checked above, so it is not the cause.
        SetLastError(r == -EINVAL ? 131 /* ERROR_NEGATIVE_SEEK */ : WinErrorFromErrno(static_cast<int>(-r)));
        return INVALID_SET_FILE_POINTER;
    }
    if (high) *high = static_cast<LONG>(static_cast<uint64_t>(r) >> 32);
    SetLastError(ERROR_SUCCESS);  // tells a position whose low half is 0xFFFFFFFF from a failure
    return static_cast<DWORD>(r);
}

DWORD GetFileSize(HANDLE file, DWORD* high) {
    auto f = FindFile(file);
    if (!f) {
        uint64_t size = 0;
        auto remote = FindRemote(file);
        if (DWORD rc = remote ? remote->Size(&size) : static_cast<DWORD>(ERROR_INVALID_HANDLE)) {
            SetLastError(rc);
            return INVALID_FILE_SIZE;
        }
        if (high) *high = static_cast<DWORD>(size >> 32);
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(size);
    }
    struct stat st {};
    if (!f || CurrentFileSystem().Fstat(f->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (high) *high = static_cast<DWORD>(size >> 32);
    // A size of 4294967295 has the low half 0xFFFFFFFF, the same value as INVALID_FILE_SIZE; only
    // the last error tells the two apart.
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

BOOL SetEndOfFile(HANDLE file) {
    auto f = FindFile(file);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    FileSystem& fs = CurrentFileSystem();
    // A seek of 0 from the current place reads the position without moving it. At position 100 a
    // file of 250 bytes is cut to 100, and one of 40 grows to 100 with zeros.
    off_t pos = fs.Seek(f->fd, 0, SEEK_CUR);
    if (pos < 0) return Fail(ERROR_INVALID_HANDLE);
    int rc = fs.Truncate(f->fd, pos);
    return rc == 0 ? TRUE : Fail(WinErrorFromErrno(-rc));
}

BOOL FlushFileBuffers(HANDLE file) {
    auto f = FindFile(file);
    // A remote write has reached the server when it returns: nothing is held here.
    if (!f) return FindRemote(file) ? TRUE : Fail(ERROR_INVALID_HANDLE);
    int rc = CurrentFileSystem().Fsync(f->fd);
    return rc == 0 ? TRUE : Fail(WinErrorFromErrno(-rc));
}

BOOL GetFileTime(HANDLE file, FILETIME* created, FILETIME* accessed, FILETIME* written) {
    auto f = FindFile(file);
    struct stat st {};
    if (!f || CurrentFileSystem().Fstat(f->fd, &st) != 0) return Fail(ERROR_INVALID_HANDLE);
    if (created) *created = FileTimeFromUnixNs(CreatedNs(f->path, st));
    if (accessed) *accessed = FileTimeFromUnixNs(AtimeNs(st));
    if (written) *written = FileTimeFromUnixNs(MtimeNs(st));
    return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* created, const FILETIME* accessed, const FILETIME* written) {
    auto f = FindFile(file);
    struct stat st {};
    FileSystem& fs = CurrentFileSystem();
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    // The file's own times only stand in for the ones not given.
    if ((!accessed || !written) && fs.Fstat(f->fd, &st) != 0) return Fail(ERROR_INVALID_HANDLE);
    // Linux has no call to set a birth time, so this one is recorded in an extended attribute,
    // where CreatedNs looks first.
    if (created) StoreCreated(f->fd, UnixNsFromFileTime(*created));
    if (accessed || written) {
        // futimens sets both times at once, so the one not given is written back from st
        // unchanged.
        int rc = fs.FSetTimes(f->fd, accessed ? UnixNsFromFileTime(*accessed) : AtimeNs(st),
                              written ? UnixNsFromFileTime(*written) : MtimeNs(st));
        if (rc != 0) return Fail(WinErrorFromErrno(-rc));
    }
    return TRUE;
}

DWORD GetFileAttributesW(const char16_t* name) {
    if (auto* remote = RemoteFor(name)) {
        DWORD attributes = 0;
        if (DWORD rc = remote->Attributes(name, &attributes)) {
            SetLastError(rc);
            return INVALID_FILE_ATTRIBUTES;
        }
        return attributes;
    }
    std::string path;
    PathLook look;
    if (!Map(name, &path, &look)) return INVALID_FILE_ATTRIBUTES;
    struct stat st {};
    int rc = StatMapped(path, look, &st, false);
    if (rc != 0) {
        SetLastError(MissingError(path, -rc));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(path, st);
}

BOOL SetFileAttributesW(const char16_t* name, DWORD attributes) {
    std::string path;
    PathLook look;
    if (!Map(name, &path, &look)) return FALSE;
    FileSystem& fs = CurrentFileSystem();
    struct stat st {};
    int rc = StatMapped(path, look, &st, false);
    if (rc != 0) return Fail(MissingError(path, -rc));
    if (S_ISLNK(st.st_mode)) return TRUE;  // chmod would follow the link
    const mode_t was = st.st_mode & 07777;
    // Setting read-only clears every write bit, 0664 to 0444; clearing it gives back only the
    // owner's, 0444 to 0644.
    const mode_t mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (was & ~0222) : (was | S_IWUSR);
    if (mode != was && (rc = fs.Chmod(path, mode)) != 0) return Fail(WinErrorFromErrno(-rc));
    StoreXattrBits(path, attributes);
    return TRUE;
}

namespace {

// Whether a process other than this one has the file of "fd" open, as Windows
// refuses to delete a file that a running program holds (5). A write lease is
// granted only when no other descriptor of the file is open anywhere, so the
// common case costs one fcntl; only a refused lease looks through /proc for a
// holder outside this process. A file system without leases, or a file of
// another owner, counts as not held.
bool HeldOpenByAnotherProcess(int fd) {
    // An open elsewhere during the lease's moment breaks it with a signal to
    // this process: SIGURG, ignored by default, instead of SIGIO, which ends it.
    if (::fcntl(fd, F_SETSIG, SIGURG) != 0) return false;
    if (::fcntl(fd, F_SETLEASE, F_WRLCK) == 0) {
        (void)::fcntl(fd, F_SETLEASE, F_UNLCK);
        return false;
    }
    // Only EAGAIN says that another descriptor has the file open, which may also be one in this
    // process.
    if (errno != EAGAIN) return false;
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return false;
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    const pid_t self = ::getpid();
    bool held = false;
    while (!held) {
        dirent* e = ::readdir(proc);
        if (!e) break;
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Only names that are numbers throughout are processes: "1234" is one, "self" is not. This
        // process is left out, as only holders elsewhere count.
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        std::string fds = std::string("/proc/") + e->d_name + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (!dir) continue;
        while (dirent* f = ::readdir(dir)) {
            struct stat st {};
            // stat goes through the link in the fd folder to the open file itself. Comparing
            // device and inode finds it under any name, also a hard link.
            if (f->d_name[0] == '.' || ::stat((fds + "/" + f->d_name).c_str(), &st) != 0) continue;
            if (st.st_dev == mine.st_dev && st.st_ino == mine.st_ino) {
                held = true;
                break;
            }
        }
        ::closedir(dir);
    }
    ::closedir(proc);
    return held;
}

}  // namespace

BOOL DeleteFileW(const char16_t* name) {
    if (auto* remote = g_remote.load(); remote && IsUnc(name)) return remote->Delete(name);
    std::string path;
    PathLook look;
    if (!Map(name, &path, &look)) return FALSE;
    FileSystem& fs = CurrentFileSystem();
    struct stat st {};
    int rc = StatMapped(path, look, &st, false);
    if (rc != 0) return Fail(MissingError(path, -rc));
    if (S_ISDIR(st.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    // Only regular files are opened for the checks; opening a FIFO could block until a writer
    // came.
    if (S_ISREG(st.st_mode)) {
        // Linux needs only rights on the folder to unlink, so the read-only refusal is made here.
        if (!(st.st_mode & S_IWUSR)) return Fail(ERROR_ACCESS_DENIED);
        int fd = fs.Open(path, O_RDONLY | O_NOFOLLOW, 0);
        if (fd >= 0) {
            // The share check comes first, and the search for other processes runs only if it
            // passes. The unlink happens after the close, so no descriptor of this call is left
            // open.
            DWORD share = CheckAccess(fd, DELETE);
            if (share == ERROR_SUCCESS && HeldOpenByAnotherProcess(fd)) share = ERROR_ACCESS_DENIED;
            (void)fs.Close(fd);
            if (share != ERROR_SUCCESS) return Fail(share);
        }
    }
    // A symbolic link is removed itself, never its target.
    rc = fs.Unlink(path);
    if (rc != 0) return Fail(MissingError(path, -rc));
    NoteRemoved(path);
    return TRUE;
}

BOOL CreateDirectoryW(const char16_t* name, const SECURITY_ATTRIBUTES* /*security*/) {
    if (auto* remote = RemoteFor(name)) return remote->MakeFolder(name);
    std::string path;
    if (!Map(name, &path)) return FALSE;
    int rc = CurrentFileSystem().Mkdir(path, 0755);
    if (rc == -EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    if (rc != 0) return Fail(MissingError(path, -rc));
    NoteAdded(path);
    return TRUE;
}

BOOL RemoveDirectoryW(const char16_t* name) {
    std::string path;
    PathLook look;
    if (!Map(name, &path, &look)) return FALSE;
    FileSystem& fs = CurrentFileSystem();
    struct stat st {};
    int rc = StatMapped(path, look, &st, false);
    if (rc != 0) return Fail(MissingError(path, -rc));
    for (const Drive& d : Drives().drives)
        if (DriveFolder(d) == path) return Fail(ERROR_ACCESS_DENIED);  // a drive's top folder stays
    if (S_ISLNK(st.st_mode)) {                                         // a link to a folder goes as a link
        rc = fs.Unlink(path);
    } else if (!S_ISDIR(st.st_mode)) {
        return Fail(ERROR_DIRECTORY);
    } else {
        rc = fs.Rmdir(path);
        if (rc == -ENOTEMPTY || rc == -EEXIST) return Fail(ERROR_DIR_NOT_EMPTY);
    }
    if (rc != 0) return Fail(WinErrorFromErrno(-rc));
    NoteRemoved(path);
    return TRUE;
}

// Starts writing the range to disk without waiting for it to finish, so it does not replace
// FlushFileBuffers. A length of 0 means up to the end of the file.
BOOL StartWriteBack(HANDLE file, uint64_t offset, uint64_t length) {
    auto f = FindFile(file);
    if (!f) return Fail(ERROR_INVALID_HANDLE);
    if (offset > uint64_t(INT64_MAX) || length > uint64_t(INT64_MAX)) return Fail(ERROR_INVALID_PARAMETER);
    const int rc = ::sync_file_range(f->fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                                     SYNC_FILE_RANGE_WRITE);
    // This call bypasses FileSystem, so a failure is -1 with the code in errno rather than a
    // negative errno result.
    return rc == 0 ? TRUE : Fail(WinErrorFromErrno(errno));
}
