// The directory's password changes.
#include "directory/backend/context/pwd_change.h"

#include <openssl/crypto.h>

#include <cstring>

#include "directory/backend/crypt/be_crypt.h"
#include "directory/backend/crypt/qxcrypt.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Checks a new mailbox password, hashes it and writes it to the user's QXMBoxUser row together
// with the shifted history. Each change of a stored user runs Load first, which reads the row once
// into current_ and history_. The checks compare against that copy, and Store hashes the text and
// hands the result to Write, which updates the row and then the copy. EncrPasswordChange goes
// straight to Write with a ready hash, and EncryptAndIsPasswordValid only returns the hashed form
// without touching a row. Nothing here commits: that is left to the caller's statement.
std::time_t SystemClock() {
    return std::time(nullptr);
}
PwdChangeClock g_clock = &SystemClock;

// OPENSSL_cleanse is used because a plain memset of a buffer about to be freed may be optimised
// away. It covers size() bytes, so it has to run before clear() sets the size to zero.
void Wipe(std::vector<std::uint8_t>& v) {
    if (!v.empty()) OPENSSL_cleanse(v.data(), v.size());
    v.clear();
}

// Gives the low byte first, so "4" (U+0034) becomes 34 00 and 16 characters become 32 bytes.
// Stored hashes are made from this byte order, so changing it would make every existing password
// fail to match.
std::vector<std::uint8_t> Utf16Bytes(const std::u16string& text) {
    std::vector<std::uint8_t> out;
    // With the full size reserved, push_back never reallocates, so no partial copy of the password
    // is left in freed memory where the caller's Wipe can't reach it.
    out.reserve(text.size() * 2);
    for (char16_t c : text) {
        out.push_back(static_cast<std::uint8_t>(c & 0xFF));
        out.push_back(static_cast<std::uint8_t>(c >> 8));
    }
    return out;
}

std::u16string Hex(const std::uint8_t* p, std::size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    std::u16string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += static_cast<char16_t>(kHex[p[i] >> 4]);
        out += static_cast<char16_t>(kHex[p[i] & 15]);
    }
    return out;
}

