// A peer process for tests (a Python script playing the media process or the
// switch), driven by command lines on its stdin, answering one line each on
// its stdout. Every read is bounded in time; the destructor ends the process.
//
// Thread-safety: one test thread. Header-only.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

namespace kwtl_test {

inline constexpr int kPeerAnswerMs = 30000;  // the longest a peer may take to answer (a loaded CI machine)

class PeerProcess {
  public:
    explicit PeerProcess(const std::vector<std::string>& argv) {
        int in[2], out[2];
        if (::pipe(in) != 0 || ::pipe(out) != 0) return;
        // Built before the fork: the child of a threaded process must not allocate.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            ::close(in[1]);
            ::close(out[0]);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_ = in[1];
        from_ = out[0];
    }
    ~PeerProcess() {
        if (to_ >= 0) ::close(to_);
        if (pid_ > 0) {
            // Closing stdin ends the script; a stuck one is killed.
            for (int i = 0; i < 50; ++i) {
                if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                ::usleep(20000);
            }
            if (pid_ > 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
        }
        if (from_ >= 0) ::close(from_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Sends one command and returns the answer line ("" when none in time).
    std::string Ask(const std::string& command) {
        std::string line = command + "\n";
        if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return "";
        return ReadLine();
    }

  private:
    std::string ReadLine() {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerAnswerMs);
        while (true) {
            auto nl = buf_.find('\n');
            if (nl != std::string::npos) {
                std::string l = buf_.substr(0, nl);
                buf_.erase(0, nl + 1);
                return l;
            }
            int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                    .count());
            if (left <= 0) return "";
            pollfd p{from_, POLLIN, 0};
            if (::poll(&p, 1, left) != 1) return "";
            char c[256];
            ssize_t n = ::read(from_, c, sizeof c);
            if (n <= 0) return "";
            buf_.append(c, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int to_ = -1;
    int from_ = -1;
    std::string buf_;
};

}  // namespace kwtl_test
