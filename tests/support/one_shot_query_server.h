// OneShotQueryServer: a stand-in for a query socket of the root's run/ folder
// (the notification server's "ns.query", the transfer agent's "mta.query")
// that serves one connection: it reads the request line, answers "answer"
// (empty: closes without a word; kHold: stays silent until the asking side
// gives up and closes) and closes. Request() waits for that connection to end.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace qx::testing {

class OneShotQueryServer {
  public:
    static constexpr const char* kHold = "(hold)";
    static constexpr std::size_t kRequestLimit = 128;  // bytes read of the request

    // Binds ROOT/run/NAME; with "listen" false it only binds, so that a
    // connect is refused.
    OneShotQueryServer(const std::filesystem::path& root, const char* name, std::string answer,
                       bool listen = true)
        : answer_(std::move(answer)) {
        std::filesystem::create_directories(root / "run");
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const std::string path = (root / "run" / name).string();
        EXPECT_LT(path.size(), sizeof addr.sun_path);
        std::memcpy(addr.sun_path, path.c_str(), std::min(path.size() + 1, sizeof addr.sun_path));
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        if (!listen) return;
        EXPECT_EQ(::listen(fd_, 1), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~OneShotQueryServer() {
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    OneShotQueryServer(const OneShotQueryServer&) = delete;
    OneShotQueryServer& operator=(const OneShotQueryServer&) = delete;

    // What the one connection sent (up to its newline or kRequestLimit bytes).
    std::string Request() {
        if (thread_.joinable()) thread_.join();
        return request_;
    }

  private:
    void Serve() {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        char buf[kRequestLimit];
        std::size_t got = 0;
        while (got < sizeof(buf)) {
            ssize_t n = ::recv(c, buf + got, sizeof(buf) - got, 0);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
            if (std::memchr(buf, '\n', got)) break;
        }
        request_.assign(buf, got);
        if (answer_ == kHold) {
            while (::recv(c, buf, sizeof(buf), 0) > 0) {
            }
        } else if (!answer_.empty()) {
            (void)::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        }
        ::close(c);
    }

    int fd_ = -1;
    std::string answer_, request_;
    std::thread thread_;
};

}  // namespace qx::testing
