// The service control manager as setup's service operations see it: open a
// service, start it, send it the stop code, read its state and wait hint,
// delete it, list its active dependents, change its start type and display
// name. Errors are the Windows numbers callers test for.
//
// Two backends share the interface:
//  - RootServiceDatabase: the services of this runtime root, described in the
//    registry as Windows keeps them (kServicesKey\NAME: "ImagePath" a command
//    line, "Start" DWORD, "DisplayName", "DependOnService" multi-string). A start
//    runs the image with no argument (service mode) through the process starter,
//    detached (its own session, adopted by init, so it outlives the starter),
//    its pid and start time in run/NAME.pid ("PID START": a later process that
//    got the pid is never taken for the service, nor signalled); it counts as running once it holds
//    run/NAME.lock, as every service of ours does while it runs. Stop sends
//    SIGTERM (the services' stop code) and the state is stop pending until the
//    process is gone. The machine's own services are never touched.
//  - RecordingServiceManager: in memory, every call recorded; the default of
//    tests, with states and answers set by the test.
//
// Thread-safety: RootServiceDatabase may be used from any thread (state lives in
// the registry and run/); RecordingServiceManager locks its own state.
// Ownership: SetServiceManagerForTest borrows its argument.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sm/kwsm.h"
#include "platform/win/win_types.h"

inline constexpr LSTATUS ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr LSTATUS ERROR_SERVICE_DISABLED = 1058;
inline constexpr LSTATUS ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr LSTATUS ERROR_SERVICE_NOT_ACTIVE = 1062;

inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;

namespace qx::sm {

inline constexpr char16_t kServicesKey[] = u"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services";
// Wait hint (ms) reported while a started service has not yet taken its lock.
inline constexpr DWORD kStartWaitHintMs = 1000;
// Wait hint (ms) reported while a stopped service's process still runs.
inline constexpr DWORD kStopWaitHintMs = 1000;

struct ServiceState {
    DWORD state = SERVICE_STOPPED;  // 1 to 4
    DWORD wait_hint_ms = 0;
};

class ServiceManager {
  public:
    virtual ~ServiceManager() = default;
    // Each returns ERROR_SUCCESS or a Windows error; ERROR_SERVICE_DOES_NOT_EXIST
    // (1060) for an unknown "name" everywhere.
    virtual DWORD Open(std::u16string_view name) = 0;
    // 1056 when running or pending, 1058 when disabled.
    virtual DWORD Start(std::u16string_view name) = 0;
    // Sends the stop code; 1062 when not running. OUT: *after, the state then.
    virtual DWORD Stop(std::u16string_view name, ServiceState* after) = 0;
    virtual DWORD Query(std::u16string_view name, ServiceState* out) = 0;
    // OUT: *start_type, 2 to 4.
    virtual DWORD QueryStartType(std::u16string_view name, DWORD* start_type) = 0;
    virtual DWORD Delete(std::u16string_view name) = 0;
    // The services that depend on "name" and are not stopped.
    virtual DWORD ActiveDependents(std::u16string_view name, std::vector<std::u16string>* out) = 0;
    // SERVICE_NO_CHANGE / nullopt leave an item as it is.
    virtual DWORD ChangeConfig(std::u16string_view name, DWORD start_type,
                               const std::optional<std::u16string>& display_name) = 0;
    // OUT: *display_name, the name itself when none is set.
    virtual DWORD QueryDisplayName(std::u16string_view name, std::u16string* display_name) {
        *display_name = std::u16string(name);
        return Open(name);
    }
};

class RootServiceDatabase : public ServiceManager {
  public:
    DWORD Open(std::u16string_view name) override;
    DWORD Start(std::u16string_view name) override;
    DWORD Stop(std::u16string_view name, ServiceState* after) override;
    DWORD Query(std::u16string_view name, ServiceState* out) override;
    DWORD QueryStartType(std::u16string_view name, DWORD* start_type) override;
    DWORD Delete(std::u16string_view name) override;
    DWORD ActiveDependents(std::u16string_view name, std::vector<std::u16string>* out) override;
    DWORD ChangeConfig(std::u16string_view name, DWORD start_type,
                       const std::optional<std::u16string>& display_name) override;
    DWORD QueryDisplayName(std::u16string_view name, std::u16string* display_name) override;
};

class RecordingServiceManager : public ServiceManager {
  public:
    struct Service {
        DWORD start_type = SERVICE_DEMAND_START;
        std::u16string display_name;
        std::vector<std::u16string> dependencies;
        DWORD state = SERVICE_STOPPED;
    };
    // Adds or replaces "name".
    void Add(std::u16string_view name, Service service);
    std::optional<Service> Get(std::u16string_view name) const;
    // Every call as "Start NAME", "Stop NAME", ... in order.
    std::vector<std::string> calls() const;
    // Every service, in the order first added.
    std::vector<std::pair<std::u16string, Service>> services() const;

    DWORD Open(std::u16string_view name) override;
    DWORD Start(std::u16string_view name) override;
    DWORD Stop(std::u16string_view name, ServiceState* after) override;
    DWORD Query(std::u16string_view name, ServiceState* out) override;
    DWORD QueryStartType(std::u16string_view name, DWORD* start_type) override;
    DWORD Delete(std::u16string_view name) override;
    DWORD ActiveDependents(std::u16string_view name, std::vector<std::u16string>* out) override;
    DWORD ChangeConfig(std::u16string_view name, DWORD start_type,
                       const std::optional<std::u16string>& display_name) override;
    DWORD QueryDisplayName(std::u16string_view name, std::u16string* display_name) override;

  private:
    Service* FindLocked(std::u16string_view name);
    void Record(const char* call, std::u16string_view name);

    mutable std::mutex mu_;
    std::vector<std::pair<std::u16string, Service>> services_;
    std::vector<std::string> calls_;
};

// The recording fake kept in a file of the root, for tests of whole programs:
// each call reads the file (under a lock), acts as RecordingServiceManager
// does and writes the services back with the call appended. Format:
// docs/formats/service_fake.md.
class FileServiceManager : public ServiceManager {
  public:
    explicit FileServiceManager(std::string path) : path_(std::move(path)) {}
    DWORD Open(std::u16string_view name) override;
    DWORD Start(std::u16string_view name) override;
    DWORD Stop(std::u16string_view name, ServiceState* after) override;
    DWORD Query(std::u16string_view name, ServiceState* out) override;
    DWORD QueryStartType(std::u16string_view name, DWORD* start_type) override;
    DWORD Delete(std::u16string_view name) override;
    DWORD ActiveDependents(std::u16string_view name, std::vector<std::u16string>* out) override;
    DWORD ChangeConfig(std::u16string_view name, DWORD start_type,
                       const std::optional<std::u16string>& display_name) override;
    DWORD QueryDisplayName(std::u16string_view name, std::u16string* display_name) override;

  private:
    template <typename Fn>
    DWORD Run(Fn fn);
    std::string path_;
};

// The root file that, when present, makes the recording fake the backend.
inline constexpr char kServiceFakeFile[] = "etc/services.fake";

// The backend in use: a test's own when one is set; else the file fake when
// the root holds kServiceFakeFile; else the root's database.
ServiceManager& CurrentServiceManager();
void SetServiceManagerForTest(ServiceManager* manager);  // null: the root's database

}  // namespace qx::sm
