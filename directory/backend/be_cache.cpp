// The back-end cache: values read once from the database, under one lock.
#include "directory/backend/be_cache.h"

#include <netdb.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"

namespace {

CQXBeCache* g_cache = nullptr;     // the process's cache
COSA_Semaphore* g_lock = nullptr;  // guards the cached values
std::unique_ptr<Cldapcltcache> MakeClientCache() {
    return std::make_unique<Cldapcltcache>();
}

// Never null, as the setter turns null into the default. It is read only when a cache is
// constructed, so a change does not touch an existing cache.
ClientCacheFactory g_factory = &MakeClientCache;

// The back end's guard: rethrow when asked, else report and go on.
void GuardException(const char* file, int line) {
    // A bare throw needs an exception being handled, so this function may be called only from
    // inside a catch block.
    if (QXldpTrace_ShouldRethrowException()) throw;
    tracerEventCode(65536, 19101, 36207, 0, "Server exception not rethrown. [%s:line %d]", file, line);
}

}  // namespace

void SetClientCacheFactory(ClientCacheFactory factory) {
    g_factory = factory ? factory : &MakeClientCache;
}

CQXBeCache* GetBeCache() {
    return g_cache;
}

CQXBeCache::CQXBeCache(bool use_client_cache) {
    if (!use_client_cache || !g_factory) return;
    try {
        // When the factory throws and the guard does not rethrow, the object is still built,
        // without a client cache; Init then skips the load and the database values work as usual.
        client_cache_ = g_factory();
    } catch (...) {
        tracer(0x80000, 0, "***Error: Exception on client cache init");
        client_cache_.reset();
        GuardException(__FILE__, __LINE__);
    }
}

CQXBeCache::~CQXBeCache() {
    try {
        client_cache_.reset();
    } catch (...) {
        tracer(0x80000, 0, "***Error: Exception on client cache destroy");
        GuardException(__FILE__, __LINE__);
    }
}

// May be called again: the steps already done are skipped and the failed ones are tried again.
// Only the call that creates the cache looks at use_client_cache, so a later start cannot add a
// client cache.
long CQXBeCache::Init(CQXSQL* connection, const CQXBeCacheStart* start) {
    if (!g_cache) {
        // Nameless, maximum 1, released once so that it starts free.
        auto lock = std::make_unique<COSA_Semaphore>(nullptr, 1, kOsaSemCreate);
        lock->Release();
        g_cache = new CQXBeCache(start && start->use_client_cache);
        // The lock is handed over only after the constructor has returned. If that throws, the
        // unique_ptr frees the semaphore and both globals stay null.
        g_lock = lock.release();
    }
    CQXBeCache* c = g_cache;
    // A failed load leaves the flag false, so the next Init with a connection and a start tries
    // again. Its code is only traced and does not change the returned status.
    if (c->client_cache_ && !c->client_cache_loaded_ && connection && start) {
        CQXSQLStmt stmt(connection, true, 0);
        unsigned rc = c->client_cache_->Load(&stmt, start->is_server);
        if (rc == 0) {
            c->client_cache_loaded_ = true;
        } else {
            tracer(65536, 0, "***Error: %d. Failed to load client cache => no caching", static_cast<int>(rc));
        }
    }
    if (connection) c->connection_ = connection;
    long status = 0;
    if (!c->local_server_loaded_) {
        COSA_SemaphoreLock lock(g_lock);
        status = c->ReadLocalServerLocked();
    }
    return status;
}

// Deleting null does nothing, so this may run before Init or twice. The flags go with the object,
// so the next Init reads everything afresh.
void CQXBeCache::Destroy() {
    delete g_cache;
    g_cache = nullptr;
    delete g_lock;
    g_lock = nullptr;
}

