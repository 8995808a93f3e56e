// Hooks of the message rules: the owner rule, the stored status read before a
// rule is switched off, the alert, the mailbox's time stamps and the event
// that the commit reports.
#include <new>
#include <string>

#include "directory/backend/context/be_ctxt.h"
#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/next_key.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/rules/oc_rules.h"
#include "directory/objectclass/rules/owner_rule.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// A search answers kNoData when no row matches, which the status read below partly accepts as a
// normal result. The four denied codes are the owner rule's answers, one per operation.
constexpr long kNoData = 54754;
constexpr long kSearchDenied = 60654;
constexpr long kAddDenied = 60651;
constexpr long kModDenied = 60652;
constexpr long kDelDenied = 60653;
constexpr char16_t kRules[] = u"QXMsgRule";
constexpr char16_t kUsers[] = u"QXMboxUser";
constexpr char kUnit[] = "CQXBeOcMsgRule::";
// Mailbox rules have ids from 10 on (the ids below are the system's).
constexpr long long kFirstMailboxRuleId = 10;

// Gives an empty text both for an absent attribute and for one without values, so callers cannot
// tell these from a stored empty value.
std::u16string FirstOf(const CQXBeAttributeMap& map, const char* name) {
    const CQXBeAttribute* a = map.GetAttribute(name);
    return a && a->GetValueCount() > 0 ? a->GetValue() : std::u16string();
}

// False for a null class and for the system rule's class, so the owner rule and the assignment of
// new ids leave both alone.
bool IsMailboxRuleClass(const tSchemaMapClass* cls) {
    return cls && cls->GetIndex() == iOCID_MsgRule;
}

}  // namespace

// Keeps the stored mailbox id of the rule that a modify or delete is about to change; an add has
// no earlier row. A failure here is only traced and the operation goes on.
void CQXBeOcMsgRule::InitBackupAttribs_v(int op) {
    if (op != kOcOpModify && op != kOcOpDelete) return;
    try {
        std::u16string literal, cond;
        // The mailbox id selects the row if it formats as an integer, else the rule id does. When
        // neither formats, the method returns before the read, so no search runs without a
        // condition.
        if (FormatSQLValueW(FirstOf(EntryAttribs(), "msgrulemailboxid"), kSqlTypeInteger, false, literal) ==
            0) {
            AndColumnCondition(cond, kRules, u"MailboxID", u"=", literal);
        } else if (FormatSQLValueW(FirstOf(EntryAttribs(), "msgruleid"), kSqlTypeInteger, false, literal) ==
                   0) {
            AndColumnCondition(cond, kRules, u"RuleID", u"=", literal);  // the system rule, of no mailbox
        } else {
            return;
        }
        static const char* const kNames[] = {"msgrulemailboxid", nullptr};
        long rc = InitBackupAttribs(kNames, cond, kRules);
        if (rc != 0)
            tracer(0x10000, 0, "CQXBeOcMsgRule::InitBackupAttribs_v: InitBackupAttribs function failed: %ld",
                   rc);
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcMsgRule::InitBackupAttribs_v: Exception has been caught");
    }
}

// Narrows the caller's condition by class: a null class or an index other than the two rule
// classes adds nothing and succeeds.
long CQXBeOcMsgRule::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    const int index = class_ ? class_->GetIndex() : -1;
    if (index == iOCID_SysMsgRule) {
        AndColumnCondition(where, kRules, u"RuleID", u"=", u"0");
        return 0;
    }
    if (index != iOCID_MsgRule) return 0;
    // This bound must stay in step with kFirstMailboxRuleId, the floor for newly assigned ids. A
    // row with id 5 would match neither this condition nor the system rule's "= 0".
    AndColumnCondition(where, kRules, u"RuleID", u">=", u"10");
    std::uint32_t mailbox = 0;
    // For an ordinary user of mailbox 42 the search also gets "MailboxID = 42". A context without
    // a user fails the whole search, and the remaining kinds of access keep just the id bound.
    switch (OcOwnerAccessOf(ctx_, index, &mailbox)) {
        case OcOwnerAccess::kNoUser:
            if (error_) error_->SetUserErrorCode(kSearchDenied);
            return kSearchDenied;
        case OcOwnerAccess::kOrdinary:
            AndColumnCondition(where, kRules, u"MailboxID", u"=",
                               qx::text::FromUtf8(std::to_string(mailbox)));
            return 0;
        default:
            return 0;
    }
}

