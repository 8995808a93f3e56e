/*
 * Finds the server that backs this one up and keeps its id and name for the process, so that
 * questions about it need no read of the addressing data. The first question makes one object,
 * whose worker thread reads the partner once, marks that first read as ended, and then sleeps
 * until the named event asks for another read or the shutdown event ends it. Exported questions
 * wait for that first read, then briefly for an update under way, and answer from the cached
 * members. Two exports skip the cache and scan the location records themselves under the read
 * lock. Locks are taken in the order read lock, update mutex, name mutex, and exceptions are
 * turned into a report and a status before they can leave an export.
 */
#include "address/gr_config.h"

#include <chrono>
#include <cstring>
#include <functional>

#include "address/nad/nad_load.h"
#include "address/qxadd_fault.h"
#include "platform/text/text.h"
#include "platform/win/alertable/alertable.h"
#include "platform/win/named_event.h"

namespace {

using qx::address::NadToken;

constexpr std::uint32_t kPrimeCustomer = 1;
// Named limit: the comparison text of an ESN number (access code and location code).
constexpr std::size_t kEsnCompareChars = 15;

// Hands back what QXadd_FaultReport returns, so a caller can report and leave in one statement. A
// caller that passes status 0 but must return an error names that error after a comma.
QXadd_tStatus Fault(const char* function, const char* text, QXadd_tStatus event, QXadd_tStatus status) {
    return QXadd_FaultReport(function, text, event, status);
}

// The length is bounded by the field's width, so a fixed field filled to its last unit needs no
// terminator.
std::u16string Field(const char16_t* text, std::size_t chars) {
    return std::u16string(text, qx::text::LengthBounded(text, chars));
}

std::mutex g_hook_mu;
std::function<void()> g_update_hook;  // guarded by g_hook_mu

// The hook is copied under the lock and called after it is released, so a hook that blocks, or
// sets another hook, does not hold up or deadlock SetGRUpdateHookForTest.
void RunUpdateHook() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> guard(g_hook_mu);
        hook = g_update_hook;
    }
    if (hook) hook();
}

std::mutex g_gr_mu;
QXadd_GRConfig* g_gr = nullptr;  // guarded by g_gr_mu while made

std::atomic<std::uint32_t> g_first_read_wait_ms{0};  // 0: the named limit; relaxed, a setting

// The process's object once its first read has ended; null after a report
// when the read has not ended within the wait.
QXadd_GRConfig* ReadGRConfig(const char* function) {
    // The wait below runs after QXadd_ProcessGRConfig has released g_gr_mu, so other threads can
    // reach the object meanwhile. A first read that failed counts as ended too: the caller then
    // gets the object with its initial id 0 and name "0".
    QXadd_GRConfig* gr = QXadd_ProcessGRConfig(true);
    const std::uint32_t set = g_first_read_wait_ms.load(std::memory_order_relaxed);
    if (gr->WaitForFirstRead(set != 0 ? set : kQXadd_GRFirstReadWaitMs)) return gr;
    Fault(function, "GR configuration not read yet", QXadd_kFaultEvent, QXadd_eFAILED);
    return nullptr;
}

// Destroys the object when the module is unloaded or the process ends. Made
// after the first object, so the layers it uses are torn down after it.
struct GRConfigHolder {
    ~GRConfigHolder() { qx::address::testing::ResetGRConfig(); }
};

}  // namespace

