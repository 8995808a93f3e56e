// Connection contexts and the pool.
#include "directory/backend/context/be_ctxt.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "directory/backend/context/usr_proxy.h"
#include "directory/backend/crypt/crypt_cipher.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/flt/kwflt.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

namespace {

constexpr unsigned long kTraceFlow = 2;
// Fresh ids that collide with a registered one are drawn again; past this
// many the random source is not to be trusted and the id is refused.
constexpr int kMaxIdDraws = 16;

std::time_t SystemClock() {
    return std::time(nullptr);
}

// A positive 31-bit number from the CSPRNG; 0 when the source fails.
int RandomId() {
    std::uint8_t b[4];
    if (!qx::crypt::RandomBytes(b)) return 0;
    // The mask clears the sign bit: bytes FF 00 00 01 become 0x7F000001, or 2130706433. Bytes that
    // mask to zero look like a failed source, and the constructor simply draws again.
    std::uint32_t v =
        (std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3]) &
        0x7FFFFFFFu;
    return static_cast<int>(v);
}

}  // namespace

// The leading :: in these forwarders is needed: without it the member's own name would be found
// first and the call would recurse.
int CtxtIdRegistry::AddCtxtID(const char* id, bool reserved_mailbox, int platform_type) {
    return ::AddCtxtID(id, reserved_mailbox, platform_type);
}
bool CtxtIdRegistry::GetCtxtID(const char* id) {
    return ::GetCtxtID(id);
}
void CtxtIdRegistry::DeleteCtxtID(const char* id) {
    ::DeleteCtxtID(id);
}
std::time_t CtxtIdRegistry::GetCtxtLastAuditingTime() {
    return ::GetCtxtLastAuditingTime();
}
void CtxtIdRegistry::SetCtxtLastAuditingTime(std::time_t when) {
    ::SetCtxtLastAuditingTime(when);
}

CQXbeCtxt::CQXbeCtxt(bool connection_scoped, const char* id, bool busy)
    : connection_scoped_(connection_scoped), busy_(busy) {
    // A given id is taken as it stands, without asking the registry; AddCtxt refuses a duplicate
    // when the context is not busy.
    if (id && *id) {
        id_ = id;
        return;
    }
    // A failed draw uses up one of the tries just as a collision does, so the loop ends even when
    // the source keeps failing. The id is only checked here; AddCtxt registers it.
    for (int draw = 0; draw < kMaxIdDraws; ++draw) {
        int n = RandomId();
        if (n == 0) continue;
        std::string text = std::to_string(n);
        if (::GetCtxtID(text.c_str())) continue;
        id_ = std::move(text);
        break;
    }
    // An empty id is refused by the registry, so such a context never enters a pool.
    tracer(kTraceFlow, 0, "context created %s\n", id_.c_str());
}

// Defined here because deleting the bound user needs the complete CQXbeUsrProxy, which the header
// only declares.
CQXbeCtxt::~CQXbeCtxt() {
    tracer(kTraceFlow, 0, "context terminated %s\n", id_.c_str());
}

void CQXbeCtxt::SetUserProxy(CQXbeUsrProxy* proxy) {
    proxy_.reset(proxy);
}

// Without a registry the pool points at its own default_registry_ member, which is one reason it
// must not be copied.
CQXbeCtxtPool::CQXbeCtxtPool(CtxtIdRegistry* registry, CtxtClock clock)
    : registry_(registry ? registry : &default_registry_), clock_(clock ? clock : &SystemClock) {}

CQXbeCtxtPool::~CQXbeCtxtPool() {
    for (auto& [id, ctx] : contexts_) {
        // Busy contexts are skipped because AddCtxt never registered them.
        if (!ctx->IsBusy()) registry_->DeleteCtxtID(id.c_str());
    }
    contexts_.clear();
}

