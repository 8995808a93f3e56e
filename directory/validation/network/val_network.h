// Validators of the messaging network's servers (68) and of the e-mail
// accounts (30) and servers (31): a server needs a name and a known protocol,
// the settings its protocol needs are never cleared, and the local server's
// entry stays; all three name the attribute behind their tables' key and
// reference errors.
//
// Thread-safety: one validator per operation on one thread. Ownership: as CQXBeOcValDb.
#pragma once

#include <string>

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

// Registers the three validators with the validator factory. Returns the rows served.
int RegisterValNetwork();
