// The system customer profile's hooks: linked values, recordings, the cache.
#include "directory/objectclass/custprof/oc_syscustprof.h"

#include <iterator>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr long kBeDBInternal = 60610;  // QXldap_BE_eDBInternal

// Copy parameters of every recording: the audio record (subtype 2 of type 253).
constexpr std::int16_t kAudioSubtype = 2;
constexpr std::int16_t kAudioRecordType = 253;

// The closing nullptr marks the end of the list and must stay last.
const char* const kNonSqlAttribs[] = {"loopbackmbxnum",
                                      "bdcstmbxnum",
                                      "bdcstspokenname",
                                      "bdcstspokennamerecorded",
                                      "lang1grt",
                                      "lang2grt",
                                      "lang1shareddngrt",
                                      "lang2shareddngrt",
                                      "firstmailboxmessage",
                                      "existingentry",
                                      "grbdcstmbxnum",
                                      "grbdcstspokenname",
                                      "grbdcstspokennamerecorded",
                                      nullptr};

// Attributes stored in the row of the entry whose id the second names.
struct Linked {
    const char* attr;
    const char* id;
};
// The order counts: the first kAlwaysLinked entries are written on every modify, the rest only
// when "existingentry" is present. A new entry of the first kind goes before the spoken names and
// raises that number.
constexpr Linked kLinked[] = {
    {"loopbackmbxnum", "loopbackmbxid"},           {"bdcstmbxnum", "bdcstmbxid"},
    {"bdcstspokennamerecorded", "bdcstmbxid"},     {"grbdcstmbxnum", "grbdcstmbxid"},
    {"grbdcstspokennamerecorded", "grbdcstmbxid"}, {"bdcstspokenname", "bdcstmbxid"},
    {"grbdcstspokenname", "grbdcstmbxid"}};
constexpr int kAlwaysLinked = 5;  // the spoken names only for carried-over entries

// The position is also the index into copies_, so kFirstMessageCopy must keep pointing at
// "firstmailboxmessage", now 5.
const char* const kRecordings[kSysCustProfRecordings] = {"lang1grt",         "lang2grt",
                                                         "lang1shareddngrt", "lang2shareddngrt",
                                                         "bdcstspokenname",  "firstmailboxmessage",
                                                         "grbdcstspokenname"};
constexpr int kFirstMessageCopy = 5;
// The recordings whose file ids stand in the profile's own row. The two spoken names are missing
// here because they are linked values of the mailboxes' rows.
const char* const kRowRecordings[] = {"lang1grt", "lang2grt", "lang1shareddngrt", "lang2shareddngrt",
                                      "firstmailboxmessage"};

}  // namespace

long CQXBeOcSysCustProf::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    // The profile exists once: search and modify only.
    EnableAdd(false);
    EnableDelete(false);
    // A failure of the base class still reaches the caller; the two switches are set either way.
    return rc;
}

long CQXBeOcSysCustProf::InitNonSQLAttribs_v() {
    int count = 0;
    AddNonSQLAttribs(kNonSqlAttribs, &count);
    return 0;
}

// Works in a fixed order: customer id, linked numbers, copies, spoken names, first message. The
// first failure ends the modify before the SQL update.
long CQXBeOcSysCustProf::ExtraOpsBeforeSQLmodify_v() {
    // New recording files belong to the profile's customer, which the DN names.
    if (request_attrs_.GetAttribute("custprofid") == nullptr) {
        // An id given in the request is left alone; if the entry has none either, nothing is
        // added.
        if (const CQXBeAttribute* id = entry_attrs_.GetAttribute("custprofid"))
            request_attrs_.AddAttribute("custprofid", id->GetValue().c_str(), class_);
    }
    for (int i = 0; i < kAlwaysLinked; ++i) {
        if (long rc = UpdateLinkedValue(kLinked[i].attr, kLinked[i].id, false); rc != 0) return rc;
    }
    for (int i = 0; i < kSysCustProfRecordings; ++i) {
        // Each recording has its own copier, so that commit and undo can later treat every file by
        // itself.
        if (long rc = CopyGreetingFiles(kRecordings[i], kAudioSubtype, kAudioRecordType, copies_[i]); rc != 0)
            return rc;
    }
    // Only the presence of the attribute counts, not its value.
    const bool existing = request_attrs_.GetAttribute("existingentry") != nullptr;
    if (existing) {
        // Takes up the table where the first loop stopped, at index 5, and runs after the copying
        // so that the recordings have been handled before they are linked.
        for (int i = kAlwaysLinked; i < static_cast<int>(std::size(kLinked)); ++i) {
            if (long rc = UpdateLinkedValue(kLinked[i].attr, kLinked[i].id, false); rc != 0) return rc;
        }
    }
    for (const char* name : kRowRecordings) PushAttribIfExistingEntry(name);
    const CQXBeAttribute* recorded = request_attrs_.GetAttribute("firstmailboxmessagerecorded");
    // The message is rebuilt only if the request carries a recording and the flag is exactly "1".
    // The count is checked before GetValue, so a flag without values is passed over.
    if (recorded && request_attrs_.GetAttribute("firstmailboxmessage") && recorded->GetValueCount() > 0 &&
        recorded->GetValue() == u"1") {
        try {
            // The message is built from the copy, which must be kept first.
            copies_[kFirstMessageCopy].Close();
        } catch (const CQXmmfsError& e) {
            tracer(0x10000, 0, "CQXBeOcSysCustProf: recording not kept (%d)\n", e.Code());
            if (error_) error_->SetUserError(kBeDBInternal, "firstmailboxmessage", "", "");
            // The exception ends here and becomes an error code, like the other failures of this
            // hook.
            return kBeDBInternal;
        }
        if (long rc = GenerateFirstMailboxMessage(); rc != 0) return rc;
    }
    return 0;
}

// The cache is changed only once the SQL update has gone through, so a failed modify leaves the
// old numbers in it. Only attributes named in the request are passed on; without a cache there is
// nothing to do.
long CQXBeOcSysCustProf::ExtraOpsAfterSQLmodify_v() {
    CQXBeCache* cache = GetBeCache();
    if (cache == nullptr) return 0;
    if (const CQXBeAttribute* a = request_attrs_.GetAttribute("bdcstmbxnum"))
        cache->SetBroadcastMailbox(a->GetValue());
    if (const CQXBeAttribute* a = request_attrs_.GetAttribute("grbdcstmbxnum"))
        cache->SetGRBroadcastMailbox(a->GetValue());
    if (const CQXBeAttribute* a = request_attrs_.GetAttribute("ntwkbdcstpfx"))
        cache->SetNetwBdcstPfx(1, a->GetValue());
    return 0;
}

void CQXBeOcSysCustProf::CommitGreetingChanges() {
    for (CQXMmfsRecordCopy& copy : copies_) {
        try {
            copy.Close();
        } catch (const CQXmmfsError& e) {
            // The commit is already done, so a failed close can no longer fail the modify. It is
            // traced, and the remaining copies still get their turn.
            tracer(0x10000, 0, "CQXBeOcSysCustProf: recording not kept (%d)\n", e.Code());
        }
    }
}

void CQXBeOcSysCustProf::UndoModify_v() {
    // Covers all seven copiers, including the first message's, which may already be closed: its
    // new file is deleted too when building the message fails.
    for (CQXMmfsRecordCopy& copy : copies_) copy.Abort();
}
