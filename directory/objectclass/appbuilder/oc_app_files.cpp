// CQXBeOcAppMMFSFile and CQXBeOcAppMMFSRecord: application files and their records.
#include <new>
#include <string>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/objectclass/appbuilder/mmfs_helpers.h"
#include "directory/objectclass/appbuilder/oc_appbuilder.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "directory/protocol/records/filter.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Carries out directory operations on application files: copying and deleting whole files, and
// adding, copying or moving, deleting and finding single records in them. An operation first
// stores the caller's error list and context in error_ and ctx_, then checks access. The changing
// operations go on to fill request_attrs_ from the request, entry_attrs_ from the DN, or both,
// because the validation routines take no arguments and read these members. In a Modify the DN
// names the source and the replaced values name the target. AbIsApplicationFile must accept a file
// before the helper copies, deletes or searches it or touches its records.
constexpr char kFileP[] = "QXBeOcAppMMFSFile::";
constexpr char kRecP[] = "QXBeOcAppMMFSRecord::";
constexpr unsigned kFlow = 2, kError = 0x20000;
constexpr int kLdapNoSuchAttribute = 16, kLdapUndefinedType = 17, kLdapInsufficientAccess = 50;
constexpr int kLdapParamError = 65;

// The returned string is a temporary that lives to the end of the full expression. N(x).c_str() is
// therefore valid as an argument of a trace or snprintf call, but the pointer must not be kept for
// a later statement.
std::string N(std::u16string_view s) {
    return qx::text::ToUtf8(s);
}

// An absent attribute reads as an empty string here, and AbNumber turns that into 0. The
// operations therefore read values only after their validation routine has passed, when a 0 is a
// value that was really given.
constexpr auto& Value = AbValue;

// One check of a number: absent 60605/60697, outside [low, high] 60606/60692.
void CheckNumber(const CQXBeAttributeMap& map, const char* name, long low, long high, CQXldpErrorStr* err,
                 long& code) {
    // "code" is written only on failure and never reset, so a caller can run several checks on one
    // variable that starts at 0. An absent attribute, one without values and one whose first value
    // is empty all count as absent.
    const CQXBeAttribute* a = map.GetAttribute(name);
    if (a == nullptr || a->GetValueCount() == 0 || a->GetValue().empty()) {
        if (err) err->SetUserError(kAbNullValue, name, "", "");
        code = kAbValidationNullValue;
        return;
    }
    // Both bounds are inclusive. AbNumber ignores trailing text and reads text without a number as
    // 0: against 1000 to 50000, "1000x" passes as 1000, while "abc" becomes 0 and is refused with
    // 60692.
    long v = AbNumber(a->GetValue());
    if (v < low || v > high) {
        if (err) err->SetUserError(kAbInvalidValue, name, "", "");
        code = kAbValidationSyntax;
    }
}

// Record types 14 and 15 only.
void CheckType(const CQXBeAttributeMap& map, const char* name, CQXldpErrorStr* err, long& code) {
    // Keeps the same contract as CheckNumber: a good value leaves "code" as it was, so a failure
    // found by an earlier check survives this one.
    const CQXBeAttribute* a = map.GetAttribute(name);
    if (a == nullptr || a->GetValueCount() == 0 || a->GetValue().empty()) {
        if (err) err->SetUserError(kAbNullValue, name, "", "");
        code = kAbValidationNullValue;
        return;
    }
    long v = AbNumber(a->GetValue());
    if (v != 14 && v != 15) {
        if (err) err->SetUserError(kAbInvalidValue, name, "", "");
        code = kAbValidationSyntax;
    }
}

// Tests only that the first value is not empty. What a file id names is decided later by
// AbIsApplicationFile, so passing here gives no right to use the file.
void CheckPresent(const CQXBeAttributeMap& map, const char* name, CQXldpErrorStr* err, long& code) {
    const CQXBeAttribute* a = map.GetAttribute(name);
    if (a == nullptr || a->GetValueCount() == 0 || a->GetValue().empty()) {
        if (err) err->SetUserError(kAbNullValue, name, "", "");
        code = kAbValidationNullValue;
    }
}