// "stored" tests the mailbox the entry names, "requested" the mailbox the request would write.
// Once one test fails, the later one is skipped and the denial stands. With own mailbox 7, an
// entry of 7 and a request that moves the rule to 9, the first test passes and the second denies.
long CQXBeOcMsgRule::CheckOwner(long denied, bool stored, bool requested) {
    if (!IsMailboxRuleClass(class_)) return 0;
    std::uint32_t mailbox = 0;
    OcOwnerAccess access = OcOwnerAccessOf(ctx_, class_->GetIndex(), &mailbox);
    // kNoUser is not let through here: it leaves "owner" false below and ends in the denial.
    if (access == OcOwnerAccess::kUnbound || access == OcOwnerAccess::kPrivileged) return 0;
    bool owner = access == OcOwnerAccess::kOrdinary;
    // The comparisons are made on text, so only the plain decimal form matches: for mailbox 7 the
    // value "07" is not the same mailbox.
    const std::u16string own = qx::text::FromUtf8(std::to_string(mailbox));
    // The entry names its rule by the mailbox; the row exists (the modify checked it).
    if (owner && stored) owner = FirstOf(EntryAttribs(), "msgrulemailboxid") == own;
    // A modify that does not name the mailbox keeps the result of the test above.
    if (owner && requested)
        if (const CQXBeAttribute* moved = RequestAttribs().GetAttribute("msgrulemailboxid"))
            owner = moved->GetValue() == own;
    if (owner) return 0;
    if (error_) error_->SetUserErrorCode(denied);
    return denied;
}

// Works in up to three searches: the mailbox's rule joined with its user, the user alone when
// there is no such rule, and then the system rule. The outputs are reset first, so an early return
// leaves them at off, 0 and empty.
long CQXBeOcMsgRule::GetRuleStatusFromDB(bool* was_enabled, std::int32_t* reason, std::u16string* number,
                                         bool* system_enabled) {
    *was_enabled = false;
    *reason = 0;
    number->clear();
    *system_enabled = false;
    std::u16string mailbox;
    long rc = FormatSQLValueW(FirstOf(EntryAttribs(), "msgrulemailboxid"), kSqlTypeInteger, false, mailbox);
    if (rc != 0) {
        tracer(2, 0, "%sGetRuleStatusFromDB. Search failed\n", kUnit);
        return rc;
    }
    // The mailbox's rule with its mailbox number. The system rule belongs to no
    // mailbox, so a join with the users would never find it: it is read alone.
    const char16_t* tables[] = {kUsers, kRules};
    // Result columns are numbered across the tables in order: MailBoxNum is 0, RuleEnabled 1,
    // RuleNDisabledReason 2 and RuleID 3. The reads in the loop depend on this order.
    CQXSQLStmt::CAttrList user_cols, rule_cols;
    user_cols.Pushback(u"MailBoxNum");
    rule_cols.Pushback(u"RuleEnabled");
    rule_cols.Pushback(u"RuleNDisabledReason");
    rule_cols.Pushback(u"RuleID");
    const CQXSQLStmt::CAttrList* cols[] = {&user_cols, &rule_cols};
    std::u16string cond;
    AndColumnCondition(cond, kRules, u"MailboxID", u"=", mailbox);
    AndColumnCondition(cond, kRules, u"RuleID", u"<>", u"0");
    // The right side is a column, not a literal: this is the join. Without it the mailbox's rule
    // would be paired with every user row.
    AndColumnCondition(cond, kUsers, u"MailboxID", u"=", u"QXMsgRule.MailboxID");
    CQXSQLResultObM rows;
    CQXSQLErr err;
    rc = Statement()->Search(2, tables, cols, cond.c_str(), rows, &err);
    bool seen = false;
    if (rc != 0 && rc != kNoData) {
        tracer(2, 0, "%sGetRuleStatusFromDB. Search failed\n", kUnit);
        return rc;
    }
    // The search already stands on its first row, so its own code starts the loop and NextRow runs
    // only after the body; kNoData skips the body. With several rows the last one read wins.
    for (long next = rc; next == 0; next = rows.NextRow()) {
        std::int32_t enabled = 0, stored_reason = 0;
        rows.GetInt32(1, enabled);
        rows.GetInt32(2, stored_reason);
        rows.GetDataStr(0, *number);
        *was_enabled = enabled != 0;
        *reason = stored_reason;
        seen = true;
    }
    // Without a rule row the mailbox number must still come from the user's row. Here kNoData is a
    // failure too: a mailbox without a user has no number to give.
    if (!seen) {
        CQXSQLStmt::CAttrList num;
        num.Pushback(u"MailBoxNum");
        std::u16string by_id;
        AndColumnCondition(by_id, kUsers, u"MailboxID", u"=", mailbox);
        CQXSQLResultStr user;
        rc = Statement()->Search(kUsers, num, by_id.c_str(), user, &err);
        if (rc != 0) {
            tracer(2, 0, "%sGetRuleStatusFromDB. Search 2 failed\n", kUnit);
            return rc;
        }
        user.GetDataStr(0, *number);
        *was_enabled = true;
        *reason = 0;
    }
    CQXSQLStmt::CAttrList enabled_col;
    enabled_col.Pushback(u"RuleEnabled");
    CQXSQLResultObM system;
    // A missing system rule is no error and counts as switched off, because the output keeps its
    // initial false.
    rc = Statement()->Search(kRules, enabled_col, u"QXMsgRule.RuleID = 0", system, &err);
    if (rc == 0) {
        std::int32_t enabled = 0;
        system.GetInt32(0, enabled);
        *system_enabled = enabled != 0;
    } else if (rc != kNoData) {
        tracer(2, 0, "%sNextRow failed\n", kUnit);
        return rc;
    }
    return 0;
}

