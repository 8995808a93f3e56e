// The validators of the dialing plan's classes: network locations, mailbox
// users, the dialing-translation defaults and the outcalling profile. Each
// keeps its class's numbers free of overlaps with the shared number space
// (numbering/val_prefix.h) and names the attribute behind the database's
// integrity errors.
//
// Thread-safety: a validator lives inside one operation on one thread.
// Ownership: as CQXBeOcValDb; the validators own nothing more.
#pragma once

#include <cstdint>
#include <string>

#include "directory/validation/val_base.h"

// Installs the four creators in the validator factory. Idempotent.
void RegisterDialPlanValidators();

// Shared helpers of the four validators.
class CQXBeOcValDialPlanBase : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;

  protected:
    // The request's attribute, or none.
    const CQXBeAttribute* Req(const char* name) const;
    // True when the request lacks "name" or its first value is empty.
    bool ReqEmpty(const char* name) const;
    const std::u16string& ReqValue(const char* name) const;
    const CQXBeAttribute* Cached(const char* name) const;
    const std::u16string& CachedValue(const char* name) const;
    void UserEntry(long code, const char* attr, std::u16string_view text1 = u"",
                   std::u16string_view text2 = u"");
    void UserEntryA(long code, const char* attr, const char* text1);
};

class CQXBeOcValNetwLocation : public CQXBeOcValDialPlanBase {
  public:
    using CQXBeOcValDialPlanBase::CQXBeOcValDialPlanBase;
    long OnBeforeModify() override { return CheckLocationRules(kModify); }
    long OnBeforeAdd() override { return CheckLocationRules(kAdd); }
    long OnBeforeDelete() override;
    // The prefix rule of one value of "mbxpfx", "cdpcode", "esncode" or "smtpcode".
    long ValidateExtra(int position, const CQXBeAttribute* attr, const CQXBeAttribute* pair) override;
    long OnAfterDelete() override { return 0; }
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;
    bool TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1,
                          std::string& out2) override;

    static constexpr int kAdd = 1;
    static constexpr int kModify = 2;
    // Returns 0, 60690 for a rule that failed (its entry appended), or a lookup's code.
    long CheckLocationRules(int mode);

  private:
    // One column of the location's row (the last row's). No row: entry 60600
    // naming "attr_name", 60691.
    long LookupValue(const std::u16string& condition, const char16_t* table, const char16_t* column,
                     const char* attr_name, std::u16string& out);
    long LookupValues(const std::u16string& condition, const char16_t* table, const char16_t* column,
                      const char* attr_name, std::vector<std::u16string>& out);
    std::u16string LocationCondition(const std::u16string& location) const;
    // A rule's failure: with "existingentry" the event is written and the check goes on (false).
    bool Refuse(long code, const char* attr, const char* message, bool relieved, unsigned long event = 0,
                const std::string& event_text = "");
};

class CQXBeOcValUser : public CQXBeOcValDialPlanBase {
  public:
    using CQXBeOcValDialPlanBase::CQXBeOcValDialPlanBase;
    long OnBeforeModify() override { return CheckUserRules(false); }
    long OnBeforeAdd() override { return CheckUserRules(true); }
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;
    bool TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1,
                          std::string& out2) override;

    long CheckUserRules(bool add);

  private:
    long CheckMailboxConflict();
    long CheckMailboxPrefixes();
    long CheckRPLs();
    long ValidateRPL(const char* attr, const std::int32_t& rpl);
    long LoadCOSRPLs();
    long CheckWirelessMWI();
    long GetNotifServiceType(long& type);

    std::int32_t entry_type_ = 0;
    bool cos_rpls_loaded_ = false;
    std::int32_t revert_rpl_ = 0, fax_rpl_ = 0, rn_rpl_ = 0;
    bool existing_entry_ = false;
};

class CQXBeOcValDialTranDefaults : public CQXBeOcValDialPlanBase {
  public:
    using CQXBeOcValDialPlanBase::CQXBeOcValDialPlanBase;
    long OnBeforeModify() override { return CheckNumberType(); }
    long OnBeforeAdd() override { return CheckNumberType(); }
    long OnAfterModify() override { return CheckPrefixes(); }
    long OnAfterAdd() override { return CheckPrefixes(); }
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;

  private:
    long CheckNumberType();
    long CheckPrefixes();
    long CheckDialPrefix(const char* attr, std::uint32_t flags);
};

class CQXBeOcValOutcalling : public CQXBeOcValDialPlanBase {
  public:
    using CQXBeOcValDialPlanBase::CQXBeOcValDialPlanBase;
    long OnBeforeModify() override { return CheckOutcallingRules(); }
    long OnBeforeAdd() override { return CheckOutcallingRules(); }
    bool TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1,
                          std::string& out2) override;

    long CheckOutcallingRules();

  private:
    long CheckPrefixConflicts(const CQXBeAttribute& prefix);
    bool Defined(const char* name) const;
};