// A file that is no application file: refused with the operation's access entry.
int Refuse(CQXldpErrorStr* err, long entry, const char* prefix, const std::u16string& name) {
    // "entry" is both traced and put into the error list, so the caller passes the code of its own
    // operation, such as 60652 for a modify. The LDAP result is 50 in each case, the same as for a
    // failed class access check.
    tracer(kFlow, entry, "%srefused: %s is no application file", prefix, N(name).c_str());
    if (err) err->SetUserErrorCode(entry);
    return kLdapInsufficientAccess;
}

}  // namespace

// ---- Class 95 ----

long CQXBeOcAppMMFSFile::ValidateCopyParams_v() {
    // The source values are the DN's (they are the ones copied), the target's the request's.
    long code = 0;
    // The checks run without an early exit, so the error list gets an entry for each bad value,
    // while the returned code is that of the last failure. With "appprofid" missing and
    // "destappvernum" 60000, the code is first 60697, then 60692, and 60692 is returned.
    CheckNumber(entry_attrs_, "appprofid", 1000, 50000, error_, code);
    CheckNumber(request_attrs_, "destappprofid", 1000, 50000, error_, code);
    CheckNumber(entry_attrs_, "appvernum", 0, 50000, error_, code);
    CheckNumber(request_attrs_, "destappvernum", 0, 50000, error_, code);
    CheckPresent(entry_attrs_, "mmfsfileid", error_, code);
    CheckPresent(request_attrs_, "destmmfsfileid", error_, code);
    return code;
}

long CQXBeOcAppMMFSFile::ValidateDeleteParams_v() {
    long code = 0;
    // A delete has no target, so all values come from entry_attrs_, which Delete must have filled
    // from the DN before this runs.
    CheckNumber(entry_attrs_, "appprofid", 1000, 50000, error_, code);
    CheckType(entry_attrs_, "appvernum", error_, code);
    CheckPresent(entry_attrs_, "mmfsfileid", error_, code);
    return code;
}

