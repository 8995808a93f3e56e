// The Windows-handle forms of the service calls (see service_handles.h).
#include "platform/sm/service_handles.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <set>

#include "platform/text/text.h"

struct SC_HANDLE__ {
    bool manager = false;
    std::u16string name;  // a service's
};

namespace {

std::mutex g_mu;
std::set<SC_HANDLE>& Live() {
    static auto* live = new std::set<SC_HANDLE>;  // never destroyed: handles may be closed at exit
    return *live;
}

// The open handle "h" of the wanted kind, or null with error 6.
SC_HANDLE Checked(SC_HANDLE h, bool manager) {
    std::lock_guard<std::mutex> lock(g_mu);
    if (h == nullptr || Live().count(h) == 0 || h->manager != manager) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return h;
}

SC_HANDLE Track(std::unique_ptr<SC_HANDLE__> h) {
    std::lock_guard<std::mutex> lock(g_mu);
    SC_HANDLE raw = h.release();
    Live().insert(raw);
    return raw;
}

BOOL Result(DWORD rc) {
    SetLastError(rc);
    return rc == ERROR_SUCCESS ? TRUE : FALSE;
}

void Fill(const qx::sm::ServiceState& st, SERVICE_STATUS* out) {
    *out = {};
    out->dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    out->dwCurrentState = st.state;
    out->dwControlsAccepted = st.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    out->dwWaitHint = st.wait_hint_ms;
}

}  // namespace

SC_HANDLE OpenSCManagerW(const char16_t* machine, const char16_t* database, DWORD /*access*/) {
    if ((machine != nullptr && *machine != 0) || (database != nullptr && *database != 0)) {
        SetLastError(ERROR_INVALID_PARAMETER);  // only the local machine's own database
        return nullptr;
    }
    auto h = std::make_unique<SC_HANDLE__>();
    h->manager = true;
    SetLastError(ERROR_SUCCESS);
    return Track(std::move(h));
}

SC_HANDLE OpenServiceW(SC_HANDLE manager, const char16_t* name, DWORD /*access*/) {
    if (Checked(manager, true) == nullptr) return nullptr;
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::u16string n(name, qx::text::LengthBounded(name, 257));
    if (DWORD rc = qx::sm::CurrentServiceManager().Open(n); rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return nullptr;
    }
    auto h = std::make_unique<SC_HANDLE__>();
    h->name = std::move(n);
    SetLastError(ERROR_SUCCESS);
    return Track(std::move(h));
}

BOOL StartServiceW(SC_HANDLE service, DWORD argc, const char16_t** argv) {
    SC_HANDLE h = Checked(service, false);
    if (h == nullptr) return FALSE;
    if (argc != 0 || argv != nullptr) return Result(ERROR_INVALID_PARAMETER);
    return Result(qx::sm::CurrentServiceManager().Start(h->name));
}

BOOL ControlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
    SC_HANDLE h = Checked(service, false);
    if (h == nullptr) return FALSE;
    if (status == nullptr) return Result(ERROR_INVALID_PARAMETER);
    if (control != SERVICE_CONTROL_STOP) return Result(ERROR_INVALID_SERVICE_CONTROL);
    qx::sm::ServiceState after;
    DWORD rc = qx::sm::CurrentServiceManager().Stop(h->name, &after);
    Fill(after, status);
    return Result(rc);
}

BOOL QueryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
    SC_HANDLE h = Checked(service, false);
    if (h == nullptr) return FALSE;
    if (status == nullptr) return Result(ERROR_INVALID_PARAMETER);
    qx::sm::ServiceState st;
    DWORD rc = qx::sm::CurrentServiceManager().Query(h->name, &st);
    if (rc == ERROR_SUCCESS) Fill(st, status);
    return Result(rc);
}

BOOL DeleteService(SC_HANDLE service) {
    SC_HANDLE h = Checked(service, false);
    if (h == nullptr) return FALSE;
    return Result(qx::sm::CurrentServiceManager().Delete(h->name));
}

BOOL EnumDependentServicesW(SC_HANDLE service, DWORD state, ENUM_SERVICE_STATUSW* buffer, DWORD bytes,
                            DWORD* needed, DWORD* count) {
    SC_HANDLE h = Checked(service, false);
    if (h == nullptr) return FALSE;
    if (needed == nullptr || count == nullptr || (buffer == nullptr && bytes != 0) || state != SERVICE_ACTIVE)
        return Result(ERROR_INVALID_PARAMETER);
    *needed = 0;
    *count = 0;
    qx::sm::ServiceManager& sm = qx::sm::CurrentServiceManager();
    std::vector<std::u16string> names;
    if (DWORD rc = sm.ActiveDependents(h->name, &names); rc != ERROR_SUCCESS) return Result(rc);
    struct Entry {
        std::u16string name, shown;
        qx::sm::ServiceState state;
    };
    std::vector<Entry> entries;
    std::size_t total = 0;
    for (const std::u16string& n : names) {
        Entry e{n, n, {}};
        if (sm.QueryDisplayName(n, &e.shown) != ERROR_SUCCESS) e.shown = n;
        if (sm.Query(n, &e.state) != ERROR_SUCCESS) continue;  // gone meanwhile
        total += (e.name.size() + 1 + e.shown.size() + 1) * sizeof(char16_t);
        entries.push_back(std::move(e));
    }
    total += entries.size() * sizeof(ENUM_SERVICE_STATUSW);
    if (total > 0xFFFFFFFFu) return Result(ERROR_NOT_ENOUGH_MEMORY);
    *needed = static_cast<DWORD>(total);
    if (total > bytes) return Result(ERROR_MORE_DATA);
    // Records first, then the texts they point at, all inside the caller's buffer.
    char16_t* text = reinterpret_cast<char16_t*>(buffer + entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        buffer[i].lpServiceName = text;
        std::memcpy(text, entries[i].name.c_str(), (entries[i].name.size() + 1) * sizeof(char16_t));
        text += entries[i].name.size() + 1;
        buffer[i].lpDisplayName = text;
        std::memcpy(text, entries[i].shown.c_str(), (entries[i].shown.size() + 1) * sizeof(char16_t));
        text += entries[i].shown.size() + 1;
        Fill(entries[i].state, &buffer[i].ServiceStatus);
    }
    *count = static_cast<DWORD>(entries.size());
    return Result(ERROR_SUCCESS);
}

BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                          const char16_t* binary_path, const char16_t* load_order_group, DWORD* tag_id,
                          const char16_t* dependencies, const char16_t* account, const char16_t* password,
                          const char16_t* display_name) {
    SC_HANDLE h = Checked(service, false);
    if (h == nullptr) return FALSE;
    if (service_type != SERVICE_NO_CHANGE || error_control != SERVICE_NO_CHANGE || binary_path != nullptr ||
        load_order_group != nullptr || tag_id != nullptr || dependencies != nullptr || account != nullptr ||
        password != nullptr)
        return Result(ERROR_INVALID_PARAMETER);
    std::optional<std::u16string> shown;
    if (display_name != nullptr)
        shown = std::u16string(display_name, qx::text::LengthBounded(display_name, 257));
    return Result(qx::sm::CurrentServiceManager().ChangeConfig(h->name, start_type, shown));
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
    {
        std::lock_guard<std::mutex> lock(g_mu);
        if (handle == nullptr || Live().erase(handle) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete handle;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
