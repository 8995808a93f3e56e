/*
 * Keeps an on/off flag in the registry, where it outlives the process and other processes can see
 * it. The setters share Store, which opens the key, writes one number and closes the key again,
 * while the reader holds on to a single handle that its threads share through an atomic. A failed
 * registry call becomes a fault line carrying the system's error number, and only the reader also
 * tells its caller, by returning -1.
 */
#include "messaging/msgstore/shared/gr_suspend.h"

#include <atomic>
#include <cstdio>

#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/win/registry.h"

namespace {

constexpr char16_t kKey[] = u"SOFTWARE\\Dravik\\ktrz\\QXMTA";
constexpr char16_t kValue[] = u"IsGrSuspened";

// The format must hold exactly one %u, for the error. The status passed on is a fixed
// QXmsg_eFAILED, so the registry error survives only in the text.
void Report(const char* function, const char* format, LSTATUS error) {
    char step[96];
    std::snprintf(step, sizeof step, format, static_cast<unsigned>(error));
    qx::msgstore::ReportFault(function, step, QXmsg_eFAILED, nullptr);
}

// Creates or opens the key and stores "value"; failures reported under "function".
void Store(const char* function, const char* open_text, DWORD value) {
    HKEY key = nullptr;
    LSTATUS rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS) {
        Report(function, open_text, rc);
        return;
    }
    rc = RegSetValueExW(key, kValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (rc != ERROR_SUCCESS) Report(function, "RegSetValueEx error is %u", rc);
    RegCloseKey(key);
}

std::atomic<HKEY> g_suspend_key{nullptr};

}  // namespace

namespace grs {

void CreateKey() {
    Store("CreateKey", "RegCreateKeyEx error is %u", 0);
}

void SuspendGr() {
    Store("SuspendGr", "RegOpenKeyEx error is %u", 1);
}

void ResumeGr() {
    Store("ResumeGr", "RegOpenKeyEx error is %u", 0);
}

int IsGrSuspend() {
    HKEY key = g_suspend_key.load();
    if (key == nullptr) {
        LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
        if (rc != ERROR_SUCCESS) {
            Report("IsGrSuspended", "RegOpenKeyEx error is %u", rc);
            return -1;
        }
        HKEY none = nullptr;
        // When another thread has stored its handle first, the exchange fails and writes that
        // handle into none, so this call can close its own and go on with the shared one.
        if (!g_suspend_key.compare_exchange_strong(none, key)) {
            RegCloseKey(key);  // another first call kept its own
            key = none;
        }
    }
    DWORD value = static_cast<DWORD>(-1);
    DWORD bytes = sizeof value;
    DWORD type = 0;
    LSTATUS rc = RegQueryValueExW(key, kValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    // Reached after DeleteKey too: that removes the value but not the key, so the kept handle
    // stays usable and sees the value again once a setter writes it.
    if (rc != ERROR_SUCCESS) {
        Report("IsGrSuspended", "RegQueryValueEx error is %u", rc);
        return -1;
    }
    return static_cast<int>(value);
}

void DeleteKey() {
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS) {
        Report("DeleteKey", "RegOpenKeyEx error is %u", rc);
        return;
    }
    rc = RegDeleteValueW(key, kValue);
    if (rc != ERROR_SUCCESS) Report("DeleteKey", "RegDeleteValue error is %u", rc);
    RegCloseKey(key);
}

}  // namespace grs

namespace qx::msgstore::testing {
void ForgetGrSuspendKey() {
    if (HKEY key = g_suspend_key.exchange(nullptr)) RegCloseKey(key);
}
}  // namespace qx::msgstore::testing
