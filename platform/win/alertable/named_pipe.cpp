#include "platform/win/alertable/named_pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx::win {

NamedPipeServer::NamedPipeServer(std::string path, int listen_fd, NamedPipeAccess access)
    : path_(std::move(path)), listen_(listen_fd), access_(std::move(access)) {}

std::unique_ptr<NamedPipeServer> NamedPipeServer::Create(const std::string& path, DWORD max_message,
                                                         NamedPipeAccess access, DWORD* error) {
    sockaddr_un addr{};
    if (path.empty() || path.size() >= sizeof addr.sun_path) {
        *error = ERROR_FILENAME_EXCED_RANGE;
        return nullptr;
    }
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        *error = WinErrorFromErrno(errno);
        return nullptr;
    }
    int size = static_cast<int>(max_message);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    ::unlink(path.c_str());
    // The file is made private first and opened to the group only after its
    // group is set, so nobody else can connect in between.
    mode_t old = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc != 0 || (access.set_group && ::chown(path.c_str(), static_cast<uid_t>(-1), access.group) != 0) ||
        ::chmod(path.c_str(), 0660) != 0 || ::listen(fd, 1) != 0) {
        *error = WinErrorFromErrno(errno);
        ::close(fd);
        if (rc == 0) ::unlink(path.c_str());
        return nullptr;
    }
    return std::unique_ptr<NamedPipeServer>(new NamedPipeServer(path, fd, std::move(access)));
}

NamedPipeServer::~NamedPipeServer() {
    Disconnect();
    if (listen_ >= 0) {
        ::close(listen_);
        ::unlink(path_.c_str());
    }
}

bool NamedPipeServer::TryAccept() {
    while (client_ < 0) {
        int c = ::accept4(listen_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (c < 0) return false;
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == access_.peer_uid) {
            client_ = c;
            return true;
        }
        ::close(c);
        if (access_.on_refused) access_.on_refused(cred.uid);
    }
    return true;
}

BOOL NamedPipeServer::Connect() {
    if (client_ >= 0) {
        ::SetLastError(ERROR_PIPE_CONNECTED);
        return FALSE;
    }
    if (TryAccept()) return TRUE;
    ::SetLastError(ERROR_IO_PENDING);
    return FALSE;
}

BOOL NamedPipeServer::Disconnect() {
    if (client_ >= 0) {
        ::CancelIo(client_);
        ::close(client_);
        client_ = -1;
    }
    return TRUE;
}

BOOL NamedPipeServer::ReadEx(void* buffer, DWORD bytes, OVERLAPPED* ov,
                             LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    if (!TryAccept()) {
        ::SetLastError(ERROR_PIPE_LISTENING);
        return FALSE;
    }
    return ::ReadFileEx(client_, buffer, bytes, ov, routine);
}

BOOL NamedPipeServer::WriteEx(const void* buffer, DWORD bytes, OVERLAPPED* ov,
                              LPOVERLAPPED_COMPLETION_ROUTINE routine) {
    if (!TryAccept()) {
        ::SetLastError(ERROR_PIPE_LISTENING);
        return FALSE;
    }
    pollfd p{client_, POLLOUT, 0};
    if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLHUP | POLLERR))) {
        ::SetLastError(ERROR_NO_DATA);
        return FALSE;
    }
    return ::WriteFileEx(client_, buffer, bytes, ov, routine);
}

BOOL NamedPipeServer::CancelIo() {
    if (client_ >= 0) ::CancelIo(client_);
    return TRUE;
}

BOOL NamedPipeServer::CancelIoFor(OVERLAPPED* ov) {
    if (client_ >= 0) ::CancelIoFor(client_, ov);
    return TRUE;
}

}  // namespace qx::win