// Copies one application file onto another. Nothing is written until access, parameter form,
// attribute names, DN keys, values and both file names have passed, so every return before
// CopyFile leaves the store unchanged.
int CQXBeOcAppMMFSFile::Modify(clLdapRequest*, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add,
                               clBeiEntry* del, clBeiEntry* replace, CQXldpErrorStr* err, int) {
    tracer(kFlow, 0, "%sCopy File on server", kFileP);
    // Must come before validation: the validation routines have no error parameter and report
    // through error_.
    error_ = err;
    ctx_ = ctx;
    if (!CheckObjectClassAccess(kOcOpModify, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbModAccDenied);
        return kLdapInsufficientAccess;
    }
    // Accepts replaced values only, by way of AbCheckReplaceOnly. The DN pointer may still be null
    // after this, so it is tested again before it is dereferenced.
    if (long c = CheckModifyParams_v(rdn, add, del, replace); c != 0) {
        if (err) err->SetUserErrorCode(c);
        return kLdapParamError;
    }
    // Collects the target's values. The result is null on success, or else the first attribute
    // type the class does not have, which goes into the error entry. With "false", "objectclass"
    // gets no special treatment and is looked up like any other type.
    if (const char* unknown = AbCollectAttributes(request_attrs_, class_, replace, false)) {
        if (err) err->SetUserError(0, unknown, "", "");
        return kLdapUndefinedType;
    }
    CQXSQLStmt::CAttrValueList keys;
    int failed = 0;
    // "keys" is not read afterwards; the conversion is run for its verdict, that the DN's parts
    // map to attributes of the class. The null test comes first in the condition and also covers
    // the *rdn passed to AbFillEntry below.
    if (rdn == nullptr || !AddEntryValues(*rdn, keys, &failed)) {
        tracer(kFlow, 0, "%sModify failed to map attribute %d in key", kFileP, failed);
        if (err) err->SetUserError(kAbNotFound, "", "Modify failed to convert key list", "");
        return kOcLdapOperationsError;
    }
    AbFillEntry(entry_attrs_, class_, *rdn);
    // Needs both maps: entry_attrs_ for the source and request_attrs_ for the target.
    // MapValidationCode turns the 606xx code into the LDAP result for this kind of operation.
    if (long v = ValidateCopyParams_v(); v != 0) {
        tracer(kFlow, 0, "%sModify Error in validation routine.  Error: %ld", kFileP, v);
        return MapValidationCode(kOcOpModify, v);
    }
    std::u16string source = Value(entry_attrs_, "mmfsfileid"),
                   target = Value(request_attrs_, "destmmfsfileid");
    CQXBeOcHelperMMFSAppBuilderFile file;
    // Each file id is combined with its own profile and version number, and the results are what
    // the checks and the copy use. The && stops at the first failure, so the target name is built
    // only when the source name was. A failure of either ends in the refusal below, before any
    // file is touched.
    const bool built =
        file.GetFullFileName(source, static_cast<int>(AbNumber(Value(entry_attrs_, "appprofid"))),
                             static_cast<int>(AbNumber(Value(entry_attrs_, "appvernum")))) == 0 &&
        file.GetFullFileName(target, static_cast<int>(AbNumber(Value(request_attrs_, "destappprofid"))),
                             static_cast<int>(AbNumber(Value(request_attrs_, "destappvernum")))) == 0;
    // Both ends must be application files: a copy must not overwrite a mailbox.
    if (!built || !AbIsApplicationFile(connection_, source))
        return Refuse(err, kAbModAccDenied, kFileP, source);
    if (!AbIsApplicationFile(connection_, target)) return Refuse(err, kAbModAccDenied, kFileP, target);
    // Keeps the target name as it was checked. CopyFile gets "target" itself, so the messages
    // below do not depend on what that call leaves in it.
    const std::u16string shown_target = target;
    int rc = file.CopyFile(source, target);
    if (rc != 0) {
        tracer(kError, rc, "%sCopy file on server failed, Source = %s, Target = %s, rc = %d", kFileP,
               N(source).c_str(), N(shown_target).c_str(), rc);
        if (err) {
            // An API error entry carries one object name, so a failed copy records two entries
            // with the same code, one for each file.
            err->SetApiErrorW(rc, "", u"Copy file on server failed (source)", source);
            err->SetApiErrorW(rc, "", u"Copy file on server failed (destination)", shown_target);
        }
        return kOcLdapOperationsError;
    }
    tracer(kFlow, 0, "<><><><><> %sCopy file on server OK, Source = %s, Target = %s, rc = %d", kFileP,
           N(source).c_str(), N(shown_target).c_str(), rc);
    return 0;
}

// Deletes the file that the DN alone names; there is no request entry to collect, so
// request_attrs_ plays no part.
int CQXBeOcAppMMFSFile::Delete(clLdapRequest*, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err, int) {
    error_ = err;
    ctx_ = ctx;
    if (!CheckObjectClassAccess(kOcOpDelete, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbDelAccDenied);
        return kLdapInsufficientAccess;
    }
    CQXSQLStmt::CAttrValueList keys;
    int failed = 0;
    if (rdn == nullptr || !AddEntryValues(*rdn, keys, &failed)) {
        tracer(kFlow, 0, "%sDelete failed to map attribute %d in key", kFileP, failed);
        if (err) err->SetUserError(kAbNotFound, "", "Delete failed to convert key list", "");
        return kOcLdapOperationsError;
    }
    AbFillEntry(entry_attrs_, class_, *rdn);
    if (long v = ValidateDeleteParams_v(); v != 0) {
        tracer(kFlow, 0, "%sDelete Error in validation routine.  Error: %ld", kFileP, v);
        return MapValidationCode(kOcOpDelete, v);
    }
    // The file id is used as the DN gives it, without the name building that the copy does. One
    // constant goes to both the check and DeleteFile, so the file that was accepted is the file
    // that is deleted.
    const std::u16string fid = Value(entry_attrs_, "mmfsfileid");
    if (!AbIsApplicationFile(connection_, fid)) return Refuse(err, kAbDelAccDenied, kFileP, fid);
    CQXBeOcHelperMMFSAppBuilderFile file;
    int rc = file.DeleteFile(fid);
    if (rc != 0) {
        tracer(kError, rc, "%sDelete File failed , FID = %s,rc = %d", kFileP, N(fid).c_str(), rc);
        if (err) err->SetApiErrorW(rc, "", u"Delete File failed", fid);
        return kOcLdapOperationsError;
    }
    tracer(kFlow, 0, "<><><><><> %sDelete File OK, FID = %s,rc = %d", kFileP, N(fid).c_str(), rc);
    return 0;
}

