// CQXPwdChange: the directory's password changes. A mailbox password is kept
// only as a salted hash under the latest master key (the form CQXPwdLogin
// checks), with its salt, key id and version, and the five passwords before
// it in the history columns. Every change is written through the caller's
// statement, inside its transaction: a change that the caller rolls back
// leaves no trace.
//
// Rules of a password that a person chooses (a change by the user or an
// administrator, a password given for a new user):
// - empty: 54733; more than kPwdMaxChars characters: 54746; fewer than
//   kPwdMinChars: 54740;
// - the mailbox number itself: 54736; one digit repeated: 54737; a run of
//   consecutive digits, up or down: 54738;
// - the user's own change: the old password must be the stored one (54739)
//   and the new one differ from it (54741);
// - a change to the current password or one of the five before it: 54742.
// Generated passwords (a customer's default, the built-in initial password)
// and resets skip the rules but not the length limits.
// No password, salt, hash or key is ever traced.
//
// Thread-safety: one object belongs to one operation on one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

class CQXSQLStmt;

inline constexpr long kPwdChangeFailed = 54730;        // QXldap_PWD_eFailed
inline constexpr long kPwdChangeInvalidUser = 54731;   // QXldap_PWD_eInvalidUserID
inline constexpr long kPwdChangeInvalid = 54733;       // QXldap_PWD_eInvalidPassword
inline constexpr long kPwdChangeInvalidMbx = 54735;    // QXldap_PWD_eInvalidMbx
inline constexpr long kPwdSameAsMailbox = 54736;       // QXldap_PWD_ePsswdSameAsMBox
inline constexpr long kPwdSameDigits = 54737;          // QXldap_PWD_ePsswdSameDigits
inline constexpr long kPwdConsecutiveDigits = 54738;   // QXldap_PWD_ePsswdConsecutiveDigits
inline constexpr long kPwdInvalidOld = 54739;          // QXldap_PWD_eInvalidOldPsswd
inline constexpr long kPwdTooShort = 54740;            // QXldap_PWD_eNewPsswdTooShort
inline constexpr long kPwdSameAsOld = 54741;           // QXldap_PWD_eNewAndOldTheSame
inline constexpr long kPwdRecycled = 54742;            // QXldap_PWD_ePsswdRecycled
inline constexpr long kPwdOwnResetRestricted = 54743;  // QXldap_PWD_ePsswdOwnResetRestricted
inline constexpr long kPwdResetRestricted = 54744;     // QXldap_PWD_ePsswdResetRestricted
inline constexpr long kPwdChangeRestricted = 54745;    // QXldap_PWD_ePsswdchangeRestricted
inline constexpr long kPwdTooLong = 54746;             // QXldap_PWD_eNewPsswdToolong
inline constexpr long kPwdValidated = 54747;           // QXldap_PWD_eValidated

inline constexpr std::size_t kPwdMaxChars = 16;
inline constexpr std::size_t kPwdMinChars = 4;
inline constexpr int kPwdHistoryDepth = 5;

// The change's clock (tests pin it); none restores time().
using PwdChangeClock = std::time_t (*)();
void SetPwdChangeClock(PwdChangeClock clock);

// The rules above for "password" of "mailbox". Returns 0 or the rule's code.
long CheckPasswordRules(const std::u16string& password, const std::u16string& mailbox);

class CQXPwdChange {
  public:
    // For a new user (EncryptAndIsPasswordValid only).
    explicit CQXPwdChange(CQXSQLStmt* stmt);
    // For the stored user "user_id" (32 hexadecimal digits).
    CQXPwdChange(std::u16string user_id, CQXSQLStmt* stmt);
    ~CQXPwdChange();
    CQXPwdChange(const CQXPwdChange&) = delete;
    CQXPwdChange& operator=(const CQXPwdChange&) = delete;

    // Checks "password" (the rules unless "generated") and hashes it. OUT the
    // hash and salt as upper-case hex, the version and key id as decimal text.
    long EncryptAndIsPasswordValid(const std::u16string& password, const std::u16string& mailbox,
                                   const std::u16string& customer_id, std::u16string& encrypted,
                                   std::u16string& salt, std::u16string& version, std::u16string& key_id,
                                   bool generated);
    // An administrator's reset to a generated password: no rules.
    long AdminPasswordReset(const std::u16string& password);
    // An administrator's (or a plain caller's) new password for another user: the rules.
    long AdminPasswordChange(const std::u16string& password);
    // The synchronisation server's password for its built-in user: no rules.
    long AdminPasswordSet(const std::u16string& password);
    // The user's own change; clears the force-change flag.
    long PasswordChange(const std::u16string& old_password, const std::u16string& new_password);
    // Stores a password already in its stored form (hash and salt as hex,
    // key id, version and the change time as decimal text).
    long EncrPasswordChange(const std::u16string& salt, const std::u16string& hash,
                            const std::u16string& key_id, const std::u16string& version,
                            const std::u16string& changed);

  private:
    struct Stored {
        std::vector<std::uint8_t> hash, salt;
        long long key_id = 0, version = 0;
        bool present = false;
    };
    long Load();
    bool Matches(const Stored& s, const std::u16string& password, long* rc) const;
    long CheckRecycled(const std::u16string& password);
    // Hashes "password" and writes it as the current password, the former one
    // moving into the history. "clear_force": the user changed it itself.
    long Store(const std::u16string& password, bool clear_force);
    long Write(const Stored& current, bool clear_force, const std::u16string& changed);

    std::u16string user_id_;
    CQXSQLStmt* stmt_;
    bool loaded_ = false;
    std::u16string mailbox_;
    Stored current_;
    Stored history_[kPwdHistoryDepth];
};
