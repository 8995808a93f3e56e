// The root's own service database and the backend switch (see service_manager.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/root.h"
#include "platform/sm/service_manager.h"
#include "platform/text/text.h"
#include "platform/win/process/process.h"
#include "platform/win/process_start.h"
#include "platform/win/registry.h"

namespace qx::sm {
namespace {

ServiceManager* g_test_manager = nullptr;

// Named limit: lines of /proc/locks read when looking for a service's lock.
constexpr int kMaxLockLines = 100000;

// Service names become file names under run/ and a registry key: the same
// characters the service control socket allows.
bool ValidName(std::u16string_view name) {
    if (name.empty() || name.size() > 80) return false;
    for (char16_t c : name) {
        const bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                        c == u'_' || c == u'-' || c == u'.';
        if (!ok) return false;
    }
    return true;
}

std::u16string KeyOf(std::u16string_view name) {
    return std::u16string(kServicesKey) + u"\\" + std::u16string(name);
}

// ERROR_SUCCESS when the service has a start type or an image path,
// ERROR_SERVICE_DOES_NOT_EXIST when it has neither, ERROR_REGISTRY_IO_FAILED
// when the registry cannot tell (a failing store is no missing service).
DWORD Exists(std::u16string_view name) {
    auto start = reg::ReadDword(KeyOf(name), u"Start");
    if (start.ok()) return ERROR_SUCCESS;
    if (reg::IsStoreError(start.status())) return ERROR_REGISTRY_IO_FAILED;
    auto image = reg::ReadString(KeyOf(name), u"ImagePath");
    if (image.ok()) return ERROR_SUCCESS;
    return reg::IsStoreError(image.status()) ? ERROR_REGISTRY_IO_FAILED : ERROR_SERVICE_DOES_NOT_EXIST;
}

// The start type (SERVICE_DEMAND_START when not set); false when the store fails.
bool StartTypeOf(std::u16string_view name, DWORD* start_type) {
    auto start = reg::ReadDword(KeyOf(name), u"Start");
    if (reg::IsStoreError(start.status())) return false;
    *start_type = start.ok() ? *start : SERVICE_DEMAND_START;
    return true;
}

std::string RunFile(std::u16string_view name, const char* ext) {
    return RootPath("run").string() + "/" + text::ToUtf8(name) + ext;
}

// run/NAME.pid: "PID START", the start time telling the service from a later
// process that got its pid.
struct PidRecord {
    pid_t pid = 0;
    std::uint64_t start = 0;
};

PidRecord ReadPid(std::u16string_view name) {
    std::ifstream in(RunFile(name, ".pid"));
    long long pid = 0;
    unsigned long long start = 0;
    if (!(in >> pid >> start) || pid <= 0 || pid > INT32_MAX || start == 0) return {};
    return {static_cast<pid_t>(pid), start};
}

// The recorded service process runs (not a zombie, not a stranger with its pid).
bool Alive(const PidRecord& r) {
    return r.pid > 0 && win::ProcessStartTime(r.pid) == r.start;
}

// True when some process holds run/NAME.lock. Read from /proc/locks rather than
// by trying the lock: a try would, for that instant, hold the lock itself and
// make a service that is starting at the same time refuse to run.
bool LockHeld(std::u16string_view name) {
    struct stat st {};
    if (::stat(RunFile(name, ".lock").c_str(), &st) != 0) return false;
    char id[64];
    std::snprintf(id, sizeof id, " %02x:%02x:%lu ", ::major(st.st_dev), ::minor(st.st_dev),
                  static_cast<unsigned long>(st.st_ino));
    std::ifstream locks("/proc/locks");
    std::string line;
    for (int i = 0; i < kMaxLockLines && std::getline(locks, line); ++i) {
        if (line.find(" FLOCK ") != std::string::npos && line.find(id) != std::string::npos) return true;
    }
    return false;
}

ServiceState StateOf(std::u16string_view name) {
    if (!Alive(ReadPid(name))) {
        ::unlink(RunFile(name, ".pid").c_str());
        ::unlink(RunFile(name, ".stopping").c_str());
        return {SERVICE_STOPPED, 0};
    }
    if (::access(RunFile(name, ".stopping").c_str(), F_OK) == 0)
        return {SERVICE_STOP_PENDING, kStopWaitHintMs};
    if (!LockHeld(name)) return {SERVICE_START_PENDING, kStartWaitHintMs};
    return {SERVICE_RUNNING, 0};
}

// Sends "sig" to the recorded process only: through a pidfd opened and then
// checked against the start time, so a pid reused meanwhile is never hit.
void SignalService(const PidRecord& r, int sig) {
    if (r.pid <= 0) return;
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, r.pid, 0));
    if (fd < 0) return;
    if (win::ProcessStartTime(r.pid) == r.start) ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
    ::close(fd);
}

