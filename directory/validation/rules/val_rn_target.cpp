// The remote-notification target rules: RPL of the number, the target's own
// periods, the schedules of the user's other targets with the same number and
// what the device type needs.
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "directory/validation/rules/val_rules.h"
#include "directory/validation/sql_error.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Decides whether a notification target may be written, judging the attributes as they will stand
// after the change and answering with the first rule that fails. CheckTargetRules finds the
// owner's RPL through the class of service, checks the number, compares the target's two periods,
// then its schedule with stored targets, and last what the device needs. Times are seconds from
// midnight, and a start later than its end runs into the next day.
constexpr long kNoData = 54754;
constexpr long kDBConfig = 60608;
constexpr long kRestricted = 60646;
constexpr long kEmptyValue = 60647;
constexpr long kRPLGeneric = 60730;
constexpr long kTargetDNMandatory = 60734;
constexpr long kPINMandatory = 60735;
constexpr long kPeriodsOverlap = 60736;
constexpr long kSchedulesOverlap = 60873;
constexpr long kDay = 86400;
constexpr std::int32_t kGRPartnerUserType = 40;
constexpr int kPagingDevice = 4;
constexpr int kEmailDevice = 6;

using Period = std::pair<long, long>;

// Leading decimal digits, as _wtol reads them (0 when none lead).
long ToLong(const std::u16string& s) {
    long v = 0;
    std::size_t i = 0;
    bool negative = false;
    while (i < s.size() && s[i] == u' ') ++i;
    if (i < s.size() && (s[i] == u'-' || s[i] == u'+')) negative = s[i++] == u'-';
    // Reading stops after nine significant digits, so the value stays below 1000000000 and fits a
    // 32-bit long: "1234567890" gives 123456789.
    for (; i < s.size() && s[i] >= u'0' && s[i] <= u'9' && v < 100000000L; ++i) v = v * 10 + (s[i] - u'0');
    return negative ? -v : v;
}

// Periods are half open, so touching ones give 0: 28800 to 43200 and 43200 to 50400 share nothing.
// Periods that pass midnight must be split before the call, as an end below its start also gives
// 0.
long Intersect(long s1, long e1, long s2, long e2) {
    long from = std::max(s1, s2), to = std::min(e1, e2);
    return to > from ? to - from : 0;
}

}  // namespace

const CQXBeAttribute* CQXBeOcValRNTarget::Cached(const char* name) const {
    return cached_ ? cached_->GetAttribute(name) : nullptr;
}

// A null attribute reads as 0 here and as empty text in TextOf, so the rules treat a missing value
// like a zero or empty one.
long CQXBeOcValRNTarget::IntOf(const char* name) const {
    const CQXBeAttribute* a = Cached(name);
    return a ? a->GetIntValue() : 0;
}

std::u16string CQXBeOcValRNTarget::TextOf(const char* name) const {
    const CQXBeAttribute* a = Cached(name);
    return a ? a->GetValue() : std::u16string();
}

long CQXBeOcValRNTarget::GetOverlap(long s1, long e1, long s2, long e2) {
    // The part past midnight is dropped: 79200 to 7200 counts as 79200 to 86400. A caller that
    // needs the tail must compare it with the next day itself, as ValidateTargetsTimeOverlap does.
    if (s1 > e1) e1 = kDay;
    if (s2 > e2) e2 = kDay;
    return Intersect(s1, e1, s2, e2);
}

long CQXBeOcValRNTarget::GetPeriodsOverlap(long s1, long e1, long s2, long e2) {
    // Period 1 covers the whole day, so the overlap is the length of period 2: 82800 to 3600 gives
    // 86400 - 82800 + 3600 = 7200. Further down, a period 2 of 0 to 0 has no length.
    if (s1 == 0 && e1 == 0) {
        if (s2 == 0 && e2 == 0) return kDay;
        return s2 <= e2 ? e2 - s2 : kDay - s2 + e2;
    }
    // A period past midnight is its main part up to midnight and a tail from midnight.
    const Period main1{s1, s1 > e1 ? kDay : e1}, main2{s2, s2 > e2 ? kDay : e2};
    const bool tail1 = s1 > e1, tail2 = s2 > e2;
    // Up to four pairs are added: main with main, each tail with the other's main, tail with tail.
    // For 79200 to 7200 and 82800 to 3600 the mains share 3600 and the tails 3600, so 7200 in all.
    long sum = Intersect(main1.first, main1.second, main2.first, main2.second);
    if (tail2) sum += Intersect(0, e2, main1.first, main1.second);
    if (tail1) sum += Intersect(0, e1, main2.first, main2.second);
    if (tail1 && tail2) sum += std::min(e1, e2);
    return sum;
}

bool CQXBeOcValRNTarget::IsGRUser() {
    std::u16string literal;
    // An id that can't be formatted, a missing user and a failed search all answer false, so
    // CheckTargetRules goes on to apply its rules.
    if (CQXSQLStmt::FormatValue(kSqlTypeBinary, TextOf("rntargetuserid"), false, true, literal) != 0)
        return false;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"UserType");
    CQXSQLResultObM row;
    CQXSQLErr err;
    long rc = stmt_->Search(u"QXMBoxUser", cols, (u"QXMBoxUser.UserID = " + literal).c_str(), row, &err);
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcValRNTarget::IsGRUser search SQL request fail, rc=%d", static_cast<int>(rc));
        return false;
    }
    std::int32_t type = 0;
    row.GetInt32(0, type);
    return type == kGRPartnerUserType;
}