QXadd_GRConfig::QXadd_GRConfig() {
    // Without a worker there is no read to wait for: the answers stay "no partner"
    // (or what the caller's own read below found).
    struct MarkUnlessStarted {
        // Declared before the try block, so its destructor runs on every way out of the
        // constructor, the early returns and the catch included. By then the caller's own read, if
        // there was one, is over, and nobody waits for a worker that does not exist.
        QXadd_GRConfig* self;
        ~MarkUnlessStarted() {
            if (self->thread_.handle == nullptr) self->MarkFirstRead();
        }
    } mark{this};
    try {
        // A named event is shared: if another process has already created it, this call opens that
        // same event and the initial state given here is ignored. One signal therefore reaches the
        // workers of all processes that wait on it.
        update_event_ = CreateEventW(nullptr, TRUE, FALSE, kQXadd_ReadEventName);
        if (update_event_ == nullptr) {
            Fault("QXadd_GRConfig contructor", "cannot create update event", QXadd_kFaultEvent,
                  static_cast<QXadd_tStatus>(GetLastError()));
            return;
        }
        shutdown_event_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (shutdown_event_ == nullptr) {
            Fault("QXadd_GRConfig contructor", "cannot create shutdown event", QXadd_kFaultEvent,
                  static_cast<QXadd_tStatus>(GetLastError()));
            // Each failure closes the events made so far and nulls their members, so the
            // destructor does not close them twice. ready_ stays false, which keeps
            // StartGRConfigThread from running a worker on missing events.
            CloseHandle(update_event_);
            update_event_ = nullptr;
            return;
        }
        exit_event_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (exit_event_ == nullptr) {
            Fault("QXadd_GRConfig contructor", "cannot create exit event", QXadd_kFaultEvent,
                  static_cast<QXadd_tStatus>(GetLastError()));
            CloseHandle(shutdown_event_);
            CloseHandle(update_event_);
            shutdown_event_ = update_event_ = nullptr;
            return;
        }
        ready_ = true;
        // One wait here sets up the wait layer before the holder that outlives it.
        HANDLE both[] = {shutdown_event_, update_event_};
        WaitForMultipleObjectsEx(2, both, FALSE, 0, FALSE);
        StartGRConfigThread();
        // Without a worker the first read is the caller's, as the only one there will be.
        if (thread_.handle == nullptr) UpdateGRConfigInfo();
    } catch (...) {
        Fault("QXadd_GRConfig contructor", "Unexpected exception", QXadd_kFaultEvent, 0);
    }
}

QXadd_GRConfig::~QXadd_GRConfig() {
    try {
        // The worker must be gone before anything else is released, because it uses handle_ and
        // waits on the events closed below.
        StopGRConfigThread();
        if (handle_ != nullptr) QXadd_CloseHandle(&handle_);
        for (HANDLE* h : {&update_event_, &shutdown_event_, &exit_event_}) {
            if (*h != nullptr) CloseHandle(*h);
            *h = nullptr;
        }
    } catch (...) {
        Fault("QXadd_GRConfig destructor", "Unexpected exception", QXadd_kFaultEvent, 0);
    }
}

// Opens a handle, takes the read lock, then the update mutex, reads the partner into locals and
// only then writes the members. Each exit after a successful open closes the handle again, so
// handle_ is null between updates and the next one opens afresh.
QXadd_tStatus QXadd_GRConfig::UpdateGRConfigInfo() {
    QXadd_tStatus rc = QXadd_eOK;
    if (handle_ == nullptr) {
        rc = QXadd_OpenHandle(u"", kPrimeCustomer, 0, 0, 0, 0, &handle_);
        if (rc != 0)
            return Fault("UpdateGRConfigInfo", "cannot open address module handle", QXadd_kFaultEvent, rc);
    }
    QXadd_tNADContext* c = handle_->context;
    NadToken token;
    rc = EnterNAD(c, kQXadd_LockRead, handle_->customer, &token);
    if (rc != 0) {
        QXadd_CloseHandle(&handle_);
        return Fault("UpdateGRConfigInfo", "EnterNAD failed", QXadd_kFaultEvent, rc);
    }
    try {
        std::unique_lock<std::timed_mutex> guard(mutex_, std::chrono::milliseconds(kQXadd_GRUpdateWaitMs));
        if (!guard.owns_lock()) {
            // Another update has held it for a minute: keep the values it will write.
            LeaveNAD(c, kQXadd_LockRead, handle_->customer, token);
            QXadd_CloseHandle(&handle_);
            return Fault("UpdateGRConfigInfo", "cannot take the update mutex", QXadd_kFaultEvent,
                         QXadd_eFAILED);
        }
        // The partner is read into locals first: if the scan throws, the cached partner is still
        // the previous one.
        std::uint32_t id = 0;
        std::u16string name;
        QXadd_FindGrPartner(c, &id, &name);
        RunUpdateHook();
        partner_id_ = id;
        {
            // The update mutex is not enough here. An accessor that gave up waiting for it reads
            // the name regardless, and this second mutex keeps such a copy from meeting a
            // half-written string; the id is atomic for the same reason.
            std::lock_guard<std::mutex> lock(name_mu_);
            partner_name_ = name;
        }
        // The new partner is already in place at this point, so a failed release changes the
        // returned status but not the cached values.
        rc = LeaveNAD(c, kQXadd_LockRead, handle_->customer, token);
        if (rc != 0) Fault("UpdateGRConfigInfo", "LeaveNAD failed", QXadd_kFaultEvent, rc);
        QXadd_CloseHandle(&handle_);
        return rc;
    } catch (...) {
        LeaveNAD(c, kQXadd_LockRead, handle_->customer, token);
        QXadd_CloseHandle(&handle_);
        return Fault("UpdateGRConfigInfo", "Unexpected exception", QXadd_kFaultEvent, QXadd_eFAILED);
    }
}

