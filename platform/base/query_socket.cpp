/*
 * Builds the socket's path under the root, connects, sends the whole request and collects the
 * answer until a newline, the size limit, the deadline or the end of the stream. Failures before
 * the reading starts are told apart by the result; once the request is sent the result is
 * kAnswered, even when nothing came back, so the caller must check the text.
 */
#include "platform/base/query_socket.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "platform/base/root.h"

namespace qx {

QueryResult AskQuerySocket(const char* socket_file, const std::string& request, int timeout_ms,
                           std::size_t max_bytes, std::string* answer) {
    answer->clear();
    // RootPath ends the process when QX_ROOT is not set.
    const std::string path = RootPath("run").string() + "/" + socket_file;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte of sun_path is kept for the final NUL, which the copy below includes.
    if (path.size() >= sizeof(addr.sun_path)) return QueryResult::kFailed;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return QueryResult::kFailed;
    // Closes the socket on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Every blocking step (a connect waiting on a full backlog too) ends at the time-out.
    timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    // 2500 ms, for example, is 2 s and 500000 us in "tv".
    if (::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) != 0)
        return QueryResult::kFailed;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
        return errno == ENOENT || errno == ECONNREFUSED ? QueryResult::kNobody : QueryResult::kFailed;
    // A partly sent request counts as failed. MSG_NOSIGNAL turns a peer that has gone into an
    // error instead of a SIGPIPE.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return QueryResult::kFailed;
    std::vector<char> buf(max_bytes);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (answer->size() < max_bytes && answer->find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        // Asking only for the room left keeps the answer within max_bytes.
        const ssize_t n = ::recv(fd, buf.data(), max_bytes - answer->size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        answer->append(buf.data(), static_cast<std::size_t>(n));
    }
    return QueryResult::kAnswered;
}

}  // namespace qx
