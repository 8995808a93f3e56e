/*
 * Wraps the named mutex calls so that a caller gets a module status while the system error code
 * goes to the fault log. The open-or-create step builds on the plain open and create, and the
 * numbered set builds on that step, closing what it made when one member fails.
 */
#include "address/nad/nad_objects.h"

#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

QXadd_tStatus Report(const char* text, QXadd_tStatus code) {
    return QXadd_ReportLockError(kQXadd_FaultComponent, QXadd_kFaultEvent, code, text);
}

}  // namespace

QXadd_tStatus ObjCreateMutex(const char16_t* name, HANDLE* out) {
    *out = CreateMutexW(nullptr, FALSE, name);
    if (*out != nullptr) return QXadd_eOK;
    // The system code goes only into the report; the caller sees the general failure.
    Report("ObjCreateMutex - Error during CreateMutex", static_cast<QXadd_tStatus>(GetLastError()));
    return QXadd_eFAILED;
}

QXadd_tStatus ObjOpenMutex(const char16_t* name, HANDLE* out) {
    *out = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
    if (*out != nullptr) return QXadd_eOK;
    const DWORD err = GetLastError();
    // Kept silent because absence is an expected answer, on which ObjOpenOrCreateMutex goes on to
    // create.
    if (err == static_cast<DWORD>(ERROR_FILE_NOT_FOUND)) return QXadd_eObjSEM_NOT_FOUND;
    Report("ObjOpenMutex - Error during OpenMutex", static_cast<QXadd_tStatus>(err));
    return QXadd_eFAILED;
}

QXadd_tStatus ObjOpenOrCreateMutex(const char16_t* name, HANDLE* out) {
    const QXadd_tStatus rc = ObjOpenMutex(name, out);
    // If another process creates the mutex between the two calls, CreateMutexW opens that one, so
    // both still share it.
    return rc == QXadd_eObjSEM_NOT_FOUND ? ObjCreateMutex(name, out) : rc;
}

QXadd_tStatus ObjCloseMutex(HANDLE* place) {
    // The place is cleared even when the close fails, so a bad handle is not closed twice.
    const BOOL ok = CloseHandle(*place);
    *place = nullptr;
    if (ok) return QXadd_eOK;
    Report("ObjCloseMutex - Error during CloseHandle", static_cast<QXadd_tStatus>(GetLastError()));
    return QXadd_eFAILED;
}

QXadd_tStatus ObjOpenNADSem(const char16_t* base, unsigned count, HANDLE* handles) {
    for (unsigned i = 0; i < count; ++i) {
        const std::u16string name = std::u16string(base) + qx::text::FormatUInt(i + 1);
        if (ObjOpenOrCreateMutex(name.c_str(), &handles[i]) == 0) continue;
        // The failing slot is already null, so only those below it are closed: a failure at i = 9
        // closes 8 down to 0.
        while (i > 0) {
            --i;
            if (!CloseHandle(handles[i]))
                Report("ObjOpenNADSem - Error during CloseHandle",
                       static_cast<QXadd_tStatus>(GetLastError()));
            handles[i] = nullptr;
        }
        return QXadd_eFAILED;
    }
    return QXadd_eOK;
}

QXadd_tStatus ObjCloseSem(HANDLE* handles, unsigned count) {
    bool failed = false;
    DWORD err = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!CloseHandle(handles[i])) {
            failed = true;
            // Closing goes on after a failure; with several, the last error is the one reported.
            err = GetLastError();
        }
        handles[i] = nullptr;
    }
    if (!failed) return QXadd_eOK;
    Report("ObjCloseSem - Error during CloseHandle", static_cast<QXadd_tStatus>(err));
    return QXadd_eFAILED;
}
