/*
 * Carries out file and clock calls on Linux and lets tests put a faulty disk in their place.
 * PosixFileSystem makes the system call and reports a failure as a negative errno, so callers need
 * not read errno themselves. CurrentFileSystem hands out the installed file system, or g_posix
 * when none is set. FaultyFileSystem sits on top of a base: it counts or checks a call under mu_,
 * answers with an error or changed numbers when told to, and otherwise passes the call on with the
 * lock released.
 */
#include "platform/win/fs/file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace qx::win::fs {
namespace {

PosixFileSystem g_posix;
std::atomic<FileSystem*> g_current{nullptr};

// The system call runs as the argument, so errno is read straight after it, before anything else
// can change it. A result of -1 with errno ENOENT (2) becomes -2; zero and positive results, such
// as a descriptor, pass unchanged.
int Rc(int rc) {
    return rc < 0 ? -errno : rc;
}

}  // namespace

int PosixFileSystem::Open(const std::string& path, int flags, mode_t mode) {
    int fd;
    // A signal can interrupt the call before it has done anything; that is no failure of the file,
    // so the call is made again. Read and Write do the same.
    do fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return Rc(fd);
}
ssize_t PosixFileSystem::Read(int fd, void* buf, size_t n) {
    ssize_t r;
    do r = ::read(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : r;
}
ssize_t PosixFileSystem::Write(int fd, const void* buf, size_t n) {
    ssize_t r;
    do r = ::write(fd, buf, n);
    while (r < 0 && errno == EINTR);
    return r < 0 ? -errno : r;
}
off_t PosixFileSystem::Seek(int fd, off_t offset, int whence) {
    off_t r = ::lseek(fd, offset, whence);
    return r < 0 ? -errno : r;
}
int PosixFileSystem::Close(int fd) {
    return Rc(::close(fd));
}
int PosixFileSystem::Fsync(int fd) {
    return Rc(::fsync(fd));
}
int PosixFileSystem::Truncate(int fd, off_t size) {
    return Rc(::ftruncate(fd, size));
}
int PosixFileSystem::Stat(const std::string& path, struct stat* st, bool follow_links) {
    return Rc(follow_links ? ::stat(path.c_str(), st) : ::lstat(path.c_str(), st));
}
int PosixFileSystem::Fstat(int fd, struct stat* st) {
    return Rc(::fstat(fd, st));
}
int PosixFileSystem::Unlink(const std::string& path) {
    return Rc(::unlink(path.c_str()));
}
int PosixFileSystem::Mkdir(const std::string& path, mode_t mode) {
    return Rc(::mkdir(path.c_str(), mode));
}
int PosixFileSystem::Rmdir(const std::string& path) {
    return Rc(::rmdir(path.c_str()));
}
int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
    return Rc(::rename(from.c_str(), to.c_str()));
}
int PosixFileSystem::Chmod(const std::string& path, mode_t mode) {
    return Rc(::chmod(path.c_str(), mode));
}
int PosixFileSystem::ListDir(const std::string& path, std::vector<DirEntry>* out) {
    out->clear();
    DIR* d = ::opendir(path.c_str());
    if (!d) return -errno;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // is cleared first.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") out->push_back({std::move(n)});
    }
    // Kept before closedir, which may set errno itself. On an error the names read so far stay in
    // the list.
    int err = errno;
    ::closedir(d);
    return err ? -err : 0;
}
int PosixFileSystem::SetXattr(const std::string& path, const std::string& name, const std::string& value) {
    return Rc(::lsetxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0));
}
int PosixFileSystem::GetXattr(const std::string& path, const std::string& name, std::string* value) {
    char buf[256];
    ssize_t n = ::lgetxattr(path.c_str(), name.c_str(), buf, sizeof buf);
    // A file system without extended attributes reads as a file that lacks this one, so callers
    // have a single absent case. A value longer than the 256 bytes of buf fails with -ERANGE
    // instead of being cut.
    if (n < 0) return errno == ENOTSUP ? -ENODATA : -errno;
    value->assign(buf, static_cast<size_t>(n));
    return 0;
}
int PosixFileSystem::ListXattr(const std::string& path, size_t limit, std::string* names) {
    // The string is sized to the limit so the kernel can write into it, then cut to the length
    // returned: with a limit of 1024 and 16 bytes of names, 16 remain.
    names->resize(limit);
    ssize_t n = ::llistxattr(path.c_str(), names->data(), limit);
    if (n < 0) {
        names->clear();
        return errno == ENOTSUP ? 0 : -errno;
    }
    names->resize(static_cast<size_t>(n));
    return 0;
}
int PosixFileSystem::RemoveXattr(const std::string& path, const std::string& name) {
    if (::lremovexattr(path.c_str(), name.c_str()) == 0) return 0;
    return errno == ENOTSUP ? -ENODATA : -errno;
}
int PosixFileSystem::StatVfs(const std::string& path, struct statvfs* st) {
    return Rc(::statvfs(path.c_str(), st));
}
int PosixFileSystem::SetTimes(const std::string& path, int64_t atime_ns, int64_t mtime_ns) {
    timespec ts[2] = {{atime_ns / 1000000000, atime_ns % 1000000000},
                      {mtime_ns / 1000000000, mtime_ns % 1000000000}};
    return Rc(::utimensat(AT_FDCWD, path.c_str(), ts, 0));
}
int PosixFileSystem::FSetXattr(int fd, const std::string& name, const std::string& value) {
    return Rc(::fsetxattr(fd, name.c_str(), value.data(), value.size(), 0));
}
int PosixFileSystem::FSetTimes(int fd, int64_t atime_ns, int64_t mtime_ns) {
    timespec ts[2] = {{atime_ns / 1000000000, atime_ns % 1000000000},
                      {mtime_ns / 1000000000, mtime_ns % 1000000000}};
    return Rc(::futimens(fd, ts));
}
int PosixFileSystem::BirthTime(const std::string& path, int64_t* ns) {
    struct statx sx {};
    // Flags of 0 follow a link, so the time is that of its target.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &sx) < 0) return -errno;
    // statx can succeed without a birth time; the mask tells whether the file system supplied one.
    if (!(sx.stx_mask & STATX_BTIME)) return -ENODATA;
    *ns = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    return 0;
}
int PosixFileSystem::StatWithBirth(const std::string& path, struct stat* st, int* birth_rc,
                                   int64_t* birth_ns) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &sx) < 0) {
        // Where statx is not available, the base version does a plain lstat and sets *birth_rc to
        // 1, which sends the caller to BirthTime.
        if (errno == ENOSYS) return FileSystem::StatWithBirth(path, st, birth_rc, birth_ns);
        return -errno;
    }
    *st = {};
    st->st_dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    st->st_ino = sx.stx_ino;
    st->st_mode = sx.stx_mode;
    st->st_nlink = sx.stx_nlink;
    st->st_uid = sx.stx_uid;
    st->st_gid = sx.stx_gid;
    st->st_rdev = makedev(sx.stx_rdev_major, sx.stx_rdev_minor);
    st->st_size = static_cast<off_t>(sx.stx_size);
    st->st_blksize = static_cast<blksize_t>(sx.stx_blksize);
    st->st_blocks = static_cast<blkcnt_t>(sx.stx_blocks);
    st->st_atim = {sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec};
    st->st_mtim = {sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec};
    st->st_ctim = {sx.stx_ctime.tv_sec, sx.stx_ctime.tv_nsec};
    if (S_ISLNK(st->st_mode)) {
        *birth_rc = 1;  // BirthTime gives the link's target's
    } else if (sx.stx_mask & STATX_BTIME) {
        *birth_rc = 0;
        *birth_ns = static_cast<int64_t>(sx.stx_btime.tv_sec) * 1000000000 + sx.stx_btime.tv_nsec;
    } else {
        *birth_rc = -ENODATA;
    }
    return 0;
}
int64_t PosixFileSystem::NowNs() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void FaultyFileSystem::FailCallAt(int n, int err) {
    std::lock_guard lk(mu_);
    // The target is kept as an absolute call number: after 5 calls, n = 1 gives 6. Count matches
    // it once, so later calls go through again until a new target is set.
    fail_at_ = n == 0 ? 0 : calls_ + n;
    fail_err_ = err;
}
void FaultyFileSystem::DiskFullAfter(int64_t bytes) {
    std::lock_guard lk(mu_);
    disk_left_ = bytes;
}
void FaultyFileSystem::ShortWrites(size_t bytes) {
    std::lock_guard lk(mu_);
    short_ = bytes;
}
void FaultyFileSystem::ShareViolationOn(std::string text) {
    std::lock_guard lk(mu_);
    share_text_ = std::move(text);
}
void FaultyFileSystem::FixClock(int64_t ns) {
    std::lock_guard lk(mu_);
    clock_ns_ = ns;
}
int FaultyFileSystem::calls() const {
    std::lock_guard lk(mu_);
    return calls_;
}
int FaultyFileSystem::Count() {
    std::lock_guard lk(mu_);
    // Counted before the comparison, so the first call is number 1, and 0 in fail_at_ can mean
    // off. A call made to fail counts too.
    ++calls_;
    return fail_at_ != 0 && calls_ == fail_at_ ? -fail_err_ : 0;
}
int FaultyFileSystem::Open(const std::string& p, int f, mode_t m) {
    // Count takes and releases mu_ itself. The lock is not recursive, so it must not be held here.
    if (int e = Count()) return e;
    {
        std::lock_guard lk(mu_);
        if (!share_text_.empty() && p.find(share_text_) != std::string::npos) return -EBUSY;
    }
    return base_->Open(p, f, m);
}
ssize_t FaultyFileSystem::Write(int fd, const void* b, size_t n) {
    if (int e = Count()) return e;
    {
        std::lock_guard lk(mu_);
        // The cap for short writes applies first, then the disk budget. With a cap of 4 and 6
        // bytes left, a write of 8 puts 4, the next puts 2, and the one after gets -ENOSPC.
        if (short_ != 0 && n > short_) n = short_;
        if (disk_left_ >= 0) {
            if (disk_left_ == 0 && n > 0) return -ENOSPC;
            if (static_cast<int64_t>(n) > disk_left_) n = static_cast<size_t>(disk_left_);
        }
    }
    ssize_t r = base_->Write(fd, b, n);
    std::lock_guard lk(mu_);
    // Only what the base really wrote is charged to the budget, so a failed or shorter write does
    // not use up space.
    if (r > 0 && disk_left_ >= 0) disk_left_ -= r;
    return r;
}
int FaultyFileSystem::Unlink(const std::string& p) {
    if (int e = Count()) return e;
    return base_->Unlink(p);
}
int FaultyFileSystem::Rmdir(const std::string& p) {
    if (int e = Count()) return e;
    return base_->Rmdir(p);
}
int FaultyFileSystem::Mkdir(const std::string& p, mode_t m) {
    if (int e = Count()) return e;
    return base_->Mkdir(p, m);
}
int FaultyFileSystem::Rename(const std::string& a, const std::string& b) {
    if (int e = Count()) return e;
    return base_->Rename(a, b);
}
int64_t FaultyFileSystem::NowNs() {
    {
        std::lock_guard lk(mu_);
        if (clock_ns_ != 0) return clock_ns_;
    }
    return base_->NowNs();
}

void FaultyFileSystem::SetFreeSpace(int64_t bytes) {
    std::lock_guard lk(mu_);
    free_bytes_ = bytes;
}
int FaultyFileSystem::StatVfs(const std::string& p, struct statvfs* st) {
    int64_t free_bytes;
    {
        std::lock_guard lk(mu_);
        free_bytes = free_bytes_;
    }
    int rc = base_->StatVfs(p, st);
    if (rc != 0 || free_bytes < 0) return rc;
    constexpr uint64_t kBlock = 4096;
    st->f_bsize = st->f_frsize = kBlock;
    // Whole blocks only: 10000 bytes make 2 blocks, reported as 8192 bytes.
    st->f_bavail = st->f_bfree = static_cast<uint64_t>(free_bytes) / kBlock;
    if (st->f_blocks < st->f_bfree) st->f_blocks = st->f_bfree;
    return 0;
}

FileSystem& CurrentFileSystem() {
    FileSystem* fs = g_current.load(std::memory_order_acquire);  // pairs with the test's store
    return fs ? *fs : g_posix;
}
void SetFileSystemForTest(FileSystem* fs) {
    g_current.store(fs, std::memory_order_release);
}

}  // namespace qx::win::fs
