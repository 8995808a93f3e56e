// Validators of the mailbox-owned classes: the message rules' recipient
// address (108, 116) and the remote-notification targets (128): RPL, the
// target's own periods, the schedules of the user's other targets with the
// same number and what the device type needs.
//
// Thread-safety: one validator per operation on one thread. Ownership: as CQXBeOcValDb.
#pragma once

#include <string>

#include "directory/validation/val_base.h"

// Address refusals of the message rules (each with 60690). DO NOT RENUMBER.
inline constexpr long kRuleNoAt = 60855;
inline constexpr long kRuleTooManyAt = 60856;
inline constexpr long kRuleTooManySlash = 60857;
inline constexpr long kRuleCircularOpenVPIM = 60858;
inline constexpr long kRuleNotNumeric = 60859;
inline constexpr long kRuleNoShortcut = 60860;
inline constexpr long kRuleMailboxNotFound = 60861;
inline constexpr long kRuleMailboxNotLocal = 60862;
inline constexpr long kRuleMustBeLocal = 60863;
inline constexpr long kRuleMustBeOutside = 60864;

class CQXBeOcValMsgRule : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override { return ResolveSMTPMailbox(); }
    long OnBeforeAdd() override { return ResolveSMTPMailbox(); }
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;

    // The request's "msgrecipientaddress": a local mailbox of this network for
    // recipient type 1, an address outside it otherwise. Returns 0, 60690 with
    // one entry naming the address, or a database failure without an entry.
    long ResolveSMTPMailbox();
    // OUT: whether "host" is one of the network's servers (ASCII case ignored),
    // and the local server's FQDN in lower case. Returns 0 or the read's code.
    long HasQuorvaneFQDN(const std::u16string& host, bool* is_network_server, std::u16string* local_fqdn);
    // The mailbox and location a VPIM network shortcut makes of "local_part".
    // Returns 0, 60860 (no shortcut), 60862 (another server's location) or 60691.
    long ResolveShortcut(const std::u16string& local_part, std::u16string* mailbox, std::u16string* location);
    // Returns 0 with the user type, 60861 (no such mailbox) or 60691.
    long GetMailboxType(const std::u16string& mailbox, const std::u16string& location, std::int32_t* type);

  private:
    long Refuse(long code);
};

class CQXBeOcValRNTarget : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeModify() override { return CheckTargetRules(); }
    long OnBeforeAdd() override { return CheckTargetRules(); }

    // The rules over the cached attributes (the target after the change); the
    // first failing rule answers.
    long CheckTargetRules();
    bool IsGRUser();
    // Seconds of overlap of a target's own two periods (a start later than its
    // end runs past midnight; 0 to 0 is the whole day for period 1).
    static long GetPeriodsOverlap(long s1, long e1, long s2, long e2);
    // Seconds of overlap of two periods, each cut at midnight.
    static long GetOverlap(long s1, long e1, long s2, long e2);
    // True when the schedule meets that of another target of the same user and number.
    bool ValidateTargetsTimeOverlap();

  private:
    const CQXBeAttribute* Cached(const char* name) const;
    long IntOf(const char* name) const;
    std::u16string TextOf(const char* name) const;
};

// Registers both validators with the validator factory. Returns the rows served.
int RegisterValRules();
