// Search, add, modify and delete of the audio-conference classes.
#include "directory/objectclass/conference/oc_audio_conf.h"

#include <new>

#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/bei_filter.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/backends/param_block.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr char kTrace[] = "Audioconf: ";
constexpr int kLdapNoSuchAttribute = 16;
constexpr int kLdapUndefinedType = 17;
constexpr int kLdapInsufficientAccess = 50;
constexpr int kLdapNotAllowedOnRdn = 67;
constexpr int kLdapFilterError = 87;

struct Range {
    long first, last;
};
// The statuses recorded at the application level (1) and at the user level (0).
constexpr Range kAppLevel[] = {{38301, 38309}, {38311, 38313}, {38315, 38315}, {38318, 38321},
                               {38326, 38326}, {38328, 38331}, {38333, 38333}, {38365, 38365}};
// Together with the table above this covers 38301 to 38333 and 38364 to 38365 without overlap, so
// a status is recorded at one level at most. A new status belongs in just one of the two.
constexpr Range kUserLevel[] = {{38310, 38310}, {38314, 38314}, {38316, 38317}, {38322, 38325},
                                {38327, 38327}, {38332, 38332}, {38364, 38364}};

// Both ends of a range are included; a single status is written as a range with equal ends.
template <std::size_t N>
bool In(const Range (&ranges)[N], long status) {
    for (const Range& r : ranges)
        if (status >= r.first && status <= r.last) return true;
    return false;
}

bool NameIs(const char* name, const char* wanted) {
    return name && qx::text::EqualsNoCase(std::string_view(name), std::string_view(wanted));
}

// Further values of the attribute are ignored. A missing attribute or value gives an empty string
// rather than an error, so callers cannot tell it from an empty value. The length comes from
// bv_len, so the bytes need no terminating NUL.
std::u16string FirstValueW(const SdAttribute* a) {
    const SdValueNode* v = a ? a->first : nullptr;
    if (v == nullptr || v->value == nullptr || v->value->bv_val == nullptr) return {};
    return qx::text::FromUtf8(std::string_view(v->value->bv_val, v->value->bv_len));
}

std::u16string AvaValueW(const clBeiFilter& f) {
    const berval* v = f.GetAvaValue();
    return v && v->bv_val ? qx::text::FromUtf8(std::string_view(v->bv_val, v->bv_len)) : std::u16string();
}

// "start" is written in either case, but tells start from stop only when the result is true:
// StopTime gives true with "start" false, and an unrelated column gives false with "start" false.
bool IsTimeColumn(std::u16string_view column, bool* start) {
    *start = qx::text::EqualsNoCase(column, u"StartTime");
    return *start || qx::text::EqualsNoCase(column, u"StopTime");
}

int NotImplemented(ber_tag_t choice, CQXldpErrorStr* err) {
    tracer(0x10000, 0, "%s<= filter_candidates: Fliter %d not implemented\n", kTrace,
           static_cast<int>(choice));
    if (err) err->SetUserError(kLdapFilterError, ("op=" + std::to_string(choice)).c_str(), "", "");
    return kLdapFilterError;
}

// A criterion the filter names a second time cannot be said by the library:
// the later term would silently replace the earlier one.
bool SetOnce(Table& table, std::u16string_view field, const std::u16string& value, const char* attr,
             CQXldpErrorStr* err) {
    Field& f = table.criteria_fields[field];
    if (f.HasValue()) {
        tracer(0x10000, 0, "%sfilter names %s twice\n", kTrace, attr);
        if (err) err->SetUserError(kLdapFilterError, attr, "", "");
        return false;
    }
    f = value;
    tracer(2, 0, "%scriteria: %s=%s\n", kTrace, qx::text::ToUtf8(field).c_str(),
           qx::text::ToUtf8(value).c_str());
    return true;
}

}  // namespace

// The array is indexed by class index minus 16, so index 16 gives type 6, index 19 gives 3 and
// index 21 gives 0. Type 0 is valid, which is why an unknown class is reported as -1.
int CQXBeOcAudioConf::GetTableType(int index) {
    static const int kTypes[] = {6, 4, 5, 3, 2, 0};  // indexes 16..21
    return index >= 16 && index <= 21 ? kTypes[index - 16] : -1;
}

