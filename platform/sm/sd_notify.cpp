/*
 * Reports service state to the supervisor that NOTIFY_SOCKET names, as one datagram for each
 * report. NotifyLinesForState turns a Windows-style service state into the text, and SdNotify
 * delivers any such text. The two share no state, so a caller passes the result of one to the
 * other. Delivery is best effort: a full queue delays the caller for about a second at most, then
 * the report is given up with an error status.
 */
#include "platform/sm/sd_notify.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/sm/kwsm.h"

namespace qx::sm {

namespace {
inline constexpr int kNotifyRoomWaitMs = 1000;  // how long a report waits for a slow reader
}  // namespace

Status SdNotify(std::string_view assignments) {
    const char* name = std::getenv("NOTIFY_SOCKET");
    // Unset and empty both mean that nobody asked for reports, which is no error.
    if (name == nullptr || *name == '\0') return Status::Ok();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::size_t len = std::strlen(name);
    // The length must stay below the array size so that a path keeps its terminating zero, which
    // the zeroed addr supplies.
    if ((name[0] != '/' && name[0] != '@') || len >= sizeof addr.sun_path)
        return Status::InvalidArgument("unsupported NOTIFY_SOCKET address");
    std::memcpy(addr.sun_path, name, len);
    // The length must be exact, because in the abstract namespace every counted byte belongs to
    // the name. With sun_path at offset 2, "@ab" gives 2 + 3 = 5, while the path "/ab" gives 6
    // with its terminator.
    socklen_t addr_len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + len);
    if (name[0] == '@') {
        addr.sun_path[0] = '\0';  // abstract namespace: no terminator counts
    } else {
        addr_len += 1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return PosixError("notify socket", errno);
    // Connected, so that poll(2) below waits for room in the reader's queue (an
    // unconnected datagram socket polls writable at once).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), addr_len) != 0) {
        // Saved first, since close may overwrite errno.
        const int err = errno;
        ::close(fd);
        if (err == ENOENT || err == ECONNREFUSED) return Status::NotFound("nobody listens on NOTIFY_SOCKET");
        return PosixError("notify connect", err);
    }
    // A reader that has fallen behind must not stall the service (its stop
    // above all): wait a bounded time for room, then drop the report.
    ssize_t sent = -1;
    int err = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // MSG_DONTWAIT makes a full queue fail at once with EAGAIN, leaving the waiting to the
        // bounded poll below.
        sent = ::send(fd, assignments.data(), assignments.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        err = errno;
        if (sent >= 0 || (err != EAGAIN && err != EWOULDBLOCK) || attempt == 1) break;
        // The result of poll is not needed: after room, timeout or a signal the second send
        // decides, and its outcome is final.
        pollfd p{fd, POLLOUT, 0};
        ::poll(&p, 1, kNotifyRoomWaitMs);
    }
    ::close(fd);
    if (sent != static_cast<ssize_t>(assignments.size())) {
        if (err == ENOENT || err == ECONNREFUSED) return Status::NotFound("nobody listens on NOTIFY_SOCKET");
        if (err == EAGAIN || err == EWOULDBLOCK) return Status::Busy("the notify socket is full");
        return PosixError("notify send", err);
    }
    return Status::Ok();
}

std::string NotifyLinesForState(unsigned long state, unsigned long win32_exit_code,
                                unsigned long specific_exit_code, unsigned long checkpoint,
                                unsigned long wait_hint_ms) {
    std::string out;
    // Appends to "out", so each case must assign its own lines first; called earlier, its line
    // would be overwritten.
    auto extend = [&] {
        // Milliseconds become microseconds: a hint of 20000 gives EXTEND_TIMEOUT_USEC=20000000.
        // The ull factor keeps the product in 64 bits where unsigned long has 32.
        if (wait_hint_ms > 0) out += "EXTEND_TIMEOUT_USEC=" + std::to_string(wait_hint_ms * 1000ull) + "\n";
    };
    switch (state) {
        case SERVICE_START_PENDING:
            out = "STATUS=Starting (checkpoint " + std::to_string(checkpoint) + ")\n";
            extend();
            break;
        case SERVICE_RUNNING:
            out = "READY=1\nSTATUS=Running\n";
            break;
        case SERVICE_STOP_PENDING:
            out = "STOPPING=1\nSTATUS=Stopping (checkpoint " + std::to_string(checkpoint) + ")\n";
            extend();
            break;
        case SERVICE_PAUSE_PENDING:
            out = "STATUS=Pausing\n";
            extend();
            break;
        case SERVICE_PAUSED:
            out = "STATUS=Paused\n";
            break;
        case SERVICE_CONTINUE_PENDING:
            out = "STATUS=Continuing\n";
            extend();
            break;
        case SERVICE_STOPPED:
            out = "STOPPING=1\nSTATUS=Stopped";
            if (win32_exit_code != 0) out += " (error " + std::to_string(specific_exit_code) + ")";
            out += "\n";
            break;
        default:
            out = "STATUS=State " + std::to_string(state) + "\n";
            break;
    }
    return out;
}

}  // namespace qx::sm
