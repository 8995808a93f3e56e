// Hooks of the user templates, classes of service, outcalling profile, shared
// list headers, security profiles and restriction/permission lists.
#include "directory/objectclass/mboxsettings/oc_mbox_settings.h"

#include <new>
#include <string>

#include "directory/backend/error_str.h"
#include "directory/backend/oc_services.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/generic/sql_conditions.h"
#include "directory/objectclass/oc_factory.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::ToUtf8;

constexpr long kBeMapConfig = 60611;      // QXldap_BE_eMapConfig
constexpr long kPairedViolation = 60640;  // QXldap_BE_ePairedMultivalViolation

constexpr char16_t kMboxUser[] = u"QXMBoxUser";
// Written as the UserID of a new template when the request brings no "userid".
constexpr char16_t kDefaultTemplateUserId[] = u"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF";

// The spoken name of a list header is record 2 of its file, copied from record 253.
constexpr std::int16_t kSpokenNameFirst = 2;
constexpr std::int16_t kSpokenNameSecond = 253;

template <class T>
CQXBeOcInterface* Make() {
    // A failed allocation gives null instead of an exception.
    return new (std::nothrow) T();
}

void AddAndDeleteOff(CQXBeOcDefault& h) {
    // Modify is left as it is: the classes that use this have rows that are changed but neither
    // created nor removed through them.
    h.EnableAdd(false);
    h.EnableDelete(false);
}

// The first value of "name" in "map", or none.
const CQXBeAttribute* First(CQXBeAttributeMap& map, const char* name) {
    // An attribute that is present but has no values is treated as absent, so callers can read the
    // first value after a plain null check.
    const CQXBeAttribute* a = map.GetAttribute(name);
    return a && a->GetValueCount() > 0 ? a : nullptr;
}

}  // namespace

// ---- user templates

long CQXBeOcUserTemplate::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    SetDeleteAnyway(true);
    // ReadTemplateRow fills these two from the stored row; until then they hold zeros.
    template_customer_ = 0;
    template_user_type_ = 0;
    return rc;
}

long CQXBeOcUserTemplate::AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) {
    // The alternatives are gathered in a string of their own and joined to "where" as one
    // condition. Added to "where" directly, each OR would let in rows that the caller's filter
    // excludes.
    std::u16string types;
    for (std::int32_t t : kTemplateUserTypes)
        OrColumnCondition(types, kMboxUser, u"UserType", u"=", qx::text::FormatInt(t));
    AndCondition(where, types);
    // When the search also reads QXCOS, the two tables must be tied by CosID, or each template
    // would be paired with every class of service. A search of one table needs no join.
    if (list != nullptr && list->GetTableCount() > 1 && list->FindTable(u"QXCOS") >= 0)
        AndJoinCondition(where, kMboxUser, u"CosID", u"QXCOS", u"CosID");
    return 0;
}

bool IsTemplateUserType(long user_type) {
    for (std::int32_t t : kTemplateUserTypes)
        if (user_type == t) return true;
    return false;
}

// Two different codes are in play: the error record gets kBeInvalidValue with the attribute's
// name, while the operation itself returns kValConstraint.
long CQXBeOcUserTemplate::CheckEntryType(long entry_type) {
    if (IsTemplateUserType(entry_type)) return 0;
    if (error_) error_->SetUserError(kBeInvalidValue, "entrytype", "", "");
    return kValConstraint;
}

long CQXBeOcUserTemplate::ExtraOpsBeforeSQLadd_v() {
    const CQXBeAttribute* type = nullptr;
    // On an add "entrytype" is mandatory and must be a template type, and both are settled before
    // the default UserID is put into the row's values.
    if (long rc = GetRequiredValue("entrytype", &type); rc != 0) return rc;
    if (long rc = CheckEntryType(type->GetLongValue()); rc != 0) return rc;
    if (request_attrs_.GetAttribute("userid") == nullptr)
        return AddTableValue(table_values_, MainTable(), u"UserID", kDefaultTemplateUserId);
    return 0;
}

long CQXBeOcUserTemplate::ExtraOpsBeforeSQLmodify_v() {
    // On a modify the type is optional, but if given it must be a template type. Together with
    // ReadTemplateRow, which checks the stored type, this keeps a template from becoming a user
    // and a user from being edited as a template.
    if (const CQXBeAttribute* type = First(request_attrs_, "entrytype")) {
        if (long rc = CheckEntryType(type->GetLongValue()); rc != 0) return rc;
    }
    return ReadTemplateRow();
}

