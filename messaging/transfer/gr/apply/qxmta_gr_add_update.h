// The GR dispatch: QXmta_AddUpdateUser takes one change of a replicated
// object from the GR partner, compares its time stamp with the local user's,
// and applies it (through the object-class table), ignores it, keeps it in the
// user replication buffer until the user's "Add" replays it, or first deletes
// the older local user. A user's "Add" replays the buffered changes of that
// user afterwards.
//
// Every change of one (mailbox, location, object class) runs under the named
// mutex "20c3b419-f075-4c87-8196-a74c19c45955-<mailbox>-<location>-<class>",
// shared by every process on the machine (recursive: the replay of a user's
// changes inside its "Add" takes it again). A change waits at most 20 s for it.
//
// The user's GR time stamps move forward only after the handler succeeded, so
// a refused change (a logged-in user) is applied again when it comes again.
// Mailbox and location of a per-user record must be decimal digits.
//
// Callers accept GR changes only from the configured, authenticated GR
// partner; nothing in a record tells where it came from.
//
// Thread-safety: QXmta_AddUpdateUser may be called from any thread of any
// process; the mutex time-out is set before changes are applied.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/transfer/gr/core/qxmta_gr_buffer.h"
#include "messaging/transfer/gr/core/qxmta_gr_record.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/qxmta_status.h"
#include "platform/win/win_types.h"

// The fixed first part of the per-object mutex names (DO NOT CHANGE: every
// process on the machine builds the same names).
inline constexpr char16_t kQXmtaGRAddUpdateMutexPrefix[] = u"20c3b419-f075-4c87-8196-a74c19c45955";
// Named limits: characters of a mutex name; the default wait for it.
inline constexpr std::size_t kQXmtaGRMutexNameChars = 259;
inline constexpr DWORD kQXmtaGRAddUpdateWaitMs = 20000;
// The directory's status for a user it does not delete while logged in.
inline constexpr QXmta_tStatus kQXmtaUserLoggedIn = 60664;

extern "C" {
// Applies "record" (the caller keeps it; its timestamp and
// usertimelastmodified may change) with "action" "Add" or "Update",
// "manual_sync" 0, 1 or 2 (the message's manual-resynchronisation mode),
// "replay" non-zero when the buffer replays the change. OUT *converted: 1 when
// an "Add" became an "Update" during a manual synchronisation, else 0.
// Returns 0, 54151, 54156, 54166, 60664 or the status of a called step.
QXMTA_EXPORT QXmta_tStatus QXmta_AddUpdateUser(_QXmta_GRObjectRecord* record, const char* action,
                                               std::int32_t manual_sync, std::int32_t replay,
                                               std::int32_t* converted);
}

namespace qx::transfer::gr {

// Takes the per-object mutex: 0 with *handle owned, 54151 for a null
// argument, 54166 for a name over kQXmtaGRMutexNameChars, a failed creation or
// a wait that did not get it (reported each).
QXmta_tStatus GRRequestAddUpdateMutex(const char16_t* mailbox, const char16_t* location,
                                      const char16_t* object_class, HANDLE* handle);
// Releases and closes *handle and sets it to null (a null handle is left).
void GRReleaseAddUpdateMutex(HANDLE* handle);
// The wait for the per-object mutex; tests lower it.
void SetGRAddUpdateWaitMs(DWORD timeout_ms);

}  // namespace qx::transfer::gr

// A change that waits in the user replication buffer for its user's "Add":
// its own copy of the record, replayed as an "Update".
class QXMTA_CLASS_EXPORT UserRecordBuffer : public UserReplicationBufferElem {
  public:
    explicit UserRecordBuffer(const _QXmta_GRObjectRecord& record) : record_(record) {}
    // QXmta_AddUpdateUser of the copy with "Update", "manual_sync" and replay 1.
    QXmta_tStatus AddToDB(std::uint32_t manual_sync) override;
    // (message location, mailbox).
    KeyBuf GetKey() override;
    // The record's object class: one change per family and user is kept.
    std::u16string GetName() override;
    std::uint64_t GetTime() override { return record_.timestamp; }
    const _QXmta_GRObjectRecord& record() const { return record_; }

  private:
    _QXmta_GRObjectRecord record_;
};
