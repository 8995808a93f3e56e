// CQXBeOcDB: the operation's statement, the attribute-value members the
// operations and class hooks share, password encryption and decryption,
// backup values and the client-cache refresh after a roll-back.
#include <cstring>

#include "directory/backend/be_cache.h"
#include "directory/backend/error_str.h"
#include "directory/backend/oc_services.h"
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/generic/attr_descriptor.h"
#include "directory/objectclass/generic/mmfs_record_copy.h"
#include "directory/objectclass/generic/oc_crypt_seam.h"
#include "directory/objectclass/oc_seams.h"
#include "directory/objectclass/oc_tree.h"
#include "directory/validation/sql_error.h"
#include "platform/cltcache/cltcache.h"
#include "platform/obm/qxobm.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Moves attribute values between the request, the stored row and the tables an operation writes.
// SetAttribValue puts a value in the request map and in table_values_, while linked and
// multi-valued attributes are written through the operation's statement, which is handed
// touched_tables_ as well. Stored values are read back with a condition built from entry_attrs_ or
// request_attrs_. Encrypted passwords go through the same setter, and recordings are copied
// between files with their closing left to a post-commit action. RefreshCachedTables walks
// touched_tables_ to bring the client cache back in step.
constexpr long kBeNotFoundCode = 60600;
constexpr long kOcNullValue = 60605;
constexpr long kBeConfig = 60607;
constexpr long kBeDBConfig = 60608;
constexpr long kBeDBInternal = 60610;
constexpr long kBeNotSupported = 60613;
constexpr long kBeAddAccDenied = 60651;
constexpr long kBeModAccDenied = 60652;
constexpr long kBeCreateGreetings = 60614;
constexpr long kBeExceptionThrown = 60671;
constexpr long kBePassEncryptFailed = 60720;
constexpr long kBePassDecryptFailed = 60721;
constexpr int kUserClass = 23;
constexpr int kSpecialUserClass = 98;
constexpr int kPersonalDLClass = 74;
constexpr int kSDLHeaderClass = 78;
// Decoded passwords and the hex form of a read one are bounded: a longer value
// is refused rather than cut or written past its buffer.
constexpr std::size_t kPasswordBytes = 324;
constexpr std::size_t kHexPasswordBytes = 1298;
constexpr std::uint32_t kGreetingRecord = 2;

const char* kUnit = "qxbeocdb";

// Whether "source" is one of the recordings of the caller's own mailbox: a
// file its user row names (spoken name, greetings). Ids compare as texts, in
// any case; a caller without a mailbox row owns none.
bool IsOwnRecording(CQXSQLStmt* stmt, const OcBoundUser* caller, std::u16string_view source) {
    // Every doubtful case answers false: no statement, no caller, a failed format or search, or no
    // matching row. The caller of this function then refuses the copy.
    if (stmt == nullptr || caller == nullptr) return false;
    std::u16string where;
    long rc = 0;
    // The user id is preferred; the mailbox number serves callers whose user id is empty.
    if (std::u16string id = caller->GetUserId(); !id.empty()) {
        where = u"UserID=";
        rc = CQXSQLStmt::FormatValue(kSqlTypeBinary, id, true, true, where);
    } else {
        where = u"MailboxID=" + qx::text::FromUtf8(std::to_string(caller->GetMailboxId()));
    }
    CQXSQLStmt::CAttrList cols;
    for (const char16_t* c : {u"SpokenNamePath", u"ExtGreeting", u"IntGreeting", u"TmpGreeting"})
        cols.Pushback(c);
    CQXSQLResultStr row;
    CQXBeSQLErr err;
    if (rc != 0 || stmt->Search(u"QXMBoxUser", cols, where.c_str(), row, &err) != 0) return false;
    // The index follows the order in which the four columns were pushed above, so a further column
    // needs a higher bound here.
    for (int i = 0; i < 4; ++i) {
        std::u16string owned;
        // Empty columns are skipped, otherwise an unset greeting would match an empty source.
        if (row.GetDataStr(i, owned) == 0 && !owned.empty() && qx::text::EqualsNoCase(owned, source))
            return true;
    }
    return false;
}

}  // namespace

// The request map comes first because it resolves the name to its schema record, which then gives
// the table and column. Code that runs later sees the value in the request as if the client had
// sent it. A name the class lacks gives kBeNotFoundCode and adds nothing to the table values.
long CQXBeOcDB::SetAttribValue(const char* name, std::u16string_view value) {
    std::u16string v(value);
    const tSchemaMapAttr* rec = request_attrs_.AddAttribute(name, v.c_str(), class_);
    if (rec == nullptr) return kBeNotFoundCode;
    return AddTableValue(table_values_, AttribTable(rec), AttribColumn(rec), value);
}