// Accepts both letter cases and returns false on an odd length or a foreign character, in which
// case "out" may hold the bytes decoded so far. Empty text succeeds with an empty "out", so a
// caller that needs data must test for that itself.
bool Unhex(const std::u16string& text, std::vector<std::uint8_t>& out) {
    out.clear();
    if (text.size() % 2 != 0) return false;
    auto nibble = [](char16_t c) -> int {
        if (c >= u'0' && c <= u'9') return c - u'0';
        if (c >= u'a' && c <= u'f') return c - u'a' + 10;
        if (c >= u'A' && c <= u'F') return c - u'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int hi = nibble(text[i]), lo = nibble(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The shift binds tighter than the or: "4F" gives hi 4 and lo 15, so 64 | 15 = 79, which
        // is 0x4F.
        out.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    return true;
}

// A NULL column and a zero-length one both come back as an empty vector, which Load takes as "no
// password here" and Matches as "no salt".
std::vector<std::uint8_t> Bytes(CQXSQLResult& r, int i) {
    std::size_t n = 0;
    const void* p = r.GetRawData(i, &n);
    if (!p || n == 0) return {};
    const auto* b = static_cast<const std::uint8_t*>(p);
    return {b, b + n};
}

// A column that can't be read as an integer counts as 0.
long long Int(const CQXSQLResultObM& r, int i) {
    long long v = 0;
    return r.GetInteger(i, v) == 0 ? v : 0;
}

// Empty text is not "all digits". Only ASCII 0 to 9 count, which the digit arithmetic in
// CheckPasswordRules relies on.
bool AllDigits(const std::u16string& s) {
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return !s.empty();
}

// The salted hash of "password" under the latest master key. OUT hash and salt.
long Hash(const std::u16string& password, std::vector<std::uint8_t>& hash, std::vector<std::uint8_t>& salt,
          long long* key_id, long long* version) {
    CQXCrypt* crypt = CQXBeCrypt::GetCrypt();
    if (crypt == nullptr) return kPwdChangeFailed;
    std::vector<std::uint8_t> text = Utf16Bytes(password);
    // The limit is in bytes, two for each UTF-16 unit, and is tested before the text reaches the
    // crypt object.
    if (text.empty() || text.size() > kHashMaxTextBytes) {
        Wipe(text);
        return kPwdChangeInvalid;
    }
    unsigned char out[kHashBytes + 1] = {};
    // Goes in as the room in "out" and comes back as the length of the hash, which is what gets
    // copied below.
    unsigned long out_len = sizeof out;
    unsigned char s[kSaltBufferBytes] = {};
    unsigned long ver = 2;
    long key = 0;
    // The final 1 asks for a new hash: salt and key id come back through "s" and "key". Matches
    // passes 0 and supplies the stored salt, version and key id instead.
    long e = crypt->HashPassword(text.data(), static_cast<unsigned long>(text.size()), out, &out_len, s, &ver,
                                 &key, 1);
    Wipe(text);
    if (e == 0) {
        hash.assign(out, out + out_len);
        // Only the first kSaltBytes of the larger salt buffer are kept; Matches refuses a salt of
        // any other size.
        salt.assign(s, s + kSaltBytes);
        *key_id = key;
        *version = static_cast<long long>(ver);
    }
    OPENSSL_cleanse(out, sizeof out);
    OPENSSL_cleanse(s, sizeof s);
    return e == 0 ? 0 : kPwdChangeFailed;
}

// Row 0 is the most recent former password. Within a row the order is hash, salt, key id, version,
// and both the index arithmetic in Load and the column positions in Write depend on it.
const char16_t* const kHistoryColumns[kPwdHistoryDepth][4] = {
    {u"OldPsswd1", u"OldPsswd1Salt", u"OldPsswd1KeyID", u"OldPsswd1Ver"},
    {u"OldPsswd2", u"OldPsswd2Salt", u"OldPsswd2KeyID", u"OldPsswd2Ver"},
    {u"OldPsswd3", u"OldPsswd3Salt", u"OldPsswd3KeyID", u"OldPsswd3Ver"},
    {u"OldPsswd4", u"OldPsswd4Salt", u"OldPsswd4KeyID", u"OldPsswd4Ver"},
    {u"OldPsswd5", u"OldPsswd5Salt", u"OldPsswd5KeyID", u"OldPsswd5Ver"},
};

}  // namespace

void SetPwdChangeClock(PwdChangeClock clock) {
    // A null clock falls back to the system one, so g_clock can be called without a test.
    g_clock = clock ? clock : &SystemClock;
}

// The tests run in a fixed order and the first one that fails decides the code. The mailbox number
// is therefore reported as such even when it is also a run or a repeated digit, as "7777" would be
// for mailbox 7777.
long CheckPasswordRules(const std::u16string& password, const std::u16string& mailbox) {
    if (password.empty()) return kPwdChangeInvalid;
    if (password.size() > kPwdMaxChars) return kPwdTooLong;
    if (password.size() < kPwdMinChars) return kPwdTooShort;
    if (password == mailbox) return kPwdSameAsMailbox;
    // Repeats and runs are only looked for in all-digit passwords, so "aaaa" passes.
    if (!AllDigits(password)) return 0;
    bool same = true, up = true, down = true;
    // Each flag survives only while every neighbouring pair fits. "3456" keeps "up" and "98765"
    // keeps "down", while "13579" loses all three at its second digit. A run doesn't wrap: in
    // "7890" the step from 9 to 0 ends it.
    for (std::size_t i = 1; i < password.size(); ++i) {
        same = same && password[i] == password[0];
        up = up && password[i] == password[i - 1] + 1;
        down = down && password[i] + 1 == password[i - 1];
    }
    if (same) return kPwdSameDigits;
    if (up || down) return kPwdConsecutiveDigits;
    return 0;
}

CQXPwdChange::CQXPwdChange(CQXSQLStmt* stmt) : stmt_(stmt) {}

// The id is only stored here; its form is checked by Load, so a bad one surfaces as
// kPwdChangeInvalidUser from the first operation. The statement is borrowed and must outlive the
// object.
CQXPwdChange::CQXPwdChange(std::u16string user_id, CQXSQLStmt* stmt)
    : user_id_(std::move(user_id)), stmt_(stmt) {}