long CQXBeOcUserTemplate::ExtraOpsBeforeSQLdelete_v() {
    // The row's type is checked before the delete, so an id that belongs to a mailbox user or a
    // list stops here with an error.
    return ReadTemplateRow();
}

long CQXBeOcUserTemplate::ReadTemplateRow() {
    // The id comes from the entry being addressed, not from the request's attributes, so a request
    // cannot point the check at a different row.
    const CQXBeAttribute* id = First(entry_attrs_, "templateid");
    if (id == nullptr) {
        if (error_) error_->SetUserError(kBeNotFound, "templateid", "", "");
        return kBeNotFound;
    }
    long rc =
        GetUserType(id->GetValue().c_str(), Statement(), error_, &template_customer_, &template_user_type_);
    if (rc != 0) return rc;
    // The id of a mailbox user or a list names no template: it is never changed here.
    if (!IsTemplateUserType(template_user_type_)) {
        tracer(2, 0, "CQXBeOcUserTemplate: mailbox %s is not a template\n", ToUtf8(id->GetValue()).c_str());
        if (error_) error_->SetUserError(kOcLdapNoSuchObject, "templateid", "", "");
        return kOcLdapNoSuchObject;
    }
    return 0;
}

// ---- classes of service

long CQXBeOcCOS::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    // Hides the row with CosID -1 from searches; the delete hook below leaves out the same row.
    AndColumnCondition(where, u"CosID", u"!=", u"-1");
    return 0;
}

long CQXBeOcCOS::ExtraOpsBeforeSQLdelete_v() {
    // The exclusion becomes part of the delete's key, so a delete that names -1 matches no row.
    key_values_.PushbackExclude(u"CosID", u"-1");
    return 0;
}

// ---- outcalling

long CQXBeOcOutcalling::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    AddAndDeleteOff(*this);
    return rc;
}

long CQXBeOcOutcalling::AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) {
    // With a single table there is nothing to join. Otherwise each of the two other tables that
    // takes part is tied to QXDTTDelivery by CustID, so that rows of different customers are not
    // combined.
    if (list == nullptr || list->GetTableCount() <= 1) return 0;
    for (const char16_t* other : {u"QXFaxDelivery", u"QXPrefixes"})
        if (list->FindTable(other) >= 0)
            AndJoinCondition(where, u"QXDTTDelivery", u"CustID", other, u"CustID");
    return 0;
}

// ---- shared list headers

long CQXBeOcSDLheader::ModifyMultiValues_v() {
    int status = 0;
    DeclareMultiValue(&status, "sdlaccessmemberid", true, true);
    DeclareMultiValue(&status, "sdlmemberid", true, true);
    return status;
}

long CQXBeOcSDLheader::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {"spokennamepath", "existingentry", nullptr};
    return AddNonSQLAttribs(kNames, nullptr);
}

bool CQXBeOcSDLheader::IsNonSQLAttrib_v(const tSchemaMapAttr* attr) {
    // This override only narrows the base answer: what the base treats as an SQL attribute stays
    // one, and what it calls non-SQL becomes SQL when its table is QXDSDL.
    if (!CQXBeOcDB::IsNonSQLAttrib_v(attr)) return false;
    // The list's own member rows of "QXDSDL" are written with the row, not as side rows.
    return AttribTable(attr) != u"QXDSDL";
}

long CQXBeOcSDLheader::AddSearchCondition_v(CQXBeOcHelperAttrList*, std::u16string& where) {
    // ExtraOpsBeforeSQLmodify_v applies the same two limits, customer and type, so a row that a
    // search hides cannot be changed by its id either.
    AndColumnCondition(where, kMboxUser, u"CustID", u"!=", u"-1");
    AndColumnCondition(where, kMboxUser, u"UserType", u"=", qx::text::FormatInt(kSDLHeaderUserType));
    return 0;
}

long CQXBeOcSDLheader::InitExtAttrLists_v(CQXBeOcHelperAttrList*, CQXBeOcHelperExAttrListSet* set) {
    if (set == nullptr) return 0;
    for (const auto& ex : set->GetLists()) {
        // A list that holds both tables is sorted by QXSDL, as that test comes first; a list with
        // neither keeps its order.
        if (ex->FindTable(u"QXSDL") >= 0)
            ex->SetSearchOrder(u"QXSDL.SDLSortID");
        else if (ex->FindTable(u"QXSDLAccess") >= 0)
            ex->SetSearchOrder(u"QXSDLAccess.SDLSortID");
    }
    return 0;
}

