// Mailbox-owned classes whose changes other parts of the server watch: message
// rules (108, the system rule 116) and remote-notification targets (128).
// Every change of one stamps the owning mailbox user's row; a rule switched
// off with disabled reason 1 or 2 reports event 55097 or 55098 to the event
// log once the change is committed (a roll-back reports nothing). Ordinary
// bound users act only on the rules and targets of their own mailbox, before
// and after the change; administrators and the special-application users of
// the class (or of mailbox users) act on all (owner_rule.h). Notification
// recovery entries (104) are deleted by target, message, or with a wildcard.
//
// Thread-safety: one handler per operation on one thread. Ownership: as every handler.
#pragma once

#include <cstdint>
#include <string>

#include "directory/objectclass/oc_tree.h"

inline constexpr int iOCID_MsgRule = 108;
inline constexpr int iOCID_SysMsgRule = 116;
inline constexpr long kRuleEventDisabledByUser = 55097;    // reason 1
inline constexpr long kRuleEventDisabledBySystem = 55098;  // reason 2

class CQXBeOcMsgRule : public virtual CQXBeOcDB {
  public:
    void InitBackupAttribs_v(int op) override;
    // Index 108: "RuleID" >= 10 (and, for an ordinary user, its own mailbox);
    // index 116: "RuleID" = 0. Returns 0, or 60654 for a context without a user.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    // The owner rule (60651), then slot 20's rule-status work.
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsAfterSQLadd_v() override;
    // The owner rule (60652), then: reads the stored status when the request
    // disables the rule, decides the alert and whether the commit reports.
    // Returns 0 or the stored-status read's failure.
    long ExtraOpsBeforeSQLmodify_v() override;
    // Stamps the mailbox (not for internal requests) and hands the event to the commit.
    long ExtraOpsAfterSQLmodify_v() override;
    long ExtraOpsBeforeSQLdelete_v() override;  // the owner rule (60653)
    long ExtraOpsAfterSQLdelete_v() override;

    // OUT: the stored state of the entry's mailbox rule and of the system rule.
    // A mailbox without a rule row counts as enabled with reason 0. Returns 0 or
    // the failed search's code.
    long GetRuleStatusFromDB(bool* was_enabled, std::int32_t* reason, std::u16string* mailbox_number,
                             bool* system_enabled);
    void UpdateUserTimestamp();

    bool report_ = false;
    std::u16string mailbox_number_;
    std::int32_t disabled_reason_ = 0;

  private:
    long RuleStatusBeforeChange();
    // A mailbox rule added with "msgruleid" -1 gets the next free rule id
    // (10 at least). Returns 0 or the read's or the write's code.
    long AssignNewRuleId();
    // 0, or "denied" (recorded) when an ordinary user would act on another mailbox's rule.
    long CheckOwner(long denied, bool stored, bool requested);
};

class CQXBeOcRNTarget : public virtual CQXBeOcDB {
  public:
    // The twelve target attributes as they will be after the change: the
    // request's value, else the stored row's (empty for a new target). A read
    // failure other than "no row" is thrown (the operation answers 60671).
    void InitCachedAttribs_v(int op) override;
    void InitBackupAttribs_v(int op) override;
    // An ordinary user sees only its own mailbox's targets; 60654 without a user.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    long ExtraOpsBeforeSQLadd_v() override;     // the owner rule (60651, 60605 without an owner)
    long ExtraOpsBeforeSQLmodify_v() override;  // the owner rule (60652)
    long ExtraOpsBeforeSQLdelete_v() override;  // the owner rule (60653)
    long ExtraOpsAfterSQLadd_v() override;
    long ExtraOpsAfterSQLmodify_v() override;
    long ExtraOpsAfterSQLdelete_v() override;

    // Stamps the owner's user row: the request's "rntargetuserid", else the backed-up one.
    void UpdateUserTimestamp();

  private:
    long CheckOwner(long denied, bool stored, bool requested);
};

// Notification-recovery entries (104), keyed by target and message. A delete
// may name every message of a target, or every target, with the value "*":
// that key then selects nothing, so the delete takes every row the other keys match.
inline constexpr char16_t kNotifRecoveryWildcard[] = u"*";

class CQXBeOcNotifRecovery : public virtual CQXBeOcDB {
  public:
    // Drops each naming attribute whose first value is "*" from the entry and
    // from the delete's keys ("notifmsgid", then "notiftargetid"). Returns 0.
    long ExtraOpsBeforeSQLdelete_v() override;
};

// Registers the classes of this folder with the factory. Returns the rows served.
int RegisterOcRulesClasses();
