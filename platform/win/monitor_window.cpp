/*
 * Carries WM_COPYDATA messages as datagrams over a connected, non-blocking Unix socket. Opening a
 * window connects the socket once; each send then builds its whole datagram in a local buffer and
 * alternates between trying to send and polling for room until a deadline. Senders share only the
 * descriptor and the test cap.
 */
#include "platform/win/monitor_window.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/base/root.h"

struct HWND__ {
    int fd = -1;
};

namespace {

// Zero means no cap. Atomic because a test may change it while other threads send.
std::atomic<unsigned> g_timeout_cap_ms{0};

// Appends the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void PutU32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
}

}  // namespace

namespace qx::win {

HWND OpenMonitorWindow(const std::string& path) {
    std::string full = path;
    if (full.empty()) return nullptr;
    if (full.front() != '/') full = (qx::RootDir() / "run" / path).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Equal length is refused too, since the copy below needs one more byte for the terminator.
    if (full.size() >= sizeof addr.sun_path) return nullptr;
    std::memcpy(addr.sun_path, full.c_str(), full.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return nullptr;
    // Connecting now fixes the peer, so a full queue of that peer is seen as
    // "no room" (EAGAIN) rather than as a lost datagram.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return nullptr;
    }
    auto* window = new (std::nothrow) HWND__;
    if (window == nullptr) {
        ::close(fd);
        return nullptr;
    }
    window->fd = fd;
    return window;
}

void CloseMonitorWindow(HWND window) {
    if (window == nullptr) return;
    ::close(window->fd);
    delete window;
}

void SetMonitorSendTimeoutCapForTesting(unsigned cap_ms) {
    g_timeout_cap_ms = cap_ms;
}

}  // namespace qx::win

std::intptr_t SendMessageTimeoutW(HWND window, unsigned msg, WPARAM wparam, LPARAM lparam, unsigned /*flags*/,
                                  unsigned timeout_ms, std::uintptr_t* result) {
    if (window == nullptr) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    // The order of the tests matters: lparam is read as a structure only once the message is known
    // to be WM_COPYDATA and the pointer is not null. A null lpData passes when cbData is 0.
    if (msg != WM_COPYDATA || data == nullptr || data->cbData > kMaxCopyDataBytes ||
        (data->cbData > 0 && data->lpData == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<unsigned char> datagram;
    datagram.reserve(8 + data->cbData);
    PutU32(datagram, static_cast<std::uint32_t>(wparam));
    PutU32(datagram, static_cast<std::uint32_t>(data->dwData));
    const auto* bytes = static_cast<const unsigned char*>(data->lpData);
    datagram.insert(datagram.end(), bytes, bytes + data->cbData);

    unsigned cap = g_timeout_cap_ms.load();
    // The cap can only shorten a wait: with a cap of 50, a time-out of 1000 becomes 50 and one of
    // 20 stays 20.
    if (cap != 0 && cap < timeout_ms) timeout_ms = cap;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // Tried before the deadline is looked at, so a time-out of 0 still makes one attempt.
        ssize_t sent = ::send(window->fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(datagram.size())) {
            if (result != nullptr) *result = 1;
            return 1;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            SetLastError(ERROR_BROKEN_PIPE);
            return 0;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                          std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            SetLastError(ERROR_TIMEOUT);
            return 0;
        }
        // The result of poll is not needed: another sender may take the room first, so the next
        // send decides, and the fixed deadline keeps repeated wake-ups from extending the wait.
        pollfd p{window->fd, POLLOUT, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
}
