// The password login of the bind.
#include "directory/backend/context/pwd_login.h"

#include <openssl/crypto.h>

#include <cstring>

#include "directory/backend/crypt/be_crypt.h"
#include "directory/backend/crypt/qxcrypt.h"
#include "platform/sql/qxsql.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Checks a bind's password against the user's QXMBoxUser row and keeps the row's logon counters.
// One of the Init overloads must run first: it builds a condition for Load, which copies the row
// and the customer's expiry policy into the object. LdapLogin then works from that copy, verifies
// the password, records the outcome through UpdateLogonCounters and finally judges the password's
// age. SetMailboxPassword stands apart and writes a freshly hashed password straight to a row.
constexpr long kSecondsPerDay = 86400;
// The failed-attempt count stops here rather than wrap for 32-bit readers.
constexpr long kMaxBadLogonCount = 2147483647;
constexpr unsigned long kTraceFailure = 65535;

std::time_t SystemClock() {
    return std::time(nullptr);
}
PwdLoginClock g_clock = &SystemClock;

// Allows one to ten ASCII digits, with no sign or blanks, so the text can go into a condition or
// to std::stol as a plain number.
bool IsDecimal(const std::u16string& s) {
    if (s.empty() || s.size() > 10) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

// Widens byte by byte, which is right for ASCII only; it is used here on the output of
// std::to_string.
std::u16string Widen(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// NULL and zero length both give an empty vector, so an empty stored_ means no password and an
// empty salt_ the decryptable form.
std::vector<std::uint8_t> Bytes(CQXSQLResult& r, int i) {
    std::size_t n = 0;
    const void* p = r.GetRawData(i, &n);
    if (!p || n == 0) return {};
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

long long Int(const CQXSQLResultObM& r, int i) {
    long long v = 0;
    return r.GetInteger(i, v) == 0 ? v : 0;
}

// The UTF-16 code units of "text", low byte first: the form every stored
// password of the directory is made from.
std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<std::uint8_t> out;
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

// Overwrites the contents but keeps the size, so a wiped vector is full of zeros rather than empty
// and must not be read as data afterwards.
void Wipe(std::vector<std::uint8_t>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
}

}  // namespace

void SetPwdLoginClock(PwdLoginClock clock) {
    g_clock = clock ? clock : &SystemClock;
}

CQXPwdLogin::CQXPwdLogin() = default;

CQXPwdLogin::~CQXPwdLogin() {
    Wipe(stored_);
    Wipe(salt_);
}

// An id that is not 32 characters or can't be formatted returns before Load, which is where found_
// gets set. The failure has no return value; it shows later as kPwdInvalidUserId.
void CQXPwdLogin::Init(const std::u16string& user_id, CQXSQLStmt* stmt) {
    std::u16string cond = u"UserID=";
    if (user_id.size() != 32 || CQXSQLStmt::FormatValue(kSqlTypeBinary, user_id, true, true, cond) != 0)
        return;
    Load(cond, stmt);
}

// Finds the user by mailbox number within a location. FormatValue appends each value according to
// its SQL type, so neither text is pasted into the condition as it came.
void CQXPwdLogin::Init(const std::u16string& mailbox, const std::u16string& location, CQXSQLStmt* stmt) {
    if (mailbox.empty() || !IsDecimal(location)) return;
    std::u16string cond = u"MailboxNum=";
    if (CQXSQLStmt::FormatValue(kSqlTypeVarChar, mailbox, true, true, cond) != 0) return;
    cond += u" AND LocationID=";
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, location, true, true, cond) != 0) return;
    Load(cond, stmt);
}