bool WriteFileAtomically(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

DWORD RootServiceDatabase::Open(std::u16string_view name) {
    if (!ValidName(name)) return ERROR_SERVICE_DOES_NOT_EXIST;
    return Exists(name);
}

DWORD RootServiceDatabase::Start(std::u16string_view name) {
    if (DWORD rc = Open(name); rc != ERROR_SUCCESS) return rc;
    DWORD start_type = SERVICE_DEMAND_START;
    if (!StartTypeOf(name, &start_type)) return ERROR_REGISTRY_IO_FAILED;
    if (start_type == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    if (StateOf(name).state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    auto image = reg::ReadString(KeyOf(name), u"ImagePath");
    if (reg::IsStoreError(image.status())) return ERROR_REGISTRY_IO_FAILED;
    if (!image.ok() || image->empty()) return ERROR_FILE_NOT_FOUND;
    if (!EnsureRootSubdir("run")) return ERROR_PATH_NOT_FOUND;
    // Detached: the service outlives its starter, and init reaps it when it ends.
    pid_t pid = -1;
    if (DWORD rc = win::process::StartDetached({*image, std::nullopt, false}, &pid); rc != ERROR_SUCCESS)
        return rc;
    PidRecord record{pid, win::ProcessStartTime(pid)};
    if (record.start == 0) return ERROR_SUCCESS;  // it has already ended: stopped
    if (!WriteFileAtomically(RunFile(name, ".pid"),
                             std::to_string(record.pid) + " " + std::to_string(record.start) + "\n")) {
        SignalService(record, SIGKILL);
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

DWORD RootServiceDatabase::Stop(std::u16string_view name, ServiceState* after) {
    if (DWORD rc = Open(name); rc != ERROR_SUCCESS) return rc;
    ServiceState now = StateOf(name);
    if (now.state == SERVICE_STOPPED) {
        if (after != nullptr) *after = now;
        return ERROR_SERVICE_NOT_ACTIVE;
    }
    if (now.state != SERVICE_STOP_PENDING) {
        if (!WriteFileAtomically(RunFile(name, ".stopping"), "")) return ERROR_ACCESS_DENIED;
        SignalService(ReadPid(name), SIGTERM);
    }
    if (after != nullptr) *after = StateOf(name);
    return ERROR_SUCCESS;
}

DWORD RootServiceDatabase::Query(std::u16string_view name, ServiceState* out) {
    if (DWORD rc = Open(name); rc != ERROR_SUCCESS) return rc;
    *out = StateOf(name);
    return ERROR_SUCCESS;
}

DWORD RootServiceDatabase::QueryStartType(std::u16string_view name, DWORD* start_type) {
    if (DWORD rc = Open(name); rc != ERROR_SUCCESS) return rc;
    return StartTypeOf(name, start_type) ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

DWORD RootServiceDatabase::Delete(std::u16string_view name) {
    if (DWORD rc = Open(name); rc != ERROR_SUCCESS) return rc;
    Status st = reg::DeleteKeyTree(KeyOf(name));
    return st.ok() ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

DWORD RootServiceDatabase::ActiveDependents(std::u16string_view name, std::vector<std::u16string>* out) {
    out->clear();
    if (DWORD rc = Open(name); rc != ERROR_SUCCESS) return rc;
    HKEY services = nullptr;
    HKEY root = nullptr;
    std::u16string sub;
    if (!reg::SplitPath(kServicesKey, &root, &sub) ||
        RegOpenKeyExW(root, sub.c_str(), 0, KEY_READ, &services) != ERROR_SUCCESS) {
        return ERROR_SUCCESS;
    }
    for (DWORD i = 0;; ++i) {
        char16_t child[256];
        DWORD len = 256;
        if (RegEnumKeyExW(services, i, child, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        std::u16string other(child, len);
        if (!ValidName(other)) continue;
        auto deps = reg::ReadMultiString(KeyOf(other), u"DependOnService");
        if (reg::IsStoreError(deps.status())) {  // a dependent that cannot be read may be running
            RegCloseKey(services);
            return ERROR_REGISTRY_IO_FAILED;
        }
        if (!deps.ok()) continue;
        for (const std::u16string& d : *deps) {
            if (text::EqualsNoCase(d, name) && StateOf(other).state != SERVICE_STOPPED) {
                out->push_back(other);
                break;
            }
        }
    }
    RegCloseKey(services);
    return ERROR_SUCCESS;
}

DWORD RootServiceDatabase::ChangeConfig(std::u16string_view name, DWORD start_type,
                                        const std::optional<std::u16string>& display_name) {
    if (DWORD rc = Open(name); rc != ERROR_SUCCESS) return rc;
    if (start_type != SERVICE_NO_CHANGE) {
        if (start_type > SERVICE_DISABLED) return ERROR_INVALID_PARAMETER;
        if (!reg::SetDword(KeyOf(name), u"Start", start_type).ok()) return ERROR_ACCESS_DENIED;
    }
    if (display_name && !reg::SetString(KeyOf(name), u"DisplayName", *display_name).ok()) {
        return ERROR_ACCESS_DENIED;
    }
    return ERROR_SUCCESS;
}

DWORD RootServiceDatabase::QueryDisplayName(std::u16string_view name, std::u16string* display_name) {
    if (DWORD rc = Open(name); rc != ERROR_SUCCESS) return rc;
    auto shown = reg::ReadString(KeyOf(name), u"DisplayName");
    if (reg::IsStoreError(shown.status())) return ERROR_REGISTRY_IO_FAILED;
    *display_name = shown.ok() && !shown->empty() ? *shown : std::u16string(name);
    return ERROR_SUCCESS;
}

ServiceManager& CurrentServiceManager() {
    static RootServiceDatabase root_database;
    if (g_test_manager != nullptr) return *g_test_manager;
    if (RootIsSet()) {
        const std::string fake = RootPath(kServiceFakeFile).string();
        if (::access(fake.c_str(), F_OK) == 0) {
            // One per file: the root may change between tests of one process.
            static std::mutex mu;
            static std::map<std::string, std::unique_ptr<FileServiceManager>> fakes;
            std::lock_guard<std::mutex> lock(mu);
            auto& f = fakes[fake];
            if (!f) f = std::make_unique<FileServiceManager>(fake);
            return *f;
        }
    }
    return root_database;
}

void SetServiceManagerForTest(ServiceManager* manager) {
    g_test_manager = manager;
}

}  // namespace qx::sm