CQXPwdChange::~CQXPwdChange() {
    Wipe(current_.hash);
    Wipe(current_.salt);
    for (Stored& s : history_) {
        Wipe(s.hash);
        Wipe(s.salt);
    }
}

// Reads the row once. Later calls return at once and work on the copy in memory, which Write keeps
// in step after each successful update.
long CQXPwdChange::Load() {
    if (loaded_) return 0;
    if (stmt_ == nullptr || user_id_.size() != 32) return kPwdChangeInvalidUser;
    std::u16string cond = u"UserID=";
    // FormatValue appends the id to the condition as a binary value. The length test before it
    // insists on 32 characters, the hex form of a 16-byte id.
    if (CQXSQLStmt::FormatValue(kSqlTypeBinary, user_id_, true, true, cond) != 0)
        return kPwdChangeInvalidUser;
    CQXSQLStmt::CAttrList cols;
    // The order of these names fixes the result indexes: 0 is the mailbox number, 1 to 4 the
    // current password, and the history starts at 5.
    for (const char16_t* c :
         {u"MailboxNum", u"MBoxPsswd", u"MBoxPsswdSalt", u"MBoxPsswdKeyID", u"MBoxPsswdVersion"})
        cols.Pushback(c);
    for (const auto& h : kHistoryColumns)
        for (const char16_t* c : h) cols.Pushback(c);
    CQXSQLResultObM r;
    long rc = stmt_->Search(u"QXMBoxUser", cols, cond.c_str(), r, nullptr);
    if (rc == QXldap_SQL_eNoData) return kPwdChangeInvalidUser;
    if (rc != 0) return kPwdChangeFailed;
    if (r.GetDataStr(0, mailbox_) != 0) mailbox_.clear();
    auto read = [&](Stored& s, int at) {
        s.hash = Bytes(r, at);
        s.salt = Bytes(r, at + 1);
        s.key_id = Int(r, at + 2);
        s.version = Int(r, at + 3);
        s.present = !s.hash.empty();
    };
    read(current_, 1);
    // Four columns for each history entry: entry 0 is read from 5 to 8, entry 4 from 21 to 24.
    for (int i = 0; i < kPwdHistoryDepth; ++i) read(history_[i], 5 + 4 * i);
    loaded_ = true;
    return 0;
}

// A false result has two meanings, told apart by "rc": 0 means the password differs or nothing is
// stored, anything else means it could not be checked. Callers must look at "rc" before they treat
// false as a mismatch.
bool CQXPwdChange::Matches(const Stored& s, const std::u16string& password, long* rc) const {
    *rc = 0;
    if (!s.present) return false;
    CQXCrypt* crypt = CQXBeCrypt::GetCrypt();
    if (crypt == nullptr) {
        *rc = kPwdChangeFailed;
        return false;
    }
    std::vector<std::uint8_t> text = Utf16Bytes(password);
    bool match = false;
    // The salt decides the stored form. With one, the candidate is hashed with the stored salt,
    // key id and version and the hashes are compared; without one, the stored value is decrypted
    // and compared with the candidate's bytes.
    if (!s.salt.empty()) {
        // A salt or hash of the wrong size is a mismatch, not an error. The salt test also keeps
        // the memcpy below within s.salt.
        if (s.salt.size() == kSaltBytes && s.hash.size() == kHashBytes && !text.empty() &&
            text.size() <= kHashMaxTextBytes) {
            unsigned char out[kHashBytes + 1] = {};
            unsigned long out_len = sizeof out;
            unsigned char salt[kSaltBufferBytes] = {};
            std::memcpy(salt, s.salt.data(), kSaltBytes);
            unsigned long version = static_cast<unsigned long>(s.version);
            long key = static_cast<long>(s.key_id);
            if (crypt->HashPassword(text.data(), static_cast<unsigned long>(text.size()), out, &out_len, salt,
                                    &version, &key, 0) != 0)
                *rc = kPwdChangeFailed;
            else
                match = out_len == s.hash.size() && CRYPTO_memcmp(out, s.hash.data(), out_len) == 0;
            OPENSSL_cleanse(out, sizeof out);
            OPENSSL_cleanse(salt, sizeof salt);
        }
    } else {
        std::vector<std::uint8_t> plain(kCryptWorkBytes);
        unsigned long len = static_cast<unsigned long>(plain.size());
        if (crypt->DecryptPassword(s.hash.data(), static_cast<unsigned long>(s.hash.size()), plain.data(),
                                   &len, static_cast<long>(s.key_id),
                                   static_cast<unsigned long>(s.version)) != 0)
            *rc = kPwdChangeFailed;
        else
            match = len == text.size() && CRYPTO_memcmp(plain.data(), text.data(), len) == 0;
        Wipe(plain);
    }
    Wipe(text);
    return match;
}

