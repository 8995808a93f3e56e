// Rules of the small configuration classes: required values, allowed values,
// the counted system limits and the names behind their tables' errors.
#include <cstdio>
#include <new>
#include <vector>

#include "directory/backend/schemamap/schema_map.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/validation/classes/val_classes.h"
#include "directory/validation/sql_error.h"
#include "directory/validation/val_factory.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// These codes leave the validators in two ways: as the code of an error entry, or written into
// "code" by a Translate method. kExcessLimit is also returned as the result of the counting
// OnBeforeAdd methods, while other rules put their code in the entry and return a kVal result
// instead. For a missing language, for example, the entry holds kNotFound and the method returns
// kValOperation.
constexpr long kAlreadyExist = 60601;
constexpr long kInvalidObjRef = 60602;
constexpr long kEmptyValue = 60647;
constexpr long kExcessLimit = 60648;
constexpr long kNotFound = 60600;
constexpr long kExtDnSdnConflict = 60661;
constexpr long kRestrPermCodeConflict = 60712;
constexpr long kTooManyHackerMonitorValues = 60760;
constexpr long kWrongVFModification = 60872;
constexpr unsigned long kValidationFacility = 19102;
constexpr unsigned long kDidNotMigrateRplEvent = 36215;

// The match is exact, case included. An index name may arrive in the first or the third text, so
// both are looked at: with the texts "RPLName", "QXRPList", "XAK1QXRPList" the index is in the
// third.
bool IsIndex(const std::string& t1, const std::string& t3, const char* name) {
    return t1 == name || t3 == name;
}
// A primary key's error names its table first on the original engine, second on ours.
bool IsKeyOf(const std::string& t1, const std::string& t2, const char* table) {
    // Unlike IsIndex this ignores case, and it reads the first and second texts.
    return qx::text::EqualsNoCase(std::string_view(t1), table) ||
           qx::text::EqualsNoCase(std::string_view(t2), table);
}

// A missing map and a missing attribute both give null, so callers need one test. An attribute
// that is present but empty is not null; rules that care about emptiness must test for it
// themselves.
const CQXBeAttribute* Get(const CQXBeAttributeMap* map, const char* name) {
    return map ? map->GetAttribute(name) : nullptr;
}

// The attribute's first non-empty value as a decimal integer; 0 without one.
long NumberOf(const CQXBeAttribute* a) {
    // Because "no value" becomes 0, a caller can use this for validation only where 0 is not an
    // allowed value, as in CheckSeverity.
    const std::u16string* v = a ? a->GetFirstNonEmptyValue() : nullptr;
    return v ? static_cast<long>(qx::text::AtoI(*v)) : 0;
}

// Counts the rows of "table" matching "condition" on the operation's statement. Returns the SQL status.
long CountRows(CQXSQLStmt* stmt, const char16_t* table, const char16_t* condition, unsigned long& count) {
    // The count is reset before the statement is checked, so after a failure it may read 0.
    // Callers must test the returned status first, or a failed count would look like an empty
    // table. A null condition counts the whole table.
    count = 0;
    if (stmt == nullptr) return QXldap_SQL_eInvalidArg;
    CQXSQLErr err;
    return stmt->Count(table, condition, count, &err);
}

// Builds the entry text from the limit constant itself, so the text and the enforced limit cannot
// drift apart: 60 gives "Max Number of Holidays = 60". The limit is cast to int because the
// formats use %d, and snprintf cuts a longer text at the buffer's end.
std::string Formatted(const char* format, unsigned long limit) {
    char text[129];  // entry texts of the limits are at most 128 characters
    std::snprintf(text, sizeof text, format, static_cast<int>(limit));
    return text;
}

// One creator serves the registered classes, so each of them must have a constructor taking these
// nine arguments in this order. The result is null when memory runs out, and otherwise a raw
// pointer the receiver has to own.
template <class T>
CQXBeOcValBaseClass* Make(const ValArgs& a) {
    return new (std::nothrow)
        T(a.cls, a.map, a.connection, a.err, a.stmt, a.entry, a.request, a.cached, a.internal);
}

}  // namespace

// ---- restriction/permission lists