// The LDAP result is the same for whatever status comes in; the detail travels in the error
// object. 38310 is recorded as a user error and 38311 as an application error, while a status
// outside both tables, such as the text conversion failure if it lies there, leaves the error
// object as it was.
int CQXBeOcAudioConf::MapCsuStatus(long status, CQXldpErrorStr* err) {
    if (err && In(kAppLevel, status)) err->SetAppErrorCode(status);
    if (err && In(kUserLevel, status)) err->SetUserErrorCode(status);
    return kOcLdapOperationsError;
}

// Translates a filter's attribute name to the library's criteria field. The two access-number
// attributes share the field AccessNumber, so a filter naming both of them is refused by SetOnce
// as naming one field twice. "column" is written on success only.
long CQXBeOcAudioConf::GetCriteriaColumn(const char* name, std::u16string& column,
                                         CQXldpErrorStr* err) const {
    const tSchemaMapAttr* attr = nullptr;
    if (name == nullptr || !HasAttrib(name, &attr)) {
        if (err) err->SetUserError(kConfNotFound, name ? name : "", "", "");
        return kLdapNoSuchAttribute;
    }
    if (NameIs(name, "audioconfaccessnum") || NameIs(name, "chairpersonaccessnum"))
        column = u"AccessNumber";
    else
        column = AttribColumn(attr);
    return 0;
}

// Walks the filter tree and turns its terms into criteria fields of the table. "parent" is the
// choice of the enclosing node. "start" and "stop" are set by a time ordering and read by the
// enclosing and/or: for a start time >= a and a stop time <= b under one and, both flags are true
// after the children, and BetweenTimeOperation becomes the and operator. On failure, criteria
// already set stay in the table, so the caller must give up the search.
long CQXBeOcAudioConf::FilterToCriteria(clBeiFilter* filter, ber_tag_t parent, Table& table, bool& start,
                                        bool& stop, CQXldpErrorStr* err) {
    // No filter means no criteria, not an error.
    if (filter == nullptr || filter->GetNode() == nullptr) {
        tracer(2, 0, "%sempty filter\n", kTrace);
        return 0;
    }
    const ber_tag_t choice = filter->GetChoice();
    // Under a not only the excluded conference id can be said; anything else
    // would select the very records the filter excludes.
    if (parent == kFilterNot && choice != kFilterEquality) return NotImplemented(choice, err);
    switch (choice) {
        case kFilterAnd:
        case kFilterOr: {
            long rc = 0;
            // The walk moves this copy from child to child, so the caller's filter stays on its
            // own node.
            clBeiFilter child(*filter);
            for (bool more = choice == kFilterAnd ? child.ToAndChild() : child.ToOrChild(); more && rc == 0;
                 more = child.Next(child)) {
                // An or joins only the two time orderings: any other term would be required, not offered.
                if (choice == kFilterOr && child.GetChoice() != kFilterGreaterOrEqual &&
                    child.GetChoice() != kFilterLessOrEqual) {
                    rc = NotImplemented(child.GetChoice(), err);
                    break;
                }
                rc = FilterToCriteria(&child, choice, table, start, stop, err);
            }
            // The operation links the two time fields, so it is written only when both orderings
            // have been seen. One alone needs no link.
            if (rc == 0 && start && stop) {
                const bool both = choice == kFilterAnd;
                table.criteria_fields[u"BetweenTimeOperation"] = both ? kCsuOpAnd : kCsuOpOr;
                tracer(2, 0, "%scriteria: BetweenTimeOperation=%s\n", kTrace, both ? "AND" : "OR");
            }
            // Cleared so that an enclosing group does not take these orderings for its own. With
            // an or of both times inside an and, the outer and would otherwise overwrite the or
            // operation.
            start = stop = false;
            return rc;
        }
        case kFilterNot: {
            clBeiFilter child(*filter);
            if (!child.ToNotChild()) return NotImplemented(choice, err);
            // The operand is visited with "not" as its parent, which lets nothing but an equality
            // through. A negated equality on ConferenceID with value 5 ends as
            // ExcludedConferenceID=5.
            return FilterToCriteria(&child, kFilterNot, table, start, stop, err);
        }
        case kFilterEquality: {
            std::u16string column;
            if (long rc = GetCriteriaColumn(filter->GetAvaType(), column, err); rc != 0) return rc;
            const bool conference = qx::text::EqualsNoCase(column, u"ConferenceID");
            // The test is on the column, not on the attribute name, so it can be made only after
            // the lookup above.
            if (parent == kFilterNot && !conference) return NotImplemented(kFilterNot, err);
            const std::u16string field = parent == kFilterNot ? u"ExcludedConferenceID" : column;
            return SetOnce(table, field, AvaValueW(*filter), filter->GetAvaType(), err) ? 0
                                                                                        : kLdapFilterError;
        }
        case kFilterPresent:
        case kFilterPresent30: {
            // Every record has the attribute as far as the criteria can tell: no criterion.
            std::u16string column;
            // The name is still looked up although no criterion follows: a presence test on an
            // unknown attribute fails instead of being ignored.
            if (long rc = GetCriteriaColumn(filter->GetPresentType(), column, err); rc != 0) return rc;
            tracer(2, 0, "%scriteria: %s present, no criterion\n", kTrace, qx::text::ToUtf8(column).c_str());
            return 0;
        }
        case kFilterGreaterOrEqual:
        case kFilterLessOrEqual: {
            const bool ge = choice == kFilterGreaterOrEqual;
            std::u16string column;
            if (long rc = GetCriteriaColumn(filter->GetAvaType(), column, err); rc != 0) return rc;
            bool is_start = false;
            // Orderings exist for the two time columns alone; on another column the search is
            // refused rather than widened.
            if (!IsTimeColumn(column, &is_start)) {
                tracer(0x10000, 0,
                       ge ? "%sfilter_candidates: Fliter %d not implemented\n"
                          : "%s<= filter_candidates: Fliter %d not implemented\n",
                       kTrace, static_cast<int>(choice));
                if (err) err->SetUserError(kLdapFilterError, filter->GetAvaType(), "", "");
                return kLdapFilterError;
            }
            const std::u16string value = AvaValueW(*filter);
            // The value is set before the operation. A second ordering on the same field, as in
            // start >= a and start <= b, is refused here and cannot change the operation of the
            // first.
            if (!SetOnce(table, is_start ? u"StartTime" : u"StopTime", value, filter->GetAvaType(), err))
                return kLdapFilterError;
            table.criteria_fields[is_start ? u"StartTimeOperation" : u"StopTimeOperation"] =
                ge ? kCsuOpGreaterEqual : kCsuOpLessEqual;
            tracer(2, 0, "%scriteria: %s%s%s\n", kTrace, is_start ? "StartTime" : "StopTime",
                   ge ? ">=" : "<=", qx::text::ToUtf8(value).c_str());
            (is_start ? start : stop) = true;
            return 0;
        }
        default:
            return NotImplemented(choice, err);
    }
}