// Queues a value that is already in the request for writing. An attribute that is absent or has no
// schema record is passed over silently, so callers get no sign that nothing was queued.
void CQXBeOcDB::PushAttribToTable(const char* name) {
    const CQXBeAttribute* a = request_attrs_.GetAttribute(name);
    if (a == nullptr || a->GetSchemaAttrib() == nullptr) return;
    AddTableValue(table_values_, AttribTable(a->GetSchemaAttrib()), AttribColumn(a->GetSchemaAttrib()),
                  a->GetValue());
}

// Acts only when the request carries "existingentry"; its value is not looked at, its presence is
// enough.
void CQXBeOcDB::PushAttribIfExistingEntry(const char* name) {
    if (request_attrs_.GetAttribute("existingentry") != nullptr) PushAttribToTable(name);
}

// An attribute that is present but empty counts as missing. The out pointer is set before the
// test, so on failure it is either null or points to the empty attribute; check the return code
// before using it.
long CQXBeOcDB::GetRequiredValue(const char* name, const CQXBeAttribute** out) {
    const CQXBeAttribute* a = request_attrs_.GetAttribute(name);
    if (out) *out = a;
    if (a == nullptr || a->IsEmpty()) {
        if (error_) error_->SetUserError(kOcNullValue, name, "", "");
        return kOcNullValue;
    }
    return 0;
}

// The name is looked up in cls when one is given, else in the handler's own class. An unknown name
// is an error here, whereas a row that does not exist is not.
long CQXBeOcDB::GetStoredValue(std::u16string& out, const char* name, bool request_keys,
                               const tSchemaMapClass* cls) {
    const tSchemaMapAttr* rec = nullptr;
    if (!FindAttrib(cls ? cls : class_, name, &rec)) {
        if (error_) error_->SetUserError(kBeNotFoundCode, name, "", "");
        return kBeNotFoundCode;
    }
    return GetStoredValueByRecord(out, rec, request_keys, cls);
}

// Reads one column of the entry's row. With request_keys the condition is built from the request,
// otherwise from the entry's own attributes. The output is cleared first, so an empty result with
// return code 0 means either an empty column or no row; callers cannot tell the two apart.
long CQXBeOcDB::GetStoredValueByRecord(std::u16string& out, const tSchemaMapAttr* attr, bool request_keys,
                                       const tSchemaMapClass* cls) {
    out.clear();
    std::u16string where;
    long rc = ClassAttribCondition(request_keys ? request_attrs_ : entry_attrs_, where);
    if (rc != 0) return rc;
    const tSchemaMapClass* c = cls ? cls : class_;
    // The main table: that of the class's naming attributes.
    std::u16string table;
    // The table comes from the first naming attribute and the column from the requested one, so
    // the attribute must live in the main table. Only a class without naming attributes falls back
    // to the attribute's own table.
    const auto& naming = OcNamingAttributes(schema_map_, c);
    table = naming.empty() ? AttribTable(attr) : AttribTable(naming.front());
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(AttribColumn(attr).c_str());
    CQXSQLResultStr row;
    CQXBeSQLErr err;
    CQXSQLStmt own(connection_, true, 0);
    // The operation's statement is used when there is one, so the read goes through the same
    // statement as the operation's writes; the local one serves calls made outside an operation.
    CQXSQLStmt* st = stmt_ ? stmt_.get() : &own;
    rc = st->Search(table.c_str(), cols, where.c_str(), row, &err);
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) return MapSQLErrorToLdap(err, error_, nullptr);
    row.GetDataStr(0, out);
    return 0;
}

// Fills up the target with values the journal needs but the operation did not bring. Names found
// in the entry or already in the target are skipped, a cached value is taken next, and only then
// is the database read. The first failure ends the loop, leaving the values added so far in the
// target.
long CQXBeOcDB::FillJournalValues(const std::vector<std::string>& names, CQXBeAttributeMap& target,
                                  bool request_keys) {
    const tSchemaMapClass* cls = class_;
    // Class 98 is read through class 23: names are resolved in that class and its naming
    // attributes choose the table. If that lookup does not set cls, the handler's own class stays
    // in use.
    if (class_ && class_->GetIndex() == kSpecialUserClass) schema_map_->GetClassByIndex(kUserClass, &cls);
    for (const std::string& name : names) {
        if (entry_attrs_.GetAttribute(name) || target.GetAttribute(name)) continue;
        if (const CQXBeAttribute* cached = cached_attrs_.GetAttribute(name)) {
            if (!target.AddAttribute(name.c_str(), cached->GetValue().c_str(), class_))
                return kBeNotFoundCode;
            continue;
        }
        std::u16string value;
        long rc = GetStoredValue(value, name.c_str(), request_keys, cls);
        if (rc != 0) return rc;
        if (!target.AddAttribute(name.c_str(), value.c_str(), cls)) return kBeNotFoundCode;
    }
    return 0;
}