long CQXBeOcValRPL::OnBeforeAdd() {
    // The loop goes on after a missing attribute, so one call reports each of them, in list order.
    // A request with only "rplid=4" yields entries for rplname and customerid and a single
    // kValConstraint. Only presence is tested here.
    long rc = 0;
    for (const char* name : {"rplname", "rplid", "customerid"}) {
        if (Get(request_, name)) continue;
        // The error object is optional. The verdict is in the return code, so it must be set
        // whether or not an entry can be written.
        if (err_) err_->SetError(kBeNullValue, 0, name, "", "");
        rc = kValConstraint;
    }
    return rc;
}

// Looks at the stored entry, not the request: a modify need not repeat the id, but the entry being
// changed must have one. A request of "rplname=x" passes if the stored entry holds rplid=4 and is
// refused if it holds none.
long CQXBeOcValRPL::OnBeforeModify() {
    if (Get(entry_, "rplid")) return 0;
    if (err_) err_->SetError(kBeNullValue, 0, "rplid", "", "");
    return kValConstraint;
}

// True means that "code" and the attribute names now describe the error in directory terms. False
// leaves "code" as it came, so the generic translation still applies. The same contract holds for
// the other Translate methods below.
bool CQXBeOcValRPL::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                      const std::string& text3, std::string& attr, std::string& out1,
                                      std::string&) {
    // The second text decides which reference failed. Adding a code row for list 9 when no such
    // list is stored names QXRPCodes and so blames rplid, while a list with an unknown customer
    // names QXRPList and blames customerid.
    if (code == QXldap_SQL_DBInt_eInvalidForeignKey) {
        if (text2 == "QXRPCodes")
            attr = "rplid";
        else if (text2 == "QXRPList")
            attr = "customerid";
        else
            return false;
        code = kInvalidObjRef;
        return true;
    }
    // No index name is compared: a unique index violation reaching this class is reported as a
    // name already taken. The presence of "existingentry" in the request adds a trace event but
    // does not change the result.
    if (code == QXldap_SQL_DBInt_eIndexNotUnique) {
        if (Get(request_, "existingentry")) {
            const CQXBeAttribute* name = Get(request_, "rplname");
            std::string text = name ? qx::text::ToUtf8(name->GetValue()) : std::string();
            tracerEventCode(0x10000, kValidationFacility, kDidNotMigrateRplEvent, 0,
                            "Did not migrate duplicate named RPL %s\n", text.c_str());
        }
        code = kAlreadyExist;
        attr = "rplname";
        return true;
    }
    // The code table is tested before the list table because the same kind of error means
    // different things: a repeated code row concerns two attributes and needs out1, a repeated
    // list concerns rplid alone. A key of some other table falls through to false.
    if (code == QXldap_SQL_DBInt_ePrimaryKeyNotUnique) {
        // A code row's key is the list, the code and its type: the code is given twice.
        if (IsKeyOf(text1, text2, "QXRPCodes") || IsIndex(text1, text3, "QXRPCodes")) {
            code = kRestrPermCodeConflict;
            attr = "restrcode";
            out1 = "permcode";
            return true;
        }
        if (IsKeyOf(text1, text2, "QXRPList")) {
            code = kAlreadyExist;
            attr = "rplid";
            return true;
        }
    }
    return false;
}

// Works on the number raised by the database, not on the incoming code. The two number series do
// not run in parallel (99001 gives 60711, but 99004 gives 60701), so the pairs must be listed and
// cannot be computed. A number outside the list, such as 99012, leaves code and attr alone.
bool CQXBeOcValRPL::TranslateDBError(long& code, long db_error, std::string& attr, std::string&,
                                     std::string&) {
    // The database refuses to delete a list that a class of service or a profile still names.
    static const long kInUse[][2] = {
        {99001, 60711}, {99002, 60709}, {99003, 60710}, {99004, 60701}, {99005, 60704}, {99006, 60702},
        {99007, 60706}, {99008, 60705}, {99009, 60703}, {99010, 60707}, {99011, 60708},
    };
    for (const auto& row : kInUse) {
        if (row[0] != db_error) continue;
        code = row[1];
        attr = "rplid";
        return true;
    }
    return false;
}

// ---- fault servers