// Creates the library table that belongs to the handler's class. A result other than 0 means there
// is no usable table, and the callers return it at once.
int CQXBeOcAudioConf::MakeTable(CSU& csu, std::unique_ptr<Table>& table, CQXldpErrorStr* err) const {
    const int type = GetTableType(class_->GetIndex());
    if (type < 0) {
        tracer(0x10000, 0, "%sUnknown object class %d \n", kTrace, class_->GetIndex());
        return kOcLdapNoSuchObject;
    }
    long status = 0;
    table = csu.CreateTable(type, &status);
    if (!table) {
        tracer(0x10000, 0, "%sCreateTable(%d) failed with %ld\n", kTrace, type, status);
        return MapCsuStatus(status, err);
    }
    return 0;
}

// Builds the DN as name=value pairs, each followed by a comma, and then the base. Keys k1 and k2
// with values 1 and 2 under base B give "k1=1,k2=2,B". The values come from the record fields, so
// the table must stand on a record. A result other than 0 is a library status, not an LDAP code.
long CQXBeOcAudioConf::BuildDn(Table& table, const char* base, std::string& dn) const {
    dn.clear();
    for (const tSchemaMapAttr* key : OcNamingAttributes(schema_map_, class_)) {
        char16_t buffer[kConfValueChars] = {};
        // A key without a field leaves the zeroed buffer as it is and goes into the DN with an
        // empty value.
        const Field* f = table.record_fields.Find(AttribColumn(key));
        if (f && f->StringValue(buffer, kConfValueChars) != 0) return kCsuTextConversion;
        bool replaced = false;
        std::string value = qx::text::ToUtf8(buffer, &replaced);
        // A DN with a replacement character would not name the record it was built from, so the
        // conversion fails instead.
        if (replaced) return kCsuTextConversion;
        dn += key->GetName();
        dn += '=';
        dn += EscapeDnValue(value);
        dn += ',';
    }
    dn += base ? base : "";
    return 0;
}