void CQXPwdLogin::Load(const std::u16string& condition, CQXSQLStmt* stmt) {
    if (!stmt) return;
    stmt_ = stmt;
    CQXSQLStmt::CAttrList cols;
    // The reads below go by position in this list, from 0 for UserID to 12 for CustID. A new
    // column belongs at the end, or the indexes must move with it.
    for (const char16_t* c : {u"UserID", u"MailboxNum", u"LocationID", u"MailboxID", u"IsAdministrator",
                              u"LogonDisabled", u"ForcePasswordChange", u"PasswdLastChanged", u"MBoxPsswd",
                              u"MBoxPsswdSalt", u"MBoxPsswdKeyID", u"MBoxPsswdVersion", u"CustID"})
        cols.Pushback(c);
    CQXSQLResultObM r;
    if (stmt->Search(u"QXMBoxUser", cols, condition.c_str(), r, nullptr) != 0) return;
    std::vector<std::uint8_t> id = Bytes(r, 0);
    // The id is kept in two forms: its 16 bytes serve as the key of the counter update, and the 32
    // hex digits made from them go into search conditions and out to callers.
    if (id.size() != 16) return;
    id_bytes_ = id;
    static const char kHex[] = "0123456789ABCDEF";
    user_id_.clear();
    for (std::uint8_t b : id) {
        user_id_ += static_cast<char16_t>(kHex[b >> 4]);
        user_id_ += static_cast<char16_t>(kHex[b & 15]);
    }
    if (r.GetDataStr(1, mailbox_) != 0) mailbox_.clear();
    location_ = Widen(std::to_string(Int(r, 2)));
    mailbox_id_ = static_cast<std::uint32_t>(Int(r, 3));
    admin_ = Int(r, 4) != 0;
    disabled_ = Int(r, 5) != 0;
    force_change_ = Int(r, 6) != 0;
    last_changed_ = Int(r, 7);
    stored_ = Bytes(r, 8);
    salt_ = Bytes(r, 9);
    key_id_ = static_cast<long>(Int(r, 10));
    version_ = static_cast<unsigned long>(Int(r, 11));
    long long cust = Int(r, 12);
    // Set before the policy is looked up, so a customer without a readable profile doesn't turn a
    // known user into an unknown one.
    found_ = true;

    CQXSQLStmt::CAttrList policy;
    policy.Pushback(u"PsswdExpiryCount");
    policy.Pushback(u"PsswdExpiryAlarmCount");
    std::u16string cond = u"CustID=" + Widen(std::to_string(cust));
    CQXSQLResultObM p;
    // If this search fails, the expiry and alarm days keep the values they had.
    if (stmt->Search(u"QXCustProf", policy, cond.c_str(), p, nullptr) == 0) {
        expiry_days_ = static_cast<long>(Int(p, 0));
        alarm_days_ = static_cast<long>(Int(p, 1));
    }
}

// False with "rc" at 0 means a wrong password; false with "rc" set means the check itself failed.
// LdapLogin counts only the first as a bad logon.
bool CQXPwdLogin::VerifyPassword(CQXCrypt* crypt, const std::u16string& password, long* rc) const {
    *rc = 0;
    std::vector<std::uint8_t> text = Utf16Bytes(password);
    bool match = false;
    // A salt marks a hashed password, checked by hashing the candidate the same way. Without one
    // the stored value is decrypted and compared directly.
    if (!salt_.empty()) {
        // Sizes are settled before the memcpy, which reads exactly kSaltBytes from salt_.
        if (salt_.size() != kSaltBytes || stored_.size() != kHashBytes || text.size() > kHashMaxTextBytes ||
            text.empty()) {
            Wipe(text);
            return false;
        }
        unsigned char out[kHashBytes + 1] = {};
        unsigned long out_len = sizeof out;
        unsigned char salt[kSaltBufferBytes] = {};
        std::memcpy(salt, salt_.data(), kSaltBytes);
        unsigned long version = version_;
        long key = key_id_;
        // The final 0 makes the call use the salt, version and key id passed in;
        // SetMailboxPassword passes 1 to have a new salt and key id returned.
        long e = crypt->HashPassword(text.data(), static_cast<unsigned long>(text.size()), out, &out_len,
                                     salt, &version, &key, 0);
        if (e != 0) {
            *rc = kPwdFailed;
        } else {
            // The lengths are compared first so that CRYPTO_memcmp stays within both buffers. Its
            // running time doesn't depend on where the bytes differ, unlike memcmp.
            match = out_len == stored_.size() && CRYPTO_memcmp(out, stored_.data(), out_len) == 0;
        }
        OPENSSL_cleanse(out, sizeof out);
        OPENSSL_cleanse(salt, sizeof salt);
    } else {
        std::vector<std::uint8_t> plain(kCryptWorkBytes);
        unsigned long len = static_cast<unsigned long>(plain.size());
        long e = crypt->DecryptPassword(stored_.data(), static_cast<unsigned long>(stored_.size()),
                                        plain.data(), &len, key_id_, version_);
        if (e != 0) {
            *rc = kPwdFailed;
        } else {
            match = len == text.size() && CRYPTO_memcmp(plain.data(), text.data(), len) == 0;
        }
        Wipe(plain);
    }
    Wipe(text);
    return match;
}

