// CQXBeOcValNetwLocation: a location's dial plan agrees with the codes it
// needs and with the prime location's plan, code overlaps stay within their
// codes, ESN, CDP and mailbox-prefix numbers clash with no mailbox and no
// other prefix, and the prime location cannot be deleted. An entry being
// migrated ("existingentry") has some rules relieved: their entries and events
// are written and validation goes on.
#include "directory/validation/dialplan/val_dialplan.h"
#include "directory/validation/sql_error.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

using qx::text::ToUtf8;

// These codes go into the error entries. The rules return a kVal status instead, so a plan out of
// step writes 60822 but returns kValConstraint.
constexpr long kDialPlanNoneChecked = 60821;
constexpr long kDialPlanNotInSync = 60822;
constexpr long kCodeOverlapTooBig = 60823;
constexpr long kCannotDelPrimeLoc = 60824;
constexpr long kNoESNDialPlan = 60825;
constexpr long kNoCDPDialPlan = 60826;
constexpr long kGenerateLegacyLocnId = 60827;
constexpr long kCustIDNotRetrieved = 60828;
// The results of translating database errors, used by TranslateSQLError and TranslateDBError
// rather than by the rules.
constexpr long kExcessLimit = 60648;
constexpr long kAlreadyExist = 60601;
constexpr long kInvalidObjRef = 60602;
constexpr long kInUse = 60603;
constexpr unsigned long kEventMask = 0x10000;
constexpr unsigned long kBackEnd = 19102;
// Written when a migrated entry keeps a code without the matching plan or keeps a prefix conflict;
// the next event is for a plan whose codes are absent.
constexpr unsigned long kEventMigrated = 36216;
constexpr unsigned long kEventPlanCodes = 36217;
// Bounds the loop in LookupValues. A longer result is cut off at this many rows without an error.
constexpr int kMaxLookupRows = 100000;

// The local server and the prime location, whose plan every other follows.
const std::u16string& LocalServerId() {
    static const std::u16string id = u"2";
    return id;
}
const std::u16string& PrimeLocationId() {
    // Compared as text with locationid, so both must be written in the same plain decimal form.
    static const std::u16string id = u"2";
    return id;
}

// Exact comparison. An empty plan, meaning that a modify names none, matches none of the plan
// lists used below.
bool Is(const std::u16string& v, std::initializer_list<const char16_t*> any) {
    for (const char16_t* a : any)
        if (v == a) return true;
    return false;
}

}  // namespace

std::u16string CQXBeOcValNetwLocation::LocationCondition(const std::u16string& location) const {
    std::u16string out = u"Location = ";
    // A location that cannot be formatted as an integer gives "Location = NULL", which is true for
    // no row, so the lookup ends as not found instead of touching another location.
    if (CQXSQLStmt::FormatValue(kSqlTypeInteger, location, true, false, out) != 0) out += u"NULL";
    return out;
}

// Appends to out without clearing it. No row at all counts as a failure: it writes kBeNotFound
// under attr_name and returns kValOperation, so callers just pass a nonzero result on.
long CQXBeOcValNetwLocation::LookupValues(const std::u16string& condition, const char16_t* table,
                                          const char16_t* column, const char* attr_name,
                                          std::vector<std::u16string>& out) {
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(column);
    CQXSQLResultStr r;
    CQXBeSQLErr err;
    long rc = stmt_->Search(table, cols, condition.c_str(), r, &err);
    if (rc == QXldap_SQL_eNoData) {
        UserEntry(kBeNotFound, attr_name);
        return kValOperation;
    }
    if (rc != 0) return MapSQLErrorToLdap(err, err_, nullptr);
    // Search has already placed the result on its first row, so the value is read before NextRow
    // moves on. The normal end is QXldap_SQL_eNoData, which the check below keeps apart from a
    // real error.
    for (int n = 0; rc == 0 && n < kMaxLookupRows; ++n, rc = r.NextRow()) {
        std::u16string v;
        r.GetDataStr(0, v);
        out.push_back(v);
    }
    if (rc != 0 && rc != QXldap_SQL_eNoData) {
        tracer(2, 0, "%s: NextRow rc =%d\n", ToUtf8(table).c_str(), static_cast<int>(rc));
        return 1;
    }
    return 0;
}