// Puts the RDN pairs into the criteria that select the record for Update or Delete, so it must run
// before either. The type is folded to lower case before the lookup; the error reports it as the
// client wrote it.
int CQXBeOcAudioConf::RdnToCriteria(const RdnPairList* rdn, Table& table, CQXldpErrorStr* err) {
    // The conditional yields a temporary copy of the list, which the loop keeps alive; a null
    // pointer becomes an empty list.
    for (const auto& [type, value] : rdn ? *rdn : RdnPairList{}) {
        std::u16string column;
        if (!GetColumnName(qx::text::ToUtf8(qx::text::ToLower(qx::text::FromUtf8(type))).c_str(), column)) {
            tracer(0x10000, 0, "%sAttrib in RDN not recognized\n", kTrace);
            if (err) err->SetUserError(kConfNotFound, type.c_str(), "", "");
            return kLdapUndefinedType;
        }
        // The RDN holds the value as the DN escapes it.
        std::string plain;
        // A value that cannot be unescaped is used as it was received.
        if (!UnescapeDnValue(value, plain)) plain = value;
        table.criteria_fields[column] = qx::text::FromUtf8(plain);
    }
    return 0;
}

// Checks access and controls, sets the criteria, then sends the matching records one by one.
// Entries already sent stay sent when a later record fails or a limit is reached; "sent" tells how
// many there were. It is zeroed first, so an early return reports none.
int CQXBeOcAudioConf::Search(clLdapRequest* request, CQXbeCtxt* ctx, int size_limit, int time_limit,
                             char** attrs, clBeiFilter* filter, CQXldpControlList*, CQXldpCtrlVlvReq* vlv,
                             CQXldpCtrlSortReq* sort, CQXldpControlList* response_controls,
                             CQXldpErrorStr* err, int* sent) {
    ctx_ = ctx;
    if (sent) *sent = 0;
    if (!CheckObjectClassAccess(kOcOpSearch, class_, ctx)) {
        if (err) err->SetUserErrorCode(kConfSearchAccDenied);
        return kLdapInsufficientAccess;
    }
    SetLimits(request, size_limit, time_limit);
    if (int rc = CheckControl(vlv, sort, response_controls); rc != 0) return rc;
    // Declared before the table it creates, so it is destroyed after it. Add, Modify and Delete
    // keep the same order.
    CSU csu;
    std::unique_ptr<Table> table;
    if (int rc = MakeTable(csu, table, err); rc != 0) return rc;
    bool start = false, stop = false;
    if (long rc = FilterToCriteria(filter, kConfTopChoice, *table, start, stop, err); rc != 0)
        return static_cast<int>(rc);

    CQXldapAttrTableList groups;
    GetAttribList(attrs && attrs[0] ? attrs : nullptr, groups);  // no names: every attribute
    std::string count = "0";
    const bool counted = table->Type() == 0;
    if (counted) {
        // Counted after the filter has set its criteria. A count that is not positive leaves the
        // text at "0".
        int n = table->RecordCount();
        if (n > 0) count = std::to_string(n);
    }
    long status = table->FindFirst();
    if (status != 0) {
        tracer(0x10000, 0, "%sFindFirst() failed\n", kTrace);
        return MapCsuStatus(status, err);
    }
    const char* base = request && request->GetBackendBase() ? request->GetBackendBase() : "";
    // The loop ends either at the end of the records or on a failed MoveNext; the status test
    // after it tells the two apart.
    while (status == 0 && !table->EndOfRecords()) {
        std::string dn;
        // The DN is built before the entry is created, so this return leaves no entry to release.
        if (BuildDn(*table, base, dn) != 0) return MapCsuStatus(kCsuTextConversion, err);
        clBeiEntry entry;
        entry.Create(request ? request->AddRefAllocContext() : nullptr);
        entry.ptAddDn(dn.c_str());
        long read = 0;
        for (const auto& group : groups.Groups()) {
            for (const tSchemaMapAttr* attr : group) {
                // After a failed read the remaining attributes are passed over instead of
                // returning from inside the loops, because the entry must still be released below.
                // An attribute the caller may not search is left out without an error.
                if (read != 0 || !CheckAttribAccess(kOcOpSearch, attr, class_, ctx)) continue;
                const Field* f = table->record_fields.Find(AttribColumn(attr));
                // A field without a value is omitted rather than sent as an empty attribute.
                if (f == nullptr || !f->HasValue()) continue;
                char16_t buffer[kConfValueChars] = {};
                read = f->StringValue(buffer, kConfValueChars);
                if (read == 0) entry.ptAddWideById(attr, buffer);
            }
        }
        if (read == 0 && counted) entry.ptAddStr(kConfCountAttr, count.c_str(), 0);
        // An entry whose fields could not be read completely is not sent and not counted.
        if (read == 0) {
            OcSendEntry(request, entry);
            if (sent) ++*sent;
        }
        // Runs for sent and unsent entries alike and must stay ahead of the two returns below, or
        // the entry and its allocation context would be left behind.
        entry.Release();
        if (request) request->ReleaseAllocContext();
        if (read != 0) return MapCsuStatus(read, err);
        // Tested after the entry has gone out and been released, so the record that reaches a
        // limit is still delivered.
        if (int limit = CheckLimits(request); limit != 0) return limit;
        status = table->MoveNext();
    }
    if (status != 0) {
        tracer(0x10000, 0, "%sMoveNext() failed\n", kTrace);
        return MapCsuStatus(status, err);
    }
    return 0;
}

