// The prefix-conflict checker.
#include "directory/validation/numbering/val_prefix.h"

#include <map>
#include <stdexcept>

#include "directory/backend/be_cache.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using Rows = std::vector<std::vector<std::u16string>>;

std::u16string Text(std::u16string_view value) {
    std::u16string out;
    CQXSQLStmt::FormatValue(kSqlTypeVarChar, value, false, true, out);
    return out;
}

// The dialing-translation word values that exclude a check of their own.
bool IsOneOf(std::uint32_t flags, std::initializer_list<std::uint32_t> values) {
    for (std::uint32_t v : values)
        if (flags == v) return true;
    return false;
}

}  // namespace

CQXValPrefix::CQXValPrefix(CQXSQL* connection, CQXSQLStmt* stmt, std::u16string candidate,
                           std::u16string location, std::uint32_t flags, std::u16string customer_id)
    : connection_(connection),
      stmt_(stmt),
      candidate_(std::move(candidate)),
      location_(std::move(location)),
      flags_(flags),
      customer_id_(std::move(customer_id)) {
    if (connection_ == nullptr) throw std::invalid_argument("CQXValPrefix: no SQL connection");
    if (stmt_ == nullptr) {
        own_stmt_ = std::make_unique<CQXSQLStmt>(connection_, true, 0);
        stmt_ = own_stmt_.get();
    }
    location_was_given_ = !location_.empty();
    if (location_.empty()) prime_location_status_ = EnsurePrimeLocation();
}

CQXValPrefix::~CQXValPrefix() = default;

CQXValPrefix::Overlap CQXValPrefix::Compare(std::u16string_view candidate, std::u16string_view stored,
                                            std::size_t skip) {
    if (skip >= candidate.size() || stored.empty()) return Overlap::kNone;
    candidate.remove_prefix(skip);
    const std::size_t n = std::min(candidate.size(), stored.size());
    if (candidate.substr(0, n) != stored.substr(0, n)) return Overlap::kNone;
    if (candidate.size() == stored.size()) return Overlap::kEqual;
    return candidate.size() < stored.size() ? Overlap::kCandidateLeads : Overlap::kStoredLeads;
}

std::u16string CQXValPrefix::OverlapCondition(const char16_t* column, std::u16string_view candidate) {
    // Leading parts by an IN list, and the codes that begin with the candidate
    // by a range up to the candidate followed by the highest character, so that
    // an index on the column serves both and no search scans the codes. (A LIKE
    // with an escape character, which the bound parameters would need, is never
    // served by an index.) Callers keep only true overlaps of the rows found.
    std::u16string in;
    const std::size_t parts = std::min(candidate.size(), kMaxCodeChars);
    for (std::size_t n = 1; n <= parts; ++n) {
        if (!in.empty()) in += u",";
        in += Text(candidate.substr(0, n));
    }
    const std::u16string col(column);
    auto range = [&](std::u16string_view from) {
        return u"(" + col + u" >= " + Text(from) + u" AND " + col + u" < " +
               Text(std::u16string(from) + u"\U0010FFFF") + u")";
    };
    if (candidate.empty()) return range(candidate);
    // Every overlapping code begins with the candidate's first character: that
    // range keeps the index in use whatever the column's statistics say.
    return u"(" + range(candidate.substr(0, 1)) + u" AND (" + col + u" IN (" + in + u") OR " +
           range(candidate) + u"))";
}

long CQXValPrefix::Search(const char16_t* table, std::initializer_list<const char16_t*> columns,
                          const std::u16string& condition, Rows& rows) {
    rows.clear();
    CQXSQLStmt::CAttrList list;
    for (const char16_t* c : columns) list.Pushback(c);
    CQXSQLResultStr r;
    CQXSQLErr err;
    long rc =
        stmt_->Search(table, list, condition.empty() ? nullptr : condition.c_str(), false, nullptr, r, &err);
    if (rc == QXldap_SQL_eNoData) return 0;
    for (int guard = 0; rc == 0; ++guard) {
        std::vector<std::u16string> row(columns.size());
        for (std::size_t i = 0; i < columns.size(); ++i) {
            long c = r.GetDataStr(static_cast<int>(i), row[i]);
            if (c != 0 && c != QXldap_SQL_eNullData) return kPrefixSearchFailed;
        }
        rows.push_back(std::move(row));
        rc = r.NextRow();
    }
    if (rc != QXldap_SQL_eNoData) {
        tracer(2, 0, "CQXValPrefix: search of %s failed, rc = %ld", qx::text::ToUtf8(table).c_str(), rc);
        return kPrefixSearchFailed;
    }
    return 0;
}