void QXadd_FindGrPartner(const QXadd_tNADContext* c, std::uint32_t* id, std::u16string* name) {
    *id = 0;
    *name = u"0";
    const std::uint32_t used = QXadd_LocationCount(c);
    // Record numbers start at 1; an SMTPLocIndex of 0 means no SMTP record. The first partner
    // location settles the answer: with IsLocal values 1, 2, 2 the second record decides, and if
    // it has no SMTP record the result stays 0 and "0" without a look at the third.
    for (std::uint32_t r = 1; r <= used; ++r) {
        const QXadd_tLocationRec* rec = QXadd_LocationRecord(c, r);
        if (rec == nullptr || rec->IsLocal != kQXadd_GrPartner) continue;
        const QXadd_tSMTPRec* smtp =
            rec->SMTPLocIndex != 0 ? QXadd_SMTPRecord(c, rec->SMTPLocIndex) : nullptr;
        if (smtp != nullptr) {
            *id = rec->ServerID;
            *name = Field(smtp->FQDN, kQXadd_NameChars);
        }
        return;
    }
}

// Takes the mutex and lets it go at once, merely to let an update finish. When the time runs out
// the caller goes on with the values stored so far, so a stuck update delays an answer but does
// not block it for good.
void QXadd_GRConfig::WaitForUpdate() {
    if (mutex_.try_lock_for(std::chrono::milliseconds(kQXadd_GRAccessWaitMs))) mutex_.unlock();
}

std::uint32_t QXadd_GRConfig::GetPartnerServerId() {
    WaitForUpdate();
    return partner_id_;
}

std::u16string QXadd_GRConfig::GetPartnerName() {
    WaitForUpdate();
    std::lock_guard<std::mutex> lock(name_mu_);
    return partner_name_;
}

void QXadd_GRConfig::StartGRConfigThread() {
    // A non-null thread handle means a worker exists, so a second start does nothing. After
    // StopGRConfigThread has cleared the handle, a new worker can be started.
    if (!ready_ || thread_.handle != nullptr) return;
    try {
        int rc = KWosa_ThreadCreate(nullptr, 0, &QXadd_GRConfig::GRConfigThread, this, 0, &thread_);
        if (rc != 0) {
            thread_ = KWosa_tThread{};
            Fault("StartGRConfigThread", "cannot start thread", QXadd_kFaultEvent,
                  static_cast<QXadd_tStatus>(rc));
        }
    } catch (...) {
        Fault("StartGRConfigThread", "Unexpected exception", QXadd_kFaultEvent, 0);
    }
}

// Exceptions stop here, since one leaving a thread's entry function would end the process. Setting
// the exit event is the last use of the object by this thread.
unsigned long QXadd_GRConfig::GRConfigThread(void* arg) {
    auto* self = static_cast<QXadd_GRConfig*>(arg);
    QXadd_tStatus rc = QXadd_eOK;
    try {
        rc = self->MainThreadProc();
    } catch (...) {
        Fault("GRConfigThread", "Unexpected exception", QXadd_kFaultEvent, 0);
        rc = QXadd_eFAILED;
    }
    SetEvent(self->exit_event_);
    return rc;
}

void QXadd_GRConfig::MarkFirstRead() {
    {
        // The flag changes under the mutex so that a waiter between its test and its sleep cannot
        // miss the notification.
        std::lock_guard<std::mutex> lock(first_mu_);
        first_read_ = true;
    }
    first_cv_.notify_all();
}

bool QXadd_GRConfig::WaitForFirstRead(std::uint32_t ms) {
    // The predicate covers both a read that ended before the call and a spurious wake-up. The flag
    // never returns to false, so after the first read this returns true without sleeping, and with
    // 0 ms it just reports the state.
    std::unique_lock<std::mutex> lock(first_mu_);
    return first_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return first_read_; });
}