long CQXBeOcValNetwLocation::LookupValue(const std::u16string& condition, const char16_t* table,
                                         const char16_t* column, const char* attr_name, std::u16string& out) {
    std::vector<std::u16string> rows;
    long rc = LookupValues(condition, table, column, attr_name, rows);
    // Several rows would give the last one. On failure out keeps its old value, so callers must
    // look at the return code first.
    if (rc == 0 && !rows.empty()) out = rows.back();
    return rc;
}

// Returns true when validation must stop. The entry is written in either case; only a relieved
// rule on a request with "existingentry" returns false, and it then logs the event unless that is
// 0. The value of "existingentry" does not matter, only its presence.
bool CQXBeOcValNetwLocation::Refuse(long code, const char* attr, const char* message, bool relieved,
                                    unsigned long event, const std::string& event_text) {
    UserEntryA(code, attr, message);
    if (!relieved || Req("existingentry") == nullptr) return true;
    if (event != 0) tracerEventCode(kEventMask, kBackEnd, event, 0, "%s", event_text.c_str());
    return false;
}

// Runs the rules in order and stops at the first one that is not relieved. A migrated entry can
// therefore gather several error entries and still return 0. Later rules may count on the earlier
// ones having passed or been relieved.
long CQXBeOcValNetwLocation::CheckLocationRules(int mode) {
    const bool add = mode == kAdd;
    const bool existing = Req("existingentry") != nullptr;
    // 1. Setup.
    std::u16string location = ReqValue("locationid");
    // The request wins over the stored entry. With neither, the location stays empty and cannot
    // equal the prime location.
    if (Req("locationid") == nullptr && entry_)
        if (const CQXBeAttribute* a = entry_->GetAttribute("locationid")) location = a->GetValue();
    const std::u16string cond = LocationCondition(location);
    // Plans are 0 none, 1 ESN, 2 CDP and 3 Hybrid. An add without a plan counts as 0, while a
    // modify without one keeps an empty text, so that rule 2 does not take "unchanged" for "none".
    std::u16string plan = Req("dialplan") ? ReqValue("dialplan") : (add ? u"0" : u"");
    bool local = false;
    if (Req("netwsrvid")) {
        local = ReqValue("netwsrvid") == LocalServerId();
    } else {
        std::u16string server;
        // Without netwsrvid in the request the server comes from the stored row, and a location
        // that has no row ends validation here.
        if (long rc = LookupValue(cond, u"QXMsgLocation", u"ServerId", "netwsrvid", server); rc != 0)
            return rc;
        local = server == LocalServerId();
    }
    std::u16string customer = ReqValue("customerid");
    if (Req("customerid") == nullptr) {
        if (long rc = GetLocalCustomerIdText(customer); rc != 0) {
            UserEntry(kCustIDNotRetrieved, "customerid");
            tracer(2, 0, "User validation: could not get custID, error: %ld", rc);
            return kValNullValue;
        }
    }
    // The mailbox check takes the customer as a number, the prefix check as text, so both forms
    // are kept.
    const long customer_id = static_cast<long>(qx::text::AtoI(customer));
    // The plan that rules 3 and 4 hold the codes against: the stored one when the request names none.
    std::u16string held_plan = plan;
    // Reads the stored plan at most once for rules 3 and 4, and not at all on an add, whose plan
    // is already set. It fills held_plan and leaves plan empty, since the later rules look at what
    // the request asks for.
    auto fetch_held = [&]() -> long {
        if (add || !held_plan.empty()) return 0;
        return LookupValue(cond, u"QXMsgLocation", u"DialPlan", "dialplan", held_plan);
    };

    // 2. The prime location needs a plan.
    if (location == PrimeLocationId() && plan == u"0" &&
        Refuse(kDialPlanNoneChecked, "dialplan",
               "If QXS installed, at least one dial plan should be checked.", true))
        return kValConstraint;
    // 3, 4. Codes need their plan.
    if (Req("esncode")) {
        if (long rc = fetch_held(); rc != 0) return rc;
        // With esncode=33 and no plan in the request, a stored 1 passes and a stored 2 is refused.
        // A migrated entry goes on with the code and an event.
        if (!Is(held_plan, {u"1", u"3"}) &&
            Refuse(kNoESNDialPlan, "esncode", "Cannot add ESN Code if dial plan is not at least ESN.", true,
                   kEventMigrated,
                   "ESN Code " + ToUtf8(ReqValue("esncode")) +
                       " migrated but dial plan is not ESN or Hybrid.\n"))
            return kValConstraint;
    }
    if (Req("cdpcode")) {
        if (long rc = fetch_held(); rc != 0) return rc;
        if (!Is(held_plan, {u"2", u"3"}) &&
            Refuse(kNoCDPDialPlan, "cdpcode", "Cannot add CDP Code if dial plan is not at least CDP.", true,
                   kEventMigrated,
                   "CDP Code " + ToUtf8(ReqValue("cdpcode")) +
                       " migrating but dial plan is not CDP or Hybrid.\n"))
            return kValConstraint;
    }
    // 5. Agreement with the prime location's plan.
    if (location != PrimeLocationId() && (add || Req("dialplan"))) {
        // The prime plan is read from the database, not from the request, which is about another
        // location here.
        std::u16string prime;
        if (long rc = LookupValue(LocationCondition(PrimeLocationId()), u"QXMsgLocation", u"DialPlan",
                                  "dialplan", prime);
            rc != 0)
            return rc;
        // Stays null when the plans agree; the branches below only choose the text.
        const char* message = nullptr;
        // Under an ESN prime a local location must be ESN too, while a remote one may have
        // anything but plain CDP.
        if (prime == u"1") {
            if (local && Is(plan, {u"0", u"2", u"3"})) message = "The DialPlan should be ESN";
            if (!local && plan == u"2") message = "The DialPlan should be Hybrid or ESN or None";
        } else if (prime == u"2") {
            // Under a CDP prime a local location must be CDP, and a remote one may also have no
            // plan.
            if (local && Is(plan, {u"0", u"1", u"3"})) message = "The DialPlan should be CDP";
            if (!local && Is(plan, {u"1", u"3"})) message = "The DialPlan should be CDP or None";
        } else if (prime == u"3") {
            // A Hybrid prime binds only local locations, which must include ESN; remote ones are
            // free.
            if (local && Is(plan, {u"0", u"2"})) message = "The DialPlan should be ESN or Hybrid";
        } else if (prime == u"0") {
            // A prime without a plan binds only remote locations.
            if (!local && plan != u"0") message = "The DialPlan can only be NONE";
        }
        // Relieved for a migrated entry without an event, unlike rules 3, 4 and 6.
        if (message && Refuse(kDialPlanNotInSync, "dialplan", message, true)) return kValConstraint;
    }
    // 6. Codes that the new plan needs.
    if (Req("dialplan")) {
        // The attributes and their traces run side by side: traces[i] is the event text for
        // attrs[i], and a null attribute ends the list.
        struct Need {
            const char* plan;
            const char* attrs[3];
            const char* traces[3];
            const char* message;
        };
        static const Need kNeeds[] = {
            {"1",
             {"esncode", "esnac", nullptr},
             {"ESN Dial Plan migrated but ESNCode has not been specified.\n",
              "ESN Dial Plan migrated but ESNAc has not been specified.\n", nullptr},
             "If DialPlan is ESN, then ESNCode and ESNAc have to be specified"},
            {"2",
             {"cdpcode", nullptr, nullptr},
             {"CDP Dial Plan migrated but CDPCode has not been specified.\n", nullptr, nullptr},
             "If DialPlan is CDP, then CDPCode has to be specified"},
            {"3",
             {"esncode", "esnac", "cdpcode"},
             {"Hybrid Dial Plan migrated but ESNCode has not been specified.\n",
              "Hybrid Dial Plan migrated but ESNAc has not been specified.\n",
              "Hybrid Dial Plan migrated but CDPCode has not been specified.\n"},
             "If DialPlan is Hybrid, then ESNCode, ESNAc and CDPCode have to be specified"},
            {"0",
             {"mbxpfx", nullptr, nullptr},
             {"Dial Plan migrated but MbxPfx has not been specified.\n", nullptr, nullptr},
             "If DialPlan is NONE, then MbxPfx has to be specified"},
        };
        for (const Need& n : kNeeds) {
            // At most one row fits the plan, since each plan value appears once in the table.
            if (ToUtf8(plan) != n.plan) continue;
            for (int i = 0; i < 3 && n.attrs[i]; ++i) {
                if (!ReqEmpty(n.attrs[i])) continue;
                if (Refuse(kValNullValue, n.attrs[i], n.message, true, kEventPlanCodes, n.traces[i]))
                    return kValConstraint;
                // Only the first absent attribute is reported, even for a migrated entry.
                // dialplan=1 with neither code gives one entry, for esncode, and one event.
                break;
            }
        }
    }
    // 7. Plan changes.
    if (!add && Req("dialplan")) {
        // An ordinary request with a needed code absent has already stopped in rule 6, so the
        // refusals here meet migrated entries. Such an entry gets a second entry for the same
        // attribute, and some plan changes now stop it after all.
        std::u16string stored;
        if (long rc = LookupValue(cond, u"QXMsgLocation", u"DialPlan", "dialplan", stored); rc != 0)
            return rc;
        if (plan != u"0" && stored == u"1" && Is(plan, {u"2", u"3"}) && ReqEmpty("cdpcode")) {
            // Relieved only for a change to Hybrid. A change from ESN to CDP without a CDP code
            // ends validation even for a migrated entry.
            if (Refuse(kValNullValue, "cdpcode",
                       "If DialPlan is changed to Hybrid or CDP, then CDPCode has to be specified",
                       plan == u"3", kEventPlanCodes,
                       "Hybrid Dial Plan migrated but CDPCode has not been specified.\n"))
                return kValConstraint;
        } else if (stored == u"2" && Is(plan, {u"1", u"3"}) && (ReqEmpty("esncode") || ReqEmpty("esnac"))) {
            // The result of Refuse is not needed: with relieved false it is true in every case.
            Refuse(kValNullValue, ReqEmpty("esncode") ? "esncode" : "esnac",
                   "If DialPlan is changed to Hybrid or ESN, then ESNCode and ESNAc have to be specified",
                   false);
            return kValConstraint;
        }
        // A plan of 0 enters neither branch above, so this test stands alone. Giving up a plan
        // needs a mailbox prefix, migrated or not.
        if (plan == u"0" && Is(stored, {u"1", u"2", u"3"}) && ReqEmpty("mbxpfx")) {
            Refuse(kValNullValue, "mbxpfx", "If DialPlan is changed to None then MbxPfx is mandatory", false);
            return kValConstraint;
        }
    }
    // 8. Overlaps never exceed their codes; read unsigned, so -1 exceeds every code.
    {
        struct Pair {
            const char* code;
            const char* overlap;
            const char* message;
        };
        static const Pair kPairs[] = {
            {"esncode", "esncodeoverlap", "The ESN Code Overlap is bigger than the length of the Code"},
            {"cdpcode", "cdpcodeoverlap", "The CDP Code Overlap is bigger than the length of the Code"},
            {"smtpcode", "smtpcodeoverlap", "The SMTP Code Overlap is bigger than the length of the Code"},
        };
        for (const Pair& p : kPairs) {
            const CQXBeAttribute* codes = Req(p.code);
            const CQXBeAttribute* overlaps = Req(p.overlap);
            if (!codes || !overlaps) continue;
            // Codes and overlaps are paired by position; values without a partner are not checked.
            const int n = std::min(codes->GetValueCount(), overlaps->GetValueCount());
            for (int i = 0; i < n; ++i) {
                const auto overlap = static_cast<std::uint32_t>(qx::text::AtoI(overlaps->GetValueAt(i)));
                // An overlap equal to the length passes: code 33 allows 2, while code 55 with
                // overlap 3 is refused. An overlap of -1 becomes 4294967295 and fails for any
                // code.
                if (overlap <= codes->GetValueAt(i).size()) continue;
                Refuse(kCodeOverlapTooBig, p.overlap, p.message, false);
                return kValConstraint;
            }
        }
    }
    // Filled by the conflict checks of rules 9 to 12. The number and the location name describe
    // the mailbox that was met and go into the error entry.
    std::u16string value, owner, mailbox_id, number, location_name;
    // 9. The ESN access code against the number space.
    if (!existing && Req("esnac")) {
        // An empty access code is a removal and can conflict with nothing. For any other value
        // CheckPrefixConflict writes the entry itself, so only the status is returned below.
        if (ReqEmpty("esnac")) {
            tracer(2, 0, "NetwLocation validation: Deleted ESNAc");
        } else if (CheckPrefixConflict(customer, 16, Req("esnac"), value, owner, u"") != 0) {
            tracer(2, 0, "NetwLocation validation:prefix conflicts with new ESNAc");
            return kValConstraint;
        } else {
            tracer(2, 0, "NetwLocation validation: No prefix conflicts with ESNAc");
        }
    }
    // 10. CDP steering codes against mailbox numbers.
    if (!existing && Req("cdpcode") && Req("cdpcodeoverlap")) {
        const CQXBeAttribute* codes = Req("cdpcode");
        const CQXBeAttribute* overlaps = Req("cdpcodeoverlap");
        const int n = std::min(codes->GetValueCount(), overlaps->GetValueCount());
        for (int i = 0; i < n; ++i) {
            const std::u16string& code = codes->GetValueAt(i);
            // A local code whose overlap covers all of it skips the check: cdpcode 41 with overlap
            // 2 passes beside mailbox 4100, with overlap 0 it is refused.
            if (local && static_cast<std::size_t>(qx::text::AtoI(overlaps->GetValueAt(i))) == code.size())
                continue;
            // Emptied before every search, so that no call starts with the id an earlier one left
            // behind.
            mailbox_id.clear();
            long rc =
                FindMailboxConflict(4040, customer_id, u"", code, false, mailbox_id, number, location_name);
            if (rc == 0) continue;
            tracer(2, 0, "User validation: CDP conflicting error: %ld", rc);
            // The result of the search serves as the entry's code, while the caller gets
            // kValConstraint.
            UserEntry(rc, "cdpcode", number, location_name);
            return kValConstraint;
        }
    }
    // 11. ESN numbers (access code and location code) against mailboxes and prefixes.
    if (!existing && (Req("esncode") || Req("esnac"))) {
        // The number checked is access code plus location code, so a half that the request does
        // not name is taken from the database.
        std::u16string access = ReqValue("esnac");
        if (Req("esnac") == nullptr)
            if (long rc = LookupValue(cond, u"QXMsgLocation", u"ESN_AccessCode1", "esnac", access); rc != 0)
                return rc;
        std::vector<std::u16string> codes;
        if (const CQXBeAttribute* a = Req("esncode")) {
            codes = a->GetValues();
        } else if (long rc = LookupValues(cond + u" AND Type = 2", u"QXCodes", u"Code", "esncode", codes);
                   rc != 0) {
            tracer(2, 0, "Can't retrieve ESN Location Codes from database. Error: %ld", rc);
            // A request with only an access code needs stored location codes. If there are none,
            // LookupValues has written a not-found entry for esncode and validation ends.
            return rc;
        }
        for (const std::u16string& code : codes) {
            // Access code 6 and location code 41 give 641, which begins mailbox 6410.
            const std::u16string full = access + code;
            mailbox_id.clear();
            long rc =
                FindMailboxConflict(4040, customer_id, u"", full, false, mailbox_id, number, location_name);
            if (rc != 0) {
                tracer(2, 0, "User validation: ESN conflicting error: %ld", rc);
                UserEntry(rc, "esncode", number, location_name);
                return kValConstraint;
            }
            // A copy, because the joined number must not replace the value in the request. It
            // carries the name the conflict is reported under: esnac if requested, otherwise
            // esncode, one of which the outer condition guarantees.
            CQXBeAttribute copy = Req("esnac") ? *Req("esnac") : *Req("esncode");
            copy.SetValue(full);
            // 48 is 16 + 32, the flag of rule 9 for the access code together with the one
            // ValidateExtra uses for an ESN code.
            if (CheckPrefixConflict(customer, 48, &copy, value, owner, u"") != 0) {
                tracer(2, 0, "NetwLocation validation:prefix conflicts with new ESN AC+ESN Location Code");
                return kValConstraint;
            }
        }
    }
    // 12. Mailbox prefixes against mailbox numbers, migration or not.
    if (const CQXBeAttribute* pfx = Req("mbxpfx")) {
        for (const std::u16string& v : pfx->GetValues()) {
            // An empty value would begin every mailbox number, so it is passed over.
            if (v.empty()) continue;
            mailbox_id.clear();
            long rc =
                FindMailboxConflict(4040, customer_id, u"", v, false, mailbox_id, number, location_name);
            if (rc == 0) continue;
            tracer(2, 0, "User validation: Mailbox Prefix conflicting error: %ld", rc);
            UserEntry(rc, "mbxpfx", number, location_name);
            return kValConstraint;
        }
    }
    return 0;
}

