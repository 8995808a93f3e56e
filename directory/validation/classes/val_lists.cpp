// Rules of the shared distribution lists (SDLs) and of the personal lists.
#include "directory/validation/classes/val_classes.h"
#include "directory/validation/sql_error.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

// Most of these codes go into the error list through SetError, while the caller gets a broader
// kVal code as the return value. Two are returned as well: kDBInternal from the shared list's
// OnBeforeModify and kSDLIdMemberIdConflict from CheckMembers.
constexpr long kNotFound = 60600;
constexpr long kAlreadyExist = 60601;
constexpr long kInvalidObjRef = 60602;
constexpr long kDBInternal = 60610;
constexpr long kSDLConflict = 60619;
constexpr long kEmptyValue = 60647;
constexpr long kInvalidMemberEntryType = 60716;
constexpr long kSDLIdMemberIdConflict = 60717;
constexpr std::uint32_t kSdlPrefixFlags = 0x10000;
constexpr std::uint32_t kSdlNumberFlags = 8;
// Marks the rows of QXMBoxUser that are shared lists. Lists and ordinary mailboxes share that
// table and its MailboxID, so the queries below need this value to tell them apart.
constexpr int kSdlUserType = 256;

const CQXBeAttribute* Get(const CQXBeAttributeMap* map, const char* name) {
    return map ? map->GetAttribute(name) : nullptr;
}

// An absent attribute and one without a non-empty value both give 0, so a caller can't tell them
// from a stored 0.
long NumberOf(const CQXBeAttribute* a) {
    const std::u16string* v = a ? a->GetFirstNonEmptyValue() : nullptr;
    return v ? static_cast<long>(qx::text::AtoI(*v)) : 0;
}

// Treats an absent attribute like an empty one, which lets the add rules ask one question for both
// cases.
bool FirstEmpty(const CQXBeAttribute* a) {
    return a == nullptr || a->IsEmpty();
}

}  // namespace

// ---- shared lists

long CQXBeOcValSDL::OnBeforeAdd() {
    // Every missing or misplaced attribute is reported before the answer.
    long rc = 0;
    // Tests presence, not content, and records kBeNullValue at once. The last failing call decides
    // rc: with nothing but the name missing the add answers kValNullValue, but a missing address,
    // id or type after it overwrites that with kValConstraint.
    auto missing = [&](const char* name, long code) {
        if (Get(request_, name)) return false;
        if (err_) err_->SetError(kBeNullValue, 0, name, "", "");
        rc = code;
        return true;
    };
    missing("entryname", kValNullValue);
    missing("sdladdress", kValConstraint);
    missing("sdlid", kValConstraint);
    // A missing type counts as 0 and so falls into the member-list branch below. A request with
    // none of the attributes therefore gets a fifth entry, for "sdlmemberid".
    const long type = missing("sdltype", kValConstraint) ? 0 : NumberOf(Get(request_, "sdltype"));
    const CQXBeAttribute* members = Get(request_, "sdlmemberid");
    const CQXBeAttribute* filter = Get(request_, "usersearchfilter");
    auto entry = [&](long code, const char* name) {
        if (err_) err_->SetError(code, 0, name, "", "");
        rc = kValConstraint;
    };
    // Type 1 is a list built from a search filter and must not carry members; any other number is
    // a list of named members and must not carry a filter. The wrong attribute is refused by its
    // mere presence, even when empty, while the required one must also have content.
    if (type == 1) {
        if (members) entry(kBeInvalidValue, "sdlmemberid");
        if (FirstEmpty(filter)) entry(kBeNullValue, "usersearchfilter");
    } else {
        if (FirstEmpty(members)) entry(kBeNullValue, "sdlmemberid");
        if (filter) entry(kBeInvalidValue, "usersearchfilter");
    }
    // The checks below query the database and stop at the first conflict, so they run only on a
    // request whose attributes are complete.
    if (rc != 0) return rc;
    if (rc = CheckAddress("sdladdress", Get(request_, "sdlid")); rc != 0) return rc;
    if (members) {
        if (rc = CheckMembers(); rc != 0) return rc;
    }
    return CheckEntryName(Get(request_, "entryname"));
}