// Returns true only when an accepted logon cleared earlier failures: with 3 bad logons on the row
// it returns true, with none false. A rejected logon or a failed write gives false too.
bool CQXPwdLogin::UpdateLogonCounters(bool accepted) {
    if (!stmt_ || id_bytes_.size() != 16) return false;
    // Serializable: the writer lock is taken at the read, so the count read
    // below is still the row's when it is written.
    CQXSQLStmt tx(stmt_->GetConnection(), false, kSqlIsolationSerializable);
    // The count is read again here in this function's own transaction, because other binds may
    // have changed it since Load.
    std::u16string cond = u"UserID=";
    long rc = CQXSQLStmt::FormatValue(kSqlTypeBinary, user_id_, true, true, cond);
    long long bad = 0;
    if (rc == 0) {
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"BadLogonCounts");
        CQXSQLResultObM r;
        rc = tx.Search(u"QXMBoxUser", cols, cond.c_str(), r, nullptr);
        if (rc == 0) bad = Int(r, 0);
    }
    if (rc == 0) {
        CQXSQLStmt::CAttrValueList keys, values;
        keys.Pushback(u"UserID", id_bytes_.data(), id_bytes_.size());
        if (accepted) {
            values.Pushback(u"BadLogonCounts", static_cast<long>(0));
            values.Pushback(u"LogonStatus", static_cast<long>(1));
            values.Pushback(u"TimeLastLogon",
                            Widen(std::to_string(static_cast<long long>(g_clock()))).c_str());
        } else {
            // A count of 3 becomes 4, while 2147483647 stays where it is.
            values.Pushback(u"BadLogonCounts", static_cast<long>(bad < kMaxBadLogonCount ? bad + 1 : bad));
        }
        long rows = 0;
        rc = tx.Modify(u"QXMBoxUser", keys, values, rows, nullptr);
        // Nothing is kept without this commit, since the statement was opened with false. A failed
        // commit is handled like a failed write.
        if (rc == 0) rc = tx.Transact(0);
    }
    if (rc != 0) {
        // The row may be gone (54754, 54763) or the database busy: the login's
        // result stands either way.
        tracer(kTraceFailure, 0, "CQXPwdLogin: cannot write the logon counters, err=%ld\n", rc);
        return false;
    }
    return accepted && bad > 0;
}

long CQXPwdLogin::LdapLogin(const std::u16string& password, bool* expired, bool* expiring, long* seconds_left,
                            bool* event_flag, bool* partner_flag, bool) {
    *expired = *expiring = *event_flag = *partner_flag = false;
    *seconds_left = 0;
    // The order of these answers matters: an unknown or disabled user is turned away before the
    // password is looked at, and without a change to the counters.
    if (!found_) return kPwdInvalidUserId;
    if (disabled_) return kPwdLogonDisabled;
    // An empty password, or a user with none stored, can't match and still counts as a failed
    // attempt.
    if (stored_.empty() || password.empty()) {
        UpdateLogonCounters(false);
        return kPwdInvalidPassword;
    }
    CQXCrypt* crypt = CQXBeCrypt::GetCrypt();
    if (!crypt) return kPwdFailed;
    long rc = 0;
    if (!VerifyPassword(crypt, password, &rc)) {
        // A failure of the crypt object says nothing about the password, so the user isn't charged
        // with a bad logon.
        if (rc != 0) return rc;
        UpdateLogonCounters(false);
        return kPwdInvalidPassword;
    }
    // The bind tells the GR partner for either flag: once is enough.
    *event_flag = UpdateLogonCounters(true);
    *partner_flag = !*event_flag;
    // By now the password has proved right and the logon has been recorded, even if its age leads
    // to kPwdExpired below.
    long long now = static_cast<long long>(g_clock());
    long long life = static_cast<long long>(expiry_days_) * kSecondsPerDay;
    // Seconds until expiry. With 90 days allowed and a change 85 days ago, life is 7,776,000, the
    // age 7,344,000 and left 432,000; after 91 days left is -86,400.
    long long left = life - (now - last_changed_);
    // A policy of 0 days switches the age test off, but the force-change flag still applies. With
    // exactly 0 seconds left the password is not yet expired.
    if (force_change_ || (life > 0 && left < 0)) {
        *expired = true;
        return kPwdExpired;
    }
    // With an alarm of 7 days (604,800 seconds) the 432,000 seconds above raise the warning. It
    // needs both a lifetime and an alarm period, and the login still returns 0.
    if (life > 0 && alarm_days_ > 0 && left <= static_cast<long long>(alarm_days_) * kSecondsPerDay) {
        *expiring = true;
        *seconds_left = static_cast<long>(left);
    }
    return 0;
}

