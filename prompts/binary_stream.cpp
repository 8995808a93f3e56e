#include "prompts/binary_stream.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/base/durable_file.h"

namespace qx::plan {
namespace {

int OpenNoHang(const std::string& path, int flags) {
    // O_NONBLOCK: a FIFO in place of a template file must not block the caller.
    int fd;
    do {
        fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

}  // namespace

bool binary_ifstream::open(const std::string& path, bool read_only) {
    close();
    int fd = OpenNoHang(path, read_only ? O_RDONLY : O_RDWR);
    if (fd < 0) return false;
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<std::size_t>(st.st_size) <= kMaxTemplateFileBytes;
    if (ok) {
        data_.resize(static_cast<std::size_t>(st.st_size));
        std::size_t got = 0;
        while (got < data_.size()) {
            ssize_t n = ::read(fd, data_.data() + got, data_.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        // A file that shrank while being read is parsed as far as it went.
        data_.resize(got);
    }
    ::close(fd);
    open_ = ok;
    if (!ok) data_.clear();
    return ok;
}

void binary_ifstream::close() {
    std::vector<uint8_t>().swap(data_);
    open_ = false;
}

binary_ofstream::~binary_ofstream() {
    Abandon();
}

void binary_ofstream::Abandon() {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
        if (!temp_.empty()) ::unlink(temp_.c_str());
    }
}

bool binary_ofstream::open(const std::string& path) {
    Abandon();
    failed_ = false;
    target_ = path;
    struct stat st;
    mode_t mode = 0666;  // as a plain create would, under the caller's umask
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        int probe = OpenNoHang(path, O_WRONLY);
        if (probe < 0) return false;
        ::close(probe);
        if (!S_ISREG(st.st_mode)) return false;
        char real[PATH_MAX];
        if (::realpath(path.c_str(), real) == nullptr) return false;
        target_ = real;
        mode = st.st_mode & 07777;
    }
    static std::atomic<unsigned> serial{0};
    for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".tmp%ld.%u", static_cast<long>(::getpid()), serial++);
        temp_ = target_ + suffix;
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd_ < 0 && errno != EEXIST) break;
    }
    // A folder that takes no temporary file (closed, full, read-only) refuses
    // the save: writing the target in place would truncate the only copy
    // first, and a full disk or a kill half-way would lose it.
    if (fd_ < 0) return false;
    if (exists && ::fchmod(fd_, mode) != 0) {
        Abandon();
        return false;
    }
    return true;
}

bool binary_ofstream::write(std::span<const uint8_t> bytes) {
    if (fd_ < 0 || failed_) return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool binary_ofstream::close() {
    if (fd_ < 0) return false;
    bool ok = !failed_ && ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    if (ok) ok = ::rename(temp_.c_str(), target_.c_str()) == 0;
    if (!ok) {
        ::unlink(temp_.c_str());
        return false;
    }
    // The rename is durable only once the folder is on disk too.
    return qx::SyncFolderOf(target_).ok();
}

bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes) {
    binary_ofstream out;
    if (!out.open(path)) return false;
    out.write(bytes);
    return out.close();
}

}  // namespace qx::plan
