// Dispatcher, control-handler thread, control socket and status reports.
//
// One control-handler thread serves a process: it waits in poll(2) on a
// self-pipe (written by the SIGTERM/SIGINT handler and by the close call) and
// on the listening control socket, and calls the registered handler for one
// code at a time, as the Windows service manager does on its own thread.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/root.h"
#include "platform/sm/control_protocol.h"
#include "platform/sm/kwsm.h"
#include "platform/sm/sd_notify.h"
#include "platform/text/text.h"

struct KWsm_StatusRecord {
    std::u16string name;
    std::atomic<unsigned long> state{0};
};

namespace {

using qx::sm::ControlAnswer;
using qx::sm::ControlRequest;

inline constexpr int kControlReceiveTimeoutMs = 2000;  // a sender that connects and says nothing
inline constexpr int kListenBacklog = 16;
inline constexpr char kWakeSignal = 's';
inline constexpr char kWakeQuit = 'q';

// The self-pipe's write end, read by the signal handler: async-signal-safe.
volatile sig_atomic_t g_wake_fd = -1;

void OnStopSignal(int) {
    const int saved = errno;
    const char c = kWakeSignal;
    if (g_wake_fd >= 0) (void)!::write(g_wake_fd, &c, 1);
    errno = saved;
}

struct ControlState {
    std::mutex mu;  // guards the fields below against register/close races
    KWsm_tHandlerProc handler = nullptr;
    KWsm_tStatusHandle status = nullptr;
    int listen_fd = -1;
    int lock_fd = -1;  // run/<service>.lock, held while the socket is ours
    int pipe_r = -1;
    int pipe_w = -1;
    std::string socket_path;
    std::thread thread;
};

ControlState& State() {
    static ControlState* state = new ControlState;  // never destroyed: the thread may outlive main
    return *state;
}

// The answer of the code being handled on this thread: the specific code of the
// last status report made during the handler call.
thread_local unsigned long* t_answer = nullptr;

std::mutex g_broadcast_mu;
std::map<unsigned long, std::pair<std::u16string, unsigned long>>& Broadcasts() {
    static auto* map = new std::map<unsigned long, std::pair<std::u16string, unsigned long>>;
    return *map;
}

unsigned long RunHandler(KWsm_tHandlerProc handler, unsigned long code) {
    unsigned long answer = 0;
    t_answer = &answer;
    try {
        handler(code);
    } catch (...) {
        answer = 40650;  // a handler that throws is answered like a failed callback
    }
    t_answer = nullptr;
    return answer;
}

void Answer(int fd, const ControlAnswer& answer) {
    const std::string wire = qx::sm::EncodeAnswer(answer);
    (void)::send(fd, wire.data(), wire.size(), MSG_NOSIGNAL);
}

void ServeConnection(int fd, KWsm_tHandlerProc handler, KWsm_tStatusHandle status) {
    timeval tv{kControlReceiveTimeoutMs / 1000, (kControlReceiveTimeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The request is read first even from a sender that will be refused: a
    // connection closed with its request unread would reset the refusal away.
    char buf[KWsm_kMaxControlMessageBytes + 1];
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got <= 0) return;
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        Answer(fd,
               {false, 0, 0, KWsm_kErrorAccessDenied, "only the service's own user may send control codes"});
        return;
    }
    auto request = qx::sm::ParseRequest(std::string_view(buf, static_cast<std::size_t>(got)));
    if (!request.ok()) {
        Answer(fd, {false, 0, 0, KWsm_kErrorInvalidParameter, request.status().message()});
        return;
    }
    if (request->kind == ControlRequest::Kind::kBroadcast) {
        std::lock_guard<std::mutex> lock(g_broadcast_mu);
        std::u16string text = qx::text::FromUtf8(request->text);
        if (text.size() >= KWsm_kBroadcastTextChars) text.resize(KWsm_kBroadcastTextChars - 1);
        Broadcasts()[request->code] = {std::move(text), request->flag};
    }
    const unsigned long result = RunHandler(handler, request->code);
    Answer(fd, {true, result, status ? status->state.load() : 0, 0, {}});
}

void ControlThread(int pipe_r, int listen_fd, KWsm_tHandlerProc handler, KWsm_tStatusHandle status) {
    for (;;) {
        pollfd fds[2] = {{pipe_r, POLLIN, 0}, {listen_fd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents != 0) {
            char bytes[64];
            const ssize_t got = ::read(pipe_r, bytes, sizeof bytes);
            if (got <= 0) return;
            bool stop = false;
            for (ssize_t i = 0; i < got; ++i) {
                if (bytes[i] == kWakeQuit) return;
                stop = stop || bytes[i] == kWakeSignal;
            }
            // Several signals read at once are one stop request.
            if (stop) RunHandler(handler, 1);
        }
        if (listen_fd >= 0 && (fds[1].revents & POLLIN) != 0) {
            const int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                ServeConnection(fd, handler, status);
                ::close(fd);
            }
        }
    }
}

// Takes run/<service>.lock for this process. Two instances that start at the
// same moment would both find no live socket, and the later would unlink the
// earlier's: the lock decides between them first. Returns 0 with *out_fd, or
// KWsm_kErrorServiceExists when another instance holds it, else the system error.
int LockService(const std::string& socket_path, int* out_fd) {
    if (!qx::EnsureRootSubdir("run")) return errno ? errno : EACCES;
    const std::string lock_path = socket_path.substr(0, socket_path.size() - 4) + ".lock";
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EWOULDBLOCK ? KWsm_kErrorServiceExists : err;
    }
    *out_fd = fd;
    return 0;
}

