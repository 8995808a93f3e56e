// CQXBeOcValOutcalling: every DTT dialing code has its address prefix, and
// every prefix is a short digit string free of the number space's other
// prefixes and of mailbox numbers. The database checks the prefix pairs and
// the delivery times itself; TranslateDBError names their columns.
#include <string>

#include "directory/validation/dialplan/val_dialplan.h"

namespace {

constexpr long kAddrPfxNotDefined = 60740;
constexpr long kDuplicatePrefix = 60741;
constexpr long kPrefixOverlap = 60742;
constexpr std::size_t kMaxPrefixChars = 5;

// The order matters: TranslateDBError indexes this table by the last digit of the database error,
// so pairs run 1-2, 1-3, 1-4, 1-5, 2-3 and so on. Moving a row would make errors name the wrong
// columns.
const char* const kPairs[10][2] = {
    {"DTTPfx1", "DTTPfx2"}, {"DTTPfx1", "DTTPfx3"}, {"DTTPfx1", "DTTPfx4"}, {"DTTPfx1", "DTTPfx5"},
    {"DTTPfx2", "DTTPfx3"}, {"DTTPfx2", "DTTPfx4"}, {"DTTPfx2", "DTTPfx5"}, {"DTTPfx3", "DTTPfx4"},
    {"DTTPfx3", "DTTPfx5"}, {"DTTPfx4", "DTTPfx5"},
};

struct TimeRow {
    long db_error;
    long code;
    const char* attr;
    const char* text1;
    const char* text2;
};
const TimeRow kTimeRows[] = {
    {99030, 60746, "DTTEconomyStartTime", "DTTBusDayStartTime", ""},
    {99031, 60747, "DTTEconomyStartTime", "DTTNonBusDayStartTime", ""},
    {99032, 60744, "DTFStaleTime", "DTFBusyRetryLimit", "DTFBusyRetryIntvl"},
    {99033, 60744, "DTFStaleTime", "DTFAnswerRetryLimit", "DTFAnswerRetryIntvl"},
    {99034, 60748, "DTFEconomyStartTime", "DTFBusDayStartTime", ""},
    {99035, 60749, "DTFEconomyStartTime", "DTFNonBusDayStartTime", ""},
    {99036, 60745, "FPStaleTime", "DTTBusyRetryLimit", "DTTBusyRetryIntvl"},
    {99037, 60745, "FPStaleTime", "DTTAnswerRetryLimit", "DTTAnswerRetryIntvl"},
    {99038, 60744, "DTFStaleTime", "DTFTxErrorRetryLimit", "DTFTxErrorRetryIntvl"},
    {99039, 60743, "FPStaleTime", "FPBusyRetryLimit", "FPBusyRetryIntvl"},
    {99040, 60743, "FPStaleTime", "FPAnswerRetryLimit", "FPAnswerRetryIntvl"},
    {99041, 60743, "FPStaleTime", "FPTxErrRetryLimit", "FPTxErrRetryIntvl"},
};

}  // namespace

// One empty value among several makes the whole attribute undefined, as does its absence from what
// Req finds.
bool CQXBeOcValOutcalling::Defined(const char* name) const {
    const CQXBeAttribute* a = Req(name);
    if (a == nullptr) return false;
    for (const auto& v : a->GetValues())
        if (v.empty()) return false;
    return true;
}

long CQXBeOcValOutcalling::CheckOutcallingRules() {
    // Must come first: CheckPrefixConflicts dereferences both entry_ and this attribute without
    // testing them.
    if (entry_ == nullptr || entry_->GetAttribute("outcallingid") == nullptr) {
        UserEntry(kBeNullValue, "outcallingid");
        return kValNullValue;
    }
    bool undefined = false;
    for (int n = 1; n <= 5; ++n) {
        const std::string code = "dttdialcode" + std::to_string(n);
        const std::string pfx = "dttpfx" + std::to_string(n);
        // Only a dialing code without its prefix is an error. A prefix without a code passes here
        // and is still checked by the second loop.
        if (!Defined(code.c_str()) || Defined(pfx.c_str())) continue;
        UserEntry(kAddrPfxNotDefined, code.c_str());
        // A prefix that is present but empty gets a second entry of its own; an absent one is
        // reported through its dialing code alone.
        if (const CQXBeAttribute* p = Req(pfx.c_str()); p && p->IsEmpty())
            UserEntry(kBeNullValue, pfx.c_str());
        undefined = true;
    }
    // Returning only after the loop lets one call report every missing prefix. The loop below
    // stops at its first failure instead.
    if (undefined) return kValConstraint;
    for (int n = 1; n <= 5; ++n) {
        const std::string pfx = "dttpfx" + std::to_string(n);
        const CQXBeAttribute* p = Req(pfx.c_str());
        if (p == nullptr || p->IsEmpty()) continue;
        for (const auto& v : p->GetValues()) {
            // Five characters pass and six fail.
            if (HasInvalidChar(v, u"") || v.size() > kMaxPrefixChars) {
                UserEntry(kBeInvalidValue, pfx.c_str());
                return kValSyntax;
            }
        }
        if (long rc = CheckPrefixConflicts(*p); rc != 0) return rc;
    }
    return 0;
}

long CQXBeOcValOutcalling::CheckPrefixConflicts(const CQXBeAttribute& prefix) {
    const CQXBeAttribute* id = entry_->GetAttribute("outcallingid");
    std::u16string value, owner;
    if (long rc = CheckPrefixConflict(id, 8, &prefix, value, owner); rc != 0) return rc;
    const std::u16string* first = prefix.GetFirstNonEmptyValue();
    std::u16string mailbox_id, number, location;
    // Only the first non-empty value is compared with mailbox numbers. A conflict's own code goes
    // into the error entry, while the caller gets kValSyntax.
    long rc = FindMailboxConflict(8, id->GetLongValue(), u"", first ? *first : u"", false, mailbox_id, number,
                                  location);
    if (rc != 0) {
        UserEntry(rc, "outcallingid", number, location);
        return kValSyntax;
    }
    return 0;
}

bool CQXBeOcValOutcalling::TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1,
                                            std::string& out2) {
    if (db_error >= 99000 && db_error <= 99029) {
        // Three blocks of ten share the pair table: duplicates from 99000, overlaps from 99010,
        // and overlaps with the two columns swapped from 99020. For example, 99013 gives index 3,
        // so attr is DTTPfx1 and out1 is DTTPfx5; 99023 gives the same index and code, but attr is
        // DTTPfx5 and out1 is DTTPfx1.
        const long i = (db_error - 99000) % 10;
        const bool reversed = db_error >= 99020;
        code = db_error < 99010 ? kDuplicatePrefix : kPrefixOverlap;
        attr = kPairs[i][reversed ? 1 : 0];
        out1 = kPairs[i][reversed ? 0 : 1];
        out2.clear();
        return true;
    }
    for (const TimeRow& r : kTimeRows) {
        if (r.db_error != db_error) continue;
        code = r.code;
        attr = r.attr;
        out1 = r.text1;
        out2 = r.text2;
        return true;
    }
    // An unknown number leaves code and the output strings as the caller passed them.
    return false;
}