bool CQXBeOcValRNTarget::ValidateTargetsTimeOverlap() {
    const long S = IntOf("rntargetschedule"), A = ToLong(TextOf("rntargettp1from")),
               B = ToLong(TextOf("rntargettp1to")), E = IntOf("rntargettp2enabled"),
               C = ToLong(TextOf("rntargettp2from")), D = ToLong(TextOf("rntargettp2to"));
    tracer(2, 0,
           "Get cached attributes:\n ValSchedule=%d\n ValTp1from=%d\n nValTp1to=%d\n nValTp2enabled=%d\n "
           "nValTp2from=%d\n nValTp2to=%d",
           static_cast<int>(S), static_cast<int>(A), static_cast<int>(B), static_cast<int>(E),
           static_cast<int>(C), static_cast<int>(D));
    std::u16string user, dn, cond;
    if (CQXSQLStmt::FormatValue(kSqlTypeBinary, TextOf("rntargetuserid"), false, true, user) != 0 ||
        CQXSQLStmt::FormatValue(kSqlTypeVarChar, TextOf("rntargetdn"), false, true, dn) != 0)
        return false;
    cond = u"QXRNTargets.UserID = " + user + u" AND QXRNTargets.TargetDN = " + dn;
    // The target's own stored row is left out by its id; without an id in the entry, all rows of
    // this user and number are compared.
    const CQXBeAttribute* id = entry_ ? entry_->GetAttribute("rntargetid") : nullptr;
    std::u16string id_literal;
    if (id && CQXSQLStmt::FormatValue(kSqlTypeInteger, id->GetValue(), false, false, id_literal) == 0)
        cond += u" AND QXRNTargets.TargetID <> " + id_literal;
    CQXSQLStmt::CAttrList cols;
    for (const char16_t* c : {u"RNSchedule", u"tp1from", u"tp1to", u"tp2enabled", u"tp2from", u"tp2to"})
        cols.Pushback(c);
    CQXSQLResultStr rows;
    CQXSQLErr err;
    long rc = stmt_->Search(u"QXRNTargets", cols, cond.c_str(), rows, &err);
    tracer(2, 0, "Search attributes to check, rc=%d", static_cast<int>(rc));
    // Finding no other target is the ordinary case and isn't traced as a failure; both outcomes
    // count as no overlap.
    if (rc != 0) {
        if (rc != kNoData)
            tracer(2, 0, "CQXBeOcValRNTarget::ValidateTargetsTimeOverlap search SQL request fail, rc=%d",
                   static_cast<int>(rc));
        return false;
    }
    // Bits 0 to 6 of the schedule are the days. An all-day target with a day set meets any row
    // found, whatever that row's days, so this must follow the search that proved one exists.
    if ((S & 0x7F) != 0 && A == 0 && B == 0) return true;
    // Slot d holds stored periods of day d, split at midnight. Slot 7 repeats day 0, so that the
    // tail of a new period begun on day 6 finds day 0 at d = 7.
    std::array<std::vector<Period>, 8> days;
    auto add = [&](long s, long e, int d) {
        if (s <= e) {
            days[d].push_back({s, e});
            if (d == 0) days[7].push_back({s, e});
            return;
        }
        // The part after midnight belongs to the next day: 79200 to 7200 on day 2 becomes 0 to
        // 7200 in slot 3 and 79200 to 86400 in slot 2.
        days[d + 1].push_back({0, e});
        days[d].push_back({s, kDay});
        if (d == 0) days[7].push_back({s, kDay});
    };
    // The search has already loaded the first row, so the body must run before NextRow or that row
    // would be skipped.
    for (long next = 0; next == 0; next = rows.NextRow()) {
        std::array<std::u16string, 6> v;
        for (int i = 0; i < 6; ++i) rows.GetDataStr(i, v[i]);
        const long rs = ToLong(v[0]), s1 = ToLong(v[1]), e1 = ToLong(v[2]), two = ToLong(v[3]),
                   s2 = ToLong(v[4]), e2 = ToLong(v[5]);
        if ((rs & 0x7F) != 0 && s1 == 0 && e1 == 0) return true;
        for (int d = 0; d <= 6; ++d) {
            if ((rs & (1L << d)) == 0) continue;
            add(s1, e1, d);
            if (two != 0) add(s2, e2, d);
        }
    }
    for (int d = 0; d <= 7; ++d) {
        if ((S & (1L << d)) != 0)
            for (const Period& w : days[d]) {
                if (GetOverlap(A, B, w.first, w.second) != 0) return true;
                if (E != 0 && GetOverlap(C, D, w.first, w.second) != 0) return true;
            }
        // A period begun on day d - 1 and running past midnight covers day d from 0 to its end, so
        // the previous day's bit is tested.
        if ((A > B || C > D) && d >= 1 && (S & (1L << (d - 1))) != 0)
            for (const Period& w : days[d]) {
                if (A > B && GetOverlap(0, B, w.first, w.second) != 0) return true;
                if (E != 0 && C > D && GetOverlap(0, D, w.first, w.second) != 0) return true;
            }
    }
    return false;
}