std::u16string CQXValPrefix::CustomerCondition() const {
    std::u16string out = u"CustID = ";
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, customer_id_, true, false, out) != 0) out += u"NULL";
    return out;
}

long CQXValPrefix::EnsurePrimeLocation() {
    std::u16string server, prime;
    if (CQXBeCache* cache = GetBeCache();
        cache && cache->GetLocalServerW(customer_id_.c_str(), server, prime) == 0 && !prime.empty()) {
        location_ = prime;
        return 0;
    }
    Rows rows;
    long rc = Search(u"QXGeneralDelivery", {u"LocalPrimeLocation"}, CustomerCondition(), rows);
    if (rc == 0 && !rows.empty()) location_ = rows[0][0];
    return rc;
}

bool CQXValPrefix::Matches(std::u16string_view stored, bool equal_only) const {
    Overlap o = Compare(candidate_, stored);
    return equal_only ? o == Overlap::kEqual : o != Overlap::kNone;
}

// Every row of the customer in "table"; the first column value that overlaps conflicts.
long CQXValPrefix::CheckOne(const char16_t* table, std::initializer_list<const char16_t*> columns,
                            long conflict) {
    Rows rows;
    if (long rc = Search(table, columns, CustomerCondition(), rows); rc != 0) return rc;
    for (const auto& row : rows)
        for (const auto& value : row)
            if (Matches(value)) {
                if (prime_location_status_ != 0) return kPrefixSearchFailed;
                conflict_value_ = value;
                conflict_owner_ = location_;
                overlap_ = 0;
                return conflict;
            }
    return 0;
}

long CQXValPrefix::CheckDialDefaults(int which, bool equal_only, long conflict) {
    if (!dial_defaults_loaded_) {
        Rows rows;
        if (long rc =
                Search(u"QXDialTranDefaults", {u"LocalPrefix", u"LongDistancePrefix", u"InternationalPrefix"},
                       CustomerCondition(), rows);
            rc != 0)
            return rc;
        if (!rows.empty()) {
            local_prefix_ = rows[0][0];
            long_distance_prefix_ = rows[0][1];
            international_prefix_ = rows[0][2];
        }
        dial_defaults_loaded_ = true;
    }
    const std::u16string& value = which == 0   ? local_prefix_
                                  : which == 1 ? long_distance_prefix_
                                               : international_prefix_;
    if (!Matches(value, equal_only)) return 0;
    if (prime_location_status_ != 0) return kPrefixSearchFailed;
    conflict_value_ = value;
    conflict_owner_ = location_;
    overlap_ = 0;
    return conflict;
}

long CQXValPrefix::CheckSMTP() {
    bool found = false;
    if (long rc = CheckCodes(kCodeSMTP, kConfInteSMTPPfx, false, &found); rc != 0 || found) return rc;
    Rows rows;
    if (long rc =
            Search(u"QXSMTPServer", {u"FQDN", u"Prefix"}, OverlapCondition(u"Prefix", candidate_), rows);
        rc != 0)
        return rc;
    for (const auto& row : rows) {
        if (!Matches(row[1])) continue;
        conflict_value_ = row[1];
        conflict_owner_ = row[0];
        overlap_ = 0;
        return kConfOpenSMTPPfx;
    }
    return 0;
}

// The codes of "type" that overlap the candidate, in row order; the first
// conflicts. With the mailbox relief a CDP code of the candidate's own location
// whose overlap covers the whole code is passed over.
long CQXValPrefix::CheckCodes(int type, long conflict, bool own_cdp_relief, bool* found) {
    *found = false;
    Rows rows;
    std::u16string cond =
        u"Type = " + qx::text::FormatInt(type) + u" AND " + OverlapCondition(u"Code", candidate_);
    if (!exclusion_.empty()) cond += u" AND " + exclusion_;
    if (long rc = Search(u"QXCodes", {u"Location", u"Code", u"Overlap"}, cond, rows); rc != 0) return rc;
    for (const auto& row : rows) {
        if (!Matches(row[1])) continue;
        const auto overlap = static_cast<std::int32_t>(qx::text::AtoI(row[2]));
        if (own_cdp_relief && static_cast<std::size_t>(overlap) == row[1].size() && row[0] == location_)
            continue;
        conflict_value_ = row[1];
        conflict_owner_ = row[0];
        overlap_ = type == kCodeMbxPfx ? 0 : overlap;
        *found = true;
        return conflict;
    }
    return 0;
}