// Copies the entry's attributes into a new record and returns the DN built from the stored keys,
// which can differ from the DN the client asked for. Rights are checked for the class here, not
// for single attributes as in Modify.
int CQXBeOcAudioConf::Add(clLdapRequest* request, CQXbeCtxt* ctx, std::string* dn, CQXldpErrorStr* err, int) {
    ctx_ = ctx;
    error_ = err;
    if (!CheckObjectClassAccess(kOcOpAdd, class_, ctx)) {
        if (err) err->SetUserErrorCode(kConfAddAccDenied);
        return kLdapInsufficientAccess;
    }
    CSU csu;
    std::unique_ptr<Table> table;
    if (int rc = MakeTable(csu, table, err); rc != 0) return rc;
    clBeiEntry* given = request ? request->GetPtr<clBeiEntry>(kSlotEntry) : nullptr;
    const auto keys = OcNamingAttributes(schema_map_, class_);
    for (SdAttribute* a = given ? given->GetFirstAttr() : nullptr; a; a = a->next) {
        // The class of the entry is in its DN; its "objectclass" values are no field.
        if (NameIs(a->type, "objectclass")) continue;
        const tSchemaMapAttr* attr = nullptr;
        if (!HasAttrib(a->type, &attr)) {
            tracer(0x10000, 0, "%sAttrib not recognized\n", kTrace);
            if (err) err->SetUserError(kConfNotFound, a->type, "", "");
            return kLdapUndefinedType;
        }
        // The keys are the library's to assign: the value a client puts in the
        // new entry's DN (and so in the entry) only stands in for them.
        bool is_key = false;
        // Compares schema record pointers, not names, so the spelling the client used for a key
        // makes no difference.
        for (const tSchemaMapAttr* k : keys) is_key = is_key || k == attr;
        if (is_key) continue;
        table->record_fields[AttribColumn(attr)] = FirstValueW(a);
    }
    if (long status = table->AddNew(); status != 0) {
        tracer(0x10000, 0, "%sAdd - csuTable.AddNew() failed\n", kTrace);
        return MapCsuStatus(status, err);
    }
    std::string out;
    // Must follow AddNew, since the keys for the DN are assigned there. The record has been added
    // by this point, so a conversion error here does not mean that nothing was stored.
    if (BuildDn(*table, request ? request->GetBackendBase() : "", out) != 0)
        return MapCsuStatus(kCsuTextConversion, err);
    if (dn) *dn = out;
    return 0;
}

