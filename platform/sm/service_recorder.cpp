// The recording service manager of tests (see service_manager.h).
#include "platform/sm/service_manager.h"
#include "platform/text/text.h"

namespace qx::sm {

// An in-memory table of services answers in place of the system's service database, and a log
// keeps the operations asked of it. Add fills the table, the control operations read or change its
// entries and answer with Windows error codes, and calls() and services() hand out copies for
// checking. Names match without regard to case, so adding a known name replaces that entry's data
// and keeps its first spelling. One mutex guards table and log; FindLocked and Record take no lock
// themselves, because their callers already hold it and std::mutex is not recursive.
void RecordingServiceManager::Add(std::u16string_view name, Service service) {
    std::lock_guard<std::mutex> lock(mu_);
    if (Service* s = FindLocked(name)) {
        *s = std::move(service);
        return;
    }
    services_.emplace_back(std::u16string(name), std::move(service));
}

std::optional<RecordingServiceManager::Service> RecordingServiceManager::Get(std::u16string_view name) const {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [n, s] : services_) {
        // Copies the entry out, so the result stays valid after the lock is released but does not
        // follow later changes.
        if (text::EqualsNoCase(n, name)) return s;
    }
    return std::nullopt;
}

std::vector<std::string> RecordingServiceManager::calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
}

std::vector<std::pair<std::u16string, RecordingServiceManager::Service>> RecordingServiceManager::services()
    const {
    std::lock_guard<std::mutex> lock(mu_);
    return services_;
}

RecordingServiceManager::Service* RecordingServiceManager::FindLocked(std::u16string_view name) {
    for (auto& [n, s] : services_) {
        // The pointer leads into the vector itself: an insertion or erasure can invalidate it, so
        // it must not outlive the caller's hold on mu_.
        if (text::EqualsNoCase(n, name)) return &s;
    }
    return nullptr;
}

void RecordingServiceManager::Record(const char* call, std::u16string_view name) {
    // The log keeps the caller's spelling of the name, not the table's: Start on u"abc" logs
    // "Start abc" even if the entry was added as "ABC".
    calls_.push_back(std::string(call) + " " + text::ToUtf8(name));
}

DWORD RecordingServiceManager::Open(std::u16string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    Record("Open", name);
    return FindLocked(name) ? ERROR_SUCCESS : ERROR_SERVICE_DOES_NOT_EXIST;
}

DWORD RecordingServiceManager::Start(std::u16string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    // Logged before the lookup, so attempts that fail appear in calls() too.
    Record("Start", name);
    Service* s = FindLocked(name);
    if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
    // Tested before the state, so a disabled service that is still running gives
    // ERROR_SERVICE_DISABLED, not ERROR_SERVICE_ALREADY_RUNNING.
    if (s->start_type == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
    // The pending states count as running here; a start succeeds only from SERVICE_STOPPED.
    if (s->state != SERVICE_STOPPED) return ERROR_SERVICE_ALREADY_RUNNING;
    s->state = SERVICE_RUNNING;
    return ERROR_SUCCESS;
}

DWORD RecordingServiceManager::Stop(std::u16string_view name, ServiceState* after) {
    std::lock_guard<std::mutex> lock(mu_);
    Record("Stop", name);
    Service* s = FindLocked(name);
    if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
    // Must be read before the state is overwritten, since it decides the return code below.
    const bool was_running = s->state != SERVICE_STOPPED;
    s->state = SERVICE_STOPPED;
    // Also filled when the service was already stopped, but left untouched for an unknown name.
    if (after != nullptr) *after = {SERVICE_STOPPED, 0};
    return was_running ? ERROR_SUCCESS : ERROR_SERVICE_NOT_ACTIVE;
}

DWORD RecordingServiceManager::Query(std::u16string_view name, ServiceState* out) {
    std::lock_guard<std::mutex> lock(mu_);
    Record("Query", name);
    Service* s = FindLocked(name);
    if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
    *out = {s->state, 0};
    return ERROR_SUCCESS;
}

DWORD RecordingServiceManager::QueryStartType(std::u16string_view name, DWORD* start_type) {
    std::lock_guard<std::mutex> lock(mu_);
    Record("QueryStartType", name);
    Service* s = FindLocked(name);
    if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
    *start_type = s->start_type;
    return ERROR_SUCCESS;
}

DWORD RecordingServiceManager::Delete(std::u16string_view name) {
    std::lock_guard<std::mutex> lock(mu_);
    Record("Delete", name);
    // Walks the table itself because erase needs an iterator, which FindLocked does not give.
    for (auto it = services_.begin(); it != services_.end(); ++it) {
        if (text::EqualsNoCase(it->first, name)) {
            services_.erase(it);
            return ERROR_SUCCESS;
        }
    }
    return ERROR_SERVICE_DOES_NOT_EXIST;
}

DWORD RecordingServiceManager::ActiveDependents(std::u16string_view name, std::vector<std::u16string>* out) {
    std::lock_guard<std::mutex> lock(mu_);
    // The log word is "Dependents", not the method's name; comparisons with calls() must use it.
    Record("Dependents", name);
    // Cleared before the lookup, so an unknown name leaves an empty list and no old entries.
    out->clear();
    if (FindLocked(name) == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
    for (const auto& [n, s] : services_) {
        if (s.state == SERVICE_STOPPED) continue;
        // Finds direct dependents only: if C needs B and B needs A, asking for A lists B but not
        // C.
        for (const std::u16string& d : s.dependencies) {
            if (text::EqualsNoCase(d, name)) {
                out->push_back(n);
                // Keeps a service that names the same dependency twice from being listed twice.
                break;
            }
        }
    }
    return ERROR_SUCCESS;
}

DWORD RecordingServiceManager::ChangeConfig(std::u16string_view name, DWORD start_type,
                                            const std::optional<std::u16string>& display_name) {
    std::lock_guard<std::mutex> lock(mu_);
    Record("ChangeConfig", name);
    Service* s = FindLocked(name);
    if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
    if (start_type != SERVICE_NO_CHANGE) s->start_type = start_type;
    // No value leaves the display name alone, while an empty text clears it and makes
    // QueryDisplayName answer with the service name.
    if (display_name) s->display_name = *display_name;
    return ERROR_SUCCESS;
}

DWORD RecordingServiceManager::QueryDisplayName(std::u16string_view name, std::u16string* display_name) {
    std::lock_guard<std::mutex> lock(mu_);
    Service* s = FindLocked(name);
    if (s == nullptr) return ERROR_SERVICE_DOES_NOT_EXIST;
    *display_name = s->display_name.empty() ? std::u16string(name) : s->display_name;
    return ERROR_SUCCESS;
}

}  // namespace qx::sm