int OpenControlSocket(const std::string& path, int* out_fd) {
    if (!qx::EnsureRootSubdir("run")) return errno ? errno : EACCES;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // A live instance answers a connect: then this one must not take its socket.
    const int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (probe < 0) return errno;
    const bool live = ::connect(probe, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (live) return KWsm_kErrorServiceExists;
    ::unlink(path.c_str());  // a socket left by an instance that died
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0) return errno;
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        ::close(fd);
        return err == EADDRINUSE ? KWsm_kErrorServiceExists : err;
    }
    // run/ is 0700 already; the socket itself is 0600 and every sender's
    // credentials are checked again, so the window before chmod grants nothing.
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(fd, kListenBacklog) != 0) {
        const int err = errno;
        ::close(fd);
        ::unlink(path.c_str());
        return err;
    }
    *out_fd = fd;
    return 0;
}

int StartControlThread(KWsm_tHandlerProc handler, KWsm_tStatusHandle status, int listen_fd, int lock_fd,
                       const std::string& path) {
    ControlState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.thread.joinable()) return KWsm_kErrorServiceExists;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    s.handler = handler;
    s.status = status;
    s.listen_fd = listen_fd;
    s.lock_fd = lock_fd;
    s.pipe_r = fds[0];
    s.pipe_w = fds[1];
    s.socket_path = path;
    g_wake_fd = fds[1];
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    try {
        s.thread = std::thread(ControlThread, fds[0], listen_fd, handler, status);
    } catch (const std::system_error& e) {
        return e.code().value() ? e.code().value() : EAGAIN;
    }
    return 0;
}

}  // namespace

int KWsm_StartServiceCtrlDispatcher(const KWsm_tServiceTableEntry* table) {
    if (table == nullptr || table->name == nullptr || table->proc == nullptr)
        return KWsm_kErrorInvalidParameter;
    std::u16string name = table->name;
    std::vector<char16_t*> argv = {name.data(), nullptr};
    table->proc(1, argv.data());
    return 0;
}

int KWsm_RegisterServiceCtrlHandler(const char16_t* name, KWsm_tHandlerProc handler,
                                    KWsm_tStatusHandle* status) {
    if (name == nullptr || handler == nullptr || status == nullptr) return KWsm_kErrorInvalidParameter;
    const std::string narrow = qx::text::ToUtf8(name);
    auto path = qx::sm::ControlSocketPath(narrow);
    if (!path.ok()) return KWsm_kErrorInvalidName;
    int lock_fd = -1;
    if (int rc = LockService(*path, &lock_fd); rc != 0) return rc;
    int listen_fd = -1;
    if (int rc = OpenControlSocket(*path, &listen_fd); rc != 0) {
        ::close(lock_fd);
        return rc;
    }
    auto* record = new KWsm_StatusRecord;  // lives until the process ends
    record->name = name;
    // The handle is the caller's before the first code can arrive.
    *status = record;
    if (int rc = StartControlThread(handler, record, listen_fd, lock_fd, *path); rc != 0) {
        *status = nullptr;
        ::close(listen_fd);
        ::unlink(path->c_str());
        ::close(lock_fd);
        delete record;
        return rc;
    }
    return 0;
}