long CQXBeOcValFaultServer::CheckSeverity() {
    // A request that does not mention the severity passes, so a modify of other attributes is not
    // held up. A severity that is present but empty becomes 0 in NumberOf and is refused by the
    // default branch.
    const CQXBeAttribute* severity = Get(request_, "severity");
    if (severity == nullptr) return 0;
    // The allowed values are single powers of two, not sums of them: 24, which is 8 + 16, is
    // refused.
    switch (NumberOf(severity)) {
        case 8:
        case 16:
        case 32:
        case 64:
        case 128:
            return 0;
        default:
            if (err_) err_->SetError(kBeInvalidValue, 0, "severity", "", "");
            return kValConstraint;
    }
}

// ---- security profiles

long CQXBeOcValSecurityProf::CheckCaemList(bool add) {
    // "add" matters only when the attribute is missing: an add must supply the list, a modify may
    // leave it out. An attribute that is present without a non-empty value is refused in both
    // cases. The two failures return the same kValNullValue and differ in the code of their entry.
    const CQXBeAttribute* caem = Get(request_, "caem_rpl");
    if (caem == nullptr) {
        if (!add) return 0;
        if (err_) err_->SetError(kBeNullValue, 0, "caem_rpl", "", "");
        return kValNullValue;
    }
    if (caem->GetFirstNonEmptyValue() == nullptr) {
        if (err_) err_->SetError(kEmptyValue, 0, "caem_rpl", "", "");
        return kValNullValue;
    }
    return 0;
}

// The limit applies to the sum over the three attributes, not to each one. With the limit of 100
// that the tests exercise, 40 + 30 + 30 passes and 41 + 30 + 30 is refused. Empty values do not
// count, and only values in the request are seen.
long CQXBeOcValSecurityProf::CheckHackerMonitors() {
    int count = 0;
    for (const char* name : {"usermonactvalue", "ipadrmonactvalue", "fqdnmonactvalue"})
        if (const CQXBeAttribute* a = Get(request_, name)) count += a->CountNonEmptyValues();
    if (count <= kMaxHackerMonitorValues) return 0;
    // No single attribute is to blame for the sum, so one entry names all three.
    if (err_)
        err_->SetError(kTooManyHackerMonitorValues, 0, "usermonactvalue", "ipadrmonactvalue",
                       "fqdnmonactvalue");
    return kValConstraint;
}

// Both checks run before either result is looked at, so a request that breaks both rules gets both
// entries. Joining them with a short-circuit operator would lose the second entry. The CAEM list's
// result takes precedence in the return code.
long CQXBeOcValSecurityProf::OnBeforeAdd() {
    long first = CheckCaemList(true);
    long second = CheckHackerMonitors();
    return first != 0 ? first : second;
}

long CQXBeOcValSecurityProf::OnBeforeModify() {
    long first = CheckCaemList(false);
    long second = CheckHackerMonitors();
    return first != 0 ? first : second;
}

// Just one reference is recognised here, the profile's link to a restriction list, and both table
// names must match. For another pair neither the code nor the attribute is changed.
bool CQXBeOcValSecurityProf::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                               const std::string&, std::string& attr, std::string&,
                                               std::string&) {
    if (code != QXldap_SQL_DBInt_eInvalidForeignKey || text1 != "QXRPList" || text2 != "QXCustProf")
        return false;
    code = kInvalidObjRef;
    attr = "caem_rpl";
    return true;
}

// Declines each database number, but empties attr so that no name set earlier stays attached to
// the error.
bool CQXBeOcValSecurityProf::TranslateDBError(long&, long, std::string& attr, std::string&, std::string&) {
    attr.clear();
    return false;
}

// ---- switches

long CQXBeOcValSwitch::OnBeforeAdd() {
    // An absent type is accepted and an empty one is not. Whatever non-zero value CheckNotEmpty
    // gives is turned into kValNullValue.
    const CQXBeAttribute* type = Get(request_, "switchtype");
    if (type && CheckNotEmpty(*type)) return kValNullValue;
    return 0;
}

long CQXBeOcValSwitch::OnBeforeModify() {
    // The ATSP and MTSP switches share this rule, and atsp_ tells which kind is being checked.
    return CheckSwitchTypePair(atsp_);
}

// ---- text-to-speech languages