// Recognises the prime location by its stored LegacyLocationId of 0, not by the location number
// the other rules use. A location without a row fails in the lookup, so its delete is refused as
// not found.
long CQXBeOcValNetwLocation::OnBeforeDelete() {
    std::u16string location;
    if (entry_)
        if (const CQXBeAttribute* a = entry_->GetAttribute("locationid")) location = a->GetValue();
    std::u16string legacy;
    if (long rc = LookupValue(LocationCondition(location), u"QXMsgLocation", u"LegacyLocationId",
                              "legacylocationid", legacy);
        rc != 0)
        return rc;
    if (legacy != u"0") return 0;
    UserEntryA(kCannotDelPrimeLoc, "locationid", "Cannot delete Prime Location on any site.");
    return kValConstraint;
}

// Checks the single value at position against the other prefixes; the mailbox checks are left to
// CheckLocationRules. A conflict stops an ordinary request but not a migrated one.
long CQXBeOcValNetwLocation::ValidateExtra(int position, const CQXBeAttribute* attr, const CQXBeAttribute*) {
    if (attr == nullptr) return 0;
    const std::string name = attr->GetName();
    // One bit per attribute, so flags can be added together as rule 11 does. Other names keep 0.
    std::uint32_t flags = 0;
    if (name == "cdpcode")
        flags = 64;
    else if (name == "esncode")
        flags = 32;
    else if (name == "smtpcode")
        flags = 512;
    else if (name == "mbxpfx")
        flags = 128;
    std::u16string customer = ReqValue("customerid");
    if (Req("customerid") == nullptr) {
        if (long rc = GetLocalCustomerIdText(customer); rc != 0) {
            tracer(2, 0, "User validation: could not get custID, error: %ld", rc);
            return kValNullValue;
        }
    }
    // The request's own attribute is preferred, so that position counts within the full list of
    // requested values.
    const CQXBeAttribute* values = Req(name.c_str());
    if (values == nullptr) values = attr;
    std::u16string value, owner;
    if (CheckPrefixConflict(customer, flags, values, position, value, owner, u"") == 0) {
        tracer(2, 0, "NetwLocation validation: No prefix conflicts");
        return 0;
    }
    // CheckPrefixConflict has already written the entry, so an ordinary request only needs the
    // status.
    if (Req("existingentry") == nullptr) return kValConstraint;
    // A position outside the list gives an empty text in the event rather than a read past the
    // end.
    const std::u16string mine =
        position >= 0 && position < values->GetValueCount() ? values->GetValueAt(position) : u"";
    tracerEventCode(kEventMask, kBackEnd, kEventMigrated, 0, "Prefix %s conflicts with new %s %s\n",
                    ToUtf8(value).c_str(), name.c_str(), ToUtf8(mine).c_str());
    tracer(2, 0, "NetwLocation validation: prefix conflict of a migrated entry is allowed");
    return 0;
}