// Writes one requested attribute at once into a table reached through another attribute's value,
// without passing through table_values_. The key value comes from the request when it is there,
// else from the stored row. An attribute that was not requested is no error and changes nothing.
long CQXBeOcDB::UpdateLinkedValue(const char* name, const char* key_name, bool request_keys) {
    const CQXBeAttribute* a = request_attrs_.GetAttribute(name);
    if (a == nullptr || a->GetSchemaAttrib() == nullptr) return 0;
    std::u16string key_value;
    const tSchemaMapAttr* key_rec = nullptr;
    if (const CQXBeAttribute* k = request_attrs_.GetAttribute(key_name)) {
        key_value = k->GetValue();
        key_rec = k->GetSchemaAttrib();
    } else {
        if (!HasAttrib(key_name, &key_rec)) return kBeNotFoundCode;
        long rc = GetStoredValueByRecord(key_value, key_rec, request_keys);
        if (rc != 0) return rc;
    }
    OcDescriptor d = SplitDescriptor(a->GetSchemaAttrib());
    // The descriptor may name a key column of its own in the linked table; without one, the key
    // attribute's column name is used there too.
    std::u16string key_column = d.key_column.empty() ? AttribColumn(key_rec) : d.key_column;
    CQXSQLStmt::CAttrValueList keys, values;
    keys.Pushback(key_column.c_str(), key_value.c_str());
    values.Pushback(AttribColumn(a->GetSchemaAttrib()).c_str(), a->GetValue().c_str());
    return SQLModify(stmt_.get(), validator_.get(), AttribTable(a->GetSchemaAttrib()).c_str(), values, keys,
                     touched_tables_);
}

// The null arguments stand for options of the shared multi-value routine that are not used here.
// An attribute missing from the request returns 0 before the statement is touched, so callers can
// declare their attributes without testing for each.
long CQXBeOcDB::DeclareMultiValue(const char* name, bool delete_old, bool insert_new) {
    const CQXBeAttribute* a = request_attrs_.GetAttribute(name);
    if (a == nullptr) return 0;
    return ModifyStandardMultiValue(stmt_.get(), validator_.get(), error_, touched_tables_, entry_attrs_,
                                    request_attrs_, a, nullptr, nullptr, delete_old, insert_new);
}

// Lets a class hook chain several declarations: once the status is not 0, later calls do nothing
// and return the first error. With results 0, 60605 and 0, the third call is never made and the
// status stays 60605.
long CQXBeOcDB::DeclareMultiValue(int* status, const char* name, bool delete_old, bool insert_new) {
    if (*status == 0) *status = static_cast<int>(DeclareMultiValue(name, delete_old, insert_new));
    return *status;
}

long CQXBeOcDB::DeclarePairedMultiValue(const char* first, const char* second, bool delete_old,
                                        bool insert_new) {
    return ModifyPairedMultiValue(stmt_.get(), validator_.get(), error_, touched_tables_, entry_attrs_,
                                  request_attrs_, first, second, nullptr, delete_old, insert_new);
}

long CQXBeOcDB::DeclarePairedMultiValue(int* status, const char* first, const char* second, bool delete_old,
                                        bool insert_new) {
    if (*status == 0)
        *status = static_cast<int>(DeclarePairedMultiValue(first, second, delete_old, insert_new));
    return *status;
}

// Uses the same routine as the paired form, which passes null in place of the third name.
long CQXBeOcDB::DeclareTripleMultiValue(const char* first, const char* second, const char* third,
                                        bool delete_old, bool insert_new) {
    return ModifyPairedMultiValue(stmt_.get(), validator_.get(), error_, touched_tables_, entry_attrs_,
                                  request_attrs_, first, second, third, delete_old, insert_new);
}

long CQXBeOcDB::DeclareTripleMultiValue(int* status, const char* first, const char* second, const char* third,
                                        bool delete_old, bool insert_new) {
    if (*status == 0)
        *status = static_cast<int>(DeclareTripleMultiValue(first, second, third, delete_old, insert_new));
    return *status;
}

// A name the class lacks is ignored and still gives 0, so one list of names can serve classes with
// different attributes.
long CQXBeOcDB::AddNonSQLAttrib(const char* name) {
    const tSchemaMapAttr* rec = nullptr;
    if (HasAttrib(name, &rec)) non_sql_attrs_.insert(rec);
    return 0;
}

