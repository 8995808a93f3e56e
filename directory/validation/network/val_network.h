// Validators of the messaging network's servers (68) and of the e-mail
// accounts (30) and servers (31): a server needs a name and a known protocol,
// the settings its protocol needs are never cleared, and the local server's
// entry stays; all three name the attribute behind their tables' key and
// reference errors.
//
// Thread-safety: one validator per operation on one thread. Ownership: as CQXBeOcValDb.
#pragma once

#include <string>
#include <string_view>

#include "directory/validation/val_base.h"

class CQXBeOcValNetwSrvrConfig : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    long OnBeforeAdd() override;
    long OnBeforeModify() override;
    long OnBeforeDelete() override;
    long OnAfterDelete() override { return 0; }
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;
    bool TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1,
                          std::string& out2) override;

    // The protocol's rules; "add" relaxes the connection settings a request leaves out.
    long CheckProtocol(bool add);
    long CheckConnectionSettings(bool add);
};

class CQXBeOcValEMailAccount : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;
};

class CQXBeOcValEMailServer : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;
};

// Registers the four validators with the validator factory. Returns the rows served.
int RegisterValNetwork();

// Validator of the network delivery profile (66): the AMIS system access
// number's form, the AMIS and SMTP prefixes against the rest of the number
// space and the mailbox numbers, each open SMTP prefix value, and the names of
// the delivery-interval errors the database raises. Its rules run after the
// profile's update, so the lookups see the new values.
class CQXBeOcValNetwDelivProf : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    // Value "position" of an open SMTP prefix, before its row goes in: 0 or 60690.
    long ValidateExtra(int position, const CQXBeAttribute* attr, const CQXBeAttribute* pair) override;
    // The access number, then the prefixes; the first failing rule answers.
    long OnAfterModify() override;
    bool TranslateDBError(long& code, long db_error, std::string& attr, std::string& out1,
                          std::string& out2) override;

    // True when "value" reads country code "#" area code "#" number "#".
    static bool IsValidAccessNumber(std::u16string_view value);

  private:
    long CheckAccessNumber();
    long CheckPrefixes();
    long CheckAMISPrefix(const std::u16string& customer, const CQXBeAttribute& prefix);
    long CheckSMTPPrefix(const std::u16string& customer, const CQXBeAttribute& prefix);
    long CheckMailboxes(const std::u16string& customer, const CQXBeAttribute& prefix, std::u16string& number,
                        std::u16string& location_name);
};
