// CQXBeOcValDirSync: the validator of the directory-synchronisation classes
// (object-class indexes 110 to 115). It limits how many servers (6 rows: the
// local one and 5 outside directories), schema profiles (50) and jobs (50)
// may exist, and names the attribute behind the integrity errors of their tables.
//
// Thread-safety: one validator per operation on one thread. Ownership: as
// CQXBeOcValDb; it holds nothing of its own.
#pragma once

#include <string>

#include "directory/validation/val_base.h"

inline constexpr int iOCID_DirSyncFirst = 110;
inline constexpr long kValExcessLimit = 60648;  // QXldap_BE_eExcessLimit

// Named limits: rows a table may hold before an add is refused.
inline constexpr unsigned long kDirSyncMaxServers = 6;
inline constexpr unsigned long kDirSyncMaxProfiles = 50;
inline constexpr unsigned long kDirSyncMaxJobs = 50;

class CQXBeOcValDirSync : public CQXBeOcValDb {
  public:
    using CQXBeOcValDb::CQXBeOcValDb;
    // 0, 60648 at a limit, or the count's own code when the table cannot be counted.
    long OnBeforeAdd() override;
    bool TranslateSQLError(long& code, const std::string& text1, const std::string& text2,
                           const std::string& text3, std::string& attr, std::string& out1,
                           std::string& out2) override;
    // OUT: *count = rows of "table". Returns 0 or the statement's code.
    long CountValuesFromDB(const char16_t* table, const char16_t* column, unsigned long* count);
};

// Registers the validator with the validator factory. Returns the rows served.
int RegisterValDirSync();