QXadd_tStatus QXadd_GRConfig::MainThreadProc() {
    QXadd_tStatus last = QXadd_eOK;
    try {
        HANDLE both[] = {shutdown_event_, update_event_};  // the shutdown first when both are set
        // The first read, unless a stop came first.
        if (WaitForSingleObject(shutdown_event_, 0) != WAIT_OBJECT_0) {
            try {
                last = UpdateGRConfigInfo();
            } catch (...) {
                // Waiters are released even if the read throws; otherwise they would sit out their
                // whole time limit for a read that is already over.
                MarkFirstRead();
                throw;
            }
        }
        MarkFirstRead();
        for (;;) {
            DWORD w = WaitForMultipleObjectsEx(2, both, FALSE, INFINITE, FALSE);
            // Index 1 is the update event. Anything else, a shutdown or a failed wait, ends the
            // worker with the status of its last update.
            if (w != WAIT_OBJECT_0 + 1) return last;
            last = UpdateGRConfigInfo();
            // A failed update is reported but does not end the loop, so a later signal gets
            // another try.
            if (last != 0)
                Fault("QXadd_GRConfig::MainThreadProc", "failed to update GR config info", QXadd_kFaultEvent,
                      last);
        }
    } catch (...) {
        Fault("MainThreadProc", "Unexpected exception", QXadd_kFaultEvent, 0);
        return QXadd_eFAILED;
    }
}

// Signals shutdown, gives the worker a limited time before reporting it as late, then waits for
// the thread itself without limit. Without a worker it does nothing, so it can be called by
// QXadd_ClearGRConfigInfo and again by the destructor.
void QXadd_GRConfig::StopGRConfigThread() {
    if (thread_.handle == nullptr) return;
    try {
        SetEvent(shutdown_event_);
        if (WaitForSingleObject(exit_event_, kQXadd_GRStopWaitMs) != WAIT_OBJECT_0) {
            // A thread is never killed: one killed inside an update would leave
            // the read lock of every process held. It sees the shutdown at its
            // next wait, and each step of an update ends within the lock limits
            // (the lock's own time-out, the update mutex's 60 s), so the wait
            // below is bounded by them.
            Fault("StopGRConfigThread", "thread did not end in time", QXadd_kFaultEvent, QXadd_eFAILED);
        }
        // The exit event is set just before the thread returns, so the thread handle is what
        // proves it has ended. Only then may the destructor close the events and free the object.
        KWosa_WaitForObject(thread_.handle, KWosa_kInfinite);
        KWosa_ThreadClose(thread_.handle);
        thread_ = KWosa_tThread{};
        // The shutdown event is manual reset; left set, it would make a worker started later quit
        // before its first read.
        ResetEvent(shutdown_event_);
    } catch (...) {
        Fault("StopGRConfigThread", "Unexpected exception", QXadd_kFaultEvent, 0);
    }
}

// The lock is held through construction, so two threads asking at the same time get the same
// object. With a started worker the constructor does not wait for the first read; that wait
// belongs to ReadGRConfig.
QXadd_GRConfig* QXadd_ProcessGRConfig(bool make) {
    std::lock_guard<std::mutex> guard(g_gr_mu);
    if (g_gr == nullptr && make) {
        g_gr = new QXadd_GRConfig();
        static GRConfigHolder holder;
    }
    return g_gr;
}

namespace qx::address::testing {
void SetGRUpdateHookForTest(std::function<void()> hook) {
    std::lock_guard<std::mutex> guard(g_hook_mu);
    g_update_hook = std::move(hook);
}

void SetGRFirstReadWaitForTest(std::uint32_t ms) {
    g_first_read_wait_ms.store(ms, std::memory_order_relaxed);
}

void ResetGRConfig() {
    QXadd_GRConfig* gr = nullptr;
    {
        // The pointer is detached under the lock but deleted outside it, because the destructor
        // waits for the worker and g_gr_mu should not be held for that long. A later question
        // makes a new object.
        std::lock_guard<std::mutex> guard(g_gr_mu);
        gr = g_gr;
        g_gr = nullptr;
    }
    delete gr;
}

}  // namespace qx::address::testing