// Looks in the local map first, then lets the master context stand in for an id known to the
// shared registry. Status 0 means found, -2 an empty pool (the registry is not asked for the id)
// and -3 an unknown id. The returned CtxtRef keeps the context alive after the lock is dropped.
CtxtRef CQXbeCtxtPool::GetCtxt(const std::string& id) {
    int status = 0;
    CtxtRef found;
    bool local = false;
    std::time_t now = clock_();
    // Read before the pool's lock: it takes the shared data's own lock, and every
    // request of every connection passes here.
    const std::time_t shared_auditing = registry_->GetCtxtLastAuditingTime();
    bool audit = false;
    {
        std::shared_lock<std::shared_mutex> guard(lock_);
        if (contexts_.empty()) {
            status = -2;
        } else {
            auto it = contexts_.find(id);
            if (it != contexts_.end()) {
                found = it->second;
                found->SetLastAccessTime(now);
                local = true;
            }
        }
        if (!local && status == 0) {
            // Another process's id: only the master context (the in-process
            // logical client's) may stand for it; another user's never does.
            auto master = master_added_ ? contexts_.find(master_id_) : contexts_.end();
            if (master != contexts_.end() && registry_->GetCtxtID(id.c_str())) {
                found = master->second;
                found->SetLastAccessTime(now);
            } else {
                status = -3;
            }
        }
        // Several lookups may store this at once under the shared lock, hence the atomic.
        last_auditing_.store(shared_auditing, std::memory_order_relaxed);
        audit = now >= shared_auditing + kCtxtLookupAuditAfter;
    }
    // A shared_mutex cannot be upgraded from shared to exclusive, so the first guard's block must
    // end before this one locks; nesting them would deadlock.
    if (audit) {
        // Rare (hours apart): alone in the pool, and again only when no lookup
        // audited while this one waited for the lock.
        std::unique_lock<std::shared_mutex> guard(lock_);
        const std::time_t latest = registry_->GetCtxtLastAuditingTime();
        last_auditing_.store(latest, std::memory_order_relaxed);
        if (now >= latest + kCtxtLookupAuditAfter) {
            tracer(kTraceFlow, 0,
                   "===========> CQXbeCtxtPool::GetCtxt    Calling Context ID Auditing ==========>");
            AuditCtxtIDs(found.get());
        }
    }
    if (status == 0)
        tracer(kTraceFlow, 0, "CTXT %s was found in %s pool\n", id.c_str(), local ? "Local" : "Global");
    else if (status == -2)
        tracer(kTraceFlow, 0, "CTXT Pool empty (Local)\n");
    else
        tracer(kTraceFlow, 0, "CTXT %s not found in local or Global\n", id.c_str());
    return found;
}

// Holds the lock alone throughout, so the duplicate check, the registration and the insert act as
// one step. The first busy context becomes the master and later ones are swapped for it; neither
// touches the shared registry.
bool CQXbeCtxtPool::AddCtxt(CtxtRef& ctx, bool reserved_mailbox) {
    if (!ctx) return false;
    std::unique_lock<std::shared_mutex> guard(lock_);
    std::time_t now = clock_();
    if (ctx->IsBusy()) {
        if (!master_added_) {
            master_added_ = true;
            master_id_ = ctx->GetId();
            ctx->SetLastAccessTime(now);
            contexts_[ctx->GetId()] = ctx;
            return true;
        }
        auto it = contexts_.find(master_id_);
        if (it != contexts_.end()) {
            ctx = it->second;
            ctx->SetLastAccessTime(now);
        }
        return true;
    }
    // A duplicate must be turned away before registration, and it raises neither the event nor an
    // audit.
    if (ctx->GetId().empty() || contexts_.count(ctx->GetId())) return false;
    int platform = 0;
    if (!ReadPlatformType(&platform)) platform = 0;
    int index = registry_->AddCtxtID(ctx->GetId().c_str(), reserved_mailbox, platform);
    tracer(kTraceFlow, 0, " ========> Current contextID Index  =  %d \n\n", index);
    if (index != 0) {
        ctx->SetLastAccessTime(now);
        contexts_[ctx->GetId()] = ctx;
        return true;
    }
    tracer(
        kTraceFlow, 0,
        " ERROR: AddCtxtID method ==> Failed to add contxt ID to the shared memory, Max Limit cntxtIDs has "
        "been reached");
    // Reporting is best effort: an exception here must not replace the plain refusal or skip the
    // audit below.
    try {
        ReportFltEvent(kCtxtEventPoolFull, 0, u"The Pool of Context IDs in shared memory is full",
                       u"Contact Dravik Networks support");
    } catch (...) {
    }
    last_auditing_.store(registry_->GetCtxtLastAuditingTime(), std::memory_order_relaxed);
    // With the last auditing at 1000, a refusal at 1419 does not audit and one at 1420 does. Slots
    // freed this way serve a later call, as this one still returns false.
    if (now >= last_auditing_.load(std::memory_order_relaxed) + kCtxtAddAuditAfter) {
        tracer(kTraceFlow, 0,
               "===========> CQXbeCtxtPool::AddCtxt    Calling Context ID Auditing ==========>");
        AuditCtxtIDs(ctx.get());
    }
    return false;
}