int KWsm_RegisterConsoleStopHandler(KWsm_tHandlerProc handler) {
    if (handler == nullptr) return KWsm_kErrorInvalidParameter;
    return StartControlThread(handler, nullptr, -1, -1, {});
}

void KWsm_CloseServiceCtrlHandler() {
    ControlState& s = State();
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.thread.joinable()) return;
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    g_wake_fd = -1;
    const char quit = kWakeQuit;
    (void)!::write(s.pipe_w, &quit, 1);
    if (s.thread.get_id() == std::this_thread::get_id()) {
        s.thread.detach();  // called from a handler: the loop ends when it returns
    } else {
        s.thread.join();
        ::close(s.pipe_r);
    }
    ::close(s.pipe_w);
    if (s.listen_fd >= 0) ::close(s.listen_fd);
    if (!s.socket_path.empty()) ::unlink(s.socket_path.c_str());
    if (s.lock_fd >= 0) ::close(s.lock_fd);  // after the unlink: the next instance finds no socket
    s.lock_fd = -1;
    s.handler = nullptr;
    s.status = nullptr;
    s.listen_fd = s.pipe_r = s.pipe_w = -1;
    s.socket_path.clear();
}

void KWsm_RemoveControlSocket() {
    ControlState& s = State();
    // Called on the way out, perhaps from a handler while another thread holds
    // the lock: then the socket is left, as before, rather than the end hang.
    std::unique_lock<std::mutex> lock(s.mu, std::try_to_lock);
    if (!lock.owns_lock() || s.socket_path.empty()) return;
    ::unlink(s.socket_path.c_str());
    s.socket_path.clear();
}

int KWsm_SetServiceStatus(KWsm_tStatusHandle status, unsigned long state, unsigned long win32_exit_code,
                          unsigned long specific_exit_code, unsigned long checkpoint,
                          unsigned long wait_hint_ms) {
    if (status == nullptr) return KWsm_kErrorInvalidHandle;
    status->state.store(state);
    if (t_answer != nullptr) *t_answer = specific_exit_code;
    qx::Status sent = qx::sm::SdNotify(
        qx::sm::NotifyLinesForState(state, win32_exit_code, specific_exit_code, checkpoint, wait_hint_ms));
    // Nobody listening, or a reader too slow to take the report, is no
    // failure of the service: the next report says the same.
    if (sent.ok() || sent.IsNotFound() || sent.code() == qx::Status::Code::kBusy) return 0;
    return sent.code() == qx::Status::Code::kInvalidArgument ? KWsm_kErrorInvalidParameter : EIO;
}

unsigned long KWsm_GetReportedState(KWsm_tStatusHandle status) {
    return status ? status->state.load() : 0;
}

int KWsm_TellSMWeStarted(const char16_t*, int, char16_t**) {
    qx::Status sent = qx::sm::SdNotify("MAINPID=" + std::to_string(::getpid()) + "\n");
    return sent.ok() || sent.IsNotFound() ? 0 : EIO;
}

int KWsm_CheckGorvelBroadcastMessage(const char16_t*, unsigned long code, char16_t* buffer,
                                     unsigned long* status) {
    if (buffer == nullptr || status == nullptr) return KWsm_kErrorInvalidParameter;
    std::lock_guard<std::mutex> lock(g_broadcast_mu);
    auto it = Broadcasts().find(code);
    if (it == Broadcasts().end()) return KWsm_kNotFound;
    qx::text::CopyBounded(buffer, KWsm_kBroadcastTextChars, it->second.first);
    *status = it->second.second;
    return 0;
}