// The ESN location codes of "location" that overlap "rest".
long CQXValPrefix::CheckESNCodes(const std::u16string& location, std::u16string_view rest, bool* found) {
    *found = false;
    Rows rows;
    std::u16string cond =
        u"Type = 2 AND Location = " + Text(location) + u" AND " + OverlapCondition(u"Code", rest);
    if (!exclusion_.empty()) cond += u" AND " + exclusion_;
    if (long rc = Search(u"QXCodes", {u"Code", u"Overlap"}, cond, rows); rc != 0) return rc;
    for (const auto& row : rows) {
        if (Compare(rest, row[0]) == Overlap::kNone) continue;
        conflict_value_ = row[0];
        conflict_owner_ = location;
        overlap_ = static_cast<std::int32_t>(qx::text::AtoI(row[1]));
        *found = true;
        return kConfESNPfx;
    }
    return 0;
}

long CQXValPrefix::SearchAccessCodes(Rows& rows) {
    // One search per column, each on its own index (a single OR of both lets
    // the planner fall back to a scan), merged back into location order.
    std::map<long long, std::vector<std::u16string>> by_location;
    for (const char16_t* column : {u"ESN_AccessCode1", u"ESN_AccessCode2"}) {
        Rows part;
        if (long rc = Search(u"QXMsgLocation", {u"Location", u"ESN_AccessCode1", u"ESN_AccessCode2"},
                             OverlapCondition(column, candidate_), part);
            rc != 0)
            return rc;
        for (auto& row : part) by_location.emplace(qx::text::AtoI(row[0]), std::move(row));
    }
    rows.clear();
    for (auto& [location, row] : by_location) rows.push_back(std::move(row));
    return 0;
}

long CQXValPrefix::CheckESNAccess() {
    Rows rows;
    if (long rc = SearchAccessCodes(rows); rc != 0) return rc;
    const bool leads_on = (flags_ & (0x8 | 0x800 | 0x1000 | 0x2000 | 0x10000)) != 0;
    for (const auto& row : rows) {
        for (int i = 1; i <= 2; ++i) {
            const std::u16string& access = row[static_cast<std::size_t>(i)];
            Overlap o = Compare(candidate_, access);
            if (o == Overlap::kNone) continue;
            if (leads_on && o == Overlap::kStoredLeads) {
                bool found = false;
                long rc =
                    CheckESNCodes(row[0], std::u16string_view(candidate_).substr(access.size()), &found);
                if (rc != 0 || found) return rc;
                continue;
            }
            conflict_value_ = access;
            conflict_owner_ = row[0];
            overlap_ = 0;
            return kConfESNAcPfx;
        }
    }
    return 0;
}

long CQXValPrefix::CheckAllESNCodes() {
    if (!location_codes_loaded_) {
        Rows rows;
        std::u16string cond = u"Type = 2 AND " + OverlapCondition(u"Code", candidate_);
        if (long rc = Search(u"QXCodes", {u"Code", u"Location", u"Overlap"}, cond, rows); rc != 0) return rc;
        for (const auto& row : rows)
            location_codes_.push_back({row[0], row[1], static_cast<std::int32_t>(qx::text::AtoI(row[2]))});
        location_codes_loaded_ = true;
    }
    for (const LocationCode& c : location_codes_) {
        if (!Matches(c.code)) continue;
        conflict_value_ = c.code;
        conflict_owner_ = c.location;
        overlap_ = c.overlap;
        return kConfESNPfx;
    }
    return 0;
}

long CQXValPrefix::LoadExclusion() {
    std::u16string server, prime;
    CQXBeCache* cache = GetBeCache();
    if (!cache || cache->GetLocalServerW(customer_id_.c_str(), server, prime) != 0 || server.empty()) {
        Rows rows;
        if (long rc = Search(u"QXGeneralDelivery", {u"LocalServerID"}, CustomerCondition(), rows); rc != 0)
            return rc;
        if (!rows.empty()) server = rows[0][0];
    }
    // A server id that names no row leaves an exclusion that excludes nothing.
    exclusion_ =
        u"Location NOT IN (SELECT Location FROM QXMsgLocation WHERE ServerId = " + Text(server) + u")";
    return 0;
}

