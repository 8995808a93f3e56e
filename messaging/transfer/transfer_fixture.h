// Test helpers of the transfer utilities: a fresh root with a monitor socket
// bound in run/ and MonitorClass pointed at it, and the lines of log/events.log.
// Header-only, test-only.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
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
class MonitorSocket {
  public:
    explicit MonitorSocket(const std::filesystem::path& root, int receive_buffer = 0) {
        path_ = (root / "run" / "monitor.sock").string();
        fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (receive_buffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path_.c_str(), sizeof addr.sun_path - 1);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~MonitorSocket() { ::close(fd_); }

    const std::string& path() const { return path_; }

    // The next line, or nullopt when none came within "wait_ms".
    std::optional<MonitorLine> Receive(int wait_ms = 5000) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, wait_ms) != 1) return std::nullopt;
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

    // Every line that comes within a short quiet time.
    std::vector<MonitorLine> Drain() {
        std::vector<MonitorLine> out;
        while (auto line = Receive(200)) out.push_back(*line);
        return out;
    }

  private:
    std::string path_;
    int fd_ = -1;
};

// A root whose monitor receives the library's trace lines.
class MonitoredRoot {
  public:
    MonitoredRoot() : monitor_(root_.path()) { MonitorClass = qx::win::OpenMonitorWindow(monitor_.path()); }
    ~MonitoredRoot() {
        HWND window = MonitorClass;
        MonitorClass = nullptr;
        qx::win::CloseMonitorWindow(window);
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
};

}  // namespace qx::transfer::testing
