// CQXBeOcValUser: a mailbox user's number is free at its location and of the
// dialing plan's prefixes, its revert, fax-printing and notification numbers
// pass the RPLs of its class of service, and message-waiting, fax printing and
// remote notification have what they need. The rules read the cached map: the
// entry's values as they will be after the operation.
#include "directory/validation/dialplan/val_dialplan.h"
#include "directory/validation/sql_error.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::ToUtf8;

constexpr long kRestricted = 60646;
constexpr long kObjectExist = 60695;
constexpr long kNotUnique = 60662;
constexpr long kInvalidObjRef = 60602;
constexpr long kInUse = 60603;
constexpr long kCallbackDNMandatory = 60732;
constexpr long kFaxPrintingDNMandatory = 60733;
constexpr long kTargetDNMandatory = 60734;
constexpr long kPINMandatory = 60735;
constexpr long kRPLGeneric = 60730;
constexpr int kTypeMailbox = 8;
constexpr int kTypeDirectoryEntry = 64;
// Treated like kTypeMailbox except that CheckMailboxPrefixes is skipped.
constexpr int kTypeMailboxNoPlan = 1024;
constexpr std::size_t kMinMailboxChars = 3;
constexpr std::size_t kMaxMailboxChars = 18;
constexpr int kDevicePaging = 4;

}  // namespace

// The entry type picks the rules, and the first one that fails ends the check. Number, RPL and
// wireless rules run when the request carries their attributes; the fax-printing and notification
// rules at the end look at cached values alone, so they can refuse a modify that touches neither.
long CQXBeOcValUser::CheckUserRules(bool add) {
    if (const CQXBeAttribute* t = Cached("entrytype")) entry_type_ = t->GetIntValue();
    if (entry_type_ == kTypeDirectoryEntry) {
        const CQXBeAttribute* cb = Req("usercallbackdn");
        // On an add the callback must be there and filled. On a modify its absence means it stays
        // as it is, so only an explicit empty value is refused.
        if ((add && cb == nullptr) || (cb && cb->IsEmpty())) {
            UserEntryA(kCallbackDNMandatory, "usercallbackdn",
                       "UserCallbackDN is mandatory for Directory Entry Users.");
            return kValConstraint;
        }
        return 0;
    }
    if (entry_type_ != kTypeMailbox && entry_type_ != kTypeMailboxNoPlan) return 0;
    // Presence alone counts, not the value. It has to be set before CheckMailboxConflict, which
    // reads it to decide on the event; TranslateSQLError reads it later, after the database has
    // refused the write.
    if (Req("existingentry")) existing_entry_ = true;
    if (Req("usermailboxnum")) {
        // The conflict check precedes the length check, so a number that fails both is reported as
        // a conflict.
        if (long rc = CheckMailboxConflict(); rc != 0) return rc;
        const std::size_t n = ReqValue("usermailboxnum").size();
        if (n < kMinMailboxChars || n > kMaxMailboxChars) {
            UserEntryA(kValConstraint, "usermailboxnum",
                       "The length of user mailbox should be in range from 3 to 18 digits.");
            return kValConstraint;
        }
        if (entry_type_ == kTypeMailbox)
            if (long rc = CheckMailboxPrefixes(); rc != 0) return rc;
    }
    if (long rc = CheckRPLs(); rc != 0) return rc;
    if (long rc = CheckWirelessMWI(); rc != 0) return rc;
    const CQXBeAttribute* autoprint = Cached("userfaxautoprintenabled");
    // Read from the cached map because the switch and the number may arrive in different
    // operations: turning the switch on later, or clearing the number later, must both be caught.
    if (autoprint && autoprint->GetBoolValue() && CachedValue("userfaxprintingdn").empty()) {
        UserEntryA(kFaxPrintingDNMandatory, "userfaxprintingdn",
                   "Fax Printing DN is mandatory if Fax Auto Printing is ON.");
        return kValConstraint;
    }
    const CQXBeAttribute* rn = Cached("userrnenabled");
    // Everything below concerns remote notification only, so a new rule for another feature has to
    // go above this return.
    if (rn == nullptr || !rn->GetBoolValue()) return 0;
    if (CachedValue("usertargetdn").empty()) {
        UserEntryA(kTargetDNMandatory, "usertargetdn", "RN Target DN is mandatory if RN is ON.");
        return kValConstraint;
    }
    const CQXBeAttribute* device = Cached("userdevicetype");
    if (device && device->GetIntValue() == kDevicePaging && CachedValue("userpinnumber").empty()) {
        UserEntryA(kPINMandatory, "userpinnumber",
                   "PIN number for RN is mandatory if Device is Paging Service.");
        return kValConstraint;
    }
    return 0;
}