// Selects the record through its RDN, collects the changed fields and updates once at the end.
// Every attribute passes its checks before Update is called, so an unknown, forbidden or key
// attribute ends the request without an Update.
int CQXBeOcAudioConf::Modify(clLdapRequest*, CQXbeCtxt* ctx, RdnPairList* rdn, clBeiEntry* add,
                             clBeiEntry* del, clBeiEntry* replace, CQXldpErrorStr* err, int) {
    ctx_ = ctx;
    error_ = err;
    if (!CheckObjectClassAccess(kOcOpModify, class_, ctx)) {
        if (err) err->SetUserErrorCode(kConfModAccDenied);
        return kLdapInsufficientAccess;
    }
    CSU csu;
    std::unique_ptr<Table> table;
    if (int rc = MakeTable(csu, table, err); rc != 0) return rc;
    // Needed before the loop, which looks into the criteria to recognise the attributes that
    // select the record.
    if (int rc = RdnToCriteria(rdn, *table, err); rc != 0) return rc;
    const auto keys = OcNamingAttributes(schema_map_, class_);
    for (clBeiEntry* mods : {add, del, replace}) {
        for (SdAttribute* a = mods ? mods->GetFirstAttr() : nullptr; a; a = a->next) {
            const tSchemaMapAttr* attr = nullptr;
            if (!HasAttrib(a->type, &attr)) {
                tracer(0x10000, 0, "%sAttrib not recognized\n", kTrace);
                if (err) err->SetUserError(kConfNotFound, a->type, "", "");
                return kLdapUndefinedType;
            }
            if (!CheckAttribAccess(kOcOpModify, attr, class_, ctx)) {
                if (err) err->SetUserError(kConfModAttrAccDenied, attr->GetName(), "", "");
                return kLdapInsufficientAccess;
            }
            // A key names the record: changing it here would move the criteria
            // onto another record (or none) instead of changing this one.
            const std::u16string column = AttribColumn(attr);
            // Two tests make a key. The criterion catches any attribute whose column the RDN has
            // filled, even under another attribute name; the loop below catches naming attributes
            // that the RDN left out.
            const Field* criterion = table->criteria_fields.Find(column);
            bool is_key = criterion && criterion->HasValue();
            for (const tSchemaMapAttr* k : keys) is_key = is_key || k == attr;
            if (is_key) {
                tracer(0x10000, 0, "%skey attribute %s cannot be modified\n", kTrace, attr->GetName());
                if (err) err->SetUserError(kConfIllegalRdnModify, attr->GetName(), "", "");
                return kLdapNotAllowedOnRdn;
            }
            table->record_fields[column] = FirstValueW(a);
        }
    }
    if (long status = table->Update(); status != 0) {
        tracer(0x10000, 0, "%scsuTable.Update() failed\n", kTrace);
        return MapCsuStatus(status, err);
    }
    return 0;
}

// The RDN criteria are the only selection made here, so they must be complete before Delete is
// called; an unknown RDN attribute ends the request first.
int CQXBeOcAudioConf::Delete(clLdapRequest*, CQXbeCtxt* ctx, RdnPairList* rdn, CQXldpErrorStr* err, int) {
    ctx_ = ctx;
    error_ = err;
    if (!CheckObjectClassAccess(kOcOpDelete, class_, ctx)) {
        if (err) err->SetUserErrorCode(kConfDelAccDenied);
        return kLdapInsufficientAccess;
    }
    CSU csu;
    std::unique_ptr<Table> table;
    if (int rc = MakeTable(csu, table, err); rc != 0) return rc;
    if (int rc = RdnToCriteria(rdn, *table, err); rc != 0) return rc;
    if (long status = table->Delete(); status != 0) {
        tracer(0x10000, 0, "%scsuTable.Delete() failed\n", kTrace);
        return MapCsuStatus(status, err);
    }
    return 0;
}

namespace {

// Gives null instead of throwing when memory runs out. The caller gets a raw pointer to a new
// object and with it the duty to delete it.
CQXBeOcInterface* MakeAudioConf() {
    return new (std::nothrow) CQXBeOcAudioConf();
}

}  // namespace

// Links the class name to its creator function and passes on the result of the registration. The
// creator has internal linkage, so this call is how other files reach it.
int RegisterOcConferenceClasses() {
    return RegisterOcCreator("CQXBeOcAudioConf", &MakeAudioConf);
}