// Must run before the SQL change, since that overwrites the stored state it compares with.
// Clearing the flag first keeps an earlier decision from reaching the hook that runs after the
// change.
long CQXBeOcMsgRule::RuleStatusBeforeChange() {
    report_ = false;
    if (class_ && class_->GetIndex() == iOCID_SysMsgRule) return 0;
    const CQXBeAttribute* enabled = RequestAttribs().GetAttribute("msgruleenabled");
    if (enabled == nullptr) {
        tracer(2, 0, "%sExtraOpsBeforeSQLmodify_v: this modify request doesn't enable/disable the rule",
               kUnit);
        return 0;
    }
    if (enabled->GetBoolValue()) {
        tracer(2, 0, "%sExtraOpsBeforeSQLmodify_v: the rule has been enabled, no extra action required",
               kUnit);
        return 0;
    }
    bool was_enabled = false, system_enabled = false;
    std::int32_t stored_reason = 0;
    if (long rc = GetRuleStatusFromDB(&was_enabled, &stored_reason, &mailbox_number_, &system_enabled);
        rc != 0)
        return rc;
    // Only a real switch from on to off counts: disabling a rule that is already off raises
    // neither alert nor event, and an enabled system rule suppresses both.
    if (system_enabled || !was_enabled) return 0;
    const CQXBeAttribute* given = RequestAttribs().GetAttribute("msgruledisabledreason");
    // The reason in the request wins over the stored one. A mailbox without a rule row brings 0,
    // which leads to neither alert nor event.
    disabled_reason_ = given ? given->GetIntValue() : stored_reason;
    // Reason 1 gives event and alert, 2 the event alone, 3 the alert alone.
    if (disabled_reason_ == 1 || disabled_reason_ == 2) report_ = true;
    if (disabled_reason_ == 1 || disabled_reason_ == 3) SetAttribValue("msgruledisabledalert", u"1");
    return 0;
}

// The owner rule comes first, so a denied add neither searches for an id nor changes the request's
// values.
long CQXBeOcMsgRule::ExtraOpsBeforeSQLadd_v() {
    if (long rc = CheckOwner(kAddDenied, false, true); rc != 0) return rc;
    if (long rc = AssignNewRuleId(); rc != 0) return rc;
    return RuleStatusBeforeChange();
}