long CQXBeOcSDLheader::ExtraOpsBeforeSQLadd_v() {
    // The fixed columns are set on the values already collected for the main table; if there are
    // none, this step is skipped. An entryname of "Sales" gives FirstName "SDL" and LastName
    // "Sales". UserType is set whatever the request says, because the search, modify and delete
    // hooks recognise a list by it.
    auto own = table_values_.find(MainTable());
    if (own != table_values_.end()) {
        own->second->Set(u"UserType", qx::text::FormatInt(kSDLHeaderUserType).c_str());
        own->second->Set(u"FirstName", u"SDL");
        if (const CQXBeAttribute* name = First(request_attrs_, "entryname"))
            own->second->Set(u"LastName", name->GetValue().c_str());
    }
    long rc = CopyGreetingFiles("spokennamepath", kSpokenNameFirst, kSpokenNameSecond, spoken_name_copy_);
    // Pushed only after the copy has succeeded; a failed copy returns its own status.
    if (rc == 0) PushAttribIfExistingEntry("spokennamepath");
    return rc;
}

void CQXBeOcSDLheader::UndoAdd_v() {
    spoken_name_copy_.Abort();
}

long CQXBeOcSDLheader::ExtraOpsBeforeSQLmodify_v() {
    // The id of a mailbox user or a template names no list: it is never changed here.
    if (const CQXBeAttribute* id = First(entry_attrs_, "sdlid")) {
        // The type check comes before the greeting copy, so a refused modify has started no copy.
        // Without an "sdlid" in the entry the check is skipped.
        std::int32_t customer = 0, user_type = 0;
        long found = GetUserType(id->GetValue().c_str(), Statement(), error_, &customer, &user_type);
        if (found != 0) return found;
        // Customer -1 is refused with the same "no such object" answer as a wrong type, which
        // matches the search, where such rows do not appear either.
        if (user_type != kSDLHeaderUserType || customer == -1) {
            if (error_) error_->SetUserError(kOcLdapNoSuchObject, "sdlid", "", "");
            return kOcLdapNoSuchObject;
        }
    }
    long rc = CopyGreetingFiles("spokennamepath", kSpokenNameFirst, kSpokenNameSecond, spoken_name_copy_);
    if (rc != 0) return rc;
    PushAttribIfExistingEntry("spokennamepath");
    // Only LastName follows the request here; UserType and FirstName were fixed by the add.
    // Without an "entryname" the stored name stays.
    auto own = table_values_.find(MainTable());
    if (own != table_values_.end())
        if (const CQXBeAttribute* name = First(request_attrs_, "entryname"))
            own->second->Set(u"LastName", name->GetValue().c_str());
    return 0;
}

void CQXBeOcSDLheader::UndoModify_v() {
    spoken_name_copy_.Abort();
}

long CQXBeOcSDLheader::ExtraOpsBeforeSQLdelete_v() {
    // The type joins the delete's key, so the id of a mailbox user or a template matches no row.
    // Unlike the modify, this needs no read beforehand.
    key_values_.Pushback(u"UserType", qx::text::FormatInt(kSDLHeaderUserType).c_str());
    return 0;
}

// ---- security profiles

namespace {

// Names of two attributes whose values belong together by position. The table below drives both
// the check before the modify and the later writing, so a new pair added there gets both.
struct MonitorPair {
    const char* value;
    const char* status;
};
constexpr MonitorPair kMonitorPairs[] = {
    {"usermonactvalue", "usermonactstatus"},
    {"ipadrmonactvalue", "ipadrmonactstatus"},
    {"fqdnmonactvalue", "fqdnmonactstatus"},
};

}  // namespace

long CQXBeOcSecurityProf::Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) {
    long rc = CQXBeOcDB::Init(cls, map, connection);
    AddAndDeleteOff(*this);
    return rc;
}