long CQXBeOcValRNTarget::CheckTargetRules() {
    // The flag is tested first, so a write that isn't internal costs no query here, and a partner
    // user's ordinary write still meets the rules.
    if (internal_ && IsGRUser()) return 0;
    // The RPL of the owner's class of service.
    std::u16string user;
    CQXSQLResultObM cos;
    CQXSQLErr sql_err;
    // Starting from kNoData sends an id that can't be formatted down the same path as an owner
    // without a row or class of service.
    long rc = kNoData;
    if (CQXSQLStmt::FormatValue(kSqlTypeBinary, TextOf("rntargetuserid"), false, true, user) == 0) {
        const std::u16string cond = u"QXMBoxUser.UserID = " + user + u" AND QXCOS.CosID = QXMBoxUser.CosID";
        tracer(2, 0, "Filter: %s", qx::text::ToUtf8(cond).c_str());
        const char16_t* tables[] = {u"QXMBoxUser", u"QXCOS"};
        CQXSQLStmt::CAttrList none, rpl;
        rpl.Pushback(u"RNRPL");
        // QXMBoxUser only joins the user to the class and yields no column, so RNRPL is column 0.
        const CQXSQLStmt::CAttrList* cols[] = {&none, &rpl};
        rc = stmt_->Search(2, tables, cols, cond.c_str(), cos, &sql_err);
    }
    if (rc != 0 && rc != kNoData) return MapSQLErrorToLdap(sql_err, err_, nullptr);
    if (rc == kNoData) {
        if (err_) err_->SetError(kDBConfig, 1, "", "", "");
        return kValOperation;
    }
    std::int32_t rpl_id = 0;
    cos.GetInt32(0, rpl_id);
    std::u16string code;
    rc = CheckRPLRestriction(TextOf("rntargetdn"), rpl_id, code);
    if (rc == kRestricted) {
        tracer(2, 0, "User validation: RPL %s validate failed on code %s", "rntargetdn",
               qx::text::ToUtf8(code).c_str());
        if (err_) err_->SetErrorSW(kRestricted, 0, "rntargetdn", code, u"");
        return kValConstraint;
    }
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcValUser::ValidateRPL error: %ld", rc);
        if (err_) err_->SetError(kRPLGeneric, 0, "", "", "");
        return kValOperation;
    }
    tracer(2, 0, "RPL validation: Target DN validated");
    const long A = ToLong(TextOf("rntargettp1from")), B = ToLong(TextOf("rntargettp1to")),
               C = ToLong(TextOf("rntargettp2from")), D = ToLong(TextOf("rntargettp2to"));
    // A switched-off or e-mail target is checked here too; the e-mail type skips just the schedule
    // comparison that follows.
    if (IntOf("rntargettp2enabled") != 0 && GetPeriodsOverlap(A, B, C, D) != 0) {
        tracer(2, 0, "Periods: nValTp1from=%d  nValTp1to=%d nValTp2from=%d\n nValTp2to=%d",
               static_cast<int>(A), static_cast<int>(B), static_cast<int>(C), static_cast<int>(D));
        if (err_) err_->SetError(kPeriodsOverlap, 0, "", "", "");
        return kPeriodsOverlap;
    }
    const long device = IntOf("rntargetdevicetype");
    if (device != kEmailDevice && ValidateTargetsTimeOverlap()) {
        if (err_)
            err_->SetError(kSchedulesOverlap, 0, "rntargetschedule",
                           "Unable to exist targets with same TargetDN and overlapped schedules.", "");
        return kSchedulesOverlap;
    }
    const CQXBeAttribute* enabled = Cached("rntargetenabled");
    // From here on only an enabled target is judged; a missing flag counts as off.
    if (enabled == nullptr || !enabled->GetBoolValue()) return 0;
    // The PIN comes before the number, so a paging target lacking both reports the PIN. An e-mail
    // target returns in its own branch and needs no number.
    if (device == kPagingDevice && TextOf("rntargetpinnumber").empty()) {
        if (err_)
            err_->SetError(kPINMandatory, 0, "userpinnumber",
                           "PIN number for RN is mandatory if Device is Paging Service.", "");
        return kValConstraint;
    }
    if (device == kEmailDevice) {
        if (!TextOf("rntargetemailadr").empty()) return 0;
        if (err_)
            err_->SetError(kEmptyValue, 0, "rntargetemailadr",
                           "Target Email Address is mandatory for text RN if target is ON.", "");
        return kValConstraint;
    }
    if (TextOf("rntargetdn").empty()) {
        if (err_)
            err_->SetError(kTargetDNMandatory, 0, "usertargetdn",
                           "Target DN is mandatory for base outcalling RN if target is ON.", "");
        return kValConstraint;
    }
    return 0;
}
