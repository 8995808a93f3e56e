// FreeLoopbackPort: a loopback TCP port for a test's server.
//
// A port that bind(0) hands out lies in the kernel's ephemeral range, where an
// outgoing connection of a test running beside this one may take it as its
// source port before the server binds it. These ports come from below that
// range, checked free, and one process never gets the same port twice
// (tests/support/ports.py is the Python twin). Thread-safe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>
#include <set>

namespace qx::testing {

namespace loopback_port_detail {

constexpr int kLowest = 10000;
constexpr int kTries = 500;

inline bool Bindable(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

inline int KernelPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

inline int EphemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    return (range >> low) ? low : 32768;
}

}  // namespace loopback_port_detail

// A port free at the time of the call; -1 only when no socket can be made.
inline int FreeLoopbackPort() {
    namespace d = loopback_port_detail;
    static std::mutex mutex;
    static std::set<int> given;
    static std::mt19937 rng{std::random_device{}()};
    std::lock_guard<std::mutex> lock(mutex);
    const int high = d::EphemeralLow() - 1;
    if (high - d::kLowest < 1000) return d::KernelPort();
    std::uniform_int_distribution<int> pick(d::kLowest, high);
    for (int i = 0; i < d::kTries; ++i) {
        int port = pick(rng);
        if (given.count(port) || !d::Bindable(port)) continue;
        given.insert(port);
        return port;
    }
    return d::KernelPort();
}

}  // namespace qx::testing