// The list must end with a null pointer. The count covers all names walked, including those the
// class lacks, and a null list gives 0.
long CQXBeOcDB::AddNonSQLAttribs(const char* const* names, int* count) {
    int n = 0;
    for (; names && names[n]; ++n) AddNonSQLAttrib(names[n]);
    if (count) *count = n;
    return 0;
}

// Copies the recording named in the request into the file that belongs to the entry, instead of
// storing the foreign file id. It checks the right to the source, finds the destination id in the
// database, creates a file when there is none, and then copies. Nothing happens when the attribute
// is not requested or the request carries "existingentry". The copy object belongs to the caller
// and has to outlive the operation's commit or roll-back.
long CQXBeOcDB::CopyGreetingFiles(const char* name, std::int16_t first, std::int16_t second,
                                  CQXMmfsRecordCopy& copy) {
    const CQXBeAttribute* a = request_attrs_.GetAttribute(name);
    if (a == nullptr || request_attrs_.GetAttribute("existingentry") != nullptr) return 0;
    std::u16string source = a->GetValue(), destination;
    const int index = class_ ? class_->GetIndex() : -1;
    // The broadcast mailboxes' spoken names live in those mailboxes' rows.
    const bool gr_broadcast = std::strcmp(name, "grbdcstspokenname") == 0;
    const bool broadcast = gr_broadcast || std::strcmp(name, "bdcstspokenname") == 0;
    auto fail = [&](long code) {
        if (error_) error_->SetUserError(code, name, "", "");
        return code;
    };
    // The source is a file id from the request: any recording of any mailbox
    // could be named, and the copy would let the caller hear it.
    const OcBoundUser* caller = OcBoundUserOf(ctx_);
    // Internal operations and administrators skip the ownership search; an operation without a
    // bound caller does not. The test stands before any file is created, so a refusal leaves
    // nothing to undo.
    if (internal_ == 0 && !source.empty() && !(caller && caller->IsAdministrator()) &&
        !IsOwnRecording(stmt_.get(), caller, source)) {
        tracer(0x10000, 0, "Can not copy recording '%s': not one of the caller's own mailbox\n",
               qx::text::ToUtf8(source).c_str());
        // Only an add has no key from its DN.
        return fail(key_values_.Count() > 0 ? kBeModAccDenied : kBeAddAccDenied);
    }
    if (index == kPersonalDLClass || broadcast) {
        std::u16string user_id;
        long rc = 0;
        const char* id_name = index == kPersonalDLClass ? "userid"
                              : gr_broadcast            ? "grbdcstmbxid"
                                                        : "bdcstmbxid";
        const CQXBeAttribute* id = request_attrs_.GetAttribute(id_name);
        // A modify names the list's owner in its DN only.
        if (id == nullptr && index == kPersonalDLClass) id = entry_attrs_.GetAttribute(id_name);
        if (id != nullptr) {
            user_id = id->GetValue();
        } else if (index == kPersonalDLClass) {
            // The list's owner must come with the request.
            return fail(kOcNullValue);
        } else {
            // A broadcast mailbox id that is not in the request is read from the stored row by the
            // entry's own keys.
            const tSchemaMapAttr* rec = nullptr;
            rc = HasAttrib(id_name, &rec) ? GetStoredValueByRecord(user_id, rec, false) : kBeNotFoundCode;
        }
        if (rc != 0) {
            tracer(0x10000, 0, "Error getting broadcast ID from database '%lu'\n",
                   static_cast<unsigned long>(rc));
            return fail(kBeDBInternal);
        }
        // The spoken name sits in the row of the mailbox that owns it, so the search goes to that
        // user's row and not to the entry's table.
        std::u16string where = u"UserID=";
        rc = CQXSQLStmt::FormatValue(kSqlTypeBinary, user_id, true, true, where);
        // A personal list's name is a record of its owner's spoken-name file:
        // the column is the user class's, the list's attribute has none.
        std::u16string column = AttribColumn(a->GetSchemaAttrib());
        if (index == kPersonalDLClass) {
            const tSchemaMapClass* users = nullptr;
            const tSchemaMapAttr* rec = nullptr;
            if (schema_map_ == nullptr || schema_map_->GetClassByIndex(kUserClass, &users) != 0 ||
                users->FindAttribute(name, &rec) == nullptr)
                return fail(kBeDBConfig);
            column = AttribColumn(rec);
        }
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(column.c_str());
        CQXSQLResultStr row;
        CQXBeSQLErr err;
        if (rc == 0) rc = stmt_->Search(u"QXMBoxUser", cols, where.c_str(), row, &err);
        // A mailbox row must exist. A row whose column is empty is fine: the destination stays
        // empty and a new file is created below.
        if (rc == QXldap_SQL_eNoData) {
            tracer(0x10000, 0, "FID does not exist in database '%lu'\n", static_cast<unsigned long>(rc));
            return fail(kBeDBInternal);
        }
        if (rc != 0) return MapSQLErrorToLdap(err, error_, nullptr);
        row.GetDataStr(0, destination);
    } else {
        long rc = GetStoredValue(destination, name, false);
        if (rc != 0) {
            tracer(0x10000, 0, "Error getting FID from database '%lu'\n", static_cast<unsigned long>(rc));
            return fail(kBeDBInternal);
        }
    }
    // The file already is the entry's own, for example when a client sends back the id it has
    // read; copying it onto itself would gain nothing. Two empty ids end here as well.
    if (source == destination) return 0;
    // The customer and kind for the new file follow from the attribute. A "lang1grt" in a request
    // with custprofid 5 gives customer 5 and kind 1, a broadcast name gives kind 0 with the
    // request's customer, and "locationsn" gives customer 1 and kind 2.
    if (destination.empty()) {
        std::uint32_t customer = 0, kind = 0;
        auto customer_of_request = [&](std::uint32_t* out) {
            const CQXBeAttribute* c = request_attrs_.GetAttribute("custprofid");
            if (c == nullptr || c->IsEmpty()) return false;
            *out = static_cast<std::uint32_t>(c->GetLongValue());
            return true;
        };
        const std::string n = name;
        // The class matters here: the same attribute on a personal list matches no branch and ends
        // in kBeDBConfig, because such a list needs a file its owner already has.
        if (n == "spokennamepath" && index == kSDLHeaderClass) {
            customer = 1, kind = 3;
        } else if (n == "lang1grt" || n == "lang2grt" || n == "lang1shareddngrt" || n == "lang2shareddngrt" ||
                   n == "firstmailboxmessage" || broadcast) {
            kind = broadcast ? 0 : 1;
            if (!customer_of_request(&customer)) return fail(kOcNullValue);
        } else if (n == "locationsn") {
            customer = 1, kind = 2;
        } else {
            tracer(0x10000, 0, "Can not copy recording, destination FID does not exist in DB\n");
            return fail(kBeDBConfig);
        }
        char16_t id[kObmIdChars] = {};
        int rc = QXobm_CreateSystemFile(customer, kind, id);
        if (rc != 0) {
            tracer(0x10000, 0, "Error creating greetings file '%lu'\n", static_cast<unsigned long>(rc));
            return fail(kBeCreateGreetings);
        }
        // The copy object is told of the new file before the id is stored, as the steps after this
        // can still fail.
        copy.SetCreated(customer, kind, id);
        destination = id;
        if (broadcast) {
            // UpdateLinkedValue takes its value from the request map, so the new id must replace
            // the client's there first. It goes into the broadcast mailbox's row, while other ids
            // are queued with the entry's own values.
            request_attrs_.AddAttribute(name, destination.c_str(), class_);
            long linked = UpdateLinkedValue(name, gr_broadcast ? "grbdcstmbxid" : "bdcstmbxid", false);
            if (linked != 0) return linked;
        } else {
            long set = SetAttribValue(name, destination);
            if (set != 0) return set;
        }
    }
    try {
        copy.Copy(source.c_str(), destination.c_str(), kGreetingRecord, first, second);
        // The copied record is kept only once the operation commits; a roll-back
        // aborts the copy instead (the undo hooks).
        AddPostCommitAction("recording copy", [&copy] {
            // The action holds a reference to the caller's object and no copy of it, so the object
            // must still exist when post-commit actions run.
            copy.Close();
            return 0L;
        });
    } catch (...) {
        tracer(0x10000, 0, "Error copying recording.\n");
        // The error is recorded before the guard is called, since the guard may rethrow and the
        // return below would then not be reached.
        if (error_) error_->SetUserError(kBeConfig, name, "", "");
        OcGuardException("CQXBeOcDB::CopyGreetingFiles", kUnit, __LINE__);
        return kBeConfig;
    }
    return 0;
}

