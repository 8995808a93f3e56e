// The network location handler's hooks.
#include "directory/objectclass/location/netw_location.h"

#include <algorithm>

#include "directory/backend/context/be_ctxt.h"
#include "directory/objectclass/location/location_user_update.h"
#include "directory/objectclass/oc_seams.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr long kBeDBInternal = 60610;
// Passed with kSpokenNameSecond to CopyGreetingFiles by both the add and the modify hook, so the
// two paths must keep using the same pair.
constexpr std::int16_t kSpokenNameFirst = 2;
constexpr std::int16_t kSpokenNameSecond = 253;
constexpr int kMaxCodeRows = 10000;  // a location's codes; a longer list is not a dial plan

}  // namespace

// Gives an empty string when the entry has no "locationid"; the callers put the result straight
// into a search condition.
std::u16string CQXBeOcNetwLocation::LocationId() const {
    const CQXBeAttribute* a = entry_attrs_.GetAttribute("locationid");
    return a ? a->GetValue() : std::u16string();
}

// The first flag deletes the stored rows and the second inserts the request's values, so one call
// replaces a whole set. The calls share "status", which becomes the result.
long CQXBeOcNetwLocation::ModifyMultiValues_v() {
    int status = 0;
    DeclareMultiValue(&status, "mbxpfx", true, true);
    DeclarePairedMultiValue(&status, "cdpcode", "cdpcodeoverlap", true, true);
    DeclarePairedMultiValue(&status, "esncode", "esncodeoverlap", true, true);
    DeclarePairedMultiValue(&status, "smtpcode", "smtpcodeoverlap", true, true);
    return status;
}

long CQXBeOcNetwLocation::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {"locationsn", "existingentry", nullptr};
    AddNonSQLAttribs(kNames, nullptr);
    return 0;
}

long CQXBeOcNetwLocation::ExtraOpsBeforeSQLadd_v() {
    // The mere presence of a legacy id decides: with one the spoken name is copied, without one -1
    // is stored and no copy is started.
    if (request_attrs_.GetAttribute("legacylocationid")) {
        PushAttribIfExistingEntry("locationsn");
        return CopyGreetingFiles("locationsn", kSpokenNameFirst, kSpokenNameSecond, spoken_name_copy_);
    }
    return SetAttribValue("legacylocationid", u"-1");
}

long CQXBeOcNetwLocation::ExtraOpsAfterSQLadd_v() {
    return ExtraOpsAfterAddOrModify();
}

void CQXBeOcNetwLocation::UndoAdd_v() {
    // The copy is started by the hook that runs before the SQL, so an add that fails later has to
    // abort it here.
    spoken_name_copy_.Abort();
}

void CQXBeOcNetwLocation::UndoModify_v() {
    spoken_name_copy_.Abort();
}

long CQXBeOcNetwLocation::ExtraOpsBeforeSQLmodify_v() {
    // Everything compared later must be read here, while the stored rows still hold their old
    // values: the codes for CodesChanged and the time-zone index for CheckTimeZoneIndex.
    const std::u16string location = LocationId();
    if (GetNetworkCodes(location, old_network_codes_) != 0) {
        tracer(2, 0,
               "CQXBeOcNetwLocation::ExtraOpsAfterSQLAddAndModify: Could not get all network codes for that "
               "location");
        if (error_)
            error_->SetError(kBeDBInternal, 0, "Could not get all network codes for that location", "", "");
        return kBeDBInternal;
    }
    // A location without a stored row also ends here, because CheckTimeZoneIndex passes on the
    // search's no-data status; the modify is then refused with 60610.
    if (CheckTimeZoneIndex(location) != 0) {
        tracer(2, 0,
               "CQXBeOcNetwLocation::ExtraOpsAfterSQLAddAndModify: Could not define Time Zone index for "
               "location");
        if (error_)
            error_->SetError(kBeDBInternal, 0, "Could not define Time Zone index for location", "", "");
        return kBeDBInternal;
    }
    PushAttribIfExistingEntry("locationsn");
    return CopyGreetingFiles("locationsn", kSpokenNameFirst, kSpokenNameSecond, spoken_name_copy_);
}

