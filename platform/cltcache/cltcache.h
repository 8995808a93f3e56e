// Cldapcltcache: the directory client cache, an in-memory SQLite copy of five
// small, often read tables. Searches run the caller's condition text on the
// copy (which holds only formatted values, as the database does); writes are
// applied after the same change succeeded in the database.
//
// Thread-safety: one instance serves every worker thread under the cache's one
// lock: searches share it, loads and changes hold it alone. A result's cursor reads the copy after the call
// returned: readers take no table locks, so the next writer never waits for it. Ownership: the cache owns its
// copy; a result keeps its connection alive.
#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/sql/qxsql.h"

enum QXLDAPCLTCACHE_enumTableName : int {
    QXLDAPCLTCACHE_KWASDN = 0,
    QXLDAPCLTCACHE_QXCustProf = 1,
    QXLDAPCLTCACHE_QXMonitor = 2,
    QXLDAPCLTCACHE_QXHolidays = 3,
    QXLDAPCLTCACHE_KWFeature = 4,
};
inline constexpr int kCltCacheTableCount = 5;

// Answers. DO NOT RENUMBER: the write wrappers of the handlers test 3 and 4.
inline constexpr unsigned kCltCacheOk = 0;
inline constexpr unsigned kCltCacheBadTable = 1;   // no such table number
inline constexpr unsigned kCltCacheSqlError = 2;   // the copy refused the statement
inline constexpr unsigned kCltCacheNotLoaded = 3;  // the table was never loaded: nothing to refresh
inline constexpr unsigned kCltCacheNoRow = 4;      // update or delete matched no row
inline constexpr unsigned kCltCacheNoMatch = 7;    // search: no row matched

// The table's name ("KWASDN", ...), or none for a bad number.
const char16_t* CltCacheTableName(int table);

// A search result of the cache; read it through CQXSQLResultProxy::BecomeProxyOf.
class CQXLdapCacheResult : public CQXSQLResult {};

class Cldapcltcache {
  public:
    Cldapcltcache();
    virtual ~Cldapcltcache();
    Cldapcltcache(const Cldapcltcache&) = delete;
    Cldapcltcache& operator=(const Cldapcltcache&) = delete;

    // Copies the five tables through "stmt" (a statement on the database).
    // Returns 0 when every table was copied, else the first failure (tables
    // copied before it stay). "server_mode" is recorded.
    virtual unsigned Load(CQXSQLStmt* stmt, bool server_mode);

    // Runs "condition" (columns as table.column of this table, values as SQL
    // literals) on the copy. Returns 0 on the first row, 7 when none matched,
    // else a failure (the caller then reads the database).
    unsigned Search(int table, const char* condition, const CQXSQLStmt::CAttrList& columns,
                    CQXLdapCacheResult& result);
    unsigned Add(int table, const CQXSQLStmt::CAttrValueList& values);
    unsigned Update(int table, const CQXSQLStmt::CAttrValueList& values,
                    const CQXSQLStmt::CAttrValueList& keys);
    // OUT: "rows" deleted. Returns 4 with rows 0 when none matched.
    unsigned Delete(int table, const CQXSQLStmt::CAttrValueList& keys, long& rows);
    // Reloads "table" from the database through "stmt"; afterwards the copy
    // equals what the statement sees.
    unsigned Refresh(int table, CQXSQLStmt* stmt);

    bool IsLoaded(int table) const;

  private:
    unsigned CopyTableLocked(int table, CQXSQLStmt* stmt);

    mutable std::shared_mutex mu_;  // searches share it, every change holds it alone
    std::unique_ptr<CQXSQL> copy_;
    bool loaded_[kCltCacheTableCount] = {};
    bool server_mode_ = true;
};
