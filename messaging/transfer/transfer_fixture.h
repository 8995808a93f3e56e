// Test helpers of the transfer utilities: a fresh root with a monitor socket
// bound in run/ and MonitorClass pointed at it, and the lines of log/events.log.
// Header-only, test-only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace qx::transfer::testing {

struct MonitorLine {
    std::uint32_t module = 0;
    std::uint32_t thread = 0;
    std::u16string text;    // without the terminator
    std::size_t units = 0;  // UTF-16 units sent, the terminator included
    std::string Utf8() const { return qx::text::ToUtf8(text); }
};

// The monitor end: a datagram socket bound at run/monitor.sock of the root.
// A reader thread takes every line as it comes (a monitor that keeps up),
// unless "stalled", when nothing is read until Receive is called.
class MonitorSocket {
  public:
    explicit MonitorSocket(const std::filesystem::path& root, int receive_buffer = 0, bool stalled = false) {
        path_ = (root / "run" / "monitor.sock").string();
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::pipe2(stop_, O_CLOEXEC);
        if (!stalled) reader_ = std::thread([this] { ReadLoop(); });
    }
    ~MonitorSocket() {
        if (reader_.joinable()) {
            char b = 1;
            (void)!::write(stop_[1], &b, 1);
            reader_.join();
        }
        ::close(stop_[0]);
        ::close(stop_[1]);
        ::close(fd_);
    }

    const std::string& path() const { return path_; }

    // The next line, or nullopt when none came within "wait_ms".
    std::optional<MonitorLine> Receive(int wait_ms = 5000) {
        if (!reader_.joinable()) return ReadOne(wait_ms);
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(wait_ms), [&] { return !lines_.empty(); }))
            return std::nullopt;
        MonitorLine line = lines_.front();
        lines_.pop_front();
        return line;
    }

    // Every line that comes within a short quiet time.
    std::vector<MonitorLine> Drain() {
        std::vector<MonitorLine> out;
        while (auto line = Receive(200)) out.push_back(*line);
        return out;
    }

  private:
    std::optional<MonitorLine> ReadOne(int wait_ms) {
        pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (::poll(p, 2, wait_ms) < 1 || (p[0].revents & POLLIN) == 0) return std::nullopt;
        std::vector<unsigned char> buf(65536);
        ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 8) return std::nullopt;
        MonitorLine line;
        std::memcpy(&line.module, buf.data(), 4);
        std::memcpy(&line.thread, buf.data() + 4, 4);
        std::size_t units = (static_cast<std::size_t>(n) - 8) / 2;
        line.units = units;
        std::u16string all(units, u'\0');
        std::memcpy(all.data(), buf.data() + 8, units * 2);
        if (!all.empty() && all.back() == 0) all.pop_back();
        line.text = all;
        return line;
    }

    void ReadLoop() {
        for (;;) {
            pollfd p{stop_[0], POLLIN, 0};
            if (::poll(&p, 1, 0) == 1) return;
            auto line = ReadOne(100);
            if (!line) continue;
            std::lock_guard<std::mutex> lock(mu_);
            lines_.push_back(*line);
            cv_.notify_all();
        }
    }

    std::string path_;
    int fd_ = -1;
    int stop_[2] = {-1, -1};
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<MonitorLine> lines_;
};

// A root whose monitor receives the library's trace lines.
class MonitoredRoot {
  public:
    MonitoredRoot() : monitor_(root_.path()) {
        previous_ = MonitorClass;
        window_ = qx::win::OpenMonitorWindow(monitor_.path());
        MonitorClass = window_;
    }
    // A nested root hands the monitor back to the one around it.
    ~MonitoredRoot() {
        MonitorClass = previous_;
        qx::win::CloseMonitorWindow(window_);
    }
    const std::filesystem::path& path() const { return root_.path(); }
    MonitorSocket& monitor() { return monitor_; }

    std::vector<std::string> Events() const {
        std::vector<std::string> lines;
        std::ifstream in(root_.path() / "log" / "events.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    qx::testing::TempRoot root_;
    MonitorSocket monitor_;
    HWND window_ = nullptr;
    HWND previous_ = nullptr;
};

}  // namespace qx::transfer::testing