// Encrypts the requested password and stores the cipher text, key id and version as three
// attributes of the entry. A password that is not in the request returns 0 with an empty output
// and stores nothing. An attribute present without a non-empty value clears the password. The
// output receives the hex cipher text; "translated" says that the client sent hex digits of UTF-16
// instead of plain text.
long CQXBeOcDB::EncryptionHelper(std::u16string& out, const char* pwd, const char* key_id,
                                 const char* version, bool translated) {
    std::u16string key = u"0", ver = u"0";
    out.clear();
    const CQXBeAttribute* a = request_attrs_.GetAttribute(pwd);
    if (a == nullptr) return 0;
    const std::u16string* value = a->GetFirstNonEmptyValue();
    if (value == nullptr) {
        // Cleared: key id and password become "0", the version stays.
        long rc = SetAttribValue(key_id, u"0");
        if (rc != 0) {
            tracer(0x20000, 0, "EncryptionHelper - Clearing key failed with error %lu\n",
                   static_cast<unsigned long>(rc));
            return rc;
        }
        // One zero byte: a binary column takes no odd number of hex digits, and
        // every reader counts an all-zero value as no password.
        rc = SetAttribValue(pwd, u"00");
        if (rc != 0)
            tracer(0x20000, 0, "EncryptionHelper - Clearing password failed with error %lu\n",
                   static_cast<unsigned long>(rc));
        return rc;
    }
    std::u16string plain = *value;
    if (translated) {
        // One UTF-16 unit takes two bytes and so four hex digits; any other length would cut a
        // character in half.
        if (value->size() % 4 != 0) {
            tracer(0x20000, 0, "EncryptionHelper - Error in translated password - not unicode\n");
            return kBePassEncryptFailed;
        }
        std::uint8_t buffer[kPasswordBytes] = {};
        // The decoded text and its terminating zero must fit the buffer.
        if (value->size() / 2 + 2 > kPasswordBytes || !HexDecodeW(value->c_str(), buffer, value->size())) {
            tracer(0x20000, 0, "EncryptionHelper - Error changing password to binary\n");
            return kBePassEncryptFailed;
        }
        plain.clear();
        // Units are read low byte first. For "41004200" the size is 8, the buffer holds 4 bytes,
        // and i takes the values 0 and 2, giving "AB". A zero unit ends the text early.
        for (std::size_t i = 0; i + 1 < value->size() / 2 + 1; i += 2) {
            char16_t c = static_cast<char16_t>(buffer[i] | buffer[i + 1] << 8);
            if (c == 0) break;
            plain += c;
        }
        // The decoded password is wiped here, and the plain string after encryption, so that
        // neither lingers in memory; the copy in the request map is not touched.
        std::memset(buffer, 0, sizeof buffer);
    }
    unsigned long rc = OcEncryptPsswd(out, plain, key, ver);
    std::fill(plain.begin(), plain.end(), u'\0');
    if (rc != 0) {
        tracer(0x20000, 0, "EncryptionHelper - Encryption failed with error %lu\n", rc);
        return kBePassEncryptFailed;
    }
    struct Store {
        const char* name;
        const std::u16string* value;
        const char* trace;
    } stores[] = {{pwd, &out, "EncryptionHelper - Password storage failed with error %lu\n"},
                  {version, &ver, "EncryptionHelper - AlgID storage failed with error %lu\n"},
                  {key_id, &key, "EncryptionHelper - KeyID storage failed with error %lu\n"}};
    // Cipher text, version and key id belong together, as decryption needs all three. The loop
    // stops at the first failure with earlier values already queued, so the caller has to fail the
    // operation on a non-zero result.
    for (const Store& s : stores) {
        long set = SetAttribValue(s.name, *s.value);
        if (set != 0) {
            tracer(0x20000, 0, s.trace, static_cast<unsigned long>(set));
            return set;
        }
    }
    return 0;
}

