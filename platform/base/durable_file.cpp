/*
 * Replaces a file by writing a temporary neighbour, syncing it, renaming it over the target and
 * syncing the folder. Open, write, fsync and rename pass through small wrappers that prefer a
 * test's replacement; close and unlink are always the real calls. One Status carries the first
 * error through the steps, and each later step but the close is skipped once it is set.
 */
#include "platform/base/durable_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace qx {
namespace {

const DurableFileOps* g_ops = nullptr;

int OpenFile(const char* path, int flags, mode_t mode) {
    return g_ops && g_ops->open ? g_ops->open(path, flags, mode) : ::open(path, flags, mode);
}
ssize_t WriteFile(int fd, const void* data, size_t bytes) {
    return g_ops && g_ops->write ? g_ops->write(fd, data, bytes) : ::write(fd, data, bytes);
}
int SyncFile(int fd) {
    return g_ops && g_ops->fsync ? g_ops->fsync(fd) : ::fsync(fd);
}
int RenameFile(const char* from, const char* to) {
    return g_ops && g_ops->rename ? g_ops->rename(from, to) : ::rename(from, to);
}

// "a" gives ".", "/a" gives "/" and "/d/a" gives "/d".
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

void SetDurableFileOpsForTest(const DurableFileOps* ops) {
    g_ops = ops;
}

Status SyncFolderOf(const std::string& path) {
    std::string folder = FolderOf(path);
    int fd = OpenFile(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return PosixError("open folder " + folder, errno);
    int rc = SyncFile(fd);
    // Saved at once, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder (EINVAL): their renames are as
    // durable as they get, which is not an error of ours.
    if (rc != 0 && err != EINVAL) return PosixError("sync folder " + folder, err);
    return Status::Ok();
}

Status WriteFileAtomically(const std::string& path, std::string_view data, mode_t mode) {
    std::string tmp = path + ".tmp";
    int fd = OpenFile(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        // Returns before the cleanup below: a temporary file we did not create must not be
        // unlinked.
        int err = errno;
        if (err == EEXIST) return Status::Failed(tmp + " exists (left by an earlier writer?): not replaced");
        return PosixError("create " + tmp, err);
    }
    Status st;
    std::size_t done = 0;
    // A write may take only part: if 4 of 10 bytes go out, the next call starts at offset 4 with 6
    // left.
    while (st.ok() && done < data.size()) {
        ssize_t n = WriteFile(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) st = PosixError("write " + tmp, errno);
        if (n == 0) st = Status::IoError("write " + tmp + ": no progress");
        if (n > 0) done += static_cast<std::size_t>(n);
    }
    // Has to come before the rename, or a power loss could leave the new name on content that
    // never reached the disk.
    if (st.ok() && SyncFile(fd) != 0) st = PosixError("sync " + tmp, errno);
    if (::close(fd) != 0 && st.ok()) st = PosixError("close " + tmp, errno);
    if (st.ok() && RenameFile(tmp.c_str(), path.c_str()) != 0) st = PosixError("rename " + tmp, errno);
    if (!st.ok()) {
        ::unlink(tmp.c_str());
        return st;
    }
    return SyncFolderOf(path);
}

}  // namespace qx
