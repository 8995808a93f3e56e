// GR greetings: a greeting (or spoken name) recorded on the GR partner, which
// the conversion library has extracted into a host file, is written into the
// local user's greeting file (record type 253, the record's number) and
// marked as recorded in the user's directory entry (QXmta_AddGreeting).
//
// The new audio is loaded into a new record first; only then is the old
// record of that number removed, and the file's changes are kept only when
// every step succeeded, so after any failure the old audio or the new one is
// in place. Writers of one greeting file, in any process, take turns on the
// greeting lock, a named mutex (SetGreetingLockTimeoutMs; 300 s).
//
// A greeting for a user that does not exist here yet waits in the user
// replication buffer as a UserGreetingBuffer, with its own copy of the audio
// in the greeting temp folder (the REG_SZ value "GreetingTempFolder" of
// "SOFTWARE\Dravik\KTRZ\QXMTA": a folder under the root, default
// "smtp/incoming"), until the user's "Add" replays it.
//
// Only the known greeting kinds are taken (kGreetingKinds), and mailbox and
// location must be decimal numbers; anything else is refused with a report
// and 54166.
//
// Callers accept GR messages only from the configured, authenticated GR
// partner; nothing in a record tells where it came from.
//
// Thread-safety: QXmta_AddGreeting may be called from any thread; the lock
// time-out is set before greetings are handled.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "messaging/transfer/gr/core/qxmta_gr_buffer.h"
#include "messaging/transfer/qxmta_status.h"

// Named limits: UTF-16 units of the record's texts, with their terminators.
inline constexpr unsigned kQXmtaGreetingPathUnits = 257;
inline constexpr unsigned kQXmtaGreetingFileAttrUnits = 51;
inline constexpr unsigned kQXmtaGreetingRecordedUnits = 257;
inline constexpr unsigned kQXmtaGreetingNumberUnits = 31;
inline constexpr unsigned kQXmtaGreetingModifiedUnits = 19;
// The greeting file's name as read from the user's entry, and the user id.
inline constexpr unsigned kQXmtaGreetingFileUnits = 31;
inline constexpr unsigned kQXmtaGreetingUserIdUnits = 37;

// One greeting as the conversion library hands it over; read only here.
struct _QXmta_GRGreetingRecord {
    std::uint16_t recordNumber = 0;                                // the audio record (type 253) to replace
    std::uint32_t loadWord1 = 0;                                   // handed to KWosa_FileLoad (bytes)
    std::uint32_t loadWord2 = 0;                                   // handed to KWosa_FileLoad (start block)
    char16_t filePath[kQXmtaGreetingPathUnits] = {};               // host file holding the new audio
    char16_t fileAttribute[kQXmtaGreetingFileAttrUnits] = {};      // entry attribute naming the greeting file
    char16_t recordedAttribute[kQXmtaGreetingRecordedUnits] = {};  // entry attribute set to "1"
    char16_t mailbox[kQXmtaGreetingNumberUnits] = {};
    char16_t location[kQXmtaGreetingNumberUnits] = {};
    char16_t lastModified[kQXmtaGreetingModifiedUnits] = {};  // written to "usertimelastmodified"
    std::uint8_t userTimeStamp[8] = {};                       // written to "usertimestamp"
};

extern "C" {
// 0 written or buffered; 54151 a null record; 54166 a step failed or the
// record was refused; 54156 any other exception.
QXMTA_EXPORT QXmta_tStatus QXmta_AddGreeting(const _QXmta_GRGreetingRecord* record);
}

namespace qx::transfer::gr {

// A known greeting kind: the recorded-flag attribute and the attribute of the
// user's entry that names the file it lives in.
struct GreetingKind {
    std::u16string_view recorded;
    std::u16string_view file;
};
inline constexpr GreetingKind kGreetingKinds[] = {
    {u"usertmpabgrtrecorded", u"userrecordings"},
    {u"userintpergrtrecorded", u"userrecordings"},
    {u"userextpergrtrecorded", u"userrecordings"},
    {u"spokennamerecorded", u"spokennamepath"},
};
bool IsKnownGreetingKind(std::u16string_view recorded, std::u16string_view file);

// The greeting lock's wait (tests lower it); default 300000 ms.
inline constexpr std::uint32_t kGreetingLockTimeoutMs = 300000;
void SetGreetingLockTimeoutMs(std::uint32_t ms);
// The suffix of the greeting lock's name, after the greeting file's name.
inline constexpr char16_t kGreetingLockSuffix[] = u"_6DE981F2-E262-489f-855B-30B0B493A571";

// The greeting temp folder (see above); made when missing.
std::filesystem::path GreetingTempFolder();

// Replays the buffered greetings of the user "key" (location, mailbox), in
// their order, for a dispatch that has just applied the user's "Add" and
// replays the buffer's other elements itself; the key is left for the caller
// to delete. 0 or the first failing greeting's status (the others still run).
QXmta_tStatus ReplayBufferedGreetings(const KeyBuf& key);

}  // namespace qx::transfer::gr

// A greeting waiting for its user, with its own copy of the audio in the
// greeting temp folder (deleted with the element).
class UserGreetingBuffer : public UserReplicationBufferElem {
  public:
    // Copies the record and its audio; a copy that fails is reported and
    // throws 54166 (a QXmta_tStatus).
    explicit UserGreetingBuffer(const _QXmta_GRGreetingRecord& record);
    ~UserGreetingBuffer() override;
    UserGreetingBuffer(const UserGreetingBuffer&) = delete;
    UserGreetingBuffer& operator=(const UserGreetingBuffer&) = delete;

    // QXmta_AddGreeting of the copy; "value" is not used.
    QXmta_tStatus AddToDB(std::uint32_t value) override;
    KeyBuf GetKey() override;
    std::u16string GetName() override;
    std::uint64_t GetTime() override;

    const _QXmta_GRGreetingRecord& record() const { return record_; }

  private:
    _QXmta_GRGreetingRecord record_;
};