// The id is taken from entry_, not from the request, because a change need not name it. The
// pairing of type, members and filter is not examined here; address, members and name are checked
// only if the request gives them.
long CQXBeOcValSDL::OnBeforeModify() {
    const CQXBeAttribute* id = Get(entry_, "sdlid");
    if (id == nullptr) {
        if (err_) err_->SetError(kBeNullValue, 0, "sdlid", "", "");
        return kValConstraint;
    }
    // The id must not belong to an entry that is no list.
    std::u16string cond = u"UserType <> " + qx::text::FormatInt(kSdlUserType) + u" AND MailboxID = " +
                          qx::text::FormatInt(NumberOf(id));
    unsigned long count = 0;
    CQXSQLErr sql_err;
    // A non-zero count means the id belongs to a row of another user type. Mailbox 400 with type 8
    // gives count 1 and is refused as kNotFound, since no list has that id. An id with no row at
    // all gives 0 and passes this step. Without a statement the question can't be answered, so the
    // change is refused rather than let through.
    if (stmt_ == nullptr || stmt_->Count(u"QXMBoxUser", cond.c_str(), count, &sql_err) != 0) {
        if (err_) err_->SetError(kDBInternal, 0, "", "", "");
        return kDBInternal;
    }
    if (count != 0) {
        if (err_) err_->SetError(kNotFound, 0, "sdlid", "", "");
        return kValConstraint;
    }
    long rc = 0;
    if (Get(request_, "sdladdress")) {
        if (rc = CheckAddress("sdladdress", id); rc != 0) return rc;
    }
    if (Get(request_, "sdlmemberid")) {
        if (rc = CheckMembers(); rc != 0) return rc;
    }
    return CheckEntryName(Get(request_, "entryname"));
}

// Runs two checks in turn: first the prefix check, then the search for the number among mailboxes
// and lists. id_attr is the list's own id, from the request on an add and from the entry on a
// change, and serves to recognise the list's own row.
long CQXBeOcValSDL::CheckAddress(const char* address_attr, const CQXBeAttribute* id_attr) {
    const CQXBeAttribute* address = Get(request_, address_attr);
    std::u16string customer;
    // A customer named in the request wins; an absent or empty one falls back to the local
    // customer. If that lookup fails, its code is returned unchanged, as no conflict can be judged
    // without a customer.
    if (const CQXBeAttribute* c = Get(request_, "customerid"); c && c->GetFirstNonEmptyValue())
        customer = *c->GetFirstNonEmptyValue();
    else if (long rc = GetLocalCustomerIdText(customer); rc != 0)
        return rc;
    std::u16string value, owner;
    if (CheckPrefixConflict(customer, kSdlPrefixFlags, address, value, owner, u"") != 0)
        return kValConstraint;

    const std::u16string* number = address ? address->GetFirstNonEmptyValue() : nullptr;
    // Without a number there is nothing to search for, so the result is 0 once the prefix check
    // has passed.
    if (number == nullptr) return 0;
    std::u16string mailbox_id, mailbox_num, location_name;
    long code = FindMailboxConflict(kSdlNumberFlags, static_cast<long>(qx::text::AtoI(customer)), u"",
                                    *number, true, mailbox_id, mailbox_num, location_name);
    if (code == 0) return 0;
    // The list's own number is no conflict.
    if (code == kSDLConflict && qx::text::AtoI(mailbox_id) == NumberOf(id_attr)) return 0;
    // The entry keeps the exact conflict code with the number and location it was found at, while
    // the return value is the general kValConstraint.
    if (err_) err_->SetErrorSW(code, 0, "sdladdress", mailbox_num, location_name);
    return kValConstraint;
}

// Compares the numbers alone and doesn't look up whether a member exists. The search stops at the
// first match, so one entry is recorded even if the list's id occurs twice.
long CQXBeOcValSDL::CheckMembers() {
    const long own = NumberOf(Get(entry_, "sdlid"));
    const CQXBeAttribute* members = Get(request_, "sdlmemberid");
    if (members == nullptr) return 0;
    int position = 0;
    for (const std::u16string& v : members->GetValues()) {
        // Counts from 1 and includes the values that don't match: with own id 301, the members
        // 400, 401, 301, 402 report position 3.
        ++position;
        if (qx::text::AtoI(v) != own) continue;
        if (err_)
            err_->SetError(kSDLIdMemberIdConflict, 0, "sdlid", "sdlmemberid",
                           std::to_string(position).c_str());
        return kSDLIdMemberIdConflict;
    }
    return 0;
}