long CQXBeOcNetwLocation::ExtraOpsAfterSQLmodify_v() {
    // The flag was set by CheckTimeZoneIndex before the row was written; by now the stored index
    // can no longer show the difference.
    if (time_zone_changed_ && ctx_) {
        ctx_->SetBusy(true);
        ctx_->SetLastAccessTime(OcCurrentTime());
    }
    return ExtraOpsAfterAddOrModify();
}

long CQXBeOcNetwLocation::ExtraOpsAfterAddOrModify() {
    // The codes must be rewritten before they are read back, or the new list would equal the old
    // one and no update would be queued.
    if (long rc = ModifyMultiValues_v(); rc != 0) return rc;
    const std::u16string location = LocationId();
    if (GetNetworkCodes(location, new_network_codes_) != 0) {
        tracer(2, 0,
               "CQXBeOcNetwLocation::ExtraOpsAfterAddOrModify: Could not get all network codes for that "
               "location");
        if (error_)
            error_->SetError(kBeDBInternal, 0, "Could not get all network codes for that location", "", "");
        return kBeDBInternal;
    }
    // The add hooks leave old_network_codes_ empty, so an add with at least one code counts as a
    // change and an add without codes does not.
    if (!CodesChanged(old_network_codes_, new_network_codes_)) return 0;
    // The update reads committed rows on its own connection: it starts after
    // the commit, and never for a change that rolls back.
    AddPostCommitAction("location user update", [location] {
        long rc = SubmitLocationUserUpdate(location);
        return rc == 0 ? 0L : rc;
    });
    return 0;
}

bool CQXBeOcNetwLocation::CodesChanged(const std::vector<CQXNetworkCode>& before,
                                       const std::vector<CQXNetworkCode>& after) {
    // The size check lets a one-way search do, provided that neither list repeats a row. {71, 72}
    // against {72, 71} is unchanged; against {71, 73} the search for 72 fails and the result is
    // true.
    if (before.size() != after.size()) return true;
    for (const CQXNetworkCode& c : before)
        if (std::find(after.begin(), after.end(), c) == after.end()) return true;
    return false;
}

long CQXBeOcNetwLocation::GetNetworkCodes(const std::u16string& location, std::vector<CQXNetworkCode>& out) {
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"Type");
    cols.Pushback(u"Code");
    cols.Pushback(u"Overlap");
    std::u16string cond = u"Location = ";
    // A location that cannot be formatted as an integer is refused before any search runs.
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, location, true, false, cond) != 0)
        return QXldap_SQL_eInvalidAttrValue;
    CQXSQLResultObM r;
    CQXSQLErr err;
    long rc = stmt_->Search(u"QXCodes", cols, cond.c_str(), r, &err);
    if (rc == QXldap_SQL_eNoData) return 0;
    // Search already stands on the first row, so the body reads before NextRow moves on. The
    // column numbers 0, 1 and 2 follow the Pushback order above. At kMaxCodeRows the loop stops
    // with rc still 0, and the rows read so far are returned as a success.
    for (int n = 0; rc == 0 && n < kMaxCodeRows; ++n, rc = r.NextRow()) {
        CQXNetworkCode c;
        r.GetInt32(0, c.type);
        r.GetDataStr(1, c.code);
        r.GetDataStr(2, c.overlap);
        out.push_back(std::move(c));
    }
    return rc == QXldap_SQL_eNoData || rc == 0 ? 0 : rc;
}

long CQXBeOcNetwLocation::CheckTimeZoneIndex(const std::u16string& location) {
    // Cleared first, so that the early returns below leave no flag from an earlier call.
    time_zone_changed_ = false;
    const CQXBeAttribute* tz = request_attrs_.GetAttribute("timezoneindex");
    if (tz == nullptr) return 0;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"TimeZoneIndex");
    std::u16string cond = u"Location = ";
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, location, true, false, cond) != 0)
        return QXldap_SQL_eInvalidAttrValue;
    CQXSQLResultStr r;
    CQXSQLErr err;
    long rc = stmt_->Search(u"QXMsgLocation", cols, cond.c_str(), r, &err);
    if (rc != 0) return rc;
    std::u16string stored;
    r.GetDataStr(0, stored);
    // The comparison is textual: stored "3" against a request of "3" leaves the flag false, "4"
    // sets it, and so would "03".
    if (stored != tz->GetValue()) time_zone_changed_ = true;
    return 0;
}
