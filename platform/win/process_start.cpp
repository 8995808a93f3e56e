#include "platform/win/process_start.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qx::win {
namespace {
// Named limit: bytes read of /proc/PID/stat (the start time is field 22; a
// command name holds at most 16 bytes, so the field comes well within it).
constexpr std::size_t kMaxProcStatBytes = 1024;
}  // namespace

std::uint64_t ProcessStartTime(std::int32_t pid) {
    if (pid <= 0) return 0;
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char buf[kMaxProcStatBytes];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return 0;
    buf[n] = '\0';
    // The command name may hold spaces and parentheses: fields count from the last ')'.
    char* p = std::strrchr(buf, ')');
    if (p == nullptr || p[1] != ' ') return 0;
    p += 2;
    if (*p == 'Z' || *p == 'X') return 0;
    for (int field = 3; field < 22 && p != nullptr; ++field) {
        p = std::strchr(p, ' ');
        if (p != nullptr) ++p;
    }
    if (p == nullptr) return 0;
    return std::strtoull(p, nullptr, 10);
}

}  // namespace qx::win
