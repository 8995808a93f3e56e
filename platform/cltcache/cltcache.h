// Cldapcltcache: the directory client cache, an in-memory SQLite copy of five
// small, often read tables. Searches run the caller's condition text on the
// copy (which holds only formatted values, as the database does); writes are
// applied after the same change succeeded in the database.
//
// Thread-safety: one instance serves every worker thread. Changes and loads go
// to the master copy under the cache's lock held alone and bump a generation.
// Searches never wait for that lock: each runs on one of a few reader copies
// (private in-memory databases, each used by one search at a time), and a reader
// copy older than the generation is replaced by a fresh copy of the master first
// (taking the lock shared for the copy only). So a search sees every change that
// returned before it began.
// Ownership: the cache owns its copies; a result keeps the reader copy it reads
// alive, so it may outlive the next change and the cache's later copies.
#pragma once

#include <atomic>
#include <cstdint>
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
// Reader copies: searches beyond this many at once wait for a free one.
inline constexpr int kCltCacheReaders = 16;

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
class CQXLdapCacheResult : public CQXSQLResult {
  private:
    friend class Cldapcltcache;
    std::shared_ptr<const void> copy_;  // the reader copy the cursor reads
};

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
    struct Snapshot;
    struct Reader {
        std::mutex mu;  // one search at a time
        std::shared_ptr<Snapshot> snap;
        std::uint64_t generation = 0;  // of snap
    };
    unsigned CopyTableLocked(int table, CQXSQLStmt* stmt);
    // Returns a reader, locked by the caller's "hold".
    Reader& TakeReader(std::unique_lock<std::mutex>& hold);
    // Gives "r" a copy of the master as it is now; false when copying failed.
    bool RenewReader(Reader& r);

    mutable std::shared_mutex mu_;  // changes hold it alone; renewing a reader shares it
    std::unique_ptr<CQXSQL> copy_;  // the master copy, guarded by mu_
    bool loaded_[kCltCacheTableCount] = {};
    bool server_mode_ = true;
    std::atomic<std::uint64_t> generation_{1};  // bumped by every change, under mu_
    Reader readers_[kCltCacheReaders];
};
