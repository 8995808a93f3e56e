// The notification server's calls as spooled calls.
#include "platform/ns/qxns.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

using qx::spool::Call;

namespace {

// Function-local statics are built on first use, so calls made during static initialisation work
// too. The slot holds the address of "production", which is therefore declared first and destroyed
// last.
qx::spool::SinkSlot& Slot() {
    static qx::spool::SpoolSink production("ns");
    static qx::spool::SinkSlot slot(&production);
    return slot;
}

unsigned long Send(const Call& call) {
    // The sink is fetched for each call, so a newly installed one takes effect from the next call
    // on.
    return Slot().Get()->Deliver(call);
}

}  // namespace

std::string QXns_IdText(const QXns_tUserId& id) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (std::uint8_t b : id) {
        // High half first, so 0xA1 becomes "A1" and 16 bytes give 32 digits.
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

void QXns_SetSink(qx::spool::CallSink* sink) {
    Slot().Install(sink);
}

unsigned long QXns_UserProfileChg(QXns_tUserId user_id, unsigned long deleted, const std::string& text) {
    return Send(Call{"QXns_UserProfileChg", {}}
                    .Arg("userid", QXns_IdText(user_id))
                    .Arg("deleted", deleted)
                    .Arg("text", text));
}

unsigned long QXns_COSProfileChg(unsigned long cos_id) {
    return Send(Call{"QXns_COSProfileChg", {}}.Arg("cosid", cos_id));
}

unsigned long QXns_AlarmProfileChg() {
    return Send(Call{"QXns_AlarmProfileChg", {}});
}

unsigned long QXns_VFProfileChg(long vf_profile_id, const std::string& first, const std::string& second) {
    // The id is signed and goes through std::to_string to keep its sign: -3 travels as "-3".
    return Send(Call{"QXns_VFProfileChg", {}}
                    .Arg("vfprofid", std::to_string(vf_profile_id))
                    .Arg("first", first)
                    .Arg("second", second));
}

// ---- Message notifications ----
namespace {

std::mutex g_sessions_mu;
// Sessions this process has logged in. Callers hold g_sessions_mu for as long as they use the
// returned reference.
std::set<QXns_tSession>& Sessions() {
    static std::set<QXns_tSession> sessions;  // GUARDED_BY(g_sessions_mu)
    return sessions;
}

std::string SessionText(const QXns_tSession& session) {
    // Four words of eight digits and the terminator need 33 bytes.
    char buf[40];
    std::snprintf(buf, sizeof(buf), "%08X%08X%08X%08X", static_cast<unsigned>(session[0]),
                  static_cast<unsigned>(session[1]), static_cast<unsigned>(session[2]),
                  static_cast<unsigned>(session[3]));
    return buf;
}

}  // namespace

unsigned long QXns_Login(const QXns_tSession& session, unsigned long kind, const std::uint32_t login[10],
                         std::uint16_t login_last) {
    {
        std::lock_guard<std::mutex> lock(g_sessions_mu);
        // Inserting before the call is sent reserves the session, so of two logins at once only
        // one is delivered. The lock ends with this block and is not held during delivery.
        if (!Sessions().insert(session).second) return QXns_eSESSION_EXISTS;
    }
    std::string words;
    char buf[12];
    for (int i = 0; i < 10; ++i) {
        // A blank precedes every word but the first, and a null "login" sends ten zero words. The
        // longest piece is a blank, eight digits and the terminator, 10 of the 12 bytes.
        std::snprintf(buf, sizeof(buf), i ? " %08X" : "%08X", static_cast<unsigned>(login ? login[i] : 0));
        words += buf;
    }
    unsigned long rc = Send(Call{"QXns_Login", {}}
                                .Arg("session", SessionText(session))
                                .Arg("kind", kind)
                                .Arg("login", words)
                                .Arg("loginlast", login_last));
    // A failed delivery gives the reservation back; otherwise a retry would be refused with
    // QXns_eSESSION_EXISTS.
    if (rc != 0) {
        std::lock_guard<std::mutex> lock(g_sessions_mu);
        Sessions().erase(session);
    }
    return rc;
}

unsigned long QXns_Logout(const QXns_tSession& session) {
    {
        std::lock_guard<std::mutex> lock(g_sessions_mu);
        // Forgotten before sending and whatever the delivery returns, so the session can log in
        // again even if the logout call fails. A session that was not logged in is still sent.
        Sessions().erase(session);
    }
    return Send(Call{"QXns_Logout", {}}.Arg("session", SessionText(session)));
}

unsigned long QXns_MsgNotify(const QXns_tSession& session, unsigned long code, unsigned long flag,
                             const void* msg_data) {
    // The record has a fixed length: null sends 1187 zero bytes, and otherwise "msg_data" must
    // have that many readable bytes. The string carries its own length, so zero bytes inside the
    // record are kept.
    std::string data(QXns_kMsgDataBytes, '\0');
    if (msg_data) std::memcpy(data.data(), msg_data, QXns_kMsgDataBytes);
    return Send(Call{"QXns_MsgNotify", {}}
                    .Arg("session", SessionText(session))
                    .Arg("code", code)
                    .Arg("flag", flag)
                    .Arg("msgdata", std::move(data)));
}

unsigned long QXns_MsgTagNotify(const QXns_tSession& session, std::u16string_view gr_id,
                                unsigned long client_tags, unsigned long flag) {
    return Send(Call{"QXns_MsgTagNotify", {}}
                    .Arg("session", SessionText(session))
                    .Arg("grid", gr_id)
                    .Arg("tags", client_tags)
                    .Arg("flag", flag));
}
