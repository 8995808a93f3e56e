// The version manager of the application builder (the QXVM* calls): it owns the
// versions of each application and the lock of the one user who edits it, and
// hands out the paths of a version's files in AppVersionRecord.
//
// This stand-in keeps its applications in db/qxvm.db of the root (table
// QXVMApp: customer, application, volume, last version, locker). Versions are
// numbered from 1; every lock and every commit opens the next one (current =
// the last version, new = last + 1). A lock is held by the user and computer
// that the caller puts into the record's locker texts; a lock or commit by
// another user or computer while it is held is refused with kQXVMLockedByOther
// (names compare without regard to ASCII case).
//
// Paths it hands out, for application A and version N on volume V:
//   application file  _FV\MISA\A\N\A       (top, application, version cabinet, file)
//   RUN file          D:\apps\run\A\N\A.run (under the root: drive D)
//   RLL file          D:\apps\rll\A\N\A.rll
//   edit files        the current and the new application file
// CreateApplication makes the top cabinet _FV\MISA when the volume has none (a
// volume that does not exist is refused with kQXVMBadArgument).
//
// Switches for tests and operators, read on every call: the file run/qxvm.stopped
// makes the manager appear stopped (every call answers kQXVMNotStarted); each
// line "CALL STATUS" of run/qxvm.fail (CALL one of IsVMStarted, CreateApplication,
// Lock, Unlock, Commit, AbandonVersion, DeleteApp) makes that call answer STATUS
// without doing anything.
//
// Thread-safety: every call may be made from any thread and process; each is one
// SQLite transaction. Ownership: the caller's record is only written.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kQXVMTextChars = 101;  // 202 bytes: 100 characters and the zero

#pragma pack(push, 1)
// DO NOT CHANGE: exchanged with the directory byte for byte (little-endian).
struct AppVersionRecord {
    std::int32_t currentVersion;               // 0: the version the operation starts from
    std::int32_t newVersion;                   // 4: the version the operation makes
    char16_t currentEditFile[kQXVMTextChars];  // 8
    char16_t lockingUser[kQXVMTextChars];      // 210: the caller's locker (the directory's text)
    char16_t lockingPC[kQXVMTextChars];        // 412
    char16_t currentAppFile[kQXVMTextChars];   // 614: current application file in the MMFS
    char16_t newEditFile[kQXVMTextChars];      // 816
    char16_t runFile[kQXVMTextChars];          // 1018
    char16_t rllFile[kQXVMTextChars];          // 1220
    char16_t newAppFile[kQXVMTextChars];       // 1422: new application file in the MMFS
    std::int32_t volumeId;                     // 1624: filled by the caller
};
#pragma pack(pop)
static_assert(sizeof(AppVersionRecord) == 1628);
static_assert(offsetof(AppVersionRecord, lockingUser) == 210 &&
              offsetof(AppVersionRecord, currentAppFile) == 614);
static_assert(offsetof(AppVersionRecord, newAppFile) == 1422 && offsetof(AppVersionRecord, volumeId) == 1624);

// Statuses (0 success).
inline constexpr int kQXVMOk = 0;
inline constexpr int kQXVMNotStarted = 1;
inline constexpr int kQXVMBadArgument = 2;  // a null record, numbers out of range, a bad volume
inline constexpr int kQXVMExists = 3;       // CreateApplication of a known application
inline constexpr int kQXVMNoSuchApp = 4;
inline constexpr int kQXVMLockedByOther = 5;  // held by another user or computer
inline constexpr int kQXVMNotLocked = 6;      // a commit without the lock
inline constexpr int kQXVMStoreFailed = 7;    // db/qxvm.db could not be read or written
inline constexpr int kQXVMNoVersion = 65535;  // "no version" in a record's version fields

extern "C" {
int QXVMIsVMStarted(int flags);
// The application (customer 1.., application 1..) made with version 1, locked
// by the record's locker, on the record's volume (1..999). OUT: the record,
// current version kQXVMNoVersion.
int QXVMCreateApplication(int customer, int application, int flags, AppVersionRecord* record);
// Locks for the record's locker and opens the next version; the record's
// volume must be the application's.
int QXVMLock(int customer, int application, int flags, AppVersionRecord* record);
// Releases the lock (none held is success).
int QXVMUnlock(int customer, int application, int flags);
// Commits the edited version and opens the next one for the same locker.
int QXVMCommit(int customer, int application, int flags, AppVersionRecord* record);
// Gives back the version that a lock or commit opened (the record's new
// version) when the caller could not make it: the next lock or commit opens
// the same number again. The lock stays as it is. kQXVMBadArgument when that
// version is not the application's last one (another call opened a later one).
int QXVMAbandonVersion(int customer, int application, int flags, const AppVersionRecord* record);
int QXVMDeleteApp(int customer, int application);
}