// Replaces an SQL code by the validator's own and names the LDAP attribute. With no matching row
// it returns false and leaves code and attr as they came.
bool CQXBeOcValNetwLocation::TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                               const std::string&, std::string& attr, std::string&,
                                               std::string&) {
    struct Row {
        long sql;
        const char* text1;  // none: any
        long be;
        const char* attr;
    };
    static const Row kRows[] = {
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "LocationName", kBeNullValue, "locationname"},
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "LegacyLocationId", kBeNullValue, "legacylocationid"},
        {QXldap_SQL_DBInt_eColumnCannotBeNull, "ServerId", kBeNullValue, "netwsrvid"},
        {QXldap_SQL_DBInt_eInvalidForeignKey, "QXMsgServer", kInvalidObjRef, "netwsrvid"},
        {QXldap_SQL_DBInt_eIndexNotUnique, "LegacyLocationId", kAlreadyExist, "legacylocationid"},
        {QXldap_SQL_DBInt_eIndexNotUnique, "LocationName", kAlreadyExist, "locationname"},
        {QXldap_SQL_DBInt_ePrimaryKeyNotUnique, "QXMsgLocation", kAlreadyExist, "locationid"},
        {QXldap_SQL_DBInt_ePrimaryKeyValueRef, nullptr, kInUse, "locationid"},
    };
    // The first fitting row wins. A row's text may match either name: for a duplicate primary key
    // the texts are Location and QXMsgLocation, and the second one matches.
    for (const Row& r : kRows) {
        // The SQL library names the column first and the table second.
        if (r.sql != code ||
            (r.text1 && !qx::text::EqualsNoCase(text1, r.text1) && !qx::text::EqualsNoCase(text2, r.text1)))
            continue;
        code = r.be;
        attr = r.attr;
        return true;
    }
    // The code is a long: "%ld", so that the text's "%s" reads its own argument.
    tracer(2, 0, "Un-mapped DBError iCode =%ld, strInText1 = %s\n", code, text1.c_str());
    return false;
}

bool CQXBeOcValNetwLocation::TranslateDBError(long& code, long db_error, std::string& attr, std::string&,
                                              std::string&) {
    // The excess limit concerns no single attribute, so an old name must not survive into its
    // entry.
    attr.clear();
    if (db_error == 99007) {
        code = kExcessLimit;
        return true;
    }
    if (db_error == 90001) {  // only reachable by a direct call: the slot is handed 99000..99999
        code = kGenerateLegacyLocnId;
        attr = "legacylocationid";
        return true;
    }
    return false;
}
