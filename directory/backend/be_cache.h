// CQXBeCache: values of the local system that many operations need and that
// rarely change (local server id, prime location and FQDN, the network
// broadcast prefix, the two broadcast mailboxes), read from the database on
// first use, plus the client table cache that the object-class framework
// serves some tables from. One cache per process (GetBeCache), created by the
// back end's start and deleted by its close.
//
// Thread-safety: every read of a value (its load included) and every setter
// runs under the cache's one semaphore lock; Init and Destroy run in the back
// end's start and close, which no request overlaps.
// Ownership: the cache borrows the SQL connection, which must outlive it, and
// owns its client table cache.
#pragma once

#include <memory>
#include <string>

#include "platform/cltcache/cltcache.h"
#include "platform/osa/osa_semaphore.h"
#include "platform/sql/qxsql.h"

inline constexpr long QXldap_BE_eNotFound = 60600;

// Makes the client table cache of a process whose start asks for one
// (CQXBeCacheStart::use_client_cache, from "usecltcache"). None restores the
// default, platform/cltcache's Cldapcltcache; tests install fakes.
using ClientCacheFactory = std::unique_ptr<Cldapcltcache> (*)();
void SetClientCacheFactory(ClientCacheFactory factory);

// What the start request tells the cache about this process.
struct CQXBeCacheStart {
    bool use_client_cache = false;  // the process serves tables from the client cache
    bool is_server = true;          // the directory server (not the in-process library)
};

class CQXBeCache {
  public:
    // The process's cache, or none before the first Init and after Destroy.
    friend CQXBeCache* GetBeCache();

    // Creates the cache on first use, loads the client table cache once,
    // takes "connection" (when given) and reads the local server unless it was
    // read. Returns the status of the last read that ran (0 when none failed).
    static long Init(CQXSQL* connection, const CQXBeCacheStart* start);
    // Deletes the cache and its lock.
    static void Destroy();

    Cldapcltcache* GetClientCache() const { return client_cache_.get(); }
    bool ClientCacheLoaded() const { return client_cache_loaded_; }

    // Each returns 0, 60600 for a customer id other than 1 (no database access),
    // or the SQL library's code of a failed read (the value stays unread).
    long GetLocalServer(int customer_id, std::u16string& server_id, std::u16string& prime_location);
    // The text must be exactly "1"; anything else, and none, gives 60600.
    long GetLocalServerW(const char16_t* customer_id, std::u16string& server_id,
                         std::u16string& prime_location);
    // An empty FQDN column gives the computer's fully qualified name; so does a failed read.
    long GetLocalFQDN(std::u16string& fqdn);
    long GetNetwBdcstPfx(int customer_id, std::u16string& prefix);
    long GetBroadcastMailbox(std::u16string& mailbox);
    long GetGRBroadcastMailbox(std::u16string& mailbox);

    void SetLocalFQDN(const std::u16string& fqdn);
    void SetNetwBdcstPfx(int customer_id, const std::u16string& prefix);
    void SetBroadcastMailbox(const std::u16string& mailbox);
    void SetGRBroadcastMailbox(const std::u16string& mailbox);

    // The computer's name, fully qualified when asked; empty on failure.
    static std::u16string GetComputerName(bool fully_qualified);

    virtual ~CQXBeCache();

  private:
    explicit CQXBeCache(bool use_client_cache);
    long ReadLocalServerLocked();
    long ReadOneLocked(const char16_t* table, const char16_t* column, const std::u16string& condition,
                       std::u16string& out);

    CQXSQL* connection_ = nullptr;
    std::unique_ptr<Cldapcltcache> client_cache_;
    bool client_cache_loaded_ = false;
    bool local_server_loaded_ = false;
    bool bdcst_prefix_loaded_ = false;
    bool bdcst_mailbox_loaded_ = false;
    bool gr_bdcst_mailbox_loaded_ = false;
    std::u16string local_server_id_;
    std::u16string local_prime_location_;
    std::u16string local_fqdn_;
    std::u16string bdcst_prefix_;
    std::u16string bdcst_mailbox_;
    std::u16string gr_bdcst_mailbox_;
};

CQXBeCache* GetBeCache();
