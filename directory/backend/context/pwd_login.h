// CQXPwdLogin: the password login that the bind calls: finds the mailbox user
// by user id or by mailbox number and location, checks the password against
// the stored salted hash (or, for rows written without a salt, the stored
// encrypted value) through the back end's CQXCrypt, and reports expiry.
//
// Rules of this login (the callers fix only the result codes):
// - no such user (also a location that is not a decimal number): 54731;
// - "LogonDisabled" set: 54732, before the password is looked at;
// - no stored password, a wrong password, or a password that cannot be a
//   stored one (its UTF-16 bytes pass the hash's 80-byte limit): 54733;
// - a crypt failure (no instance, unreadable key): 54730;
// - accepted with "ForcePasswordChange" set, or when the customer's
//   "PsswdExpiryCount" days (0: never) have passed since "PasswdLastChanged":
//   54734 with *expired;
// - otherwise 0; *expiring with the seconds left once fewer than the
//   customer's "PsswdExpiryAlarmCount" days remain;
// - an accepted login sets the partner flag (the GR partner learns of the
//   logon), or instead the event flag (below), for which the bind tells the
//   partner as well, so it learns of each logon once.
// Login counters of the user's row, each change in one write transaction so
// that concurrent binds, in this process or another, count every attempt:
// - every 54733 adds one to "BadLogonCounts";
// - an accepted login (0 or 54734: the password was right) sets
//   "BadLogonCounts" to 0, "LogonStatus" to 1 (the user has logged on) and
//   "TimeLastLogon" to the login's time in seconds since 1970; when it ends a
//   run of failed attempts (the count was above 0) it sets the event flag, so
//   the operator's event log tells of the failures before this logon;
// - an unknown user, a disabled logon and a crypt failure change nothing;
// - a counter that cannot be written is traced and never changes the result.
// No lock-out: nothing here refuses a login for its failed attempts; an
// operator disables a logon with "LogonDisabled".
// The comparison runs in constant time; no password, salt or hash is traced.
//
// Thread-safety: one object belongs to one bind. The clock seam is set only by
// tests before logins run.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CQXSQLStmt;
class CQXSQL;
class CQXCrypt;

inline constexpr long kPwdFailed = 54730;
inline constexpr long kPwdInvalidUserId = 54731;
inline constexpr long kPwdLogonDisabled = 54732;
inline constexpr long kPwdInvalidPassword = 54733;
inline constexpr long kPwdExpired = 54734;

// The login's clock (tests pin it); none restores time().
using PwdLoginClock = std::time_t (*)();
void SetPwdLoginClock(PwdLoginClock clock);

class CQXPwdLogin {
  public:
    CQXPwdLogin();
    ~CQXPwdLogin();
    CQXPwdLogin(const CQXPwdLogin&) = delete;
    CQXPwdLogin& operator=(const CQXPwdLogin&) = delete;

    // The user by its id (32 hexadecimal digits). "stmt" must outlive the
    // object's LdapLogin: the counters are written on its connection.
    void Init(const std::u16string& user_id, CQXSQLStmt* stmt);
    // The user by mailbox number and location id (decimal text).
    void Init(const std::u16string& mailbox, const std::u16string& location, CQXSQLStmt* stmt);

    // See the rules above. "by_user_id" is accepted for the callers' sake: the
    // user was chosen by Init.
    long LdapLogin(const std::u16string& password, bool* expired, bool* expiring, long* seconds_left,
                   bool* event_flag, bool* partner_flag, bool by_user_id);
    // The found user's id (upper-case hex), mailbox number (the second text),
    // location id, mailbox id and administrator flag; empty and 0 without a
    // user. Returns 0, or 54731 without a user.
    long GetBasicProperties(std::u16string* user_id, std::u16string* second, std::u16string* location,
                            std::uint32_t* mailbox_id, bool* administrator) const;

  private:
    void Load(const std::u16string& condition, CQXSQLStmt* stmt);
    bool VerifyPassword(CQXCrypt* crypt, const std::u16string& password, long* rc) const;
    // Writes the counters of a failed ("accepted" false) or accepted login;
    // returns whether an accepted login ended a run of failed attempts.
    bool UpdateLogonCounters(bool accepted);

    CQXSQLStmt* stmt_ = nullptr;  // borrowed from Init
    bool found_ = false;
    std::vector<std::uint8_t> id_bytes_;
    std::u16string user_id_, mailbox_, location_;
    std::uint32_t mailbox_id_ = 0;
    bool admin_ = false, disabled_ = false, force_change_ = false;
    long long last_changed_ = 0;
    long expiry_days_ = 0, alarm_days_ = 0;
    std::vector<std::uint8_t> stored_, salt_;
    long key_id_ = 0;
    unsigned long version_ = 0;
};

// Stores "password" for the user of "mailbox" and "location" as a salted hash
// under the latest master key, clears the force-change flag and stamps
// "PasswdLastChanged" with "now". Returns 0, kPwdInvalidUserId, kPwdInvalidPassword
// (empty or too long for the hash) or a CQXCrypt or SQL code.
long SetMailboxPassword(CQXSQL* sql, CQXCrypt* crypt, const std::u16string& mailbox,
                        const std::u16string& location, const std::u16string& password, std::time_t now);