// Turns the stored password of a row that was already read into plain text, or into hex digits
// when hex_output is set. A value stored under a version other than "2" is also encrypted anew and
// written back. The row must contain the password, key id and version columns of the table, which
// is the password attribute's own unless one is given. On the failure paths after decryption the
// output is cleared.
long CQXBeOcDB::DecryptionHelper(std::u16string& out, CQXSQLResultStr& row, const char* pwd,
                                 const char* key_id, const char* version, int form, bool hex_output,
                                 const char16_t* table) {
    out.clear();
    const tSchemaMapAttr *p = nullptr, *k = nullptr, *v = nullptr;
    if (!HasAttrib(pwd, &p) || !HasAttrib(key_id, &k) || !HasAttrib(version, &v))
        return QXldap_SQL_eBufferTypeMismatch;
    std::u16string tab = table ? std::u16string(table) : AttribTable(p);
    CQXSQLTable info(connection_);
    CQXSQLTable::ColumnInfoRec pi, ki, vi;
    // Checked against the live column types because the cipher text must come back as hex digits
    // and the other two as decimal text; the version is compared with "1" and "2" as a string
    // below.
    if (info.Init(tab.c_str()) != 0 || !info.ColumnInfo(AttribColumn(p).c_str(), pi) ||
        !info.ColumnInfo(AttribColumn(k).c_str(), ki) || !info.ColumnInfo(AttribColumn(v).c_str(), vi) ||
        pi.type != kSqlTypeBinary || ki.type != kSqlTypeInteger || vi.type != kSqlTypeInteger)
        return QXldap_SQL_eBufferTypeMismatch;
    std::u16string stored, stored_key, stored_ver;
    row.GetDataStr(tab.c_str(), AttribColumn(p).c_str(), stored);
    row.GetDataStr(tab.c_str(), AttribColumn(k).c_str(), stored_key);
    row.GetDataStr(tab.c_str(), AttribColumn(v).c_str(), stored_ver);
    auto null_password = [&] {
        if (hex_output) out = u"00";
        return 0L;
    };
    // Covers an empty column as well as zeros of any length. It returns before decryption, so a
    // cleared password is never re-encrypted.
    if (stored.find_first_not_of(u'0') == std::u16string::npos) return null_password();
    long rc = 0;
    // Version "1" is the one case where "form" decides how to read the value. All others are
    // decrypted as version "2", but through a separate variable: stored_ver keeps its old value,
    // so a row marked "0" is still recognised as due for the upgrade further down.
    if (stored_ver != u"1") {
        std::u16string two = u"2";
        rc = static_cast<long>(OcDecryptPsswd(out, stored, stored_key, two));
    } else if (form == 100) {
        tracer(2, 0, "Decrypt password Helper - Plain text UC4\n");
        out = stored;
    } else if (form == 101) {
        tracer(2, 0, "Decrypt password Helper - Plain text UTF8\n");
        std::uint8_t buffer[kPasswordBytes] = {};
        // One byte of the zeroed buffer stays free, so the decoded UTF-8 text, at most 323 bytes,
        // always ends in a zero for the conversion.
        if (stored.size() / 2 + 1 > kPasswordBytes || !HexDecodeW(stored.c_str(), buffer, stored.size())) {
            rc = kBePassDecryptFailed;
        } else {
            out = qx::text::FromUtf8(reinterpret_cast<const char*>(buffer));
        }
        std::memset(buffer, 0, sizeof buffer);
    } else if (form == 103) {
        tracer(2, 0, "Decrypt password Helper - RC4\n");
        rc = static_cast<long>(OcDecryptPsswd(out, stored, stored_key, stored_ver));
    } else if (form == 102 || form == 104 || form == 105) {
        return kBeNotSupported;
    }
    if (rc != 0) {
        out.clear();
        return kBePassDecryptFailed;
    }
    // From here to the hex step the plain text is already known. A failed upgrade is only traced:
    // the caller still gets the password and the next read tries again.
    if (stored_ver != u"2") {
        if (out.empty()) {
            tracer(0x20000, 0, "Decrypt password Helper - NULL password decrypted\n");
            return null_password();
        }
        // The cipher takes its input by non-const reference, so it works on a copy that can be
        // wiped while the output stays intact for the caller.
        std::u16string cipher, new_key = u"0", new_ver = u"0", plain = out;
        unsigned long e = OcEncryptPsswd(cipher, plain, new_key, new_ver);
        std::fill(plain.begin(), plain.end(), u'\0');
        if (e != 0) {
            tracer(0x20000, 0, "DecryptionHelper - Encryption failed with error %lu\n", e);
        } else {
            CQXSQLStmt::CAttrValueList keys, values;
            // Builds the key of the update from the row itself. Binary columns and names
            // containing "Key" or "Ver" are left out, since they hold the values being replaced;
            // columns the row does not contain are skipped. The more columns the caller selected,
            // the more closely the condition pins the row.
            for (int i = 0; i < info.ColumnCount(); ++i) {
                const std::u16string& c = info.ColumnName(i);
                if (info.ColumnAt(i).type == kSqlTypeBinary || c.find(u"Key") != std::u16string::npos ||
                    c.find(u"Ver") != std::u16string::npos)
                    continue;
                std::u16string text;
                if (row.GetDataStr(tab.c_str(), c.c_str(), text) != 0) continue;
                keys.Pushback(c.c_str(), text.c_str());
            }
            values.Pushback(AttribColumn(p).c_str(), cipher.c_str());
            values.Pushback(AttribColumn(k).c_str(), new_key.c_str());
            values.Pushback(AttribColumn(v).c_str(), new_ver.c_str());
            // Its own transaction: the upgrade stands whatever the operation does.
            CQXSQLStmt upgrade(connection_, false, 1);
            long rows = 0;
            CQXSQLErr err;
            long m =
                keys.Count() ? upgrade.Modify(tab.c_str(), keys, values, rows, &err) : QXldap_SQL_eInvalidArg;
            // Exactly one changed row proves that the condition found this row alone. If two rows
            // matched, both would have received the same password, so the change is rolled back,
            // as it is when none matched or the statement failed.
            if (m == 0 && rows == 1) {
                upgrade.Transact(0);
            } else {
                upgrade.Transact(1);
                if (m == 0)
                    tracer(0x20000, 0,
                           "DecryptionHelper - Arugah Arugah, re-encryption modified [%d] rows, so rolling "
                           "back\n",
                           static_cast<int>(rows));
                else
                    tracer(0x20000, 0, "DecryptionHelper - Couldn't upgrade pwd. Error %u\n",
                           static_cast<unsigned>(m));
            }
        }
    }
    if (hex_output) {
        // UTF-16 bytes and the terminating zero character, two digits a byte.
        std::size_t bytes = (out.size() + 1) * 2;
        // For "AB" this is (2 + 1) * 2 = 6 bytes and 12 digits: "410042000000". The bound of 1298
        // admits 323 characters, which need 1297 places with the terminator; 324 would need 1301
        // and are refused.
        if (bytes * 2 + 1 > kHexPasswordBytes) {
            out.clear();
            return kBePassDecryptFailed;
        }
        std::uint8_t raw[kHexPasswordBytes] = {};
        for (std::size_t i = 0; i < out.size(); ++i) {
            raw[2 * i] = static_cast<std::uint8_t>(out[i] & 0xFF);
            raw[2 * i + 1] = static_cast<std::uint8_t>(out[i] >> 8);
        }
        char16_t hex[kHexPasswordBytes] = {};
        HexEncodeW(raw, hex, bytes);
        out = hex;
        // Both buffers hold the password in readable form and are wiped before the stack is given
        // back.
        std::memset(raw, 0, sizeof raw);
        std::memset(hex, 0, sizeof hex);
    }
    return 0;
}