long CQXBeOcValSDL::CheckEntryName(const CQXBeAttribute* name) {
    // The presence of "existingentry" switches the check off, whatever its value.
    if (name == nullptr || Get(request_, "existingentry")) return 0;
    std::u16string cond = u"UserType = " + qx::text::FormatInt(kSdlUserType) + u" AND EntryName = ";
    // FormatValue appends the name to the condition as a quoted literal, so a quote inside the
    // name can't end it. Joining the raw text instead would let a name change the query.
    if (CQXSQLStmt::FormatValue(kSqlTypeVarChar, name->GetValue(), true, true, cond) != 0) {
        if (err_) err_->SetError(kBeInvalidValue, 0, "entryname", "", "");
        return kValSyntax;
    }
    CQXSQLStmt::CAttrList columns;
    columns.Pushback(u"EntryName");
    columns.Pushback(u"mailboxId");
    CQXSQLResultStr row;
    CQXSQLErr sql_err;
    long rc =
        stmt_ ? stmt_->Search(u"QXMBoxUser", columns, cond.c_str(), row, &sql_err) : QXldap_SQL_eInvalidArg;
    // No row means the name is free. Other non-zero results, including the one set for a null
    // stmt_, refuse the operation because uniqueness could not be established.
    if (rc == QXldap_SQL_eNoData) return 0;
    if (rc != 0) {
        tracer(0x10000, 0, "Could not query SDLs. Error:%u", static_cast<unsigned>(rc));
        if (err_) err_->SetError(kDBInternal, 0, "entryname", "", "");
        return kValOperation;
    }
    const CQXBeAttribute* id = Get(entry_, "sdlid");
    // Without an id in the entry this stays empty, so a row found with an id counts as another
    // list.
    const std::u16string own = id ? id->GetValue() : std::u16string();
    constexpr int kMaxRows = 100000;  // a name is unique: more rows than this are no list table
    for (int n = 0; rc == 0 && n < kMaxRows; ++n, rc = row.NextRow()) {
        std::u16string other;
        // Column indexes start at 0 in the order of the Pushback calls, so 1 is mailboxId.
        // Changing that order would compare names with ids.
        row.GetDataStr(1, other);
        // Skipping the own row is what allows a list to keep its name or change only its letter
        // case.
        if (other == own) continue;
        if (err_) err_->SetError(kAlreadyExist, 0, "entryname", "", "");
        tracer(0x10000, 0, "MailboxId=%s, SDLId=%s, EntryName=%s\n", qx::text::ToUtf8(other).c_str(),
               qx::text::ToUtf8(own).c_str(), qx::text::ToUtf8(name->GetValue()).c_str());
        return kValConstraint;
    }
    return 0;
}

// On entry code holds the database layer's code; on true it has been replaced and attr names the
// attribute to blame. On false both are left as they were.
bool CQXBeOcValSDL::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                      const std::string& text3, std::string& attr, std::string&,
                                      std::string&) {
    auto names = [&](const char* what) { return text1 == what || text2 == what || text3 == what; };
    if (code == QXldap_SQL_DBInt_eInvalidForeignKey && text2 == "QXSDL") {
        code = kInvalidObjRef;
        attr = "sdlmemberid";
        return true;
    }
    if (code == QXldap_SQL_DBInt_eIndexNotUnique && qx::text::EqualsNoCase(std::string_view(text1), "uuid")) {
        code = kAlreadyExist;
        attr = "userid";
        return true;
    }
    if (code == QXldap_SQL_DBInt_ePrimaryKeyNotUnique) {
        // The mailbox table is tested first, so if both tables were named the id would be blamed.
        // An exact match in any of the three texts is enough.
        if (names("QXMBoxUser"))
            attr = "sdlid";
        else if (names("QXSDL"))
            attr = "sdlmemberid";
        else
            return false;
        code = kAlreadyExist;
        return true;
    }
    return false;
}

// The result depends on db_error alone; the incoming code is overwritten without being read.
bool CQXBeOcValSDL::TranslateDBError(long& code, long db_error, std::string& attr, std::string&,
                                     std::string&) {
    if (db_error != 99001) return false;
    code = kInvalidMemberEntryType;
    attr = "sdlmemberid";
    return true;
}

// ---- personal lists