// ---- Class 96 ----

long CQXBeOcAppMMFSRecord::ValidateAddParams_v() {
    long code = 0;
    // All three values come from request_attrs_, because an add describes the new record in its
    // entry and not in the DN.
    CheckNumber(request_attrs_, "mmfsrecid", 0, 25000, error_, code);
    CheckType(request_attrs_, "mmfsrectype", error_, code);
    CheckPresent(request_attrs_, "mmfsfileid", error_, code);
    return code;
}

long CQXBeOcAppMMFSRecord::ValidateCopyParams_v() {
    // The source is the DN's: check the values that are used.
    long code = 0;
    // The record type is not checked because the copy does not use it: CutAndPasteRec identifies
    // both ends by file and record number alone.
    CheckNumber(entry_attrs_, "mmfsrecid", 0, 25000, error_, code);
    CheckPresent(entry_attrs_, "mmfsfileid", error_, code);
    CheckPresent(request_attrs_, "destmmfsfileid", error_, code);
    CheckNumber(request_attrs_, "destmmfsrecid", 0, 25000, error_, code);
    CheckPresent(request_attrs_, "mmfsoperationtype", error_, code);
    return code;
}

long CQXBeOcAppMMFSRecord::ValidateDeleteParams_v() {
    long code = 0;
    // Unlike the copy, a delete passes the record type to the helper, so it must be 14 or 15 here.
    CheckNumber(entry_attrs_, "mmfsrecid", 0, 25000, error_, code);
    CheckType(entry_attrs_, "mmfsrectype", error_, code);
    CheckPresent(entry_attrs_, "mmfsfileid", error_, code);
    return code;
}

// Creates an empty record with the given number and type in an existing application file. The DN
// argument is unnamed and unused; the file id is taken from the entry.
int CQXBeOcAppMMFSRecord::Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string*, CQXldpErrorStr* err,
                              int) {
    error_ = err;
    ctx_ = ctx;
    if (!CheckObjectClassAccess(kOcOpAdd, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbAddAccDenied);
        return kLdapInsufficientAccess;
    }
    clBeiEntry* given = request ? request->GetPtr<clBeiEntry>(kSlotEntry) : nullptr;
    // "true" leaves out "objectclass", which an LDAP add entry carries but which is no value of
    // the record. An unknown type gives 16 here, whereas the Modify methods give 17.
    if (const char* unknown = AbCollectAttributes(request_attrs_, class_, given, true)) {
        if (err) err->SetUserError(0, unknown, "", "");
        return kLdapNoSuchAttribute;
    }
    if (long v = ValidateAddParams_v(); v != 0) {
        tracer(kFlow, 0, "%sAdd Error in validation routine.  Error: %ld.", kRecP, v);
        return MapValidationCode(kOcOpAdd, v);
    }
    // The narrowing is exact only because validation has run: 25000 and 15 both fit in 16 bits. An
    // unchecked 65541 would wrap to 5 and address another record.
    const auto number = static_cast<std::uint16_t>(AbNumber(Value(request_attrs_, "mmfsrecid")));
    const auto type = static_cast<std::uint16_t>(AbNumber(Value(request_attrs_, "mmfsrectype")));
    const std::u16string fid = Value(request_attrs_, "mmfsfileid");
    if (!AbIsApplicationFile(connection_, fid)) return Refuse(err, kAbAddAccDenied, kRecP, fid);
    tracer(kFlow, 0, "%sAdd - New MMFS record.", kRecP);
    CQXBeOcHelperMMFSAppBuilderFile file;
    int rc = file.CreateEmptyRec(fid, number, type);
    if (rc != 0) {
        tracer(kFlow, 0, "%sAdd - CreateEmptyRec failed, rc = %d.", kRecP, rc);
        if (err) err->SetApiErrorW(rc, "", u"CreateEmptyRec failed", Value(request_attrs_, "mmfsrectype"));
        return kOcLdapOperationsError;
    }
    return 0;
}

