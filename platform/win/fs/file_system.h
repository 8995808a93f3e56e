// The seam under the Windows file calls: every touch of the disk and the clock
// goes through one FileSystem, so tests can wrap it with a fault injector
// (disk full, sharing violation, short write, the Nth call failing) or age files
// with a fixed clock. Paths here are Linux paths; results are 0 or -errno.
//
// Thread-safety: PosixFileSystem is stateless; FaultyFileSystem counts under a
// lock. The current file system is swapped only while no file call runs (tests).
// Ownership: SetFileSystemForTest borrows its argument; it must outlive its use.
#pragma once

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace qx::win::fs {

struct DirEntry {
    std::string name;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;
    // Returns a descriptor (O_CLOEXEC always added) or -errno.
    virtual int Open(const std::string& path, int flags, mode_t mode) = 0;
    // Return the byte count or -errno.
    virtual ssize_t Read(int fd, void* buf, size_t n) = 0;
    virtual ssize_t Write(int fd, const void* buf, size_t n) = 0;
    // Returns the new offset or -errno.
    virtual off_t Seek(int fd, off_t offset, int whence) = 0;
    virtual int Close(int fd) = 0;
    virtual int Fsync(int fd) = 0;
    virtual int Truncate(int fd, off_t size) = 0;
    virtual int Stat(const std::string& path, struct stat* st, bool follow_links) = 0;
    virtual int Fstat(int fd, struct stat* st) = 0;
    virtual int Unlink(const std::string& path) = 0;
    virtual int Mkdir(const std::string& path, mode_t mode) = 0;
    virtual int Rmdir(const std::string& path) = 0;
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    virtual int Chmod(const std::string& path, mode_t mode) = 0;
    // Names of "path" without "." and "..", in directory order.
    virtual int ListDir(const std::string& path, std::vector<DirEntry>* out) = 0;
    virtual int SetXattr(const std::string& path, const std::string& name, const std::string& value) = 0;
    // Returns 0 and *value, -ENODATA when absent, other -errno.
    virtual int GetXattr(const std::string& path, const std::string& name, std::string* value) = 0;
    // The names of the extended attributes of "path" (a link itself), each
    // ended by a NUL, when they fit in "limit" bytes: 0, -ERANGE when they do
    // not, other -errno. A file system without them gives 0 and none.
    virtual int ListXattr(const std::string& path, size_t limit, std::string* names) = 0;
    // Returns 0, -ENODATA when absent, other -errno.
    virtual int RemoveXattr(const std::string& path, const std::string& name) = 0;
    virtual int StatVfs(const std::string& path, struct statvfs* st) = 0;
    // Sets access and modification times (nanoseconds since 1970).
    virtual int SetTimes(const std::string& path, int64_t atime_ns, int64_t mtime_ns) = 0;
    // As SetXattr and SetTimes, on the file open as "fd".
    virtual int FSetXattr(int fd, const std::string& name, const std::string& value) = 0;
    virtual int FSetTimes(int fd, int64_t atime_ns, int64_t mtime_ns) = 0;
    // Birth time in ns since 1970, when the file system keeps one; -ENODATA otherwise.
    virtual int BirthTime(const std::string& path, int64_t* ns) = 0;
    // The clock: nanoseconds since 1970 (UTC).
    virtual int64_t NowNs() = 0;
    // Stat of "path" without following a link, and its birth time where the same
    // look gives it: *birth_rc as BirthTime returns, or 1 when it was not taken
    // (ask BirthTime). This one takes it never.
    virtual int StatWithBirth(const std::string& path, struct stat* st, int* birth_rc, int64_t* birth_ns) {
        (void)birth_ns;
        *birth_rc = 1;
        return Stat(path, st, false);
    }
};

// The real disk and clock.
class PosixFileSystem : public FileSystem {
  public:
    int Open(const std::string& path, int flags, mode_t mode) override;
    ssize_t Read(int fd, void* buf, size_t n) override;
    ssize_t Write(int fd, const void* buf, size_t n) override;
    off_t Seek(int fd, off_t offset, int whence) override;
    int Close(int fd) override;
    int Fsync(int fd) override;
    int Truncate(int fd, off_t size) override;
    int Stat(const std::string& path, struct stat* st, bool follow_links) override;
    int Fstat(int fd, struct stat* st) override;
    int Unlink(const std::string& path) override;
    int Mkdir(const std::string& path, mode_t mode) override;
    int Rmdir(const std::string& path) override;
    int Rename(const std::string& from, const std::string& to) override;
    int Chmod(const std::string& path, mode_t mode) override;
    int ListDir(const std::string& path, std::vector<DirEntry>* out) override;
    int SetXattr(const std::string& path, const std::string& name, const std::string& value) override;
    int GetXattr(const std::string& path, const std::string& name, std::string* value) override;
    int ListXattr(const std::string& path, size_t limit, std::string* names) override;
    int RemoveXattr(const std::string& path, const std::string& name) override;
    int StatVfs(const std::string& path, struct statvfs* st) override;
    int SetTimes(const std::string& path, int64_t atime_ns, int64_t mtime_ns) override;
    int FSetXattr(int fd, const std::string& name, const std::string& value) override;
    int FSetTimes(int fd, int64_t atime_ns, int64_t mtime_ns) override;
    int BirthTime(const std::string& path, int64_t* ns) override;
    int64_t NowNs() override;
    int StatWithBirth(const std::string& path, struct stat* st, int* birth_rc, int64_t* birth_ns) override;
};

// Forwards every call to "base"; tests override what they fake.
class FileSystemWrapper : public FileSystem {
  public:
    explicit FileSystemWrapper(FileSystem* base) : base_(base) {}
    int Open(const std::string& p, int f, mode_t m) override { return base_->Open(p, f, m); }
    ssize_t Read(int fd, void* b, size_t n) override { return base_->Read(fd, b, n); }
    ssize_t Write(int fd, const void* b, size_t n) override { return base_->Write(fd, b, n); }
    off_t Seek(int fd, off_t o, int w) override { return base_->Seek(fd, o, w); }
    int Close(int fd) override { return base_->Close(fd); }
    int Fsync(int fd) override { return base_->Fsync(fd); }
    int Truncate(int fd, off_t s) override { return base_->Truncate(fd, s); }
    int Stat(const std::string& p, struct stat* st, bool f) override { return base_->Stat(p, st, f); }
    int Fstat(int fd, struct stat* st) override { return base_->Fstat(fd, st); }
    int Unlink(const std::string& p) override { return base_->Unlink(p); }
    int Mkdir(const std::string& p, mode_t m) override { return base_->Mkdir(p, m); }
    int Rmdir(const std::string& p) override { return base_->Rmdir(p); }
    int Rename(const std::string& a, const std::string& b) override { return base_->Rename(a, b); }
    int Chmod(const std::string& p, mode_t m) override { return base_->Chmod(p, m); }
    int ListDir(const std::string& p, std::vector<DirEntry>* o) override { return base_->ListDir(p, o); }
    int SetXattr(const std::string& p, const std::string& n, const std::string& v) override {
        return base_->SetXattr(p, n, v);
    }
    int GetXattr(const std::string& p, const std::string& n, std::string* v) override {
        return base_->GetXattr(p, n, v);
    }
    int ListXattr(const std::string& p, size_t l, std::string* n) override {
        return base_->ListXattr(p, l, n);
    }
    int RemoveXattr(const std::string& p, const std::string& n) override { return base_->RemoveXattr(p, n); }
    int StatVfs(const std::string& p, struct statvfs* st) override { return base_->StatVfs(p, st); }
    int SetTimes(const std::string& p, int64_t a, int64_t m) override { return base_->SetTimes(p, a, m); }
    int FSetXattr(int fd, const std::string& n, const std::string& v) override {
        return base_->FSetXattr(fd, n, v);
    }
    int FSetTimes(int fd, int64_t a, int64_t m) override { return base_->FSetTimes(fd, a, m); }
    int BirthTime(const std::string& p, int64_t* ns) override { return base_->BirthTime(p, ns); }
    int64_t NowNs() override { return base_->NowNs(); }

  protected:
    FileSystem* base_;
};

// Fault injection for tests: the Nth counted call fails with a chosen errno;
// writes meet a full disk after a byte budget, or are cut short; opens of
// paths holding a text meet a sharing violation; the clock can be fixed.
class FaultyFileSystem : public FileSystemWrapper {
  public:
    explicit FaultyFileSystem(FileSystem* base) : FileSystemWrapper(base) {}
    // Call number "n" (1 = the next) of Open, Write, Unlink, Rmdir, Mkdir, Rename
    // fails with "err"; 0 switches it off.
    void FailCallAt(int n, int err);
    // Writes beyond "bytes" more fail with ENOSPC (negative: no limit).
    void DiskFullAfter(int64_t bytes);
    // Each write takes at most "bytes" (0: whole writes).
    void ShortWrites(size_t bytes);
    // Opens of a path that contains "text" fail as a sharing violation.
    void ShareViolationOn(std::string text);
    // Fixes the clock at "ns" (0: the base clock).
    void FixClock(int64_t ns);
    // StatVfs reports "bytes" free (in 4096-byte blocks, rounded down) on a
    // volume of at least that size; negative: the base's answer.
    void SetFreeSpace(int64_t bytes);
    // Returns how many counted calls were made so far.
    int calls() const;

    int Open(const std::string& p, int f, mode_t m) override;
    ssize_t Write(int fd, const void* b, size_t n) override;
    int Unlink(const std::string& p) override;
    int Rmdir(const std::string& p) override;
    int Mkdir(const std::string& p, mode_t m) override;
    int Rename(const std::string& a, const std::string& b) override;
    int64_t NowNs() override;
    int StatVfs(const std::string& p, struct statvfs* st) override;

  private:
    int Count();  // returns the injected -errno for this call, or 0
    mutable std::mutex mu_;
    int calls_ = 0;
    int fail_at_ = 0;
    int fail_err_ = 0;
    int64_t disk_left_ = -1;
    size_t short_ = 0;
    std::string share_text_;
    int64_t clock_ns_ = 0;
    int64_t free_bytes_ = -1;
};

// The file system every Windows file call uses.
FileSystem& CurrentFileSystem();
// Replaces it (null: back to the real one). For tests only.
void SetFileSystemForTest(FileSystem* fs);

}  // namespace qx::win::fs
