// Connection contexts and the context pool. A context is the back end's record
// of one bind: its id text, its bound user and two flags. The connection keeps
// only the id; every request looks the context up again. Ids are registered in
// the directory's shared registry of context ids so that any process of the
// root knows which ids are live.
//
// Ids are drawn from the CSPRNG (never a counter), and a looked-up context is
// handed out as shared ownership: a request keeps its context, and the bound
// user inside it, alive while the pool releases or audits it.
//
// Thread-safety: CQXbeCtxtPool's calls may run on any worker thread at once.
// A lookup holds the pool's lock shared (lookups of every connection run side
// by side: the map is only read, the access time is an atomic); adding,
// releasing and auditing hold it alone. CQXbeCtxt's id, flags of
// construction and bound user never change after the bind hands the context to
// the pool; the busy flag and the last access time are atomics.
// Ownership: the pool owns its contexts (shared with the requests that use
// them); a context owns its bound user.
#pragma once

#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

class CQXbeUsrProxy;

// Named times of the pool, in seconds.
inline constexpr std::time_t kCtxtLookupAuditAfter = 14400;  // since the last auditing, on a lookup
inline constexpr std::time_t kCtxtAddAuditAfter = 420;       // since the last auditing, on a refused add
inline constexpr std::time_t kCtxtIdleLimit = 7200;          // idle contexts older than this are dropped

inline constexpr unsigned long kCtxtEventPoolFull = 36219;
inline constexpr unsigned long kCtxtEventComponent = 19102;

// The shared registry of context ids as the pool uses it; the default form
// calls qxldpshareddata, tests put a fake in its place.
class CtxtIdRegistry {
  public:
    virtual ~CtxtIdRegistry() = default;
    // Slot index, 0 when the registry refuses the id.
    virtual int AddCtxtID(const char* id, bool reserved_mailbox, int platform_type);
    virtual bool GetCtxtID(const char* id);
    virtual void DeleteCtxtID(const char* id);
    virtual std::time_t GetCtxtLastAuditingTime();
    virtual void SetCtxtLastAuditingTime(std::time_t when);
};

// Seconds since 1970; the pool's clock (tests give their own).
using CtxtClock = std::time_t (*)();

class CQXbeCtxt {
  public:
    // "id" none or empty: a fresh id from the CSPRNG, in decimal as a positive
    // signed 32-bit number, that no process has registered. Traces
    // "context created %s\n".
    CQXbeCtxt(bool connection_scoped, const char* id, bool busy);
    // Traces "context terminated %s\n"; deletes the bound user.
    ~CQXbeCtxt();
    CQXbeCtxt(const CQXbeCtxt&) = delete;
    CQXbeCtxt& operator=(const CQXbeCtxt&) = delete;

    const std::string& GetId() const { return id_; }
    std::time_t GetLastAccessTime() const { return last_access_.load(std::memory_order_relaxed); }
    void SetLastAccessTime(std::time_t t) { last_access_.store(t, std::memory_order_relaxed); }
    bool IsConnectionScoped() const { return connection_scoped_; }
    bool IsBusy() const { return busy_.load(std::memory_order_relaxed); }
    void SetBusy(bool busy) { busy_.store(busy, std::memory_order_relaxed); }
    CQXbeUsrProxy* GetUserProxy() const { return proxy_.get(); }
    // The context takes ownership. Set once, before the context enters the pool.
    void SetUserProxy(CQXbeUsrProxy* proxy);

    // The connection that made the context (its id within the process run),
    // -1 when none: an unbind of that connection may release it.
    int GetOwnerConnection() const { return owner_conn_; }
    void SetOwnerConnection(int conn_id) { owner_conn_ = conn_id; }

  private:
    std::string id_;
    std::atomic<std::time_t> last_access_{0};
    bool connection_scoped_;
    std::atomic<bool> busy_;
    std::unique_ptr<CQXbeUsrProxy> proxy_;
    int owner_conn_ = -1;
};

using CtxtRef = std::shared_ptr<CQXbeCtxt>;

class CQXbeCtxtPool {
  public:
    // "registry" and "clock" none: the shared registry and time(). The
    // registry, when given, is borrowed and outlives the pool.
    explicit CQXbeCtxtPool(CtxtIdRegistry* registry = nullptr, CtxtClock clock = nullptr);
    // Unregisters every context that is not busy, then drops them all.
    ~CQXbeCtxtPool();
    CQXbeCtxtPool(const CQXbeCtxtPool&) = delete;
    CQXbeCtxtPool& operator=(const CQXbeCtxtPool&) = delete;

    // The context of "id", or none. A context found here gets its last access
    // time refreshed. An id that only the shared registry knows is answered
    // with this pool's master context when it has one, never with another
    // user's context. Audits when the last auditing is 14400 s old.
    CtxtRef GetCtxt(const std::string& id);
    // On true the pool holds "ctx"; for a busy context after the first, "ctx"
    // comes back as the first (master) one. On false (shared registry full:
    // event 36219) the caller keeps "ctx" and nothing of it stays in the pool.
    bool AddCtxt(CtxtRef& ctx, bool reserved_mailbox);
    // Removes and unregisters the context of "id"; nothing when it is not
    // here or is the master context (which lives as long as the pool).
    void ReleaseCtxt(const std::string& id);
    // Releases context "id" when it is connection-scoped, made by connection
    // "conn_id" and not busy, as an unbind of that connection would; returns
    // whether it did. Any other context, or an unknown id, stays as it is.
    bool ReleaseConnectionCtxt(const std::string& id, int conn_id);
    // The number of contexts held (tests and traces).
    std::size_t Size();
    // Reads the platform type from the registry. Returns false when unreadable.
    static bool ReadPlatformType(int* type);

  private:
    // Under the lock: drops idle contexts other than "keep".
    void AuditCtxtIDs(const CQXbeCtxt* keep);

    CtxtIdRegistry default_registry_;
    CtxtIdRegistry* registry_;
    CtxtClock clock_;
    std::atomic<std::time_t> last_auditing_{0};
    std::map<std::string, CtxtRef> contexts_;  // guarded by lock_
    std::shared_mutex lock_;
    bool master_added_ = false;
    std::string master_id_;
};

// Reports event "event" with "severity" and two texts through the fault
// reporter as component 19102. Returns the reporter's result.
unsigned long ReportFltEvent(unsigned long event, unsigned long severity, const char16_t* text1,
                             const char16_t* text2);