// Copies or moves one record, within a file or between two, since nothing requires the source and
// target ids to differ. The steps before the helper call follow the same order as in the file
// copy.
int CQXBeOcAppMMFSRecord::Modify(clLdapRequest*, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add,
                                 clBeiEntry* del, clBeiEntry* replace, CQXldpErrorStr* err, int) {
    tracer(kFlow, 0, "%sCut/Copy & Paste", kRecP);
    error_ = err;
    ctx_ = ctx;
    if (!CheckObjectClassAccess(kOcOpModify, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbModAccDenied);
        return kLdapInsufficientAccess;
    }
    if (long c = CheckModifyParams_v(rdn, add, del, replace); c != 0) {
        if (err) err->SetUserErrorCode(c);
        return kLdapParamError;
    }
    if (const char* unknown = AbCollectAttributes(request_attrs_, class_, replace, false)) {
        if (err) err->SetUserError(0, unknown, "", "");
        return kLdapUndefinedType;
    }
    CQXSQLStmt::CAttrValueList keys;
    int failed = 0;
    if (rdn == nullptr || !AddEntryValues(*rdn, keys, &failed)) {
        tracer(kFlow, 0, "%sModify failed to map attribute %d in key.", kRecP, failed);
        if (err) err->SetUserError(kAbNotFound, "", "Modify failed to convert key list.", "");
        return kOcLdapOperationsError;
    }
    AbFillEntry(entry_attrs_, class_, *rdn);
    if (long v = ValidateCopyParams_v(); v != 0) return MapValidationCode(kOcOpModify, v);
    const std::u16string source = Value(entry_attrs_, "mmfsfileid"),
                         target = Value(request_attrs_, "destmmfsfileid");
    const auto source_number = static_cast<std::uint16_t>(AbNumber(Value(entry_attrs_, "mmfsrecid")));
    const auto target_number = static_cast<std::uint16_t>(AbNumber(Value(request_attrs_, "destmmfsrecid")));
    // Any number other than 0 means cut, so "1" moves the record and "0" copies it. Validation has
    // only made sure that a value is present.
    const bool cut = AbNumber(Value(request_attrs_, "mmfsoperationtype")) != 0;
    // Both files are checked before the helper runs, and the target check matters as much as the
    // source check because the paste writes there. The entry names the one that was refused.
    if (!AbIsApplicationFile(connection_, source)) return Refuse(err, kAbModAccDenied, kRecP, source);
    if (!AbIsApplicationFile(connection_, target)) return Refuse(err, kAbModAccDenied, kRecP, target);
    CQXBeOcHelperMMFSAppBuilderFile file;
    int rc = file.CutAndPasteRec(source, source_number, target, target_number, cut);
    if (rc != 0) {
        char text[512];
        // snprintf ends the text within the 512 bytes and cuts off what does not fit. The return
        // code comes last, so very long file names can push it out of the message; the trace call
        // still gets rc as its own argument.
        std::snprintf(
            text, sizeof text,
            "%sCut/Copy & Paste failed, SourceFID = %s, SourceRecID= %d, TargetFID = %s, TargetRecID= %d, "
            "bCut = %d, rc = %d.",
            kRecP, N(source).c_str(), source_number, N(target).c_str(), target_number, cut ? 1 : 0, rc);
        // The text holds file names from the request, so it is passed as an argument to "%s" and
        // not as the format, where a percent sign in a name would be interpreted.
        tracer(kError, rc, "%s", text);
        if (err) err->SetApiErrorW(rc, "", qx::text::FromUtf8(text), u"");
        return kOcLdapOperationsError;
    }
    tracer(kFlow, 0,
           "%sCut/Copy & Paste OK, SourceFID = %s, SourceRecID= %d, TargetFID = %s, TargetRecID= %d, bCut = "
           "%d, rc = %d.",
           kRecP, N(source).c_str(), source_number, N(target).c_str(), target_number, cut ? 1 : 0, rc);
    return 0;
}