long CQXBeOcValTTSLanguage::OnBeforeModify() {
    // The rule runs only when the request touches ttslangenable, so other modifies cost no
    // database search.
    const CQXBeAttribute* enable = Get(request_, "ttslangenable");
    if (enable == nullptr) return 0;
    if (enable->IsEmpty()) {
        if (err_) err_->SetError(kBeNullValue, 0, "ttslangenable", "", "");
        return kValNullValue;
    }
    // The stored row must exist: its key columns are the stored entry's naming values.
    const tSchemaMapAttr* record = enable->GetSchemaAttrib();
    // These are preconditions of the search, not mistakes in the request, so the failure is
    // reported as internal and without an error entry.
    if (record == nullptr || stmt_ == nullptr || entry_ == nullptr || schema_map_ == nullptr)
        return kValInternal;
    std::u16string table = SchemaMapTableName(AttribTableRef(record));
    // A naming key may consist of several attribute names separated by blanks. The names of one
    // key that have a stored value are joined into one condition, such as "A = x AND B = y". If a
    // key yields nothing, the next one is tried; the first that yields a condition ends the loop,
    // so terms of different keys are never mixed.
    std::vector<std::string> keys;
    schema_map_->GetNamingKeys(class_, keys);
    std::u16string where;
    for (const std::string& key : keys) {
        const std::u16string wide = qx::text::FromUtf8(key);
        for (std::u16string_view piece : qx::text::Split(wide, u' ')) {
            const CQXBeAttribute* value = entry_->GetAttribute(qx::text::ToUtf8(piece));
            if (value == nullptr || value->GetValueCount() == 0 || value->GetSchemaAttrib() == nullptr)
                continue;
            if (!where.empty()) where += u" AND ";
            where += SchemaMapColumnName(value->GetSchemaAttrib()->GetColumnRef());
            where += u" = ";
            // The value is formatted straight onto the end of the condition. If that fails, the
            // condition is left incomplete, so the method returns before any search uses it.
            if (CQXSQLStmt::FormatValue(kSqlTypeVarChar, value->GetValue(), true, true, where) != 0)
                return kValSyntax;
        }
        if (!where.empty()) break;
    }
    // Without a condition the search would not be tied to the stored entry, and a row of another
    // language could satisfy it.
    if (where.empty()) return kValInternal;
    // One column is enough, as the search only has to show that the row exists. The value it reads
    // is not used.
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(SchemaMapColumnName(record->GetColumnRef()));
    CQXSQLResultStr row;
    CQXSQLErr sql_err;
    long rc = stmt_->Search(table.c_str(), columns, where.c_str(), row, &sql_err);
    // A missing row is an expected outcome with its own entry; other failures go through the
    // general SQL mapping. For a stored ttslangid of 9 with no such row, the caller gets
    // kValOperation.
    if (rc == QXldap_SQL_eNoData) {
        if (err_) err_->SetError(kNotFound, 0, "ttslangenable", "", "");
        return kValOperation;
    }
    if (rc != 0) return MapSQLErrorToLdap(sql_err, err_, request_);
    return 0;
}

// Database numbers have meaning only within a class: 99005 is an exceeded limit here, but one of
// the list-in-use refusals in CQXBeOcValRPL. The attribute is emptied because the limit belongs to
// no single one.
bool CQXBeOcValTTSLanguage::TranslateDBError(long& code, long db_error, std::string& attr, std::string&,
                                             std::string&) {
    attr.clear();
    if (db_error != 99005) return false;
    code = kExcessLimit;
    return true;
}

// ---- application service profiles

long CQXBeOcValAppServiceProfile::OnBeforeAdd() {
    unsigned long count = 0;
    CQXSQLErr sql_err;
    // "No data" is accepted as a count of 0, which is why count starts at 0. Without a statement
    // the status is an invalid argument, which takes the error path below.
    long rc = stmt_ ? stmt_->Count(u"KWASDN", nullptr, count, &sql_err) : QXldap_SQL_eInvalidArg;
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        tracer(0x10000, 0, "==> CQXBeOcValAppServiceProfile::OnBeforeAdd() failed. Error: %ld\n", rc);
        return MapSQLErrorToLdap(sql_err, err_, request_);
    }
    // The count is taken before the new row exists, so the comparison must be strict. With a limit
    // of 2500, 2499 stored rows admit the 2500th, and 2500 stored rows refuse the next.
    if (count < kMaxAccessNumbers) return 0;
    if (err_) err_->SetError(kExcessLimit, 0, "accessdnid", "", "");
    tracer(0x10000, 0,
           "==> CQXBeOcValAppServiceProfile::OnBeforeAdd() The max limit (%d) of Access DN has been reached",
           static_cast<int>(kMaxAccessNumbers));
    return kExcessLimit;
}

