// The recording fake kept in a file of the root (see service_manager.h and
// docs/formats/service_fake.md).
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/sm/service_manager.h"
#include "platform/text/text.h"

namespace qx::sm {
namespace {

// Named limits: the file is written by tests, but read like any outside file.
constexpr std::size_t kMaxFakeBytes = 1u << 20;
// Counts the service lines of one file; the 1001st makes Parse fail.
constexpr std::size_t kMaxFakeServices = 1000;

// Keeps empty fields, so a line ending in a tab yields an empty last field; a service without
// dependencies needs that to reach its six fields. The result has at least one element, which lets
// Parse read f[0] unchecked.
std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t tab = line.find('\t', start);
        out.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos) return out;
        start = tab + 1;
    }
}

// Reads the services and the calls so far; false on a malformed file.
bool Parse(const std::string& text, RecordingServiceManager* services, std::vector<std::string>* calls) {
    // "count" rises only for lines that pass the other tests of a service line, as ++count stands
    // last in that condition.
    std::size_t start = 0, count = 0;
    while (start < text.size()) {
        std::size_t nl = text.find('\n', start);
        std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        // A last line without a newline is still read; start then moves to the end and stops the
        // loop.
        start = nl == std::string::npos ? text.size() : nl + 1;
        // Skipped lines are not stored, so comments and blank lines added by hand vanish at the
        // next rewrite.
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = SplitTabs(line);
        if (f[0] == "call" && f.size() == 2) {
            calls->push_back(f[1]);
        } else if (f[0] == "service" && f.size() == 6 && !f[1].empty() && ++count <= kMaxFakeServices) {
            // The fields after "service" are name, start type, state, display name and
            // comma-separated dependencies, in the order Format writes them.
            RecordingServiceManager::Service s;
            char* end = nullptr;
            s.start_type = static_cast<DWORD>(std::strtoul(f[2].c_str(), &end, 10));
            // An empty field leaves end at its start, and "2x" leaves it at the x; both are
            // refused. 2 to 4 are automatic, demand and disabled start.
            if (end == f[2].c_str() || *end != 0 || s.start_type < 2 || s.start_type > 4) return false;
            s.state = static_cast<DWORD>(std::strtoul(f[3].c_str(), &end, 10));
            // 1 to 4 are stopped, start pending, stop pending and running; the pause and continue
            // states are refused.
            if (end == f[3].c_str() || *end != 0 || s.state < 1 || s.state > 4) return false;
            s.display_name = text::FromUtf8(f[4]);
            const std::u16string deps = text::FromUtf8(f[5]);  // outlives the views of Split
            for (std::u16string_view d : text::Split(deps, u','))
                if (!d.empty()) s.dependencies.emplace_back(d);
            services->Add(text::FromUtf8(f[1]), std::move(s));
        } else {
            // One unknown or misshapen line fails the whole file. The outputs may be partly filled
            // by then, so the caller must drop them.
            return false;
        }
    }
    return true;
}

// Turns the separators of the file format into spaces, so that no value can split its line or add
// a field. This is one-way: a tab in a display name reads back as a space.
std::string Clean(std::string s) {
    for (char& c : s)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return s;
}

// Writes what Parse reads. A stopped demand-start service A that depends on B and C, shown as "My
// A", becomes the tab-separated fields service, A, 3, 1, My A and "B,C".
std::string Format(const RecordingServiceManager& services, const std::vector<std::string>& calls) {
    std::string out = "# services of the recording fake, then its calls\n";
    for (const auto& [name, s] : services.services()) {
        std::string deps;
        for (const std::u16string& d : s.dependencies)
            deps += (deps.empty() ? "" : ",") + Clean(text::ToUtf8(d));
        out += "service\t" + Clean(text::ToUtf8(name)) + "\t" + std::to_string(s.start_type) + "\t" +
               std::to_string(s.state) + "\t" + Clean(text::ToUtf8(s.display_name)) + "\t" + deps + "\n";
    }
    for (const std::string& c : calls) out += "call\t" + Clean(c) + "\n";
    return out;
}

}  // namespace