QXadd_tStatus QXadd_GetGrPartnerInfo(QXadd_tHandle*, std::uint32_t* server_id, char16_t* name) {
    try {
        if (server_id == nullptr) return QXadd_eBAD_PARAMETER;
        QXadd_GRConfig* gr = ReadGRConfig("QXadd_GetGrPartnerInfo");
        if (gr == nullptr) return QXadd_eFAILED;
        *server_id = gr->GetPartnerServerId();
        if (name != nullptr) qx::text::CopyBounded(name, kQXadd_GRNameChars, gr->GetPartnerName());
        return QXadd_eOK;
    } catch (...) {
        Fault("QXadd_GetGrPartnerInfo", "Unexpected exception", QXadd_kFaultEvent, 0);
        return QXadd_eFAILED;
    }
}

// The id alone decides: a partner location without an SMTP record leaves it 0, so the answer is
// then 0 as well.
QXadd_tStatus QXadd_IsGRConfigured(std::uint32_t* configured) {
    if (configured == nullptr) return QXadd_eBAD_PARAMETER;
    try {
        QXadd_GRConfig* gr = ReadGRConfig("QXadd_IsGRConfigured");
        if (gr == nullptr) return QXadd_eFAILED;
        *configured = gr->GetPartnerServerId() != 0 ? 1 : 0;
        return QXadd_eOK;
    } catch (...) {
        Fault("QXadd_IsGRConfigured", "Unexpected exception", QXadd_kFaultEvent, 0);
        return QXadd_eFAILED;
    }
}

QXadd_tStatus QXadd_ClearGRConfigInfo() {
    try {
        // Asks for the existing object only; making one just to stop its thread would start a read
        // for nothing.
        if (QXadd_GRConfig* gr = QXadd_ProcessGRConfig(false)) gr->StopGRConfigThread();
        return QXadd_eOK;
    } catch (...) {
        Fault("QXadd_ClearGRConfigInfo", "unexpected exception", QXadd_kFaultEvent, 0);
        return QXadd_eFAILED;
    }
}

QXadd_tStatus QXadd_GetLocalAndGrPartnerACs(QXadd_tHandle* handle, char16_t* local_ac, char16_t* partner_ac) {
    const char* fn = "QXadd_GetLocalAndGrPartnerACs";
    if (handle == nullptr)
        return Fault(fn, "Null-pointer received", QXadd_eINVALID_HANDLE, 0), QXadd_eINVALID_HANDLE;
    if (local_ac == nullptr || partner_ac == nullptr)
        return Fault(fn, "Invalid parameter", QXadd_eBAD_PARAMETER, 0), QXadd_eBAD_PARAMETER;
    // Both outs are emptied before the lock is tried, so a caller that ignores an error, or has no
    // such location, finds empty strings.
    local_ac[0] = partner_ac[0] = 0;
    QXadd_tNADContext* c = handle->context;
    NadToken token;
    QXadd_tStatus rc = EnterNAD(c, kQXadd_LockRead, handle->customer, &token);
    if (rc != 0) return Fault(fn, "EnterNAD returns error", QXadd_kFaultEvent, rc);
    QXadd_tStatus result = QXadd_eOK;
    try {
        if (c->segments[kQXadd_LocInfo].address() == nullptr) {
            Fault(fn, "Shared memory header corruption", QXadd_eINVALID_HANDLE, 0);
            result = QXadd_eINVALID_HANDLE;
        } else {
            const std::uint32_t used = QXadd_LocationCount(c);
            // The scan does not stop at a hit, so the last matching location wins: local records
            // with codes "6" and then "7" give "7". Records with a legacy id are passed over.
            for (std::uint32_t r = 1; r <= used; ++r) {
                const QXadd_tLocationRec* rec = QXadd_LocationRecord(c, r);
                if (rec == nullptr || rec->LegacyLocationID != 0) continue;
                const std::u16string ac = Field(rec->ESN_AC1, kQXadd_EsnAcChars);
                if (rec->IsLocal == kQXadd_Local) qx::text::CopyBounded(local_ac, kQXadd_EsnAcChars, ac);
                if (rec->IsLocal == kQXadd_GrPartner)
                    qx::text::CopyBounded(partner_ac, kQXadd_EsnAcChars, ac);
            }
        }
    } catch (...) {
        Fault(fn, "Unexpected exception", QXadd_kFaultEvent, 0);
        result = QXadd_eFAILED;
    }
    // Reached after an exception too, as the catch above only sets the result; the read lock is
    // thus released once for each successful EnterNAD. An error from the scan takes precedence
    // over one from the release.
    rc = LeaveNAD(c, kQXadd_LockRead, handle->customer, token);
    if (rc != 0) Fault(fn, "LeaveNAD returns error", QXadd_kFaultEvent, rc);
    return result != 0 ? result : rc;
}