// Removes one record, identified by file, number and type, all taken from the DN.
int CQXBeOcAppMMFSRecord::Delete(clLdapRequest*, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err, int) {
    error_ = err;
    ctx_ = ctx;
    if (!CheckObjectClassAccess(kOcOpDelete, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbDelAccDenied);
        return kLdapInsufficientAccess;
    }
    CQXSQLStmt::CAttrValueList keys;
    int failed = 0;
    if (rdn == nullptr || !AddEntryValues(*rdn, keys, &failed)) {
        tracer(kFlow, 0, "%sDelete failed to map attribute %d in key.", kRecP, failed);
        if (err) err->SetUserError(kAbNotFound, "", "Delete failed to convert key list", "");
        return kOcLdapOperationsError;
    }
    AbFillEntry(entry_attrs_, class_, *rdn);
    if (long v = ValidateDeleteParams_v(); v != 0) return MapValidationCode(kOcOpDelete, v);
    const std::u16string fid = Value(entry_attrs_, "mmfsfileid");
    const auto number = static_cast<std::uint16_t>(AbNumber(Value(entry_attrs_, "mmfsrecid")));
    const auto type = static_cast<std::uint16_t>(AbNumber(Value(entry_attrs_, "mmfsrectype")));
    // Comes after validation, so the id is not empty, and before RemoveRec, so a record in any
    // other kind of file stays untouched.
    if (!AbIsApplicationFile(connection_, fid)) return Refuse(err, kAbDelAccDenied, kRecP, fid);
    CQXBeOcHelperMMFSAppBuilderFile file;
    int rc = file.RemoveRec(fid, number, type);
    if (rc != 0) {
        char text[512];
        std::snprintf(text, sizeof text,
                      "%sDelete Record failed, FID: %s, rec_id = %d, rec_type = %d,rc = %d.", kRecP,
                      N(fid).c_str(), number, type, rc);
        tracer(kError, rc, "%s", text);
        if (err) err->SetApiErrorW(rc, "", qx::text::FromUtf8(text), u"");
        return kOcLdapOperationsError;
    }
    tracer(kFlow, 0, "<><><> %sDelete Record OK, FID: %s, rec_id = %d, rec_type = %d,rc = %d.", kRecP,
           N(fid).c_str(), number, type, rc);
    return 0;
}