// The entry's own mailboxid goes in with the number, so a modify that repeats the present number
// does not conflict with itself: mailbox 40 may keep 4100, while mailbox 20 is refused it. The
// conflict code is returned unchanged, and the entry carries the number and location that were
// found.
long CQXBeOcValUser::CheckMailboxConflict() {
    std::u16string mailbox_id = CachedValue("mailboxid"), number, location_name;
    const CQXBeAttribute* cust = Cached("customerid");
    long rc = FindMailboxConflict(static_cast<std::uint32_t>(entry_type_), cust ? cust->GetLongValue() : 0,
                                  CachedValue("locationid"), ReqValue("usermailboxnum"), true, mailbox_id,
                                  number, location_name);
    if (rc == 0) return 0;
    tracer(2, 0, "Error: User validation: mailbox conflict %s, %s", ToUtf8(number).c_str(),
           ToUtf8(location_name).c_str());
    UserEntry(rc, "usermailboxnum", number, location_name);
    // The event is written only for entries marked by "existingentry"; an ordinary conflict leaves
    // just the trace and the error entry.
    if (existing_entry_)
        tracerEventCode(0x10000, 19102, 36214, 0, "Mailbox %s at location %s already exists.\n",
                        ToUtf8(number).c_str(), ToUtf8(location_name).c_str());
    return rc;
}

// No entry is added here, and value and owner are dropped: CheckPrefixConflict reports the
// conflict itself.
long CQXBeOcValUser::CheckMailboxPrefixes() {
    std::u16string value, owner;
    return CheckPrefixConflict(CachedValue("customerid"), 0x10000, Req("usermailboxnum"), value, owner,
                               CachedValue("locationid"));
}

long CQXBeOcValUser::CheckRPLs() {
    if (long rc = ValidateRPL("userrvdn", revert_rpl_); rc != 0) return rc;
    if (long rc = ValidateRPL("userfaxprintingdn", fax_rpl_); rc != 0) return rc;
    // Either attribute can make the target number matter, so a request with neither skips the
    // check. With notification off in the cached map the target is not checked at all, even if the
    // request changes it.
    if (Req("usertargetdn") == nullptr && Req("userrnenabled") == nullptr) return 0;
    const CQXBeAttribute* rn = Cached("userrnenabled");
    // ValidateRPL passes over an attribute that Req does not find. The cached target therefore has
    // to be put into the request first, which leaves the request with an attribute the client may
    // not have sent.
    if (rn && rn->GetBoolValue()) {
        // A change of "userrnenabled" alone re-checks the stored target number.
        request_->AddAttribute("usertargetdn", CachedValue("usertargetdn").c_str(),
                               request_->GetObjectClass());
        if (long rc = ValidateRPL("usertargetdn", rn_rpl_); rc != 0) return rc;
    }
    return 0;
}

// The list id is taken by reference because LoadCOSRPLs fills the member during this call. Passed
// by value, the first check would run with the id from before the load.
long CQXBeOcValUser::ValidateRPL(const char* attr, const std::int32_t& rpl) {
    if (Req(attr) == nullptr) return 0;
    if (long rc = LoadCOSRPLs(); rc != 0) return rc;
    std::u16string code;
    long rc = CheckRPLRestriction(ReqValue(attr), rpl, code);
    // A restricted number is the user's error: the entry names the attribute and the matching
    // code, and the result is kValConstraint. Any other failure is a failed check, reported
    // without an attribute as kValOperation.
    if (rc == kRestricted) {
        tracer(2, 0, "User validation: RPL %s validate failed on code %s", attr, ToUtf8(code).c_str());
        UserEntry(kRestricted, attr, code);
        return kValConstraint;
    }
    if (rc != 0) {
        tracer(2, 0, "CQXBeOcValUser::ValidateRPL error: %ld", rc);
        UserEntry(kRPLGeneric, "");
        return kValOperation;
    }
    tracer(2, 0, "User validation: RPL %s validated", attr);
    return 0;
}

