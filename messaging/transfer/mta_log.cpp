// Time-stamped lines to a log file and to the OVU Unified Trace, and what the
// library does when it is loaded and unloaded.
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "messaging/transfer/mta_clock.h"
#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/base/root.h"
#include "platform/kwtrc/kwtrc.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

std::atomic<LocalStamp (*)()> g_clock{nullptr};

// Named limit: characters of a log path, as the callers' buffers hold it.
constexpr std::size_t kMaxLogPathChars = 259;
constexpr char kTraceName[] = "OVU Unified Trace";

// The trace is opened on first use rather than at load: loading never fails,
// and a process without a root has nowhere to write it.
std::once_flag g_trace_once;
KWtrc_tHandle g_trace = nullptr;

KWtrc_tHandle Trace() {
    std::call_once(g_trace_once, [] {
        if (!qx::RootIsSet()) return;
        if (KWtrc_InitTrace(kTraceName, 1, 0, nullptr, &g_trace) != 0) return;
        KWtrc_TraceText(g_trace, static_cast<unsigned long>(::getpid()), 0, 4, 2, "%s",
                        "OVU Client - BEGIN (DllMain)");
    });
    return g_trace;
}

__attribute__((destructor)) void CloseTraceAtUnload() {
    if (g_trace != nullptr) KWtrc_EndTrace(kTraceName, &g_trace);
}

// Where a log path leads: backslashes are separators; a relative path lies
// under log/ of the root; an absolute one must lie inside the root; no ".."
// may step out. OUT: the folder to start from and the components below it.
// Returns false when the path is refused.
bool LogFileParts(const std::string& path, std::filesystem::path* base, std::vector<std::string>* parts) {
    std::string p = path;
    for (char& c : p)
        if (c == '\\') c = '/';
    std::filesystem::path given(p);
    std::filesystem::path rest;
    if (given.is_relative()) {
        *base = qx::RootDir() / "log";
        rest = given;
    } else {
        *base = qx::RootDir().lexically_normal();
        std::filesystem::path normal = given.lexically_normal();
        auto mismatch = std::mismatch(base->begin(), base->end(), normal.begin(), normal.end());
        if (mismatch.first != base->end() &&
            !(mismatch.first->empty() && std::next(mismatch.first) == base->end()))
            return false;
        for (auto it = mismatch.second; it != normal.end(); ++it) rest /= *it;
    }
    for (const auto& part : rest) {
        std::string name = part.string();
        if (name == "..") return false;
        if (name.empty() || name == ".") continue;
        parts->push_back(name);
    }
    return !parts->empty();
}

// Opens the file for appending one component at a time, following no
// symbolic link on the way (a link planted in log/ cannot lead elsewhere).
int OpenLogFile(const std::filesystem::path& base, const std::vector<std::string>& parts) {
    int dir = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (std::size_t i = 0; dir >= 0 && i + 1 < parts.size(); ++i) {
        int next = ::openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(dir);
        dir = next;
    }
    if (dir < 0) return -1;
    int fd =
        ::openat(dir, parts.back().c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0640);
    ::close(dir);
    return fd;
}

}  // namespace

LocalStamp Now() {
    if (auto clock = g_clock.load()) return clock();
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::tm tm{};
    time_t secs = tv.tv_sec;
    ::localtime_r(&secs, &tm);
    return {tm.tm_year + 1900,
            tm.tm_mon + 1,
            tm.tm_mday,
            tm.tm_hour,
            tm.tm_min,
            tm.tm_sec,
            static_cast<int>(tv.tv_usec / 1000)};
}

void SetClockForTesting(LocalStamp (*clock)()) {
    g_clock = clock;
}

std::string LogPrefix(const LocalStamp& s, int line) {
    return Format("%02i%02i%02i-%02i:%02i:%02i.%03i Line:%2i ", s.month, s.day, s.year % 100, s.hour,
                  s.minute, s.second, s.millisecond, line);
}

}  // namespace qx::transfer

extern "C" {

int QXmta_LogOVUMsg(const char* path, const char* text, int line) {
    try {
        if (path == nullptr || *path == '\0') return 0;
        std::u16string wide = qx::text::FromUtf8(path);
        if (wide.size() > qx::transfer::kMaxLogPathChars) return 0;
        std::filesystem::path base;
        std::vector<std::string> parts;
        if (!qx::transfer::LogFileParts(path, &base, &parts)) return 0;
        std::string out = qx::transfer::LogPrefix(qx::transfer::Now(), line);
        out += text != nullptr ? text : "";
        out += "\r\n";
        int fd = qx::transfer::OpenLogFile(base, parts);
        if (fd < 0) return 0;
        // One write on an O_APPEND file: lines of concurrent writers never interleave.
        ssize_t written = ::write(fd, out.data(), out.size());
        bool ok = written == static_cast<ssize_t>(out.size());
        if (::close(fd) != 0) ok = false;
        return ok ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int QXmta_LogOVUUnifiedTrace(const char* text, int line) {
    try {
        KWtrc_tHandle trace = qx::transfer::Trace();
        if (trace == nullptr) return 1;
        std::string prefix = qx::transfer::LogPrefix(qx::transfer::Now(), line);
        unsigned long pid = static_cast<unsigned long>(::getpid());
        KWtrc_TraceText(trace, pid, 0, 4, 2, "%s", prefix.c_str());
        KWtrc_TraceText(trace, pid, 0, 4, 2, "%s", text != nullptr ? text : "");
    } catch (...) {
    }
    return 1;
}
}