// Reads the current values of the named attributes into backup_attrs_. The names end with a null
// pointer, and the condition must pick the entry's row. Any search result other than 0 is returned
// as it is, including no row found, and the attributes then stay in the map with the empty values
// given first.
long CQXBeOcDB::InitBackupAttribs(const char* const* names, const std::u16string& condition,
                                  const char16_t* table) {
    try {
        backup_attrs_.SetObjectClass(class_);
        std::vector<std::string> order;
        for (int i = 0; names && names[i]; ++i) {
            if (!backup_attrs_.AddAttribute(names[i], u"", class_)) {
                tracer(2, 0, "CQXBeOcDB::InitBackupAttribs: Unable to add %s attribute to Backup Map\n",
                       names[i]);
                return kBeDBInternal;
            }
        }
        CQXSQLStmt::CAttrList cols;
        // Columns are requested in the map's order and not in that of the names, so the order is
        // noted here to match results to attributes. Attributes left in the map by an earlier call
        // are read again too.
        for (const auto& [name, attr] : backup_attrs_) {
            order.push_back(name);
            cols.Pushback(AttribColumn(attr.GetSchemaAttrib()).c_str());
        }
        CQXSQLResultStr row;
        CQXSQLErr err;
        CQXSQLStmt own(connection_, true, 0);
        CQXSQLStmt* st = stmt_ ? stmt_.get() : &own;
        long rc = st->Search(table, cols, condition.c_str(), row, &err);
        if (rc != 0) {
            tracer(2, 0, "CQXBeOcDB::InitBackupAttribs: SQL error: %ld\n", rc);
            return rc;
        }
        // Walks the noted names and not the map, because AddAttribute changes the map during the
        // loop.
        for (std::size_t i = 0; i < order.size(); ++i) {
            std::u16string v;
            row.GetDataStr(static_cast<int>(i), v);
            backup_attrs_.AddAttribute(order[i].c_str(), v.c_str(), class_);
        }
        return 0;
    } catch (...) {
        tracer(2, 0, "CQXBeOcDB::InitBackupAttribs: Exception has been caught\n");
        return kBeExceptionThrown;
    }
}

// Reloads the client cache for every table noted in touched_tables_, whatever the flag beside its
// number says. Without a back-end cache or a client cache there is nothing to do. The set is left
// as it is, so a second call refreshes the same tables again.
void CQXBeOcDB::RefreshCachedTables() {
    CQXBeCache* cache = GetBeCache();
    Cldapcltcache* client = cache ? cache->GetClientCache() : nullptr;
    if (client == nullptr) return;
    CQXSQLStmt own(connection_, true, 0);
    for (const auto& [number, changed] : touched_tables_) {
        (void)changed;
        // The operation's statement is preferred here too; the local one takes over once the
        // operation no longer has one.
        client->Refresh(number, stmt_ ? stmt_.get() : &own);
    }
}
