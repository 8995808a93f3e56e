// CQXBeOcValDialTranDefaults: the customer's local, long-distance and
// international prefixes, and the type of numbers dialed without one.
#include "directory/validation/dialplan/val_dialplan.h"
#include "platform/text/text.h"

namespace {
// Validates the dialing-translation defaults in two phases: the number type before the add or
// modify, the three prefixes after it. Each prefix present is compared with the mailboxes and then
// with the dialing plan, and the first conflict ends the check.
constexpr long kBeAlreadyExist = 60601;
}

long CQXBeOcValDialTranDefaults::CheckNumberType() {
    // Absent means unchanged, so it passes. Of the numbers 1 to 6 only 3 is refused, along with
    // everything outside that range.
    const CQXBeAttribute* a = Req("unknowndntype");
    if (a == nullptr) return 0;
    switch (a->GetIntValue()) {
        case 1:
        case 2:
        case 4:
        case 5:
        case 6:
            return 0;
        default:
            UserEntry(kBeInvalidValue, "unknowndntype");
            return kValSyntax;
    }
}

long CQXBeOcValDialTranDefaults::CheckPrefixes() {
    struct Rule {
        const char* attr;
        std::uint32_t flags;
    };
    // The candidate's own kind: the long-distance and international prefixes
    // then meet each other only when equal.
    static const Rule kRules[] = {{"localpfx", 2048}, {"longdistancepfx", 4096}, {"intnlpfx", 8192}};
    for (const Rule& r : kRules) {
        // A missing or empty prefix has nothing to compare and is skipped, without ending the
        // loop.
        if (ReqEmpty(r.attr)) continue;
        if (long rc = CheckDialPrefix(r.attr, r.flags); rc != 0) return rc;
    }
    return 0;
}

// Callers must have ruled out a missing attribute, as CheckPrefixes does through ReqEmpty. Both
// kinds of conflict return kValConstraint.
long CQXBeOcValDialTranDefaults::CheckDialPrefix(const char* attr, std::uint32_t flags) {
    const CQXBeAttribute* id = entry_ ? entry_->GetAttribute("dialtranid") : nullptr;
    if (id == nullptr) {
        UserEntry(kBeNullValue, "dialtranid");
        return kValConstraint;
    }
    std::u16string mailbox_id, number, location;
    // The mailbox id goes in empty because these prefixes belong to no mailbox that could be
    // exempted.
    long rc = FindMailboxConflict(0x8, id->GetLongValue(), u"", ReqValue(attr), false, mailbox_id, number,
                                  location);
    if (rc != 0) {
        UserEntry(rc, attr, number, location);
        return kValConstraint;
    }
    std::u16string value, owner;
    if (CheckPrefixConflict(id->GetValue(), flags, Req(attr), value, owner, u"") != 0) return kValConstraint;
    return 0;
}

bool CQXBeOcValDialTranDefaults::TranslateSQLError(long& code, const std::string& text1,
                                                   const std::string& text2, const std::string&,
                                                   std::string& attr, std::string&, std::string&) {
    // The SQL library names the key's column first and its table second.
    if (code != QXldap_SQL_DBInt_ePrimaryKeyNotUnique ||
        (!qx::text::EqualsNoCase(text1, "QXDialTranDefaults") &&
         !qx::text::EqualsNoCase(text2, "QXDialTranDefaults")))
        return false;
    // The code is rewritten only for a duplicate key on this table; in other cases false is
    // returned with code and attr untouched.
    code = kBeAlreadyExist;
    attr = "customerid";
    return true;
}