long CQXBeOcMsgRule::AssignNewRuleId() {
    // "msgruleid=-1" (a rule that replication brings) gets the next free id
    // of the mailbox rules; stored as -1 it would be no mailbox's rule and
    // block the next one.
    if (!IsMailboxRuleClass(class_) || FirstOf(RequestAttribs(), "msgruleid") != kOcNewKeyValue) return 0;
    std::u16string next;
    if (long rc = OcNextFreeKey(Statement(), kRules, u"RuleID", next); rc != 0) {
        tracer(0x10000, 0, "%sAssignNewRuleId: Search in QXMsgRule failed: %ld", kUnit, rc);
        return rc;
    }
    // Raises the id to the mailbox range: a next key of "4", or one that does not parse, becomes
    // 10, while "23" stays.
    auto n = qx::text::ParseInt(next);
    if (!n || *n < kFirstMailboxRuleId) next = qx::text::FormatInt(kFirstMailboxRuleId);
    return SetAttribValue("msgruleid", next);
}

long CQXBeOcMsgRule::ExtraOpsBeforeSQLmodify_v() {
    if (long rc = CheckOwner(kModDenied, true, true); rc != 0) return rc;
    return RuleStatusBeforeChange();
}

long CQXBeOcMsgRule::ExtraOpsBeforeSQLdelete_v() {
    // A delete writes no new mailbox, so only the entry's own is tested.
    return CheckOwner(kDelDenied, true, false);
}

// Failures are traced and not returned: the rule's change is already made and does not fail for
// want of a stamp.
void CQXBeOcMsgRule::UpdateUserTimestamp() {
    try {
        const std::u16string mailbox = FirstOf(EntryAttribs(), "msgrulemailboxid");
        if (mailbox.empty()) return;  // the system rule stamps no mailbox
        // Both buffers live until the end of the block, so the time texts written into them stay
        // readable while SQLModify runs.
        char16_t now[32] = {}, hex[32] = {};
        CQXSQLStmt::CAttrValueList keys, values;
        keys.Pushback(u"MailboxID", mailbox.c_str());
        values.Pushback(u"TimeLastModified", TimeNowText(now));
        values.Pushback(u"MsgRuleTimestamp", TimeNowHexText(hex));
        long rc = SQLModify(Statement(), validator_.get(), kUsers, values, keys, TouchedTables());
        if (rc != 0)
            tracer(0x10000, 0,
                   "CQXBeOcMsgRule::UpdateUserTimestamp - Cannot update TimeLastModified. Error: %d\n",
                   static_cast<int>(rc));
    } catch (...) {
        tracer(0x10000, 0, "CQXBeOcMsgRule::UpdateUserTimestamp - Unexpected exception caught");
    }
}

long CQXBeOcMsgRule::ExtraOpsAfterSQLmodify_v() {
    if (internal_ == 0) UpdateUserTimestamp();
    if (!report_) return 0;
    try {
        // "report_" is set for reasons 1 and 2 only, so the second branch means reason 2.
        const long event = disabled_reason_ == 1 ? kRuleEventDisabledByUser : kRuleEventDisabledBySystem;
        // This UTF-8 copy serves the trace alone. The action below captures the event and the
        // UTF-16 number by value, so it reads no field of this handler when the commit runs it.
        std::string number = qx::text::ToUtf8(mailbox_number_);
        tracer(2, 0, "%sExtraOpsAfterAddOrModify. Report an event %ld to event log, MailboxNum = \"%s\"\n",
               kUnit, event, number.c_str());
        // The event tells of a change that stands: it waits for the commit.
        AddPostCommitAction("message rule event", [event, number = mailbox_number_] {
            return static_cast<long>(
                ReportFltEvent(static_cast<unsigned long>(event), 0, number.c_str(), nullptr));
        });
    } catch (...) {
    }
    // Success even if the event could not be queued, as the row is already changed.
    return 0;
}

// The qualified name bypasses virtual dispatch: an override of the modify hook in a derived class
// does not change what an add does.
long CQXBeOcMsgRule::ExtraOpsAfterSQLadd_v() {
    return CQXBeOcMsgRule::ExtraOpsAfterSQLmodify_v();
}

// A delete stamps the mailbox but never queues an event.
long CQXBeOcMsgRule::ExtraOpsAfterSQLdelete_v() {
    if (internal_ == 0) UpdateUserTimestamp();
    return 0;
}