// A failed check ends the search with its own code, so a password is never passed as new merely
// because an old one could not be compared. Empty history places simply don't match.
long CQXPwdChange::CheckRecycled(const std::u16string& password) {
    long rc = 0;
    if (Matches(current_, password, &rc)) return kPwdRecycled;
    if (rc != 0) return rc;
    for (const Stored& s : history_) {
        if (Matches(s, password, &rc)) return kPwdRecycled;
        if (rc != 0) return rc;
    }
    return 0;
}

// Writes the new password and the whole shifted history in one update. With A current and B, C, D,
// E, F behind it, storing N leaves N current and A, B, C, D, E as history; F drops out.
long CQXPwdChange::Write(const Stored& current, bool clear_force, const std::u16string& changed) {
    CQXSQLStmt::CAttrValueList keys, values;
    keys.Pushback(u"UserID", user_id_.c_str());
    auto put = [&](const char16_t* const* cols, const Stored& s) {
        if (s.present) {
            values.Pushback(cols[0], s.hash.data(), s.hash.size());
            // A missing salt is written as NULL, so the next Load reads it as empty and Matches
            // again takes the decrypting branch.
            if (s.salt.empty())
                values.Pushback(cols[1], static_cast<const char16_t*>(nullptr));
            else
                values.Pushback(cols[1], s.salt.data(), s.salt.size());
            values.Pushback(cols[2], static_cast<long>(s.key_id));
            values.Pushback(cols[3], static_cast<long>(s.version));
        } else {
            // An empty place writes NULL to all four columns, which clears whatever that place
            // held before the shift.
            for (int i = 0; i < 4; ++i) values.Pushback(cols[i], static_cast<const char16_t*>(nullptr));
        }
    };
    static const char16_t* const kCurrent[4] = {u"MBoxPsswd", u"MBoxPsswdSalt", u"MBoxPsswdKeyID",
                                                u"MBoxPsswdVersion"};
    put(kCurrent, current);
    // The history moves one place down; the former password heads it.
    put(kHistoryColumns[0], current_);
    for (int i = 1; i < kPwdHistoryDepth; ++i) put(kHistoryColumns[i], history_[i - 1]);
    values.Pushback(u"PasswdLastChanged", changed.c_str());
    // Without "clear_force" the column is left out of the update, so a flag already set stays set.
    if (clear_force) values.Pushback(u"ForcePasswordChange", static_cast<long>(0));
    long rows = 0;
    long rc = stmt_->Modify(u"QXMBoxUser", keys, values, rows, nullptr);
    if (rc == QXldap_SQL_eNotFound) return kPwdChangeInvalidUser;
    if (rc != 0) {
        tracer(0x20000, 0, "CQXPwdChange: the password could not be written: %ld\n", rc);
        return kPwdChangeFailed;
    }
    // What is stored now: a later call of this object starts from it.
    for (int i = kPwdHistoryDepth - 1; i > 0; --i) history_[i] = history_[i - 1];
    // Has to follow the loop, which runs from the oldest place so that no entry is overwritten
    // before it has moved, and precede the assignment of current_, which replaces the former
    // password.
    history_[0] = current_;
    current_ = current;
    return 0;
}

long CQXPwdChange::Store(const std::u16string& password, bool clear_force) {
    Stored next;
    long rc = Hash(password, next.hash, next.salt, &next.key_id, &next.version);
    if (rc != 0) return rc;
    next.present = true;
    rc = Write(next, clear_force, qx::text::FormatInt(static_cast<long long>(g_clock())));
    Wipe(next.hash);
    Wipe(next.salt);
    return rc;
}

