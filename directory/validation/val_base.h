// Validators: CQXBeOcValBaseClass with the generic attribute rules that the
// schema map attaches to each attribute (TYPE, LENGTH, RANGE, COUNT) and the
// checks class validators call; CQXBeOcValDb adds the operation's statement,
// a work map and the translation of SQL errors (sql_error.h).
//
// Thread-safety: a validator lives inside one operation on one thread.
// Ownership: the class record, schema map, connection, error record and the
// three maps are the handler's and outlive the validator; the work map is owned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/backend/schemamap/schema_map.h"
#include "directory/objectclass/attributes/attribute_map.h"
#include "directory/objectclass/attributes/be_sql_err.h"
#include "platform/sql/qxsql.h"

// Codes validators answer. DO NOT RENUMBER: clients match them.
inline constexpr long kValConstraint = 60690;   // QXldap_BE_eValidationConstraint
inline constexpr long kValOperation = 60691;    // QXldap_BE_eValidationOperation
inline constexpr long kValSyntax = 60692;       // QXldap_BE_eValidationSyntax
inline constexpr long kValBadRule = 60693;      // QXldap_BE_eValidationBadRule
inline constexpr long kValInternal = 60694;     // QXldap_BE_eValidationInternal
inline constexpr long kValNullValue = 60697;    // QXldap_BE_eValidationNullValue
inline constexpr long kBeNullValue = 60605;     // QXldap_BE_eNullValue
inline constexpr long kBeInvalidValue = 60606;  // QXldap_BE_eInvalidValue
inline constexpr long kBeValueTooMany = 60634;
inline constexpr long kBeValueTooFew = 60635;
inline constexpr long kBeValueTooLong = 60636;
inline constexpr long kBeValueTooShort = 60637;
inline constexpr long kBeValueTooBig = 60638;
inline constexpr long kBeValueTooSmall = 60639;

class CQXBeOcValBaseClass {
  public:
    CQXBeOcValBaseClass(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection,
                        CQXldpErrorStr* err, CQXBeAttributeMap* entry, CQXBeAttributeMap* request,
                        CQXBeAttributeMap* cached, bool internal);
    // Slot 0 onwards, in slot order.
    virtual ~CQXBeOcValBaseClass() = default;
    virtual long OnBeforeModify() { return 0; }
    virtual long OnBeforeAdd() { return 0; }
    virtual long OnBeforeDelete() { return 0; }
    virtual long ValidateExtra(int /*position*/, const CQXBeAttribute* /*attr*/,
                               const CQXBeAttribute* /*pair*/) {
        return 0;
    }
    virtual long OnAfterModify() { return 0; }
    virtual long OnAfterAdd() { return 0; }
    virtual long OnAfterDelete() { return 0; }
    virtual long ValidateExtraAfter(int /*position*/, const CQXBeAttribute* /*attr*/,
                                    const CQXBeAttribute* /*pair*/) {
        return 0;
    }
    // The base class answers the error's own code and records nothing.
    virtual long HandleSQLError(const CQXSQLErr& err) { return err.Code(); }

    // The generic rules over the request map; modify: entry map, then request map; delete: entry map.
    long ValidateAdd();
    long ValidateModify();
    long ValidateDelete();
    // Every attribute of "map" in name order; the first non-zero code.
    long CheckAttribList(const CQXBeAttributeMap& map);
    long CheckAttribRules(const CQXBeAttribute& attr);

    // Each returns true when the check failed and its entry was appended.
    bool CheckNotEmpty(const CQXBeAttribute& attr);
    static bool HasInvalidChar(std::u16string_view text, const char16_t* allowed);
    bool CheckDigitsOrChars(const CQXBeAttribute& attr, const char16_t* allowed);
    bool CheckLengthBetween(const CQXBeAttribute& attr, std::size_t min, std::size_t max);

    CQXldpErrorStr* ErrorRecord() const { return err_; }
    bool IsInternal() const { return internal_; }

  protected:
    long TypeRule(const CQXBeAttribute& attr, std::u16string_view field, bool* is_signed);
    long LengthRule(const CQXBeAttribute& attr, std::u16string_view field);
    long RangeRule(const CQXBeAttribute& attr, std::u16string_view field, bool is_signed);
    long CountRule(const CQXBeAttribute& attr, std::u16string_view field);
    void Entry(long code, const CQXBeAttribute& attr, int position, const char* text1 = nullptr);