// Compares the start of the number with a prefix built from each location and takes the first
// location that fits, not the longest prefix. It gets no handle from the caller, so it opens its
// own for the time of the call.
QXadd_tStatus QXadd_GRGetLocationID(const char16_t* number, char16_t* location_id) {
    const char* fn = "QXadd_GRGetLocationID";
    if (number == nullptr || number[0] == 0)
        return Fault(fn, "bad parameter DN", QXadd_kFaultEvent, QXadd_eBAD_PARAMETER);
    if (location_id == nullptr)
        return Fault(fn, "bad parameter LocationID", QXadd_kFaultEvent, QXadd_eBAD_PARAMETER);
    QXadd_tHandle* handle = nullptr;
    QXadd_tStatus rc = QXadd_OpenHandle(u"", kPrimeCustomer, 0, 0, 0, 0, &handle);
    if (rc != 0) return Fault(fn, "QXadd_OpenHandle fails", QXadd_kFaultEvent, rc);
    QXadd_tNADContext* c = handle->context;
    NadToken token;
    rc = EnterNAD(c, kQXadd_LockRead, handle->customer, &token);
    if (rc != 0) {
        QXadd_CloseHandle(&handle);
        return Fault(fn, "EnterNAD returns error", QXadd_kFaultEvent, rc);
    }
    QXadd_tStatus result = QXadd_eOK;
    try {
        if (c->segments[kQXadd_LocInfo].address() == nullptr) {
            result =
                Fault(fn, "Shared memory header corruption", QXadd_eINVALID_HANDLE, QXadd_eINVALID_HANDLE);
        } else {
            const std::u16string dn = Field(number, kQXadd_NameChars);
            std::uint32_t partner = 0;
            const QXadd_tLocationRec* match = nullptr;
            const std::uint32_t used = QXadd_LocationCount(c);
            for (std::uint32_t r = 1; r <= used && match == nullptr; ++r) {
                const QXadd_tLocationRec* rec = QXadd_LocationRecord(c, r);
                if (rec == nullptr) break;
                // The partner is noted before this record's prefix is tried, so the fallback is
                // known even if its own dial plan or prefix is then skipped. A match still takes
                // precedence over it.
                if (rec->IsLocal == kQXadd_GrPartner && rec->LegacyLocationID == 0)
                    partner = rec->KTRZLocation;
                const std::u16string code = Field(rec->AdrCode, kQXadd_CodeChars);
                std::u16string prefix;
                // Dial plan 2 compares the location code alone, while 1 and 3 put the access code
                // in front. With plan 1, access code "6" and code "333" the prefix is "6333",
                // which fits "63334001" but not "3334001".
                if (rec->DialPlan == 2) {
                    prefix = code;
                } else if (rec->DialPlan == 1 || rec->DialPlan == 3) {
                    prefix = Field(rec->ESN_AC1, kQXadd_EsnAcChars) + code;
                    // A longer text than the comparison holds matches nothing.
                    if (prefix.size() > kEsnCompareChars) continue;
                } else {
                    Fault(fn, "Unexpected dial plan", QXadd_kFaultEvent, 0);
                    continue;
                }
                // compare clips to the length of the number, so a number shorter than the prefix
                // is unequal rather than an error: "63" does not match "6333".
                if (dn.compare(0, prefix.size(), prefix) == 0) match = rec;
            }
            qx::text::CopyBounded(location_id, kQXadd_LocationChars,
                                  qx::text::FormatUInt(match != nullptr ? match->KTRZLocation : partner));
        }
    } catch (...) {
        result = Fault(fn, "Unexpected exception", QXadd_kFaultEvent, QXadd_eFAILED);
    }
    // The lock is released before the handle is closed, because the release still needs the
    // handle's context and customer.
    rc = LeaveNAD(c, kQXadd_LockRead, handle->customer, token);
    QXadd_CloseHandle(&handle);
    return result != 0 ? result : rc;
}
