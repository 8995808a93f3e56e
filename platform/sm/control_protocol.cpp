#include "platform/sm/control_protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/base/decimal.h"
#include "platform/base/root.h"
#include "platform/sm/kwsm.h"

namespace qx::sm {
namespace {

std::string_view NextLine(std::string_view* rest) {
    const auto nl = rest->find('\n');
    std::string_view line = rest->substr(0, nl);
    *rest = nl == std::string_view::npos ? std::string_view() : rest->substr(nl + 1);
    return line;
}

// Splits "line" at blanks into at most "max" words. Returns the count, or
// max + 1 when there were more.
std::size_t Words(std::string_view line, std::string_view* words, std::size_t max) {
    std::size_t n = 0;
    while (!line.empty()) {
        const auto start = line.find_first_not_of(' ');
        if (start == std::string_view::npos) break;
        line.remove_prefix(start);
        const auto end = line.find(' ');
        if (n == max) return max + 1;
        words[n++] = line.substr(0, end);
        line = end == std::string_view::npos ? std::string_view() : line.substr(end);
    }
    return n;
}

std::string OneLine(std::string_view s) {
    std::string out(s.substr(0, 200));
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
}

// OUT: *connect_err (when given), the connect's errno on failure (0 otherwise).
int ConnectTo(const std::string& path, Status* status, bool nonblocking, int* connect_err = nullptr) {
    if (connect_err != nullptr) *connect_err = 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) {
        *status = Status::InvalidArgument("socket path too long: " + path);
        return -1;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        *status = PosixError("socket", errno);
        return -1;
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        if (connect_err != nullptr) *connect_err = err;
        *status = (err == ENOENT || err == ECONNREFUSED) ? Status::NotFound("no service listens on " + path)
                                                         : PosixError("connect " + path, err);
        return -1;
    }
    return fd;
}

}  // namespace

bool ParseCode(std::string_view text, unsigned long* code) {
    return qx::ParseDecimal32(text, code);
}

std::string EncodeRequest(const ControlRequest& request) {
    std::string out(kProtocolTag);
    if (request.kind == ControlRequest::Kind::kControl) {
        out += " CONTROL " + std::to_string(request.code) + "\n";
    } else {
        out += " BROADCAST " + std::to_string(request.code) + " " + std::to_string(request.flag) + "\n";
        out += OneLine(request.sender) + "\n";
        out += request.text;
    }
    return out.substr(0, KWsm_kMaxControlMessageBytes);
}

Result<ControlRequest> ParseRequest(std::string_view message) {
    if (message.size() > KWsm_kMaxControlMessageBytes) return Status::TooLong("control request too long");
    std::string_view rest = message;
    std::string_view words[5];
    const std::size_t n = Words(NextLine(&rest), words, 4);
    if (n < 3 || words[0] != kProtocolTag) return Status::InvalidArgument("not a control request");
    ControlRequest request;
    if (words[1] == "CONTROL" && n == 3) {
        request.kind = ControlRequest::Kind::kControl;
    } else if (words[1] == "BROADCAST" && n == 4) {
        request.kind = ControlRequest::Kind::kBroadcast;
        if (!ParseCode(words[3], &request.flag)) return Status::InvalidArgument("bad broadcast flag");
        request.sender = std::string(NextLine(&rest));
        request.text = std::string(rest);
    } else {
        return Status::InvalidArgument("unknown control request");
    }
    if (!ParseCode(words[2], &request.code)) return Status::InvalidArgument("bad control code");
    return request;
}

std::string EncodeAnswer(const ControlAnswer& answer) {
    std::string out(kProtocolTag);
    if (answer.ok) {
        out += " OK " + std::to_string(answer.result) + " " + std::to_string(answer.state) + "\n";
    } else {
        out += " ERR " + std::to_string(answer.error) + " " + OneLine(answer.message) + "\n";
    }
    return out;
}