// Answers an exact lookup, not a listing: the filter must be an AND that gives file id, record
// number and type. At most one entry is sent, and it is built from the filter's own values once
// FindRec has confirmed that the record exists.
int CQXBeOcAppMMFSRecord::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit,
                                 char**, clBeiFilter* filter, CQXldpControlList*, CQXldpCtrlVlvReq*,
                                 CQXldpCtrlSortReq*, CQXldpControlList*, CQXldpErrorStr* err, int* sent) {
    error_ = err;
    ctx_ = ctx;
    // Set before the first return, so refused, failed and empty searches all report 0 entries.
    if (sent) *sent = 0;
    if (!CheckObjectClassAccess(kOcOpSearch, class_, ctx)) {
        if (err) err->SetUserErrorCode(kAbSearchAccDenied);
        return kLdapInsufficientAccess;
    }
    SetLimits(request, size_limit, time_limit);
    // The bound context this search was given: without one there is nothing to answer.
    if (ctx == nullptr) return 0;
    if (filter == nullptr || filter->GetChoice() != kFilterAnd) {
        tracer(kFlow, 0, "this filter is not supported");
        return kOcLdapOperationsError;
    }
    std::string fid_a, rec_a, type_a;
    bool have_fid = false, have_rec = false, have_type = false;
    // The walk moves "item" itself from child to child, so it works on its own object and leaves
    // the caller's pointer at the AND node.
    clBeiFilter item(*filter);
    for (bool more = item.ToAndChild(); more; more = item.Next(item)) {
        // Children that are not equality tests are skipped, not refused, and do not narrow the
        // result.
        if (item.GetChoice() != kFilterEquality) continue;
        const char* type = item.GetAvaType();
        const berval* v = item.GetAvaValue();
        // A berval carries its length and need not end in a null byte, so the string is built from
        // pointer and length. A missing value becomes an empty string and is handled with the
        // empty values below.
        const std::string value = v && v->bv_val ? std::string(v->bv_val, v->bv_len) : std::string();
        // Must precede the string_view, which may not be built from a null pointer.
        if (type == nullptr) continue;
        const std::string_view t(type);
        // The first file id decides: if it is empty the search ends here, and later ones are
        // ignored. An empty record number or type is only passed over, so a later child with a
        // value can still supply it.
        if (!have_fid && t == "mmfsfileid") {
            if (value.empty()) {
                if (err) err->SetUserError(kAbValidationNullValue, "mmfsfileid", "", "");
                return kOcLdapUnwillingToPerform;
            }
            fid_a = value;
            have_fid = true;
        } else if (!have_rec && t == "mmfsrecid" && !value.empty()) {
            rec_a = value;
            have_rec = true;
        } else if (!have_type && t == "mmfsrectype" && !value.empty()) {
            type_a = value;
            have_type = true;
        }
    }
    if (!have_fid) {
        if (err) err->SetUserError(kAbNullValue, "mmfsfileid", "", "");
        return MapValidationCode(kOcOpSearch, kAbValidationNullValue);
    }
    // These two are traced but get no error entry; only the mapped LDAP result tells the client.
    if (!have_rec || !have_type) {
        tracer(kFlow, 0, "%sSearch - record number or type missing", kRecP);
        return MapValidationCode(kOcOpSearch, kAbValidationNullValue);
    }
    bool replaced = false;
    // "replaced" reports that the bytes were not valid UTF-8 and were substituted. Such an id is
    // refused, because the file looked up would have a different name from the one returned in the
    // entry.
    const std::u16string fid = qx::text::FromUtf8(fid_a, &replaced);
    if (replaced) {
        if (err) err->SetUserError(kAbInvalidValue, "mmfsfileid", "", "");
        return 19;
    }
    tracer(kFlow, 0, "%sSearch - misaFile.FindRec", kRecP);
    if (!AbIsApplicationFile(connection_, fid)) return Refuse(err, kAbSearchAccDenied, kRecP, fid);
    CQXBeOcHelperMMFSAppBuilderFile file;
    int rc = file.FindRec(fid, static_cast<std::uint16_t>(AbNumber(qx::text::FromUtf8(rec_a))),
                          static_cast<std::uint16_t>(AbNumber(qx::text::FromUtf8(type_a))));
    // This one code ends the search as a success with no entries, and *sent stays 0. Any other
    // nonzero code is reported as an operations error.
    if (rc == kMmfsSearchFailed) {
        tracer(kError, rc, "%sSearch - misaFile.FindRec failed, rc = %d.", kRecP, rc);
        return 0;
    }
    if (rc != 0) {
        if (err) err->SetApiErrorW(1, "", u"misaFile.FindRec failed", u"");
        return kOcLdapOperationsError;
    }
    tracer(kFlow, 0, "%sSearch - misaFile.FindRec success", kRecP);
    // The filter's values go into the DN escaped, so that they cannot add components.
    std::string dn = "mmfsfileid=" + EscapeDnValue(fid_a) + ",mmfsrecid=" + EscapeDnValue(rec_a) +
                     ",mmfsrectype=" + EscapeDnValue(type_a) + ",";
    // The text so far ends in a comma, ready for the base. File "_F1.57", record 3 and type 14
    // give "mmfsfileid=_F1.57,mmfsrecid=3,mmfsrectype=14," followed by the backend base. A null
    // base adds nothing, since a null pointer may not be appended to a string.
    dn += request && request->GetBackendBase() ? request->GetBackendBase() : "";
    clBeiEntry entry;
    entry.Create(request ? request->AddRefAllocContext() : nullptr);
    entry.ptAddDn(dn.c_str());
    // The attributes carry the filter's values unescaped; escaping belongs to DN syntax only.
    entry.ptAppendStr("mmfsfileid", fid_a.c_str(), 0);
    entry.ptAppendStr("mmfsrecid", rec_a.c_str(), 0);
    entry.ptAppendStr("mmfsrectype", type_a.c_str(), 0);
    OcSendEntry(request, entry);
    // The entry was created on the request's allocation context, so it is released first and the
    // reference taken by AddRefAllocContext is given back after it. A new return between Create
    // and here would have to do both.
    entry.Release();
    if (request) request->ReleaseAllocContext();
    if (sent) *sent = 1;
    return 0;
}
