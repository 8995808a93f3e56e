// The address module's primitives on named mutexes (platform/win), each
// reporting its failures through QXadd_ReportLockError (component 16500, event
// 55500) and returning 0 or a module status. The Windows access list of the
// objects has no Linux form: named objects are owner-only (mode 0600) in the
// runtime root, so no preparation can fail.
//
// Thread-safety: any thread. Ownership: handles made here are the caller's
// until ObjCloseMutex / ObjCloseSem.
#pragma once

#include <cstdint>
#include <string>

#include "address/qxadd_status.h"
#include "platform/win/named_mutex.h"

// Creates (or opens, when it exists) the mutex "name". 55501 after
// "ObjCreateMutex - Error during CreateMutex".
QXadd_tStatus ObjCreateMutex(const char16_t* name, HANDLE* out);
// Opens the existing mutex "name": 55563 without a report when there is none,
// 55501 after "ObjOpenMutex - Error during OpenMutex" otherwise.
QXadd_tStatus ObjOpenMutex(const char16_t* name, HANDLE* out);
// Opens "name", creating it when it does not exist.
QXadd_tStatus ObjOpenOrCreateMutex(const char16_t* name, HANDLE* out);
// Closes *place and clears it. 55501 after "ObjCloseMutex - Error during CloseHandle".
QXadd_tStatus ObjCloseMutex(HANDLE* place);
// Creates or opens base1 ... base<count> into handles[0 .. count-1]. When one
// fails, those already made are closed (last first) and cleared: 55501.
QXadd_tStatus ObjOpenNADSem(const char16_t* base, unsigned count, HANDLE* handles);
// Closes and clears every handle; when any close failed, one report
// "ObjCloseSem - Error during CloseHandle" and 55501.
QXadd_tStatus ObjCloseSem(HANDLE* handles, unsigned count);
