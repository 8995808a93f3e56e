// The platform checks of the patch package.
#include "setup/patchact/patch_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/base/root.h"
#include "platform/sysops/sysops.h"
#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "platform/win/library.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/patchact/patch_files.h"
#include "setup/pkghelper/pkghelper_text.h"
#include "setup/pkghelper/setup_log.h"

extern const char kPatchToolTable[];

namespace qx::patchact {

namespace {

using qx::pkghelper::DetailText;
using qx::pkghelper::FillText;

constexpr char16_t kQvServerKey[] = u"Software\\Dravik\\Setup\\QVServer";
constexpr char16_t kSetupKey[] = u"Software\\Dravik\\Setup";
constexpr char16_t kLogValue[] = u"Log";
constexpr int kFindProcessCode = 18;
constexpr std::uint16_t kWarningLevel = 5;
constexpr qx::setup::Code kNoLibrary = 41935;

// Reads at most kMaxToolTableBytes of the root's table; false when it has none.
bool ReadRootTable(std::string* out) {
    if (!qx::RootIsSet()) return false;
    const int fd = ::open(qx::RootPath(kToolTableFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    out->clear();
    char buffer[4096];
    ssize_t n;
    while (out->size() < kMaxToolTableBytes && (n = ::read(fd, buffer, sizeof buffer)) > 0)
        out->append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    if (out->size() > kMaxToolTableBytes) out->resize(kMaxToolTableBytes);
    return true;
}

void Log(const char16_t* folder, std::u16string_view text, std::uint16_t level, const char16_t* version) {
    const std::u16string line(text);
    WriteSetupLog(folder, line.c_str(), static_cast<std::uint32_t>(line.size()), level, 0, version, folder);
}

// Reads a 32-bit value. OUT: *value. 0 or the registry error (13 for a value
// of another type or size).
LSTATUS QueryDword(HKEY key, const char16_t* name, DWORD* value) {
    DWORD type = 0, size = sizeof(DWORD);
    LSTATUS rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size);
    if (rc == 0 && (type != REG_DWORD || size != sizeof(DWORD))) rc = ERROR_INVALID_DATA;
    return rc;
}

}  // namespace

LSTATUS CopySetupLogSetting(std::u16string* failure) {
    HKEY source = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kQvServerKey, 0, KEY_READ, &source);
    if (rc != 0) {
        *failure = u"RegOpenKeyEx(Software\\Dravik\\Setup\\QVServer) failed.";
        return rc;
    }
    DWORD type = 0, size = 0;
    rc = RegQueryValueExW(source, kLogValue, nullptr, &type, nullptr, &size);
    if (rc != 0) {
        RegCloseKey(source);
        *failure = u"RegQueryValueEx(Software\\Dravik\\Setup\\QVServer, Log, 0) failed.";
        return rc;
    }
    std::vector<BYTE> data(size);
    rc = RegQueryValueExW(source, kLogValue, nullptr, &type, data.data(), &size);
    RegCloseKey(source);
    if (rc != 0) {
        *failure = u"RegQueryValueEx(Software\\Dravik\\Setup\\QVServer, Log, BufferSize) failed.";
        return rc;
    }
    HKEY target = nullptr;
    rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSetupKey, 0, KEY_SET_VALUE, &target);
    if (rc != 0) {
        *failure = u"RegOpenKeyEx(Software\\Dravik\\Setup) failed.";
        return rc;
    }
    rc = RegSetValueExW(target, kLogValue, 0, REG_SZ, data.data(), size);
    RegCloseKey(target);
    if (rc != 0) *failure = u"RegSetValueEx(Software\\Dravik\\Setup, Log, BufferSize) failed.";
    return rc;
}

std::vector<MaintenanceTool> PatchTools() {
    std::string text;
    return ParseMaintenanceTools(ReadRootTable(&text) ? std::string_view(text) : kPatchToolTable);
}

