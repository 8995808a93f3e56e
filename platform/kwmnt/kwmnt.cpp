#include "platform/kwmnt/kwmnt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

extern "C" __attribute__((visibility("default"))) std::uint32_t KWmnt_SetMntObjState(
    std::uint32_t device_id, std::uint32_t state, std::uint32_t /*reserved*/) {
    std::string path = KWmnt_StateFile(device_id);
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return static_cast<std::uint32_t>(errno);
    std::string line = "state=" + std::to_string(state) + "\n";
    ssize_t w = ::write(fd, line.data(), line.size());
    int err = w == static_cast<ssize_t>(line.size()) ? 0 : (w < 0 ? errno : EIO);
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) ::unlink(tmp.c_str());
    return static_cast<std::uint32_t>(err);
}
