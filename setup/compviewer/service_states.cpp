// Service start types around a removal of several packages.
#include "setup/compviewer/service_states.h"

#include <string>

#include "platform/sysops/sysops.h"
#include "platform/text/text.h"
#include "platform/win/library.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_codes.h"
#include "setup/pkghelper/service_tarn_code.h"

namespace {

constexpr TarnStatus kMissingValue = 41986;

constexpr InitialServiceState kInitialStates[] = {
    {u"kwsm", 3, 1},     {u"kwsm_dae", 3, 1},   {u"kwts", 3, 1},       {u"KTRZIMA", 3, 1},
    {u"KTRZIMAP", 3, 1}, {u"KTRZSNT", 3, 1},    {u"KTRZMTA", 3, 1},    {u"KTRZNotif", 3, 1},
    {u"kwnot", 3, 1},    {u"kwape", 3, 1},      {u"kwmdlmsp", 3, 1},   {u"kwbcrs", 3, 1},
    {u"kwccr", 3, 1},    {u"kwrsrc1", 4, 1},    {u"kwrsrc2", 4, 1},    {u"kwrsrc3", 4, 1},
    {u"kwrsrc4", 4, 1},  {u"kwrsrc5", 4, 1},    {u"kwrsrc6", 4, 1},    {u"kwrsrc7", 4, 1},
    {u"kwrsrc8", 4, 1},  {u"kwosavs103", 2, 0}, {u"kwosavs102", 2, 0}, {u"kwosaofs", 2, 0},
    {u"kwosavs", 2, 0},  {u"qxrpx", 2, 0},      {u"KTRZLDAP", 2, 0},   {u"kwhalmon", 2, 0},
};

bool Succeeded(int r) {
    return r == 0 || r == KWsop_kAlreadyInState;
}

// "text" with its one "%i" replaced by "value".
std::u16string WithNumber(std::u16string text, int value) {
    if (size_t at = text.find(u"%i"); at != std::u16string::npos)
        text.replace(at, 2, qx::text::FormatInt(value));
    return text;
}

void Warn(HWND owner, const char16_t* caption, const std::u16string& text) {
    MessageBoxW(owner, text.c_str(), caption, MB_OK | MB_ICONEXCLAMATION);
}

}  // namespace

std::span<const InitialServiceState> InitialServiceStates() {
    return kInitialStates;
}

TarnStatus CallServices(int code, DWORD a, DWORD b, const char16_t* buffer) {
    const char16_t* first = code == kServiceShutDown ? u"qvsrvcs.dll" : u"kw.dll";
    const char16_t* second = code == kServiceShutDown ? u"kw.dll" : u"qvsrvcs.dll";
    if (CallServiceLibrary(first, code, a, b, buffer) == 0) return 0;
    return CallServiceLibrary(second, code, a, b, buffer);
}

TarnStatus RestoreServiceStates(int rebootNeeded, DWORD requester, const char16_t* buffer) {
    HMODULE kw = LoadLibraryW(u"kw.dll");
    if (!kw) return kServiceLibraryMissing;
    auto change = reinterpret_cast<KWsop_tChangeStateIndividualService>(
        GetProcAddress(kw, "KWsop_ChangeStateIndividualService"));
    auto stop = reinterpret_cast<KWsop_tShutDownIndividualService>(
        GetProcAddress(kw, "KWsop_ShutDownIndividualService"));
    auto start = reinterpret_cast<KWsop_tStartUpIndividualService>(
        GetProcAddress(kw, "KWsop_StartUpIndividualService"));
    if (!change || !stop || !start) {
        FreeLibrary(kw);
        return kServiceLibraryMissing;
    }
    const int code = static_cast<int>(requester);
    TarnStatus result = 0;
    for (const InitialServiceState& row : kInitialStates) {
        int r = change(row.name, row.startType, code, buffer);
        if (!Succeeded(r)) result = r;
        if (rebootNeeded) continue;  // the restart brings the services up in their new state
        r = row.stop ? stop(row.name, kServiceWaitS, kServiceWaitS, code, buffer)
                     : start(row.name, kServiceWaitS, code, buffer);
        if (!Succeeded(r)) result = r;
    }
    FreeLibrary(kw);
    return result;
}

TarnStatus ReadRegistryText(HKEY root, const char16_t* keyPath, const char16_t* valueName, HANDLE heap,
                            char16_t** text) {
    if (!text) return qx::setup::kInternalError;
    *text = nullptr;
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(root, keyPath, 0, KEY_QUERY_VALUE, &key);
    if (rc != ERROR_SUCCESS) return rc == ERROR_FILE_NOT_FOUND ? kMissingValue : qx::setup::kInternalError;
    DWORD type = 0, bytes = 0;
    rc = RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes);
    if (rc != ERROR_SUCCESS) {
        RegCloseKey(key);
        return rc == ERROR_FILE_NOT_FOUND ? kMissingValue : qx::setup::kInternalError;
    }
    // One character more than the value, so a text stored without its
    // terminator still ends in one.
    auto* buffer =
        static_cast<char16_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, std::size_t{bytes} + sizeof(char16_t)));
    if (!buffer) {
        RegCloseKey(key);
        return qx::setup::kNoMemory;
    }
    DWORD got = bytes;
    rc = RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &got);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ || got > bytes) {
        HeapFree(heap, 0, buffer);
        return qx::setup::kInternalError;
    }
    buffer[got / sizeof(char16_t)] = u'\0';
    *text = buffer;
    return 0;
}

int GetConfigType(HANDLE heap, int* type) {
    char16_t* text = nullptr;
    if (!type || ReadRegistryText(HKEY_LOCAL_MACHINE, kConfigWizardKey, kConfigTypeValue, heap, &text) != 0)
        return 0;
    const std::u16string value = text;
    HeapFree(heap, 0, text);
    static const char16_t* const kNames[] = {u"Install", u"Upgrade", u"Reconfig"};
    for (int i = 0; i < 3; ++i) {
        if (qx::text::EqualsNoCase(value, kNames[i])) {
            *type = i;
            return 1;
        }
    }
    return 0;
}

void DisableServicesForRemoval(std::size_t packageCount) {
    if (packageCount < 2) return;
    (void)CallServices(kServiceChangeState, kStartDisabled, kServiceRequester, u"");
}

int RestoreServicesAfterRemoval(std::size_t packageCount, int rebootNeeded, HWND owner,
                                const char16_t* caption) {
    if (packageCount < 2) return 0;
    int type = 0;
    if (!GetConfigType(GetProcessHeap(), &type)) {
        Warn(owner, caption,
             u"Warning: Unable to get the state of Quorvane Server (configured/unconfigured). The state of "
             u"Quorvane services has not been changed to \"Automatic\"");
        return 1;
    }
    if (type == kConfigReconfig) {
        const TarnStatus r = CallServices(kServiceChangeState, kStartAutomatic, kServiceRequester, u"");
        if (r != 0 && r != kServiceLibraryMissing) {
            Warn(owner, caption,
                 WithNumber(
                     u"Warning: Unable to change the state of some Quorvane services to \"Automatic\" (%i)",
                     r));
            return 1;
        }
        return 0;
    }
    const TarnStatus r = RestoreServiceStates(rebootNeeded, kServiceRequester, u"");
    if (r != 0) {
        Warn(owner, caption,
             WithNumber(u"Warning: Unable to restore some Quorvane services to the initial state (%i)", r));
        return 1;
    }
    return 0;
}