qx::setup::Code CheckRunningTools(const std::vector<MaintenanceTool>& tools, const char16_t* versionText,
                                  const char16_t* logFolder, bool silent) {
    HMODULE kw = LoadLibraryW(u"kw.dll");
    auto find = kw ? reinterpret_cast<KWsop_tFindProcess>(GetProcAddress(kw, "KWsop_FindProcess")) : nullptr;
    if (!find) {
        if (kw) FreeLibrary(kw);
        return kNoLibrary;
    }
    qx::setup::Code result = 0;
    // Each round is one look at every tool; the operator's Retry starts the next.
    for (;;) {
        std::u16string running;
        for (const MaintenanceTool& tool : tools) {
            DWORD first = 0, count = 0;
            const int rc =
                find(tool.process.c_str(), GetProcessHeap(), kFindProcessCode, u"", &first, &count);
            if (rc != 0) {
                FreeLibrary(kw);
                return static_cast<qx::setup::Code>(rc);
            }
            if (count > 0) running += tool.display + u"\n";
        }
        if (running.empty()) break;
        Log(logFolder, FillText(u"Setup detected the following tools are running: %s", {running}),
            kWarningLevel, versionText);
        if (silent) {
            Log(logFolder, u"The quiet or passive mode is active, abort the operation.", kWarningLevel,
                versionText);
            result = qx::setup::kInternalError;
            break;
        }
        const std::u16string box =
            FillText(u"The following tools are running, please close them first:\n\n%s\n\n", {running});
        const int answer =
            MessageBoxW(nullptr, box.c_str(), u"Warning", MB_ABORTRETRYIGNORE | MB_SYSTEMMODAL);
        if (answer == IDRETRY) continue;
        if (answer == IDIGNORE) {
            Log(logFolder, u"User chose to continue the operation.", kWarningLevel, versionText);
            break;
        }
        // Abort, and a box that could not be shown: nothing may change under a running tool.
        Log(logFolder, u"User selected to abort the operation.", kWarningLevel, versionText);
        result = qx::setup::kInternalError;
        break;
    }
    FreeLibrary(kw);
    return result;
}

qx::setup::Code ReadPlatformSeries(const CheckSink& sink) {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kPlatformKey, 0, KEY_READ, &key);
    if (rc != 0) {
        sink.report(
            DetailText("RegOpenKeyEx(Software\\Dravik\\Base\\Configuration\\Platform) failed. rc = %u",
                       static_cast<unsigned>(rc)));
        return qx::setup::kInternalError;
    }
    DWORD series = 0;
    rc = QueryDword(key, u"Series", &series);
    RegCloseKey(key);
    if (rc != 0) {
        sink.report(DetailText("RegQueryValueEx(Series) failed. rc = %u", static_cast<unsigned>(rc)));
        return qx::setup::kInternalError;
    }
    Platform().series = series;
    sink.log(DetailText("Platform series detected = %d ", static_cast<int>(series)), 6);
    return 0;
}

qx::setup::Code CheckHighAvailability(const CheckSink& sink) {
    sink.log(u"Checking if the high availability feature is installed/enabled", 6);
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kConfigWizardKey, 0, KEY_READ, &key);
    if (rc != 0) {
        sink.log(u"RegOpenKeyEx(Software\\Dravik\\Quorvane\\ConfigWizard) failed.", 6);
        return static_cast<qx::setup::Code>(rc);
    }
    DWORD mode = 0;
    rc = QueryDword(key, u"HighAvailMode", &mode);
    RegCloseKey(key);
    if (rc == ERROR_FILE_NOT_FOUND) {
        sink.log(u"High availability is not present on the server.", 6);
        return 0;
    }
    if (rc != 0) {
        sink.log(u"RegQueryValueEx( hQVServer, HighAvailMode) failed.", 6);
        return qx::setup::kInternalError;
    }
    sink.log(DetailText("High Availability Mode = %ld", static_cast<long>(mode)), 6);
    if (mode == 0) {
        Platform().haInstalled = 1;
        return 0;
    }
    if (mode == 1) {
        Platform().haInstalled = 1;
        Platform().haEnabled = 1;
        return 0;
    }
    return qx::setup::kInternalError;
}

}  // namespace qx::patchact