Result<ControlAnswer> ParseAnswer(std::string_view message) {
    if (message.size() > KWsm_kMaxControlMessageBytes) return Status::TooLong("control answer too long");
    std::string_view rest = message;
    const std::string_view line = NextLine(&rest);
    ControlAnswer answer;
    std::string_view words[5];
    if (Words(line, words, 4) == 4 && words[0] == kProtocolTag && words[1] == "OK" &&
        ParseCode(words[2], &answer.result) && ParseCode(words[3], &answer.state)) {
        answer.ok = true;
        return answer;
    }
    // "KWSM/1 ERR <error> <message...>": the message is the rest of the line.
    const std::string prefix = std::string(kProtocolTag) + " ERR ";
    if (line.substr(0, prefix.size()) == prefix) {
        std::string_view tail = line.substr(prefix.size());
        const auto blank = tail.find(' ');
        unsigned long error = 0;
        if (ParseCode(tail.substr(0, blank), &error)) {
            answer.error = static_cast<int>(error);
            if (blank != std::string_view::npos) answer.message = std::string(tail.substr(blank + 1));
            return answer;
        }
    }
    return Status::InvalidArgument("not a control answer");
}

bool IsValidServiceName(std::string_view name) {
    if (name.empty() || name.size() > KWsm_kMaxServiceNameChars || name[0] == '.') return false;
    for (char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.';
        if (!ok) return false;
    }
    return true;
}

Result<std::string> RunSocketPath(std::string_view file) {
    std::string path = RootPath("run").string() + "/" + std::string(file);
    if (path.size() >= sizeof(sockaddr_un::sun_path))
        return Status::InvalidArgument("socket path too long for the runtime root: " + path);
    return path;
}

Result<std::string> ControlSocketPath(std::string_view service) {
    if (!IsValidServiceName(service)) return Status::InvalidArgument("bad service name");
    return RunSocketPath(std::string(service) + ".ctl");
}

Status PostControl(const std::string& path, const ControlRequest& request) {
    Status status;
    // Never block: the receiver may be this very thread (a broadcast reaches
    // its sender too), so a full backlog is an error, not a wait.
    const int fd = ConnectTo(path, &status, true);
    if (fd < 0) return status;
    const std::string wire = EncodeRequest(request);
    const ssize_t sent = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
    const int err = errno;
    ::close(fd);
    if (sent != static_cast<ssize_t>(wire.size())) return PosixError("send " + path, err);
    return Status::Ok();
}

namespace {

// How often a connect that found the service's backlog full tries again. A
// local socket has no pending connect to wait for: it refuses at once.
constexpr int kConnectRetryMs = 20;

int MsLeft(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Connects without blocking before "deadline"; a full backlog (a slow or hung
// control thread) is retried until then. Returns the descriptor, or -1 with
// *status (Busy when the deadline passed).
int ConnectBefore(const std::string& path, std::chrono::steady_clock::time_point deadline, Status* status) {
    for (;;) {
        Status st;
        int err = 0;
        const int fd = ConnectTo(path, &st, true, &err);
        if (fd >= 0) return fd;
        if (err != EAGAIN && err != EWOULDBLOCK) {
            *status = st;
            return -1;
        }
        const int left = MsLeft(deadline);
        if (left == 0) {
            *status = Status::Busy("the control socket " + path + " takes no connection");
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(left, kConnectRetryMs)));
    }
}

}  // namespace

Result<ControlAnswer> SendControl(const std::string& path, const ControlRequest& request, int timeout_ms) {
    // One deadline covers the connect, the send and the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    Status status;
    const int fd = ConnectBefore(path, deadline, &status);
    if (fd < 0) return status;
    const std::string wire = EncodeRequest(request);
    for (;;) {
        const ssize_t sent = ::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
        if (sent == static_cast<ssize_t>(wire.size())) break;
        const int err = errno;
        if (sent < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) {
            const int left = MsLeft(deadline);
            pollfd p{fd, POLLOUT, 0};
            if (left > 0 && (::poll(&p, 1, left) >= 0 || errno == EINTR)) continue;
            ::close(fd);
            return Status::Busy("no room to send to " + path);
        }
        ::close(fd);
        return PosixError("send " + path, err);
    }
    char buf[KWsm_kMaxControlMessageBytes + 1];
    for (;;) {
        const int left = MsLeft(deadline);
        if (left <= 0) {
            ::close(fd);
            return Status::Busy("no answer from " + path);
        }
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
        const int err = errno;
        if (got < 0 && (err == EAGAIN || err == EWOULDBLOCK || err == EINTR)) continue;
        ::close(fd);
        if (got < 0) return PosixError("recv " + path, err);
        if (got == 0) return Status::IoError("the service closed the control connection without an answer");
        return ParseAnswer(std::string_view(buf, static_cast<std::size_t>(got)));
    }
}

}  // namespace qx::sm