// The caller must hold g_lock. One join fetches all three values; without a connection the login
// failure code is returned, but the FQDN fallback below still runs.
long CQXBeCache::ReadLocalServerLocked() {
    long code = QXldap_SQL_eLoginFail;
    if (connection_) {
        CQXSQLStmt stmt(connection_, true, 0);
        CQXSQLStmt::CAttrList gd, ms;
        gd.Pushback(u"LocalServerID");
        gd.Pushback(u"LocalPrimeLocation");
        ms.Pushback(u"FQDN");
        const char16_t* tables[] = {u"QXGeneralDelivery", u"QXMsgServer"};
        const CQXSQLStmt::CAttrList* lists[] = {&gd, &ms};
        CQXSQLResultStr r;
        // Each list holds the columns of the table at the same index, and the result numbers them
        // straight through: 0 and 1 from the first table, 2 from the second.
        code = stmt.Search(2, tables, lists,
                           u"QXGeneralDelivery.CustID=1 AND QXGeneralDelivery.CustID=QXMsgServer.CustID AND "
                           u"QXGeneralDelivery.LocalServerID=QXMsgServer.ServerID",
                           r, nullptr);
        if (code == 0) {
            // Several rows: the first counts.
            std::u16string id, prime, fqdn;
            code = r.GetDataStr(0, id);
            if (code == 0) code = r.GetDataStr(1, prime);
            // A null FQDN is accepted because the computer's name can stand in for it; a null
            // server id or prime location fails the read.
            long fc = r.GetDataStr(2, fqdn);
            if (code == 0 && fc != 0 && fc != QXldap_SQL_eNullData) code = fc;
            if (code == 0) {
                // The members are set only when all three columns were read, so a read that fails
                // halfway leaves the earlier values and the flag unchanged.
                local_server_id_ = id;
                local_prime_location_ = prime;
                local_fqdn_ = fqdn;
                local_server_loaded_ = true;
            }
        }
    }
    // Runs after failures too. Only an empty name is filled, so a name set earlier survives a
    // failed read, while a successful read replaces it.
    if (local_fqdn_.empty()) local_fqdn_ = GetComputerName(true);
    return code;
}