void CQXbeCtxtPool::AuditCtxtIDs(const CQXbeCtxt* keep) {
    tracer(kTraceFlow, 0, "===========> Context ID Auditing =================================>");
    std::time_t now = clock_();
    last_auditing_.store(now, std::memory_order_relaxed);
    // Stamping the shared time first makes other pools that read it count their waiting period
    // from now.
    registry_->SetCtxtLastAuditingTime(now);
    for (auto it = contexts_.begin(); it != contexts_.end();) {
        const CtxtRef& c = it->second;
        // The comparison is strict: a context idle for exactly 7200 seconds stays, one idle for
        // 7201 goes.
        if (c.get() != keep && !c->IsBusy() && c->GetLastAccessTime() + kCtxtIdleLimit < now) {
            // Unregister before erasing, because the key and the reference c die with the map
            // entry.
            registry_->DeleteCtxtID(it->first.c_str());
            it = contexts_.erase(it);
        } else {
            ++it;
        }
    }
}

void CQXbeCtxtPool::ReleaseCtxt(const std::string& id) {
    std::unique_lock<std::shared_mutex> guard(lock_);
    auto it = contexts_.find(id);
    if (it == contexts_.end()) return;
    // The master context is the in-process client's for the process's life.
    if (it->second->IsBusy()) return;
    contexts_.erase(it);
    // The id is read after the erase, so a caller that passes the context's own GetId() must still
    // hold a CtxtRef to it.
    registry_->DeleteCtxtID(id.c_str());
}

bool CQXbeCtxtPool::ReleaseConnectionCtxt(const std::string& id, int conn_id) {
    std::unique_lock<std::shared_mutex> guard(lock_);
    auto it = contexts_.find(id);
    if (it == contexts_.end()) return false;
    const CtxtRef& c = it->second;
    // Testing for a negative owner keeps a conn_id of -1 from matching a context with no recorded
    // maker, whose owner is also -1.
    if (!c->IsConnectionScoped() || c->GetOwnerConnection() < 0 || c->GetOwnerConnection() != conn_id ||
        c->IsBusy())
        return false;
    contexts_.erase(it);
    registry_->DeleteCtxtID(id.c_str());
    return true;
}

std::size_t CQXbeCtxtPool::Size() {
    std::unique_lock<std::shared_mutex> guard(lock_);
    return contexts_.size();
}

// A value that is not a REG_DWORD still returns true but leaves *type untouched, so callers should
// set a default first, as AddCtxt does with 0. A value larger than the buffer makes the query fail
// and returns false.
bool CQXbeCtxtPool::ReadPlatformType(int* type) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Dravik\\Base\\Configuration\\Platform", 0, KEY_READ,
                      &key) != ERROR_SUCCESS)
        return false;
    BYTE buffer[64] = {};
    DWORD kind = 0, bytes = sizeof buffer;
    LSTATUS rc = RegQueryValueExW(key, u"Type", nullptr, &kind, buffer, &bytes);
    // Closed before the result is checked, so both outcomes release the key.
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
    if (kind == REG_DWORD && type) {
        DWORD v = 0;
        std::memcpy(&v, buffer, sizeof v);
        *type = static_cast<int>(v);
    }
    return true;
}

unsigned long ReportFltEvent(unsigned long event, unsigned long severity, const char16_t* text1,
                             const char16_t* text2) {
    KWflt_Parm parm;
    // Runs before the fields are set so that it cannot overwrite them. The parameter block holds
    // only pointers to the texts, which must stay valid until the report call returns.
    KWflt_DfltParm(&parm);
    parm.component = kCtxtEventComponent;
    parm.text1 = text1;
    parm.text2 = text2;
    return KWflt_ReportEvent(kCtxtEventComponent, nullptr, 1, 1, event, 1, severity, &parm);
}