// For a failed reference the second text selects the attribute; a table that is not listed leaves
// the error to the generic translation. A unique index violation is put down to serviceacdn
// without looking at the index name.
bool CQXBeOcValAppServiceProfile::TranslateSQLError(long& code, const std::string&, const std::string& text2,
                                                    const std::string&, std::string& attr, std::string&,
                                                    std::string&) {
    if (code == QXldap_SQL_DBInt_eInvalidForeignKey) {
        static const char* const kKeys[][2] = {{"KWMMApp", "appid"},
                                               {"KWServiceRecord", "serviceid"},
                                               {"KWSwitchCustomer", "switchcustid"},
                                               {"KWTenant", "customerid"},
                                               {"QXRPList", "callbackrplid"}};
        for (const auto& k : kKeys) {
            if (text2 != k[0]) continue;
            code = kInvalidObjRef;
            attr = k[1];
            return true;
        }
        return false;
    }
    if (code == QXldap_SQL_DBInt_eIndexNotUnique) {
        code = kAlreadyExist;
        attr = "serviceacdn";
        return true;
    }
    return false;
}

// The conflict is between two attributes, so the second name goes out through out1.
bool CQXBeOcValAppServiceProfile::TranslateDBError(long& code, long db_error, std::string& attr,
                                                   std::string& out1, std::string&) {
    if (db_error != 99000) return false;
    code = kExtDnSdnConflict;
    attr = "serviceacdn";
    out1 = "userextensiondn";
    return true;
}

// ---- holidays

long CQXBeOcValHoliday::OnBeforeAdd() {
    // The condition is null, so the limit covers the holidays of all customers together. A failed
    // count returns its SQL status at once; going on with count at 0 would admit the row.
    unsigned long count = 0;
    if (long rc = CountRows(stmt_, u"QXHolidays", nullptr, count); rc != 0) return rc;
    if (count < kMaxHolidays) return 0;
    tracer(0x10000, 0, "The number of holidays exceeded the limit of %d holidays",
           static_cast<int>(kMaxHolidays));
    if (err_)
        err_->SetErrorS(kExcessLimit, 0, "holidaycustid",
                        Formatted("Max Number of Holidays = %d", kMaxHolidays), "");
    return kExcessLimit;
}

// Only the one named index stands for a duplicate name. A violation of another index on the same
// table keeps its incoming code.
bool CQXBeOcValHoliday::TranslateSQLError(long& code, const std::string& text1, const std::string&,
                                          const std::string& text3, std::string& attr, std::string&,
                                          std::string&) {
    if (code != QXldap_SQL_DBInt_eIndexNotUnique || !IsIndex(text1, text3, "XAK1QXHolidays")) return false;
    code = kAlreadyExist;
    attr = "holidayname";
    return true;
}

// ---- voice forms