// The caller must hold g_lock. A null column counts as success, so the callers mark the value as
// loaded and do not query again.
long CQXBeCache::ReadOneLocked(const char16_t* table, const char16_t* column, const std::u16string& condition,
                               std::u16string& out) {
    if (!connection_) return QXldap_SQL_eLoginFail;
    CQXSQLStmt stmt(connection_, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(column);
    CQXSQLResultStr r;
    long code = stmt.Search(table, cols, condition.c_str(), r, nullptr);
    if (code) return code;
    code = r.GetDataStr(0, out);
    return code == QXldap_SQL_eNullData ? 0 : code;
}

long CQXBeCache::GetLocalServer(int customer_id, std::u16string& server_id, std::u16string& prime_location) {
    if (customer_id != 1) return QXldap_BE_eNotFound;
    COSA_SemaphoreLock lock(g_lock);
    // Check and read share one hold of the lock, so when two threads ask first, the second finds
    // the value loaded. On failure the output strings are not touched.
    long code = local_server_loaded_ ? 0 : ReadLocalServerLocked();
    if (code == 0) {
        server_id = local_server_id_;
        prime_location = local_prime_location_;
    }
    return code;
}

long CQXBeCache::GetLocalServerW(const char16_t* customer_id, std::u16string& server_id,
                                 std::u16string& prime_location) {
    // The null test must come first, as a string_view cannot be made from a null pointer. The
    // comparison is textual, so "01" is refused although its number is 1.
    if (!customer_id || std::u16string_view(customer_id) != u"1") return QXldap_BE_eNotFound;
    return GetLocalServer(1, server_id, prime_location);
}

long CQXBeCache::GetLocalFQDN(std::u16string& fqdn) {
    COSA_SemaphoreLock lock(g_lock);
    long code = local_server_loaded_ ? 0 : ReadLocalServerLocked();
    // Assigned whatever the code is: a caller that gets an error still receives the name that is
    // held.
    fqdn = local_fqdn_;
    return code;
}

long CQXBeCache::GetNetwBdcstPfx(int customer_id, std::u16string& prefix) {
    if (customer_id != 1) return QXldap_BE_eNotFound;
    COSA_SemaphoreLock lock(g_lock);
    // The flag, not the text, tells whether the value was read, so an empty prefix is cached as
    // well. A failure returns before the flag is set, and the next call tries again.
    if (!bdcst_prefix_loaded_) {
        std::u16string v;
        long code =
            ReadOneLocked(u"QXCUSTPROF", u"ntwrkbdcstnum", u"CustId=" + qx::text::FormatInt(customer_id), v);
        if (code) return code;
        bdcst_prefix_ = v;
        bdcst_prefix_loaded_ = true;
    }
    prefix = bdcst_prefix_;
    return 0;
}

long CQXBeCache::GetBroadcastMailbox(std::u16string& mailbox) {
    COSA_SemaphoreLock lock(g_lock);
    if (!bdcst_mailbox_loaded_) {
        std::u16string v;
        long code = ReadOneLocked(u"QXMBOXUSER", u"mailboxnum", u"UserType=512", v);
        if (code) return code;
        bdcst_mailbox_ = v;
        bdcst_mailbox_loaded_ = true;
    }
    mailbox = bdcst_mailbox_;
    return 0;
}

// Loads once in the same way as GetBroadcastMailbox; only the UserType in the condition and the
// members differ.
long CQXBeCache::GetGRBroadcastMailbox(std::u16string& mailbox) {
    COSA_SemaphoreLock lock(g_lock);
    if (!gr_bdcst_mailbox_loaded_) {
        std::u16string v;
        long code = ReadOneLocked(u"QXMBOXUSER", u"mailboxnum", u"UserType=16384", v);
        if (code) return code;
        gr_bdcst_mailbox_ = v;
        gr_bdcst_mailbox_loaded_ = true;
    }
    mailbox = gr_bdcst_mailbox_;
    return 0;
}

// Leaves local_server_loaded_ alone: if the local server has not been read yet, the next
// successful read replaces this name.
void CQXBeCache::SetLocalFQDN(const std::u16string& fqdn) {
    COSA_SemaphoreLock lock(g_lock);
    local_fqdn_ = fqdn;
}

// The customer id is ignored. The loaded flag is not set either, so a prefix set before the first
// successful read is replaced by it; the two mailbox setters work alike.
void CQXBeCache::SetNetwBdcstPfx(int, const std::u16string& prefix) {
    COSA_SemaphoreLock lock(g_lock);
    bdcst_prefix_ = prefix;
}

void CQXBeCache::SetBroadcastMailbox(const std::u16string& mailbox) {
    COSA_SemaphoreLock lock(g_lock);
    bdcst_mailbox_ = mailbox;
}

void CQXBeCache::SetGRBroadcastMailbox(const std::u16string& mailbox) {
    COSA_SemaphoreLock lock(g_lock);
    gr_bdcst_mailbox_ = mailbox;
}

std::u16string CQXBeCache::GetComputerName(bool fully_qualified) {
    tracer(2, 0, "clOdbcBackEnd - Get local computer name");
    try {
        // The zeroed buffer has one byte more than gethostname is told of, so the text stays
        // terminated even when a long name is cut.
        char host[HOST_NAME_MAX + 1] = {};
        if (::gethostname(host, sizeof host - 1) != 0) {
            tracer(0x20000, 0, "clOdbcBackEnd - Failed to get computer name:%d", errno);
            return {};
        }
        std::string name = host;
        // The resolver is asked only for a name without a dot; a name that has one is taken as
        // qualified already.
        if (fully_qualified && name.find('.') == std::string::npos) {
            addrinfo hints{};
            hints.ai_flags = AI_CANONNAME;
            // The canonical name lies in the list that getaddrinfo allocates, so it is copied into
            // "name" before the list is freed.
            addrinfo* res = nullptr;
            // A host that no resolver knows keeps its plain name.
            if (::getaddrinfo(host, nullptr, &hints, &res) == 0) {
                if (res && res->ai_canonname && *res->ai_canonname) name = res->ai_canonname;
                ::freeaddrinfo(res);
            }
        } else if (!fully_qualified) {
            // Keeps what stands before the first dot: "a.b.c" gives "a". Without a dot, find
            // returns npos and the whole name stays.
            name = name.substr(0, name.find('.'));
        }
        tracer(2, 0, "clOdbcBackEnd - Computer Name:%s", name.c_str());
        return qx::text::FromUtf8(name);
    } catch (...) {
        return {};
    }
}
