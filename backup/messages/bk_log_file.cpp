/*
 * Writes log lines through the descriptor kept in fd_ between Open and Close, or, while fd_ is -1,
 * through one opened for a single line. OpenFile does the opening and checking for both ways and
 * takes no lock, so its callers must hold mu_. That mutex is not recursive: a method holding it
 * must not call Close, Path or another member that locks.
 */
#include "backup/messages/bk_log_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"

namespace {

constexpr mode_t kLogMode = 0644;  // other programs of the service read the logs

// Writes all of "line"; a short write goes on where it stopped.
void WriteAll(qx::win::fs::FileSystem& fs, int fd, const std::string& line) {
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = fs.Write(fd, line.data() + done, line.size() - done);
        // Errors arrive as negated errno values; an interrupted call is simply repeated.
        if (n == -EINTR) continue;
        if (n <= 0) return;  // a log that cannot take the line loses it
        // If a write takes 60 of 100 bytes, the next one offers the remaining 40.
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace

BKLogFile::~BKLogFile() {
    Close();
}

void BKLogFile::SetPath(const BKString& path) {
    // Close locks mu_ itself, so it has to run before the lock is taken here, or the thread would
    // deadlock.
    Close();
    std::lock_guard lk(mu_);
    path_ = path;
}

BKString BKLogFile::Path() const {
    std::lock_guard lk(mu_);
    return path_;
}

int BKLogFile::OpenFile(bool truncate) const {
    std::string linux_path;
    if (path_.IsEmpty() || qx::win::fs::MapPath(path_.View(), &linux_path) != 0) return -1;
    qx::win::fs::FileSystem& fs = qx::win::fs::CurrentFileSystem();
    // There is no O_TRUNC: emptying waits for the checks on the opened descriptor, so a refused
    // file keeps its content. O_APPEND puts each write at the current end, also after the file was
    // emptied through this descriptor.
    const int fd = fs.Open(linux_path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLogMode);
    if (fd < 0) return -1;
    struct stat st {};
    // A read-only log (the owner's write bit off) takes no lines, as before.
    if (fs.Fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || !(st.st_mode & S_IWUSR) ||
        (truncate && fs.Truncate(fd, 0) != 0)) {
        (void)fs.Close(fd);
        return -1;
    }
    return fd;
}

bool BKLogFile::Open(bool truncate) {
    std::lock_guard lk(mu_);
    if (fd_ >= 0) {
        (void)qx::win::fs::CurrentFileSystem().Close(fd_);
        fd_ = -1;
    }
    fd_ = OpenFile(truncate);
    return fd_ >= 0;
}

void BKLogFile::Close() {
    std::lock_guard lk(mu_);
    if (fd_ < 0) return;
    (void)qx::win::fs::CurrentFileSystem().Close(fd_);
    fd_ = -1;
}

bool BKLogFile::IsOpen() const {
    std::lock_guard lk(mu_);
    return fd_ >= 0;
}

void BKLogFile::WriteLine(std::string_view text) {
    std::string line(text);
    // The line feed joins the text in one buffer, so both normally go out in a single write.
    line += '\n';
    qx::win::fs::FileSystem& fs = qx::win::fs::CurrentFileSystem();
    std::lock_guard lk(mu_);
    if (fd_ >= 0) {
        WriteAll(fs, fd_, line);
        return;
    }
    const int fd = OpenFile(false);
    if (fd < 0) return;
    WriteAll(fs, fd, line);
    (void)fs.Close(fd);
}

bool BKLogFile::Append() {
    std::lock_guard lk(mu_);
    if (fd_ >= 0) return true;
    const int fd = OpenFile(false);
    if (fd < 0) return false;
    (void)qx::win::fs::CurrentFileSystem().Close(fd);
    return true;
}

bool BKLogFile::Truncate() {
    std::lock_guard lk(mu_);
    if (fd_ >= 0) return qx::win::fs::CurrentFileSystem().Truncate(fd_, 0) == 0;
    const int fd = OpenFile(true);
    if (fd < 0) return false;
    (void)qx::win::fs::CurrentFileSystem().Close(fd);
    return true;
}

bool BKLogFile::Delete() {
    // Path returns a copy made under the lock, so mu_ is not held during the delete.
    const BKString path = Path();
    return DeleteFileW(path.c_str()) != 0;
}