long CQXBeOcSecurityProf::ExtraOpsBeforeSQLmodify_v() {
    // A pair given by halves is refused before the profile's row or any
    // earlier setting's rows are rewritten.
    for (const MonitorPair& p : kMonitorPairs) {
        const CQXBeAttribute *a = nullptr, *b = nullptr;
        long rc = CheckPairedMultiValue(error_, request_attrs_, p.value, p.status, &a, &b);
        // Only a violation of the pairing stops the modify here; other results of the check are
        // not reported by this hook.
        if (rc == kPairedViolation) return rc;
    }
    return 0;
}

long CQXBeOcSecurityProf::ModifyMultiValues_v() {
    int status = 0;
    // The four plain lists are replaced first, then the three value/status pairs, all reporting
    // into one status.
    for (const char* name : {"intclids", "extclids", "adns", "mbxs"})
        DeclareMultiValue(&status, name, true, true);
    for (const MonitorPair& p : kMonitorPairs)
        DeclarePairedMultiValue(&status, p.value, p.status, true, true);
    return status;
}

// ---- restriction/permission lists

long CQXBeOcRestrictionPermission::ModifyMultiValues_v() {
    // Both deletions first, so that neither removes the rows the other inserts.
    int status = 0;
    // The third argument asks for the deletion of the stored rows, the fourth for the insertion of
    // the request's values. Keep the two deletions ahead of both insertions.
    DeclareMultiValue(&status, "permcode", true, false);
    DeclareMultiValue(&status, "restrcode", true, false);
    DeclareMultiValue(&status, "permcode", false, true);
    DeclareMultiValue(&status, "restrcode", false, true);
    return status;
}

long CQXBeOcRestrictionPermission::InitNonSQLAttribs_v() {
    static const char* const kNames[] = {"existingentry", nullptr};
    return AddNonSQLAttribs(kNames, nullptr);
}

long CQXBeOcRestrictionPermission::ExtraOpsBeforeSQLadd_v() {
    // An add writes both counts, so a list created without codes starts with explicit zeros.
    return SetCodeCounts(true);
}

long CQXBeOcRestrictionPermission::ExtraOpsBeforeSQLmodify_v() {
    return SetCodeCounts(false);
}

long CQXBeOcRestrictionPermission::SetCodeCounts(bool is_add) {
    // The second count is set only if the first succeeded, so the first failure is the one
    // returned.
    long rc = SetCodeCount("permcode", "numpermcodes", is_add);
    if (rc == 0) rc = SetCodeCount("restrcode", "numrestrcodes", is_add);
    return rc;
}

long CQXBeOcRestrictionPermission::SetCodeCount(const char* code, const char* count, bool is_add) {
    const CQXBeAttribute* codes = request_attrs_.GetAttribute(code);
    // A modify that does not mention the codes leaves their rows alone, so the stored count must
    // stay too. A modify that gives the attribute without values goes on and stores 0.
    if (codes == nullptr && !is_add) return 0;
    const tSchemaMapAttr* rec = nullptr;
    // The lookup also yields the map record, which supplies the table and column written below;
    // without it there is nowhere to store the count, so the operation is refused as a
    // configuration error.
    if (!HasAttrib(count, &rec)) {
        tracer(2, 0, "CQXBeOcRestrictionPermission::SetCodeCount: the class has no attribute %s\n", count);
        if (error_) error_->SetUserError(kBeMapConfig, count, "", "");
        return kBeMapConfig;
    }
    // Empty values are not counted: "9", "" and "1900" give 2. On an add without the attribute the
    // loop does not run and 0 is stored.
    long n = 0;
    for (int i = 0; codes != nullptr && i < codes->GetValueCount(); ++i)
        if (!codes->GetValueAt(i).empty()) ++n;
    return AddTableValue(table_values_, AttribTable(rec), AttribColumn(rec), qx::text::FormatInt(n));
}

int RegisterOcMboxSettingsClasses() {
    return RegisterOcCreator("CQXBeOcUserTemplate", &Make<CQXBeOcUserTemplate>) +
           RegisterOcCreator("CQXBeOcCOS", &Make<CQXBeOcCOS>) +
           RegisterOcCreator("CQXBeOcOutcalling", &Make<CQXBeOcOutcalling>) +
           RegisterOcCreator("CQXBeOcSDLheader", &Make<CQXBeOcSDLheader>) +
           RegisterOcCreator("CQXBeOcSecurityProf", &Make<CQXBeOcSecurityProf>) +
           RegisterOcCreator("CQXBeOcRestrictionPermission", &Make<CQXBeOcRestrictionPermission>);
}