// Runs "fn" on the file's services under an exclusive lock of the file, then
// writes them back with the calls it made. A file that cannot be read or
// written gives ERROR_ACCESS_DENIED; a malformed one ERROR_INVALID_DATA.
template <typename Fn>
DWORD FileServiceManager::Run(Fn fn) {
    // Without O_CREAT a missing file is an error, and O_NOFOLLOW refuses a symbolic link as the
    // last path component.
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return ERROR_ACCESS_DENIED;
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }  // drops the lock too
    } closer{fd};
    // Waits for other holders and keeps the lock from the first read to the write, so no
    // concurrent change is lost. Each Run opens the file anew, so threads of one process exclude
    // each other as well.
    if (::flock(fd, LOCK_EX) != 0) return ERROR_ACCESS_DENIED;
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return ERROR_ACCESS_DENIED;
        if (n == 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        // Tested after every chunk, so an oversized file costs at most one buffer beyond the
        // limit; exactly 1048576 bytes still pass.
        if (text.size() > kMaxFakeBytes) return ERROR_INVALID_DATA;
    }
    RecordingServiceManager services;
    std::vector<std::string> calls;
    // Returns before the file is truncated, so a malformed file stays as it was.
    if (!Parse(text, &services, &calls)) return ERROR_INVALID_DATA;
    // A failing rc does not skip the write below: the calls that "fn" recorded are kept with its
    // failures too.
    const DWORD rc = fn(services);
    // "services" was created for this run, so its calls are the new ones and go after those read
    // from the file.
    for (const std::string& c : services.calls()) calls.push_back(c);
    // Built in full before truncating. The write names offset 0 because reading left the file
    // position at the old end. Replacing the file by rename instead would leave waiting processes
    // with a lock on the old one.
    const std::string out = Format(services, calls);
    // Rewritten in place under the lock, so every process sees one file.
    if (::ftruncate(fd, 0) != 0 ||
        ::pwrite(fd, out.data(), out.size(), 0) != static_cast<ssize_t>(out.size()))
        return ERROR_ACCESS_DENIED;
    return rc;
}

// Like the methods below, this replays one call on a recorder loaded from the file; even a pure
// query takes the lock and rewrites the file.
DWORD FileServiceManager::Open(std::u16string_view name) {
    return Run([&](RecordingServiceManager& m) { return m.Open(name); });
}
DWORD FileServiceManager::Start(std::u16string_view name) {
    return Run([&](RecordingServiceManager& m) { return m.Start(name); });
}
// "after" is handed on before the file is written back, so it may be filled although Run then
// returns ERROR_ACCESS_DENIED.
DWORD FileServiceManager::Stop(std::u16string_view name, ServiceState* after) {
    return Run([&](RecordingServiceManager& m) { return m.Stop(name, after); });
}
DWORD FileServiceManager::Query(std::u16string_view name, ServiceState* out) {
    return Run([&](RecordingServiceManager& m) { return m.Query(name, out); });
}
DWORD FileServiceManager::QueryStartType(std::u16string_view name, DWORD* start_type) {
    return Run([&](RecordingServiceManager& m) { return m.QueryStartType(name, start_type); });
}
DWORD FileServiceManager::Delete(std::u16string_view name) {
    return Run([&](RecordingServiceManager& m) { return m.Delete(name); });
}
// When Run fails before reaching the recorder, "out" keeps its old content, so check the return
// code first.
DWORD FileServiceManager::ActiveDependents(std::u16string_view name, std::vector<std::u16string>* out) {
    return Run([&](RecordingServiceManager& m) { return m.ActiveDependents(name, out); });
}
DWORD FileServiceManager::ChangeConfig(std::u16string_view name, DWORD start_type,
                                       const std::optional<std::u16string>& display_name) {
    return Run([&](RecordingServiceManager& m) { return m.ChangeConfig(name, start_type, display_name); });
}
DWORD FileServiceManager::QueryDisplayName(std::u16string_view name, std::u16string* display_name) {
    return Run([&](RecordingServiceManager& m) { return m.QueryDisplayName(name, display_name); });
}

}  // namespace qx::sm