// One load serves all three numbers. The flag is set only after success, so a failed load is tried
// again on the next call. Without a class of service the lookup runs with id 0.
long CQXBeOcValUser::LoadCOSRPLs() {
    if (cos_rpls_loaded_) return 0;
    const CQXBeAttribute* cos = Cached("usercosid");
    long rc = GetCOSRPLs(cos ? cos->GetLongValue() : 0, revert_rpl_, fax_rpl_, rn_rpl_);
    if (rc != 0) {
        UserEntry(kRPLGeneric, "");
        return rc;
    }
    cos_rpls_loaded_ = true;
    return 0;
}

long CQXBeOcValUser::CheckWirelessMWI() {
    const CQXBeAttribute* on = Req("userwirelessemailmwienable");
    // Only a request that sets the switch to 1 is checked; turning it off, or leaving it out,
    // needs no capability or service.
    if (on == nullptr || on->GetIntValue() != 1) return 0;
    bool cap = false;
    // The cached class of service is the one the entry will have afterwards, so a request may
    // change the class and turn the switch on together.
    const CQXBeAttribute* cos = Cached("usercosid");
    if (long rc = GetWirelessMWICap(cos ? cos->GetLongValue() : 0, cap); rc != 0) return rc;
    if (!cap) {
        tracer(2, 0, "Error: User validation: COS does not allow WirelessMWICap to be set to true");
        UserEntry(kBeInvalidValue, "userwirelessemailmwienable");
        return kValConstraint;
    }
    // Must precede GetNotifServiceType, which would otherwise search for service id 0.
    if (CachedValue("notifserviceid").empty()) {
        UserEntry(kBeInvalidValue, "notifserviceid");
        return kValConstraint;
    }
    long type = -1;
    if (long rc = GetNotifServiceType(type); rc != 0) return rc;
    // The service type decides which address is needed: type 0 wants the phone number and type 1
    // the mail address. Other types ask for neither.
    if (type == 0 && CachedValue("usersmsphonenum").empty()) {
        UserEntry(kBeNullValue, "usersmsphonenum");
        return kValNullValue;
    }
    if (type == 1 && CachedValue("useremailadr").empty()) {
        UserEntry(kBeNullValue, "useremailadr");
        return kValNullValue;
    }
    return 0;
}

long CQXBeOcValUser::GetNotifServiceType(long& type) {
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"NotifServiceType");
    const CQXBeAttribute* id = Cached("notifserviceid");
    std::u16string cond = u"NotifServiceId = " + qx::text::FormatInt(id ? id->GetLongValue() : 0);
    CQXSQLResultStr r;
    CQXSQLErr err;
    long rc = stmt_->Search(u"QXNotifService", cols, cond.c_str(), r, &err);
    std::u16string text;
    // The search and the reading of the column share one error path, so rc is replaced only if the
    // search succeeded.
    if (rc == 0) rc = r.GetDataStr(0, text);
    if (rc != 0) {
        // When the search worked but the read failed, err may hold no code. It is given rc here
        // because MapSQLErrorToLdap is handed err, not rc.
        if (err.Code() == 0) err.Set(rc, {});
        tracer(2, 0,
               "CQXBeOcValUser::GetNotifServiceType could not read switch NotifServiceType.  Error: %ld\n",
               rc);
        return MapSQLErrorToLdap(err, err_, nullptr);
    }
    type = static_cast<long>(qx::text::AtoI(text));
    return 0;
}