// All outputs are assigned in either case: empty, 0 and false when no user was loaded, so a caller
// never sees stale values.
long CQXPwdLogin::GetBasicProperties(std::u16string* user_id, std::u16string* second,
                                     std::u16string* location, std::uint32_t* mailbox_id,
                                     bool* administrator) const {
    *user_id = found_ ? user_id_ : u"";
    *second = found_ ? mailbox_ : u"";
    *location = found_ ? location_ : u"";
    *mailbox_id = found_ ? mailbox_id_ : 0;
    *administrator = found_ && admin_;
    return found_ ? 0 : kPwdInvalidUserId;
}

// Sets the password without checking rules, history or the old password; only text that is empty
// or over the hash's byte limit is refused. It also clears the force-change flag and takes the
// change time from "now". The history columns are not written.
long SetMailboxPassword(CQXSQL* sql, CQXCrypt* crypt, const std::u16string& mailbox,
                        const std::u16string& location, const std::u16string& password, std::time_t now) {
    if (!sql || !crypt) return kPwdFailed;
    if (mailbox.empty() || !IsDecimal(location)) return kPwdInvalidUserId;
    std::vector<std::uint8_t> text = Utf16Bytes(password);
    if (text.empty() || text.size() > kHashMaxTextBytes) {
        Wipe(text);
        return kPwdInvalidPassword;
    }
    unsigned char out[kHashBytes + 1] = {};
    unsigned long out_len = sizeof out;
    unsigned char salt[kSaltBufferBytes] = {};
    unsigned long version = 2;
    long key = 0;
    long e = crypt->HashPassword(text.data(), static_cast<unsigned long>(text.size()), out, &out_len, salt,
                                 &version, &key, 1);
    Wipe(text);
    // The crypt object's own code is passed on here, not mapped to kPwdFailed.
    if (e != 0) return e;
    CQXSQLStmt::CAttrValueList keys, values;
    keys.Pushback(u"MailboxNum", mailbox.c_str());
    // IsDecimal has already limited the text to digits, so std::stol always finds a number to
    // parse.
    keys.Pushback(u"LocationID", static_cast<long>(std::stol(std::string(location.begin(), location.end()))));
    values.Pushback(u"MBoxPsswd", out, out_len);
    values.Pushback(u"MBoxPsswdSalt", salt, kSaltBytes);
    values.Pushback(u"MBoxPsswdKeyID", key);
    values.Pushback(u"MBoxPsswdVersion", static_cast<long>(version));
    values.Pushback(u"ForcePasswordChange", static_cast<long>(0));
    values.Pushback(u"PasswdLastChanged", static_cast<long>(now));
    OPENSSL_cleanse(out, sizeof out);
    OPENSSL_cleanse(salt, sizeof salt);
    // Opened with true, unlike the counter update above, and no Transact follows.
    CQXSQLStmt stmt(sql, true, 0);
    long rows = 0;
    long rc = stmt.Modify(u"QXMBoxUser", keys, values, rows, nullptr);
    // 54763 means that no row has this mailbox and location. Other database codes go back to the
    // caller unchanged.
    if (rc == 54763) return kPwdInvalidUserId;
    return rc;
}
