// The server end of a message-mode named pipe with one instance, as a
// listening AF_UNIX SOCK_SEQPACKET socket at a path: one accepted client at a
// time stands for the instance being connected. The socket file gets mode 0660
// and the group of the account allowed to connect; every accepted peer's uid
// is checked (SO_PEERCRED) against that account, and anyone else is refused.
//
// Connection states: listening (created, or after Disconnect) -> connected
// (a client was accepted by Connect, ReadEx or WriteEx) -> Disconnect ->
// listening. A client that has closed its end is seen by WriteEx
// (ERROR_NO_DATA) or by a read completing with ERROR_BROKEN_PIPE.
//
// Thread-safety: none; one thread (the one that issues the overlapped calls,
// whose completion routines run in its alertable waits) uses a pipe.
// Ownership: the pipe owns its sockets and removes its path when destroyed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/win/alertable/alertable.h"

namespace qx::win {

inline constexpr DWORD kPipeDefaultTimeoutMs = 5000;  // kept for callers that ask for it

struct NamedPipeAccess {
    uid_t peer_uid = 0;  // the only uid allowed to connect (besides none)
    gid_t group = 0;     // group of the socket file
    bool set_group = false;
    // Called with the uid of every refused peer (may be empty).
    std::function<void(uid_t)> on_refused;
};

class NamedPipeServer {
  public:
    // Creates the pipe at "path" (a stale socket file there is replaced) for
    // messages of at most "max_message" bytes. Returns null with *error set
    // (ERROR_FILENAME_EXCED_RANGE for a path too long, else the system's).
    static std::unique_ptr<NamedPipeServer> Create(const std::string& path, DWORD max_message,
                                                   NamedPipeAccess access, DWORD* error);
    ~NamedPipeServer();
    NamedPipeServer(const NamedPipeServer&) = delete;
    NamedPipeServer& operator=(const NamedPipeServer&) = delete;

    // Overlapped connect: TRUE when a client is connected now; FALSE with
    // ERROR_IO_PENDING while listening (the next ReadEx or WriteEx takes up a
    // client that arrived meanwhile); ERROR_PIPE_CONNECTED when one was already.
    BOOL Connect();
    // Drops the client (pending I/O of it is cancelled); the pipe listens.
    BOOL Disconnect();
    // ReadFileEx and WriteFileEx of the connected client. FALSE with
    // ERROR_PIPE_LISTENING when no client is connected, ERROR_NO_DATA (write)
    // when the client has closed its end; a message longer than the buffer
    // completes with ERROR_MORE_DATA.
    BOOL ReadEx(void* buffer, DWORD bytes, OVERLAPPED* ov, LPOVERLAPPED_COMPLETION_ROUTINE routine);
    BOOL WriteEx(const void* buffer, DWORD bytes, OVERLAPPED* ov, LPOVERLAPPED_COMPLETION_ROUTINE routine);
    // Cancels the calling thread's pending I/O of the client (TRUE when none).
    BOOL CancelIo();
    // Cancels only the client's pending I/O started with "ov" (TRUE when none).
    BOOL CancelIoFor(OVERLAPPED* ov);
    bool connected() const { return client_ >= 0; }
    const std::string& path() const { return path_; }

  private:
    NamedPipeServer(std::string path, int listen_fd, NamedPipeAccess access);
    // Accepts one waiting client, refusing those of another uid.
    bool TryAccept();

    std::string path_;
    int listen_ = -1;
    int client_ = -1;
    NamedPipeAccess access_;
};

}  // namespace qx::win