    const tSchemaMapClass* class_;
    CQXldapSchemaMap* schema_map_;
    CQXSQL* connection_;
    CQXldpErrorStr* err_;
    CQXBeAttributeMap* request_;
    CQXBeAttributeMap* entry_;
    CQXBeAttributeMap* cached_;
    bool internal_;
};

class CQXBeOcValDb : public CQXBeOcValBaseClass {
  public:
    CQXBeOcValDb(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection, CQXldpErrorStr* err,
                 CQXSQLStmt* stmt, CQXBeAttributeMap* entry, CQXBeAttributeMap* request,
                 CQXBeAttributeMap* cached, bool internal);
    // The statement's translated code (sql_error.cpp).
    long HandleSQLError(const CQXSQLErr& err) override;
    // A class's own choice of code and entry for an SQL error; false: the table decides.
    virtual bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                                   const std::string& text3, std::string& attr, std::string& out1,
                                   std::string& out2);
    // The same for a trigger's number 99000..99999 under 54776.
    virtual bool TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1,
                                  std::string& out2);

    CQXSQLStmt* Statement() const { return stmt_; }
    CQXBeAttributeMap& WorkMap() { return work_; }

    // Lookups shared by the class validators (val_lookups.cpp). They run on the
    // operation's statement, so they see its own uncommitted rows.

    // Checks value "position" of "attr" with the prefix checker. Returns 0 (or
    // 60691, 60606 from the checker) without an entry; on a conflict appends the
    // conflict code naming "attr" with the conflicting value and its location's
    // name and returns 60690; 60697 (entry 60605) for no value or customer id,
    // 60694 for a position out of range. OUT: "value", "owner" of the conflict.
    long CheckPrefixConflict(const std::u16string& customer_id, std::uint32_t flags,
                             const CQXBeAttribute* attr, int position, std::u16string& value,
                             std::u16string& owner, const std::u16string& location);
    long CheckPrefixConflict(const std::u16string& customer_id, std::uint32_t flags,
                             const CQXBeAttribute* attr, std::u16string& value, std::u16string& owner,
                             const std::u16string& location);
    // The customer id is the first value of "customer_attr" (none: entry 60605
    // naming "customerid", 60697); the location is empty.
    long CheckPrefixConflict(const CQXBeAttribute* customer_attr, std::uint32_t flags,
                             const CQXBeAttribute* attr, std::u16string& value, std::u16string& owner);

    // The first mailbox, list or broadcast number that clashes with "number":
    // exact, or a leading part either way. Rows whose mailbox id is "mailbox_id"
    // (the entry itself) never conflict. Returns 0, 60619..60622, or the failed
    // search's code. OUT: "mailbox_id", "mailbox_num", "location_name" of the conflict.
    long FindMailboxConflict(std::uint32_t flags, long customer_id, const std::u16string& location,
                             const std::u16string& number, bool exact, std::u16string& mailbox_id,
                             std::u16string& mailbox_num, std::u16string& location_name);
    // 0 with the name; 60605 ("NULL") for no id, 60600 / 60610 (the id as name) when unread.
    static long GetLocationName(const std::u16string& location, CQXSQLStmt* stmt, CQXldpErrorStr* err,
                                std::u16string& name);
    // Returns 0 or 60646 with the restricting code in "code", or a lookup's failure.
    long CheckRPLRestriction(const std::u16string& number, long rpl_id, std::u16string& code);
    // The RPL's codes of "code_type" (1 restriction, 0 permission) in row order.
    long GetRPLCodes(std::vector<std::u16string>& out, CQXSQLStmt* stmt, long rpl_id, int code_type);
    long GetCOSRPLs(long cos_id, std::int32_t& revert, std::int32_t& fax, std::int32_t& rn);
    long GetWirelessMWICap(long cos_id, bool& cap);
    long GetSwitchType(std::int32_t& out, bool atsp);
    long GetSwitchSubType(std::int32_t& out, bool atsp);
    long CheckSwitchTypePair(bool atsp);
    long CheckSwitchTypeGiven();
    static void RemoveChar(std::u16string& text, char16_t c);
    static long GetLocalCustomerIdText(std::u16string& out);
    static long GetLocalCustomerId(long& out);

  protected:
    CQXSQLStmt* stmt_;
    CQXBeAttributeMap work_;
};

// The request map of every delete: empty, shared, created once.
CQXBeAttributeMap* ValEmptyRequestMap();