long CQXValPrefix::ResolveRemote() {
    if (long rc = LoadExclusion(); rc != 0) return rc;
    Rows rows;
    if (long rc = SearchAccessCodes(rows); rc != 0) return rc;
    bool access_led = false, resolved = false;
    std::size_t cut = 0;
    for (const auto& row : rows) {
        bool stop = false;
        for (int i = 1; i <= 2 && !resolved && !stop; ++i) {
            const std::u16string& access = row[static_cast<std::size_t>(i)];
            Overlap o = Compare(candidate_, access);
            if (o == Overlap::kNone) continue;
            if (o != Overlap::kStoredLeads) {
                stop = true;
                break;
            }
            access_led = true;
            bool found = false;
            long rc = CheckESNCodes(row[0], std::u16string_view(candidate_).substr(access.size()), &found);
            if (rc != 0 && !found) return rc;
            if (found) {
                candidate_.erase(0, access.size());
                resolved = true;
            }
        }
        if (resolved || stop) break;
    }
    if (!resolved && access_led) return kPrefixUnresolved;
    if (!resolved) {
        bool found = false;
        long rc = CheckCodes(kCodeCDP, kConfCDPPfx, false, &found);
        if (rc != 0 && !found) return rc;
        if (!found) {
            rc = CheckCodes(kCodeMbxPfx, kConfMBoxPfx, false, &found);
            if (rc != 0 && !found) return rc;
            if (!found) return kPrefixUnresolved;
        }
    }
    const auto overlap = static_cast<std::size_t>(overlap_ < 0 ? 0 : overlap_);
    cut = conflict_value_.size() > overlap ? conflict_value_.size() - overlap : 0;
    candidate_.erase(0, std::min(cut, candidate_.size()));
    conflict_value_ = candidate_;
    return 0;
}

long CQXValPrefix::Check() {
    conflict_value_.clear();
    conflict_owner_.clear();
    overlap_ = 0;
    if (flags_ & kPfxSMTPMode) return CheckSMTP();
    if (flags_ & kPfxNoCheck) return 0;
    if (flags_ & kPfxResolveRemote) return ResolveRemote();

    const bool network = (flags_ & kPfxNoNetwork) == 0;
    long rc = 0;
    if (network && !(flags_ & kPfxIsAMIS) &&
        (rc = CheckOne(u"QXAMISDelivery", {u"AMISprefix"}, kConfAMISPfx)))
        return rc;
    if (network && !(flags_ & kPfxIsSMTP) &&
        (rc = CheckOne(u"QXSMTPDelivery", {u"SMTPprefix"}, kConfSMTPPfx)))
        return rc;
    if (network && !(flags_ & kPfxIsNameSearch) &&
        (rc = CheckOne(u"QXCustProf", {u"NameSearchPfx"}, kConfNameDialPfx)))
        return rc;
    const bool dial_kind = IsOneOf(flags_, {8, 16, 32, 2048, 4096, 8192});
    if (!dial_kind &&
        (rc = CheckOne(u"QXPrefixes", {u"Prefix1", u"Prefix2", u"Prefix3", u"Prefix4", u"Prefix5"},
                       kConfDTTPfx)))
        return rc;
    if (network && !(flags_ & kPfxNoESNAccess) && (rc = CheckESNAccess())) return rc;
    if ((flags_ == 0 || flags_ == 32) && (rc = CheckAllESNCodes())) return rc;
    if (network) {
        bool found = false;
        if ((rc = CheckCodes(kCodeCDP, kConfCDPPfx, (flags_ & kPfxIsMailbox) != 0, &found))) return rc;
        if ((rc = CheckCodes(kCodeMbxPfx, kConfMBoxPfx, false, &found))) return rc;
    }
    if (network && !(flags_ & kPfxNoBroadcast) &&
        (rc = CheckOne(u"QXCustProf", {u"NtwrkBdcstNum"}, kConfNetBroadcastPfx)))
        return rc;
    if (!dial_kind && (rc = CheckDialDefaults(0, false, kConfLocalPfx))) return rc;
    if (!IsOneOf(flags_, {8, 16, 32, 2048, 4096}) &&
        (rc = CheckDialDefaults(1, flags_ == 8192, kConfLongDistancePfx)))
        return rc;
    if (!IsOneOf(flags_, {8, 16, 32, 2048, 8192}) &&
        (rc = CheckDialDefaults(2, flags_ == 4096, kConfInternationalPfx)))
        return rc;
    return 0;
}