long CQXBeOcValPersonalDL::CheckPDLRules(bool add) {
    // Stops at the first fault, unlike the shared list's add, which collects several. The return
    // value is the same for each refusal, so the recorded entry is what tells them apart.
    auto refuse = [&](long code, const char* name, const char* text) {
        if (err_) err_->SetError(code, 0, name, text, "");
        return kValConstraint;
    };
    // The presence of "intmembertype" selects the form. If it is given, the count and list
    // attributes of the other form are not looked at.
    if (const CQXBeAttribute* type = Get(request_, "intmembertype")) {
        // The member form of the web and desktop clients.
        static const char16_t* const kTypes[] = {u"a", u"b", u"c", u"d", u"e", u"i",
                                                 u"m", u"n", u"o", u"x", u"z"};
        const std::u16string& letter = type->GetValue();
        bool known = false;
        // The comparison is exact: a capital letter, a longer text or an empty value matches none
        // of the types.
        for (const char16_t* t : kTypes) known = known || letter == t;
        if (!known) return refuse(kBeInvalidValue, "intmembertype", "IntMemberType has an invalid value.");
        if (const CQXBeAttribute* id = Get(request_, "membermboxid")) {
            // -1 is the lowest value accepted; -2 is refused.
            if (qx::text::AtoI(id->GetValue()) < -1)
                return refuse(kBeInvalidValue, "membermboxid", "MemberMboxId has an invalid value.");
        } else if (add) {
            return refuse(kBeNullValue, "membermboxid",
                          "MemberMboxId cannot be NULL if ZedUDE or Desktop are adding PDLs.");
        }
        if (const CQXBeAttribute* data = Get(request_, "myqvpdlmemberdata")) {
            // Types a, e and x need content. The other letters accept empty data, but on an add
            // the attribute must still be present, as the next branch demands.
            if ((letter == u"a" || letter == u"e" || letter == u"x") && data->IsEmpty())
                return refuse(kEmptyValue, "myqvpdlmemberdata",
                              "MyQVPDLMemberData cannot be empty for AMIS, SMTP, PHONE type.");
        } else if (add) {
            return refuse(kBeNullValue, "myqvpdlmemberdata", "");
        }
    } else {
        // The list form of the telephone set.
        if (const CQXBeAttribute* count = Get(request_, "numberofmembers")) {
            // Emptiness is tested before the conversion to a number, so an empty count gets its
            // own code instead of being judged by the range.
            if (count->IsEmpty())
                return refuse(kEmptyValue, "numberofmembers",
                              "If specified, NumberOfMembers cannot be empty");
            const long long n = qx::text::AtoI(count->GetValue());
            // Both limits are inclusive: 0 and 200 pass, -1 is too small and 201 too big. The
            // count is not compared with the contents of "memberslist".
            if (n < 0)
                return refuse(kBeValueTooSmall, "numberofmembers",
                              "NumberOfMembers should be between 0 and 200.");
            if (n > kMaxPersonalListMembers)
                return refuse(kBeValueTooBig, "numberofmembers",
                              "NumberOfMembers should be between 0 and 200.");
        } else if (add) {
            return refuse(kBeNullValue, "numberofmembers",
                          "NumberOfMembers cannot be NULL if telset is adding PDLs.");
        }
        if (add && Get(request_, "memberslist") == nullptr)
            return refuse(kBeNullValue, "memberslist",
                          "MemersList cannot be empty if telset is adding PDLs.");
    }
    // Applies to both forms, on add and change alike. Leaving the flag out is accepted; giving it
    // without a value is not.
    if (const CQXBeAttribute* spoken = Get(request_, "spokennamerecorded"); spoken && spoken->IsEmpty())
        return refuse(kEmptyValue, "spokennamerecorded", "If specified, SpokenNameRecorded cannot be empty.");
    return 0;
}

bool CQXBeOcValPersonalDL::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                             const std::string&, std::string& attr, std::string&,
                                             std::string&) {
    // Worked out first because a uniqueness error on this column must end as a missing flag, not
    // as a list number already taken.
    const bool spoken = qx::text::EqualsNoCase(std::string_view(text1), "SpokenNameRecorded");
    // The table may stand in either text and is compared without case, since the database can
    // report it as QXPdl.
    if (code == QXldap_SQL_DBInt_ePrimaryKeyNotUnique && !spoken &&
        (qx::text::EqualsNoCase(std::string_view(text1), "QXPDL") ||
         qx::text::EqualsNoCase(std::string_view(text2), "QXPDL"))) {
        code = kAlreadyExist;
        attr = "pdlid";
        return true;
    }
    if ((code == QXldap_SQL_DBInt_eColumnCannotBeNull || code == QXldap_SQL_DBInt_ePrimaryKeyNotUnique) &&
        spoken) {
        code = kBeNullValue;
        attr = "spokennamerecorded";
        return true;
    }
    return false;
}