// Here code is both input and output: it arrives as the SQL error and is replaced only when a row
// matches. Without a match it stays as it was and the result is false.
bool CQXBeOcValUser::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                       const std::string&, std::string& attr, std::string&, std::string&) {
    struct Row {
        long sql;
        const char* text1;
        const char* text2;  // none: any
        long be;
        const char* attr;
    };
    // The first matching row wins, and a null text matches anything. "PhoneNumber" counts only
    // together with "KWStation"; the same column name reported for another table stays
    // untranslated.
    static const Row kRows[] = {
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "MailBoxNum", nullptr, kBeNullValue, "usermailboxnum"},
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "UserType", nullptr, kBeNullValue, "entrytype"},
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "CustID", nullptr, kBeNullValue, "customerid"},
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "PhoneNumber", "KWStation", kBeNullValue, "userextensiondn"},
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "COSID", nullptr, kBeNullValue, "usercosid"},
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "MailboxID", nullptr, kBeNullValue, "mailboxid"},
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "UserLocation", nullptr, kBeNullValue, "locationid"},
        {QXldap_SQL_DBInt_eInvalidForeignKey, "KWTenant", nullptr, kInvalidObjRef, "customerid"},
        {QXldap_SQL_DBInt_eInvalidForeignKey, "QXCOS", nullptr, kInvalidObjRef, "usercosid"},
        {QXldap_SQL_DBInt_eInvalidForeignKey, "QXLocalLanguage", nullptr, kInvalidObjRef,
         "userpreflanguages"},
        {QXldap_SQL_DBInt_eInvalidForeignKey, "QXMsgLocation", nullptr, kInvalidObjRef, "locationid"},
        {QXldap_SQL_DBInt_eInvalidForeignKey, "QXNotifService", nullptr, kInvalidObjRef, "notifserviceid"},
        {QXldap_SQL_DBInt_eIndexNotUnique, "uuid", nullptr, kObjectExist, "userid"},
        {QXldap_SQL_DBInt_eIndexNotUnique, "XAK1KWStation", nullptr, kObjectExist, "userextensiondn"},
        {QXldap_SQL_DBInt_ePrimaryKeyNotUnique, "QXMBoxUser", nullptr, kObjectExist, "mailboxid"},
        {QXldap_SQL_DBInt_ePrimaryKeyNotUnique, "QXMWI", nullptr, kNotUnique, "usermwidn"},
        {QXldap_SQL_DBInt_ePrimaryKeyValueRef, nullptr, nullptr, kInUse, "mailboxid"},
    };
    for (const Row& r : kRows) {
        if (r.sql != code) continue;
        // A primary key's error names its column first and its table second.
        const bool table_named = code == QXldap_SQL_DBInt_ePrimaryKeyNotUnique &&
                                 qx::text::EqualsNoCase(text2, r.text1 ? r.text1 : "");
        // A row's text1 normally has to equal the error's first text. For a primary key it may
        // equal the second instead, so "QXMBoxUser" is found in either place.
        if (r.text1 && !qx::text::EqualsNoCase(text1, r.text1) && !table_named) continue;
        if (r.text2 && !qx::text::EqualsNoCase(text2, r.text2)) continue;
        // Has to run before code is overwritten below, since it tests the SQL error. The mailbox
        // number comes from the cached map because the request need not contain it.
        if (code == QXldap_SQL_DBInt_eInvalidForeignKey && qx::text::EqualsNoCase(text1, "QXMsgLocation") &&
            existing_entry_)
            tracerEventCode(0x10000, 19102, 36214, 0, "Mailbox %s migration failed. User location missing.\n",
                            ToUtf8(CachedValue("usermailboxnum")).c_str());
        code = r.be;
        attr = r.attr;
        return true;
    }
    return false;
}

bool CQXBeOcValUser::TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1,
                                      std::string&) {
    switch (db_error) {
        case 99000:
            code = 60661;
            attr = "userextensiondn";
            out1 = "serviceacdn";
            return true;
        case 99009:
            // No attribute: the generic translation keeps the code and appends it without one.
            code = 60736;
            return false;
        case 99010:
            code = 60648;
            attr = "userextensiondn";
            return true;
        // Here out1 carries a whole sentence, unlike 99000, where it carries an attribute name.
        case 99999:
            code = 60731;
            attr = "userkeypadname";
            out1 = "Translation of KeyPadName failed in insert or update.";
            return true;
        // Numbers not listed leave code untouched, unlike 99009, which also returns false but has
        // already replaced it.
        default:
            return false;
    }
}