long CQXBeOcValVF::OnBeforeAdd() {
    // One validator serves two schema classes and tells them apart by index: 126 is limited over
    // the whole table, 127 per form. A null class gives 0 and, like other indexes, counts nothing.
    const int index = class_ ? class_->GetIndex() : 0;
    unsigned long count = 0;
    if (index == 126) {
        if (long rc = CountRows(stmt_, u"QXVFProfile", nullptr, count); rc != 0) return rc;
        if (count < kMaxVoiceForms) return 0;
        tracer(0x10000, 0, "The number of voice forms has been exceeded the limit of %d voice forms",
               static_cast<int>(kMaxVoiceForms));
        if (err_)
            err_->SetErrorS(kExcessLimit, 0, "vfprofid",
                            Formatted("Max Number of Voice Forms = %d", kMaxVoiceForms), "");
        return kExcessLimit;
    }
    if (index != 127) return 0;
    // A field belongs to one form: without it there is nothing to count against.
    const CQXBeAttribute* form = Get(request_, "vfprofid");
    // A form attribute holding nothing but empty values is treated like a missing one.
    const std::u16string* id = form ? form->GetFirstNonEmptyValue() : nullptr;
    if (id == nullptr) {
        if (err_) err_->SetError(kBeNullValue, 0, "vfprofid", "", "");
        return kValNullValue;
    }
    std::u16string cond = u"VFProfID = ";
    // The id comes from the request and becomes part of the condition, so it is formatted as an
    // integer first. "2" gives "VFProfID = 2", while "1 OR 1=1" is refused here and no count is
    // run.
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, *id, true, false, cond) != 0) {
        if (err_) err_->SetError(kBeInvalidValue, 0, "vfprofid", "", "");
        return kValSyntax;
    }
    if (long rc = CountRows(stmt_, u"QXVFField", cond.c_str(), count); rc != 0) return rc;
    // The count is limited to the given form, so a full form does not block fields of another one.
    // With 49 fields stored the 50th is admitted; with 50 the next is refused.
    if (count < kMaxVoiceFormFields) return 0;
    tracer(0x10000, 0, "The number of Voice Form fields has been exceeded %d fields per Voice Form",
           static_cast<int>(kMaxVoiceFormFields));
    if (err_)
        err_->SetErrorS(kExcessLimit, 0, "vffieldid",
                        Formatted("Max Number of Voice Form fields = %d", kMaxVoiceFormFields), "");
    return kExcessLimit;
}

bool CQXBeOcValVF::TranslateSQLError(long& code, const std::string& text1, const std::string&,
                                     const std::string& text3, std::string& attr, std::string&,
                                     std::string&) {
    if (code != QXldap_SQL_DBInt_eIndexNotUnique) return false;
    // Searches for a part of the name, case included, in the first and third texts. VFID is tried
    // before Title, so a text that contains both is reported as vfid.
    auto names = [&](const char* part) {
        return text1.find(part) != std::string::npos || text3.find(part) != std::string::npos;
    };
    if (names("VFID"))
        attr = "vfid";
    else if (names("Title"))
        attr = "vftitle";
    else
        return false;
    code = kAlreadyExist;
    return true;
}

// The number 99002 also occurs in CQXBeOcValRPL, with another meaning. No attribute is named for
// this refusal, so attr is emptied.
bool CQXBeOcValVF::TranslateDBError(long& code, long db_error, std::string& attr, std::string&,
                                    std::string&) {
    attr.clear();
    if (db_error != 99002) return false;
    code = kWrongVFModification;
    return true;
}

// Must run before the factory is asked for these validators. The names are the ones
// ValFactoryClassName gives for the schema classes, so a name and its template argument have to be
// changed together. The results are added up, and the factory test expects 11, so a class added
// here changes that number too.
int RegisterValClasses() {
    return RegisterValCreator("CQXBeOcValRPL", &Make<CQXBeOcValRPL>) +
           RegisterValCreator("CQXBeOcValFaultServer", &Make<CQXBeOcValFaultServer>) +
           RegisterValCreator("CQXBeOcValSecurityProf", &Make<CQXBeOcValSecurityProf>) +
           RegisterValCreator("CQXBeOcValATSPSwitch", &Make<CQXBeOcValATSPSwitch>) +
           RegisterValCreator("CQXBeOcValMTSPSwitch", &Make<CQXBeOcValMTSPSwitch>) +
           RegisterValCreator("CQXBeOcValTTSLanguage", &Make<CQXBeOcValTTSLanguage>) +
           RegisterValCreator("CQXBeOcValAppServiceProfile", &Make<CQXBeOcValAppServiceProfile>) +
           RegisterValCreator("CQXBeOcValHoliday", &Make<CQXBeOcValHoliday>) +
           RegisterValCreator("CQXBeOcValVF", &Make<CQXBeOcValVF>) +
           RegisterValCreator("CQXBeOcValSDL", &Make<CQXBeOcValSDL>) +
           RegisterValCreator("CQXBeOcValPersonalDL", &Make<CQXBeOcValPersonalDL>);
}
