// The notification server's profile-change calls (QXns_*): a user's profile
// changed or the user was deleted, a class of service, the alarm profile or a
// VF profile changed. Each call becomes one spooled call for the service "ns"
// (run/spool/ns/, docs/formats/service_spool.md); the user id travels as 32
// upper-case hexadecimal digits. Tests install a RecordingSink with
// QXns_SetSink.
//
// One call asks instead of telling: QXns_QueryCounterInVF, how many callers
// are in a voice form. Its production form asks the notification server on
// its query socket run/ns.query of the root (docs/formats/ns_query.md); tests
// install a QXns_RecordingVFCounter with QXns_SetVFCounter.
//
// Thread-safety: every call may be made from any thread at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/spool/spool.h"

using QXns_tUserId = std::array<std::uint8_t, 16>;

// Each returns 0 on success, else the server's failure code.
// "deleted" is 1 when the user was deleted, 0 for a change.
unsigned long QXns_UserProfileChg(QXns_tUserId user_id, unsigned long deleted, const std::string& text);
unsigned long QXns_COSProfileChg(unsigned long cos_id);
unsigned long QXns_AlarmProfileChg();
unsigned long QXns_VFProfileChg(long vf_profile_id, const std::string& first, const std::string& second);

// Installs "sink" for every QXns_* call; null restores the spool.
void QXns_SetSink(qx::spool::CallSink* sink);

// The four identity words of a voice form (the profile's 16 bytes as
// little-endian 32-bit words), the first words of every voice-form call.
using QXns_tVFWords = std::array<std::uint32_t, 4>;

// Named limits of the query.
inline constexpr int QXns_kQueryTimeoutMs = 2000;        // connect, send and answer together
inline constexpr std::size_t QXns_kMaxAnswerBytes = 32;  // "<count>\n"
// The count a server that listens but gives no valid answer stands for: not
// known to be 0, so callers treat the form as in use.
inline constexpr unsigned long QXns_kCountUnknown = 0xFFFFFFFFul;

// The callers in the voice form "words" now: 0 when nobody is in it, also
// when no notification server runs (nobody listens on the query socket);
// QXns_kCountUnknown when the server's answer is missing, late or malformed.
unsigned long QXns_QueryCounterInVF(const QXns_tVFWords& words);

// What answers QXns_QueryCounterInVF.
class QXns_VFCounter {
  public:
    virtual ~QXns_VFCounter() = default;
    virtual unsigned long CountInVF(const QXns_tVFWords& words) = 0;
};

// The test form: answers the count set for the words (else the default
// count) and records every query. Thread-safe.
class QXns_RecordingVFCounter : public QXns_VFCounter {
  public:
    unsigned long CountInVF(const QXns_tVFWords& words) override;
    void SetCount(unsigned long count);
    void SetCount(const QXns_tVFWords& words, unsigned long count);
    std::vector<QXns_tVFWords> Queries() const;

  private:
    mutable std::mutex mu_;
    unsigned long default_count_ = 0;
    std::vector<std::pair<QXns_tVFWords, unsigned long>> counts_;
    std::vector<QXns_tVFWords> queries_;
};

// Installs "counter" (borrowed; it must outlive its use); null restores the production form.
void QXns_SetVFCounter(QXns_VFCounter* counter);

// The query's request line and the reading of an answer, shared with the
// servers that answer it: "QXns_QueryCounterInVF" and the four words as eight
// upper-case hexadecimal digits each, blank-separated, then a line feed.
std::string QXns_EncodeVFQuery(const QXns_tVFWords& words);
// False for anything but that line.
bool QXns_ParseVFQuery(std::string_view line, QXns_tVFWords* words);
// The answer: a decimal count of 1 to 10 digits that fits 32 bits and a line
// feed. False for anything else.
bool QXns_ParseVFAnswer(std::string_view answer, unsigned long* count);

// Upper-case hexadecimal text of a 16-byte id (shared by the desktop layer).
std::string QXns_IdText(const QXns_tUserId& id);

// ---- Message notifications and sessions of the message library ----
// The four session words of a folder, passed first to every call made for it.
using QXns_tSession = std::array<std::uint32_t, 4>;
inline constexpr std::size_t QXns_kMsgDataBytes = 1187;  // the message data record
inline constexpr unsigned long QXns_eSESSION_EXISTS = 55002;

// Logs the session in with its login kind and the ten login words and the last
// half word; 55002 when this process has the session logged in already.
unsigned long QXns_Login(const QXns_tSession& session, unsigned long kind, const std::uint32_t login[10],
                         std::uint16_t login_last);
unsigned long QXns_Logout(const QXns_tSession& session);
// A message of the session's folder changed: "code" (3 deleted, 6 new, 13
// unsent, ...), "flag", and the message's 1187-byte data record.
unsigned long QXns_MsgNotify(const QXns_tSession& session, unsigned long code, unsigned long flag,
                             const void* msg_data);
// A tag change under the GR id "gr_id" (empty: the end of the folder's tag changes).
unsigned long QXns_MsgTagNotify(const QXns_tSession& session, std::u16string_view gr_id,
                                unsigned long client_tags, unsigned long flag);

// The questions of the user delete, asked on run/ns.query like the voice-form
// count (docs/formats/ns_query.md). Each gives 0 and its answer, or
// QXns_eNO_SERVER at once when no server answers, QXns_eBAD_ANSWER for a late
// or malformed answer.
inline constexpr unsigned long QXns_eNO_SERVER = 55010;
inline constexpr unsigned long QXns_eBAD_ANSWER = 55011;
unsigned long QXns_QueryLogin(const QXns_tUserId& user_id, std::uint32_t* logged_on);

// What answers QXns_QueryLogin (the production form asks on run/ns.query).
class QXns_LoginQuery {
  public:
    virtual ~QXns_LoginQuery() = default;
    virtual unsigned long QueryLogin(const QXns_tUserId& user_id, std::uint32_t* logged_on) = 0;
};

// The test form of QXns_QueryLogin: users set as logged on answer 1, others
// 0; a status set with SetStatus answers every query instead (the flag left
// alone). Records every query. Thread-safe.
class QXns_RecordingLoginQuery : public QXns_LoginQuery {
  public:
    unsigned long QueryLogin(const QXns_tUserId& user_id, std::uint32_t* logged_on) override;
    void SetLoggedOn(const QXns_tUserId& user_id, bool logged_on);
    void SetStatus(unsigned long status);
    std::vector<QXns_tUserId> Queries() const;

  private:
    mutable std::mutex mu_;
    unsigned long status_ = 0;
    std::vector<QXns_tUserId> logged_on_;
    std::vector<QXns_tUserId> queries_;
};

// Installs "query" (borrowed; it must outlive its use); null restores the production form.
void QXns_SetLoginQuery(QXns_LoginQuery* query);
unsigned long QXns_QueryDesktopClient(const QXns_tUserId& user_id, std::uint32_t* registered);
unsigned long QXns_UnregisterDesktopClient(const QXns_tUserId& user_id);
// The request line of a user question: the call's name, a blank, the id as 32
// upper-case hexadecimal digits, a line feed. Its answer is a decimal number
// and a line feed (QXns_ParseVFAnswer).
std::string QXns_EncodeUserQuery(std::string_view call, const QXns_tUserId& user_id);