// Needs neither Load nor a user id. The four output strings are assigned only on success.
long CQXPwdChange::EncryptAndIsPasswordValid(const std::u16string& password, const std::u16string& mailbox,
                                             const std::u16string&, std::u16string& encrypted,
                                             std::u16string& salt, std::u16string& version,
                                             std::u16string& key_id, bool generated) {
    if (password.empty()) return kPwdChangeInvalid;
    // Tested here as well because a generated password skips CheckPasswordRules, which holds the
    // other length test.
    if (password.size() > kPwdMaxChars) return kPwdTooLong;
    if (!generated)
        if (long rc = CheckPasswordRules(password, mailbox); rc != 0) return rc;
    std::vector<std::uint8_t> h, s;
    long long key = 0, ver = 0;
    long rc = Hash(password, h, s, &key, &ver);
    if (rc != 0) return rc;
    encrypted = Hex(h.data(), h.size());
    salt = Hex(s.data(), s.size());
    version = qx::text::FormatInt(ver);
    key_id = qx::text::FormatInt(key);
    Wipe(h);
    Wipe(s);
    return 0;
}

// Loads the row even though nothing is compared, because Write needs the former password and the
// history to shift them. The recycled check is skipped, so a reset may bring back a recent
// password.
long CQXPwdChange::AdminPasswordReset(const std::u16string& password) {
    if (long rc = Load(); rc != 0) return rc;
    if (password.empty()) return kPwdChangeInvalid;
    if (password.size() > kPwdMaxChars) return kPwdTooLong;
    return Store(password, false);
}

long CQXPwdChange::AdminPasswordSet(const std::u16string& password) {
    return AdminPasswordReset(password);
}

long CQXPwdChange::AdminPasswordChange(const std::u16string& password) {
    if (long rc = Load(); rc != 0) return rc;
    // The rules come before the history: a current password equal to the mailbox number is
    // answered with kPwdSameAsMailbox, not kPwdRecycled.
    if (long rc = CheckPasswordRules(password, mailbox_); rc != 0) return rc;
    if (long rc = CheckRecycled(password); rc != 0) return rc;
    return Store(password, false);
}

long CQXPwdChange::PasswordChange(const std::u16string& old_password, const std::u16string& new_password) {
    if (long rc = Load(); rc != 0) return rc;
    long rc = 0;
    // The old password is proved first, so a caller who doesn't know it learns nothing about how
    // the new one would fare.
    if (!Matches(current_, old_password, &rc)) return rc != 0 ? rc : kPwdInvalidOld;
    // Must stay ahead of CheckRecycled, which would also match the current password and answer
    // kPwdRecycled.
    if (new_password == old_password) return kPwdSameAsOld;
    if ((rc = CheckPasswordRules(new_password, mailbox_)) != 0) return rc;
    if ((rc = CheckRecycled(new_password)) != 0) return rc;
    return Store(new_password, true);
}

long CQXPwdChange::EncrPasswordChange(const std::u16string& salt, const std::u16string& hash,
                                      const std::u16string& key_id, const std::u16string& version,
                                      const std::u16string& changed) {
    if (long rc = Load(); rc != 0) return rc;
    Stored next;
    auto key = qx::text::ParseInt(key_id), ver = qx::text::ParseInt(version);
    // Empty salt text is accepted and stored as NULL, marking a password kept in the decryptable
    // form; an empty hash is refused. The rules and the recycled check can't be applied, as there
    // is no plain text.
    if (!Unhex(hash, next.hash) || next.hash.empty() || !Unhex(salt, next.salt) || !key || !ver ||
        (!changed.empty() && !qx::text::ParseInt(changed)))
        return kPwdChangeInvalid;
    next.key_id = *key;
    next.version = *ver;
    next.present = true;
    long rc = Write(next, false,
                    changed.empty() ? qx::text::FormatInt(static_cast<long long>(g_clock())) : changed);
    Wipe(next.hash);
    Wipe(next.salt);
    return rc;
}
