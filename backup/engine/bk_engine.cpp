// The engine object, the job slot, the worker thread and the job's life.
#include <dlfcn.h>

#include <chrono>
#include <cstdarg>
#include <cstring>

#include "backup/engine/bk_back_app.h"
#include "backup/engine/bk_engine_internal.h"
#include "backup/engine/bk_items.h"
#include "backup/messages/bk_strings.h"
#include "backup/outside/bk_system.h"
#include "platform/kwtrc/kwtrc.h"
#include "platform/text/text.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"

using namespace qx::backup::engine;

namespace qx::backup::engine {

// Puts exactly one backslash between the parts when a is non-empty and lacks one at its end, so
// "d:\logs" and "x.log" give "d:\logs\x.log". An empty a gives b alone, not a path from the root.
BKString JoinPath(const BKString& a, const BKString& b) {
    BKString out = a;
    if (!out.IsEmpty() && out.GetAt(int(out.GetLength()) - 1) != u'\\') out += u"\\";
    out += b;
    return out;
}

// Cuts after the last separator of either kind, so "a\b/c.txt" gives "c.txt". Text without a
// separator comes back whole, and a path that ends in one gives an empty name.
BKString BaseName(const BKString& path) {
    const std::u16string_view v = path.View();
    const auto cut = v.find_last_of(u"\\/");
    return BKString(cut == std::u16string_view::npos ? v : v.substr(cut + 1));
}

bool EndsWithNoCase(const BKString& text, const char16_t* suffix) {
    const std::size_t n = qx::text::Length(suffix);
    if (text.GetLength() < n) return false;
    return text.Right(int(n)).CompareNoCase(suffix) == 0;
}

// The fallback covers both a missing key and a value that cannot be read as a DWORD. A stored 0 is
// a real setting and is returned as 0.
std::uint32_t ConfigDword(const char16_t* name, std::uint32_t fallback) {
    BKRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kBkConfigKey, KEY_READ) != 0) return fallback;
    DWORD v = 0;
    return key.QueryDword(name, &v) == 0 ? v : fallback;
}

}  // namespace qx::backup::engine

// No thread starts here. ReserveJob spawns the worker for the first job, so an engine that runs
// none of the threaded actions has nothing to join.
BKBackApp::BKBackApp() {
    BKBackupItem::SetExtraFactory(&BKCreateEngineItem);
    // Auto-reset and unsignalled: each wake of the worker uses up the signal. One set while the
    // worker is still busy is kept until its next wait.
    m_ThreadStartJob = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::size_t count = 0;
    const BKStringEntry* table = BKStringTable(&count);
    m_Msg.SetResourceModule(table, count);
    m_nOpenMode = kBkOpenRead;
    LoadDataPaths();
}

BKBackApp::~BKBackApp() {
    for (int i = 0; i < kBkRuntimeSlots; ++i) {
        m_RuntimePaths[i] = BKString();
        if (m_RuntimeModules[i]) FreeLibrary(m_RuntimeModules[i]);
        m_RuntimeModules[i] = nullptr;
    }
    ClearRuntimeHooks();
    // The end entry point lives in the trace library, so the trace has to be closed before that
    // library is freed.
    EndTrace();
    if (m_hTrace) FreeLibrary(m_hTrace);
    m_hTrace = nullptr;
    if (!StopWorker(stop_wait_ms_)) {
        // Never killed: a thread ended from outside could hold any lock. An
        // owner that destroys the engine itself waits for the end the cancel
        // flag brings; the server library instead keeps the engine and itself
        // loaded (bk_vault_server.cpp) and never gets here.
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::~BKBackApp. The worker thread has not ended in %u ms.",
                    unsigned(stop_wait_ms_));
        worker_.join();
    }
    // The handles are closed after the worker is gone, since WorkerLoop waits on m_ThreadStartJob
    // and reads m_JobInProgress.
    if (m_JobInProgress) CloseHandle(m_JobInProgress);
    m_JobInProgress = nullptr;
    if (m_ThreadStartJob) CloseHandle(m_ThreadStartJob);
    m_ThreadStartJob = nullptr;
    EndJob();
}

// Returns true when no thread is left. On false the thread still runs and worker_ stays joinable,
// so the caller must join it or keep the engine alive; destroying a joinable std::thread ends the
// process.
bool BKBackApp::StopWorker(DWORD wait_ms) {
    if (!worker_.joinable()) return true;
    // Cancel asks a running job to stop early, quit_ ends the loop after it. Both are set before
    // the event, because the worker tests quit_ as soon as it wakes.
    m_bCancel = 1;
    quit_ = true;
    if (m_ThreadStartJob) SetEvent(m_ThreadStartJob);
    std::unique_lock lk(worker_mu_);
    // std::thread has no join with a time limit, so the wait is on the flag WorkerLoop sets as its
    // last act. The join that follows is then short.
    if (!worker_cv_.wait_for(lk, std::chrono::milliseconds(wait_ms), [&] { return worker_ended_; }))
        return false;
    lk.unlock();
    worker_.join();
    return true;
}

// Idle needs both tests, because the worker gives up the slot a little before it clears
// worker_busy_. The state is looked at once even when ms is 0, then about every 5 ms until the
// time is up.
bool BKBackApp::WaitIdleForTest(DWORD ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        {
            std::lock_guard lk(worker_mu_);
            if (!worker_busy_ && m_JobInProgress == nullptr) return true;
        }
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

namespace {

// The trace library's own entry types; BKMessage speaks through untyped
// handles, so two small adapters stand between (a call through a pointer of
// another type is undefined).
using InitFn = int (*)(const char*, int, int, const char*, KWtrc_tHandle*);
using EndFn = int (*)(const char*, KWtrc_tHandle*);
using VTextFn = int (*)(KWtrc_tHandle, unsigned long, unsigned long, int, int, const char*, va_list);
using EnabledFn = int (*)(KWtrc_tHandle);
// Global, not engine members, because the adapters get just a trace handle and have no way back to
// the engine. Release on store and acquire on load let any thread use a pointer it finds here.
std::atomic<VTextFn> g_vtext{nullptr};
std::atomic<EnabledFn> g_enabled{nullptr};

// A variadic call cannot be passed on as it is, so the arguments are packed into a va_list and go
// to the library's va_list entry. Returns 0 without writing while no entry is stored.
int TraceTextAdapter(void* handle, unsigned long thread, unsigned long mask, int level, int kind,
                     const char* format, ...) {
    VTextFn fn = g_vtext.load(std::memory_order_acquire);
    if (!fn) return 0;
    va_list args;
    va_start(args, format);
    const int rc = fn(static_cast<KWtrc_tHandle>(handle), thread, mask, level, kind, format, args);
    va_end(args);
    return rc;
}

int TraceEnabledAdapter(void* handle) {
    EnabledFn fn = g_enabled.load(std::memory_order_acquire);
    return fn ? fn(static_cast<KWtrc_tHandle>(handle)) : 0;
}

}  // namespace

// May be called again: library, entry points and handle that are already there are kept. If the
// library or any of the five entry points is missing, it returns without connecting m_Msg, and the
// engine goes on without this trace.
void BKBackApp::StartTrace() {
    if (!m_hTrace) m_hTrace = LoadLibraryW(u"kwtrc.dll");
    if (!m_hTrace) return;
    auto get = [&](const char* n) { return GetProcAddress(m_hTrace, n); };
    if (!m_KWtrc_InitTrace) m_KWtrc_InitTrace = reinterpret_cast<void*>(get("KWtrc_InitTrace"));
    if (!m_KWtrc_EndTrace) m_KWtrc_EndTrace = reinterpret_cast<void*>(get("KWtrc_EndTrace"));
    if (!m_KWtrc_TraceText) m_KWtrc_TraceText = reinterpret_cast<void*>(get("KWtrc_TraceText"));
    if (!m_KWtrc_ifTraceEnabled)
        m_KWtrc_ifTraceEnabled = reinterpret_cast<void*>(get("KWtrc_ifTraceEnabled"));
    // Looked up on every call, as no member keeps it; it is held in g_vtext alone.
    void* vtext = reinterpret_cast<void*>(get("KWtrc_vTraceText"));
    const bool all =
        m_KWtrc_InitTrace && m_KWtrc_EndTrace && m_KWtrc_TraceText && m_KWtrc_ifTraceEnabled && vtext;
    if (!all) return;
    // Stored before SetTrace hands the adapters to m_Msg, or the first messages would find null
    // pointers and be dropped.
    g_vtext.store(reinterpret_cast<VTextFn>(vtext), std::memory_order_release);
    g_enabled.store(reinterpret_cast<EnabledFn>(m_KWtrc_ifTraceEnabled), std::memory_order_release);
    if (!m_TraceHandle) {
        KWtrc_tHandle h = nullptr;
        reinterpret_cast<InitFn>(m_KWtrc_InitTrace)("QXRPXBackupRestore", 1, 1, "", &h);
        m_TraceHandle = h;
    }
    if (m_TraceHandle) m_Msg.SetTrace(m_TraceHandle, &TraceTextAdapter, &TraceEnabledAdapter);
}

// Without an open handle the library is not called, so this can run twice or without StartTrace.
// SetTrace with nulls then keeps m_Msg from using the closed handle.
void BKBackApp::EndTrace() {
    if (m_TraceHandle && m_KWtrc_EndTrace) {
        KWtrc_tHandle h = static_cast<KWtrc_tHandle>(m_TraceHandle);
        reinterpret_cast<EndFn>(m_KWtrc_EndTrace)("QXRPXBackupRestore", &h);
    }
    m_TraceHandle = nullptr;
    m_Msg.SetTrace(nullptr, nullptr, nullptr);
}

// ---------------------------------------------------------------- set-up

int BKBackApp::CommonSetUp(std::uint32_t action, std::uint32_t type, const BKString& name,
                           const BKString& path) {
    // A non-zero m_nAction means the engine is taken. It stays so from set-up until EndJob puts it
    // back to 0, and a second request in between is refused with nothing changed.
    if (m_nAction != 0) return kBkJobRunning;
    // Does nothing when a device exists, so one created just before with a user and password keeps
    // them.
    CreateDevice(type, name, path);
    m_nAction = action;
    // The result is not tested here. A type that yields no tape object shows up in init, which
    // then returns kBkNoRoutine.
    m_pTape = BKTape::Create(type, &m_Msg, this, path);
    const bool writes = action == kBkActFormat || action == kBkActErase || action == kBkActRetension ||
                        action == kBkActBackup;
    m_nOpenMode = writes ? kBkOpenWrite : kBkOpenRead;
    // Comes after m_nAction is set, because the action picks the folder and the name of the logs.
    OpenJobLogs();
    return 0;
}

// Like the other set-ups, this just records the request and opens the logs; Run starts the work. A
// non-zero return means the request was not taken.
int BKBackApp::SetOpFormat(std::uint32_t type, const BKString& name, const BKString& path) {
    if (int rc = CommonSetUp(kBkActFormat, type, name, path)) return rc;
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 23, "", name.ToUtf8().c_str());
    return 0;
}

int BKBackApp::SetOpErase(std::uint32_t type, const BKString& name, const BKString& path) {
    if (int rc = CommonSetUp(kBkActErase, type, name, path)) return rc;
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 149, "", name.ToUtf8().c_str());
    return 0;
}

int BKBackApp::SetOpRetension(std::uint32_t type, const BKString& name, const BKString& path) {
    if (int rc = CommonSetUp(kBkActRetension, type, name, path)) return rc;
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 152, "", name.ToUtf8().c_str());
    return 0;
}

int BKBackApp::SetOpTapeListAsync(std::uint32_t type, const BKString& name, const BKString& path) {
    if (int rc = CommonSetUp(kBkActTapeListAsync, type, name, path)) return rc;
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 130, "", name.ToUtf8().c_str());
    return 0;
}

int BKBackApp::SetOpBackupList(std::uint32_t type, const BKString& name, const BKString& path,
                               const BKString& user, const BKString& password, const BKString& backup_id,
                               void* out_list) {
    // Tested here as well as in CommonSetUp, because the lines in between already change the
    // device, the target and the output pointer. A refused request must leave the running job's
    // values alone.
    if (m_nAction != 0) return kBkJobRunning;
    CreateDevice(type, name, path, user, password);
    m_strTarget = backup_id;
    // A borrowed pointer: the caller's list must stay valid until EndJob clears it.
    m_pBackupListOut = out_list;
    if (int rc = CommonSetUp(kBkActBackupList, type, name, path)) return rc;
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 30, "", backup_id.ToUtf8().c_str(), name.ToUtf8().c_str());
    return 0;
}

int BKBackApp::SetOpBackupListAsync(std::uint32_t type, const BKString& name, const BKString& path,
                                    const BKString& backup_id) {
    if (m_nAction != 0) return kBkJobRunning;
    m_strTarget = backup_id;
    m_pBSpec.reset();
    if (int rc = CommonSetUp(kBkActBackupListAsync, type, name, path)) return rc;
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 131, "", backup_id.ToUtf8().c_str(), name.ToUtf8().c_str());
    return 0;
}

// The spec is taken by value, so a refused request destroys it and the caller does not get it
// back. It moves into the engine after CommonSetUp has succeeded.
int BKBackApp::SetOpRestore(std::unique_ptr<CKWbkp_BSpec> spec, std::uint32_t type, const BKString& name,
                            const BKString& path, const BKString& user, const BKString& password) {
    if (m_nAction != 0) return kBkJobRunning;
    if (!spec || !spec->RootNode()) return kBkNoRoot;
    CreateDevice(type, name, path, user, password);
    if (int rc = CommonSetUp(kBkActRestore, type, name, path)) return rc;
    m_pBSpec = std::move(spec);
    m_pBSpec->header.backup_spec = 0;
    m_pBSpec->BeginOperation(BKString(), BKString());
    m_dtStart = m_pBSpec->restore_dates.start;
    // CommonSetUp opened the logs before this request's spec was in place. Now the name can come
    // from the spec: a restore_id of "R7" gives "R7.log" and "custR7.log".
    OpenJobLogs();
    m_Msg.Trace(kOpLog, kLevel, "", "The restore device is a %s at %s", DeviceKind().ToUtf8().c_str(),
                path.ToUtf8().c_str());
    return 0;
}

int BKBackApp::SetOpOneStepRestore(const BKString& backup_id, std::uint32_t type, const BKString& name,
                                   const BKString& path, const BKString& user, const BKString& password) {
    if (m_nAction != 0) return kBkJobRunning;
    CreateDevice(type, name, path, user, password);
    // A one-step restore works from the backup id alone. With no spec, init takes its target from
    // m_strTarget and SpecNameText gives its fallback text.
    m_pBSpec.reset();
    m_strTarget = backup_id;
    if (int rc = CommonSetUp(kBkActOneStepRestore, type, name, path)) return rc;
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 29, "", backup_id.ToUtf8().c_str(), name.ToUtf8().c_str());
    m_Msg.Trace(kOpLog | kCustLog, kLevel, "", "The restore device is a %s at %s",
                DeviceKind().ToUtf8().c_str(), path.ToUtf8().c_str());
    return 0;
}

BKString BKBackApp::DeviceKind() const {
    switch (m_pDevice ? m_pDevice->Type() : 0) {
        case 1:
            return BKString(u"local tape drive");
        case 2:
            return BKString(u"local/remote disk");
        case 3:
            return BKString(u"remote tape drive");
        default:
            return BKString(u"unkonwn type");
    }
}

// ---------------------------------------------------------------- job slot and worker

int BKBackApp::ReserveJob() {
    // The slot is the existence of this named event, not its state: it is taken while any handle
    // to it is open. That is why each failure path below closes the handle; a leaked one would
    // block later jobs.
    HANDLE slot = CreateEventW(nullptr, FALSE, FALSE, kBkJobEventName);
    if (!slot) return 1;
    // For a name that exists, CreateEventW still returns a valid handle and tells the difference
    // through GetLastError alone, so no other call may come between.
    if (GetLastError() == ERROR_ALREADY_EXISTS || m_JobInProgress) {
        // Also when this engine holds it: the slot is one job, whoever asks.
        CloseHandle(slot);
        return 1;
    }
    if (!m_ThreadStartJob) {
        CloseHandle(slot);
        return 1;
    }
    // The thread outlives its job and serves the next ones, so this branch runs for the first
    // reservation and again after a StopWorker that joined it.
    if (!worker_.joinable()) {
        HANDLE started = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!started) {
            CloseHandle(slot);
            return 1;
        }
        m_Msg.Trace(kTrace, kLevel, "", "About to spawn a worker thread. 0x%.8lx 0x%.8lx",
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)),
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(started)));
        try {
            // Both flags may be left over from an earlier StopWorker. An old quit_ would end the
            // new loop at its first wake, and an old worker_ended_ would make the next StopWorker
            // report the end too early.
            worker_ended_ = false;
            quit_ = false;
            worker_ = std::thread([this, started] { WorkerLoop(started); });
        } catch (...) {
            CloseHandle(started);
            CloseHandle(slot);
            return 1;
        }
        // The event belongs to this function but the new thread signals it, so it can be closed
        // only after the wait.
        const DWORD w = WaitForSingleObject(started, INFINITE);
        CloseHandle(started);
        if (w != WAIT_OBJECT_0) {
            CloseHandle(slot);
            return 1;
        }
    }
    // Set last, so a failed reservation leaves m_JobInProgress as it was.
    m_JobInProgress = slot;
    return 0;
}

// Expects a set-up call first, and for the threaded actions a ReserveJob too. For those, 0 means
// the job was handed over, not that it succeeded; the others run on the caller's thread and return
// their own result.
int BKBackApp::Run() {
    m_tErr = {1, 0};
    try {
        switch (m_nAction) {
            case kBkActTapeListAsync:
            case kBkActBackupListAsync:
            case kBkActBackup:
            case kBkActRestore:
            case kBkActOneStepRestore:
            case kBkActRetension:
                return SendJobToThread();
            case kBkActFormat:
                return format();
            case kBkActDeviceStatus:
                return DeviceStatus();
            case kBkActTapeList:
                return list_tape();
            case kBkActBackupList:
            case kBkActBackupList14:
                return list_backup();
            case kBkActErase:
                return erase();
            default:
                m_Msg.TraceId(kOpLog | kCustLog, kLevel, kBkNoRoutine, " BKBackApp::Run()");
                return kBkNoRoutine;
        }
    } catch (...) {
        // Exceptions end here as a code, so a caller needs to check just the return value.
        m_Msg.TraceId(kOpLog | kCustLog, kLevel, kBkUnexpected, " BKBackpApp::run()");
        return kBkUnexpected;
    }
}

int BKBackApp::SendJobToThread() {
    const std::u16string ctx = u"SendJobToThread. See log for details.";
    if (!m_ThreadStartJob) {
        m_Msg.Report(kBoth, kLevel, kBkUnexpected, 0, ctx, 0,
                     "Could not start job - no worker thread available");
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::SendJobToThread has NULL m_ThreadStartJob");
        return kBkNoWorker;
    }
    // Null means ReserveJob was not called or did not succeed. Without the slot the worker would
    // wake and skip the job.
    if (!m_JobInProgress) {
        m_Msg.Report(kBoth, kLevel, kBkUnexpected, 0, ctx, 0, "Could not start operation");
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::SendJobToThread has NULL m_JobInProgress");
        return kBkNoRoutine;
    }
    {
        // Set before the event. The other way round, a quick worker could finish and clear the
        // flag first, and it would then stay true with no job running.
        std::lock_guard lk(worker_mu_);
        worker_busy_ = true;
    }
    if (!SetEvent(m_ThreadStartJob)) {
        const DWORD e = GetLastError();
        m_Msg.Report(kBoth, kLevel, kBkUnexpected, 0, ctx, 0,
                     "Could not start operation - could not set event");
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::SendJobToThread SetEvent(0x%.8lx) error %u",
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(m_ThreadStartJob)),
                    unsigned(e));
        // The worker will not see this job, so the slot is given back here. m_nAction stays set
        // until EndJob.
        CloseHandle(m_JobInProgress);
        m_JobInProgress = nullptr;
        std::lock_guard lk(worker_mu_);
        worker_busy_ = false;
        return kBkNoWorker;
    }
    return 0;
}

void BKBackApp::WorkerLoop(HANDLE started) {
    m_Msg.Trace(kTrace, kLevel, "", "Worker thread has started. 0x%.8lx 0x%.8lx",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)),
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(started)));
    // Lets ReserveJob go on. It waits for this signal without a time limit.
    if (!SetEvent(started))
        m_Msg.Trace(kTrace, kLevel, "", "Worker thread has started. 0x%.8lx fail to notify %u",
                    static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(started)),
                    unsigned(GetLastError()));
    for (;;) {
        // quit_ is read after the wake, so a stop requested during a job takes effect once that
        // job is done and its slot released.
        if (WaitForSingleObject(m_ThreadStartJob, INFINITE) != WAIT_OBJECT_0 || quit_) break;
        if (!m_JobInProgress) continue;
        // An exception that left the thread function would end the whole process, so it is traced
        // and the loop lives on.
        try {
            switch (m_nAction) {
                // The loop does not call EndJob for the two listings, unlike for the jobs below.
                // Until EndJob runs, m_nAction stays set and new set-ups get kBkJobRunning.
                case kBkActTapeListAsync:
                    ListTapeWorker();
                    break;
                case kBkActBackupListAsync:
                    ListBackupWorker();
                    break;
                case kBkActBackup:
                    BackupThreadWorker();
                    EndJob();
                    break;
                case kBkActRestore:
                case kBkActOneStepRestore:
                    RestoreThreadWorker();
                    EndJob();
                    break;
                case kBkActRetension:
                    retension();
                    EndJob();
                    break;
                default:
                    m_Msg.Report(kOpLog | kCustLog, kLevel, kBkUnexpected, 0,
                                 u"CWorkerThreadProc. See log for details.", 0,
                                 "Do not know how to perform action %u", unsigned(m_nAction));
            }
        } catch (...) {
            m_Msg.Trace(kBoth, kLevel, "", "CWorkerThreadProc. Unexpected exception.");
        }
        // After EndJob the logs are already closed and detached. For a listing this is where the
        // loop lets go of them, before the slot is released.
        m_OpLog.SetPath(BKString());
        m_CustLog.SetPath(BKString());
        m_Msg.SetDetailedLog(nullptr);
        m_Msg.SetSummaryLog(nullptr);
        BkpThreadReleaseRunning();
        // The lock ends with this pass of the loop, so it is not held while waiting for the next
        // job.
        std::lock_guard lk(worker_mu_);
        worker_busy_ = false;
    }
    // The flag changes under the lock StopWorker waits with, so its wait cannot miss the change.
    std::lock_guard lk(worker_mu_);
    worker_ended_ = true;
    worker_busy_ = false;
    worker_cv_.notify_all();
}

// The member is cleared first, but the slot stays taken until the handle is closed. The share is
// therefore disconnected before another job can reserve the slot and connect its own.
void BKBackApp::BkpThreadReleaseRunning() {
    HANDLE h = m_JobInProgress;
    m_JobInProgress = nullptr;
    m_NetShare.Disconnect();
    if (h) {
        // Wakes one waiter on the named event, if there is one, before this handle goes.
        if (!SetEvent(h))
            m_Msg.Report(kTrace, kLevel, kBkBackupFailed, 0, u"", 0,
                         "BKBackApp::BkpThreadReleaseRunning SetEvent(0x%.8lx) error %u",
                         static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(h)),
                         unsigned(GetLastError()));
        CloseHandle(h);
    }
}

// Puts the per-job state back so the next set-up is accepted. It does not free the job slot, which
// is left to BkpThreadReleaseRunning, and it can run with no job set up, as it does in the
// destructor.
int BKBackApp::EndJob() {
    m_pBSpec.reset();
    {
        std::lock_guard lk(m_csListing);
        m_pBackupListOut = nullptr;
    }
    m_nAction = 0;
    m_strTarget = BKString();
    m_strCycleName = BKString();
    m_bCancel = 0;
    m_nCycle = 0;
    m_bOverwrite = 0;
    m_bRetension = 0;
    // An upgrade restore is one request's: the next restore writes the live keys.
    m_bUpgradeRestore = 0;
    m_bFatalReported = 0;
    // The tape goes before the device that init opened it on.
    m_pTape.reset();
    m_pDevice.reset();
    // m_Msg holds pointers to the two logs, so they are detached before closing and no message can
    // reach a closed log.
    m_Msg.SetDetailedLog(nullptr);
    m_Msg.SetSummaryLog(nullptr);
    m_OpLog.Close();
    m_CustLog.Close();
    ClearRuntimeHooks();
    return 0;
}

const char* BKBackApp::GetActionName() const {
    switch (m_nAction) {
        case kBkActNone:
            return "no operation";
        case kBkActFormat:
            return "format";
        case kBkActDeviceStatus:
            return "device status";
        case kBkActTapeList:
        case kBkActTapeListAsync:
            return "tape list";
        case kBkActBackupList:
        case kBkActBackupListAsync:
        case kBkActBackupList14:
            return "backup list";
        case kBkActBackup:
            return "backup";
        case kBkActRestore:
            return "restore";
        case kBkActOneStepRestore:
            return "one-step restore";
        case kBkActErase:
            return "erase";
        case kBkActRetension:
            return "retension";
        default:
            return "unknown operation";
    }
}

// Just raises the flag; 0 means the request was noted. The job goes on until its code next looks
// at the flag, and EndJob lowers it again.
int BKBackApp::CancelJob() {
    if (m_nAction == 0) return kBkNoJob;
    m_Msg.TraceId(kOpLog | kCustLog, kLevel, 91, "", GetActionName());
    m_bCancel = 1;
    return 0;
}

// Returns 1 once a cancel is pending, and the caller has to stop by itself. Line and file go to
// the trace to show where the job noticed; m_Status is not touched.
int BKBackApp::CheckCancelFlagAndSetStatus(int line, const char* file) {
    if (m_bCancel != 1) return 0;
    const char* name = file ? file : "";
    // Moves name past each separator, so "engine\x.cpp" is traced as "x.cpp".
    for (const char* p = name; *p; ++p)
        if (*p == '\\' || *p == '/') name = p + 1;
    m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::CheckCancelFlagAndSetStatus called by linenum%u file|%s|",
                unsigned(line), name);
    return 1;
}

void BKBackApp::BeginStatus(std::uint32_t type, const BKString& name, std::uint32_t items_total,
                            std::uint32_t size_total, const BKTimeSpan& time_total) {
    // All fields change under one lock, which GetOperationStatus takes for its copy, so a reader
    // gets the old status or the new one and no mix.
    std::lock_guard lk(m_csStatus);
    m_Status.operation_type = type;
    m_Status.operation_name = name;
    // Type 0 stands for no operation, so a call with it sets the status back to not running.
    m_Status.current_status = type != 0 ? KWbkp_cRUNNING : KWbkp_cNOTRUNNING;
    m_Status.size_total = 0;
    m_Status.SetSizeCompleted(0);
    m_Status.items_completed = 0;
    m_Status.time_completed = BKTimeSpan();
    m_Status.items_total = items_total;
    m_Status.size_total = size_total;
    m_Status.time_total = time_total;
    m_Status.items_skipped = m_Status.items_in_error = m_Status.number_of_errors = 0;
    m_nSizeDone = 0;
}

BKOperationStatus BKBackApp::GetOperationStatus() {
    std::lock_guard lk(m_csStatus);
    return m_Status;
}

// A failure is traced but not returned. If no device came of it, init later stops the job with
// kBkNoRoutine.
void BKBackApp::CreateDevice(std::uint32_t type, const BKString& name, const BKString& path) {
    if (m_pDevice) return;
    try {
        m_pDevice = std::make_unique<CKWbkp_Device>();
        m_pDevice->SetEngine(this);
        m_pDevice->SetType(type);
        m_pDevice->SetName(name);
        m_pDevice->SetPath(path);
    } catch (...) {
        m_Msg.Trace(kTrace, kLevel, "", "Calling BKBackApp::CreateDevice function failed.");
    }
}

// User and password go to a device created here; an existing one keeps its own. Set-ups that have
// them must call this before CommonSetUp, which would otherwise create the device without them.
void BKBackApp::CreateDevice(std::uint32_t type, const BKString& name, const BKString& path,
                             const BKString& user, const BKString& password) {
    if (m_pDevice) return;
    CreateDevice(type, name, path);
    if (m_pDevice) {
        m_pDevice->SetUserName(user);
        m_pDevice->SetPassword(password);
    }
}

void BKBackApp::OpenJobLogs() {
    // Logging is not allowed to stop a job: whatever is thrown in here is swallowed and the job
    // goes on.
    try {
        // Backup and restore have folders of their own. All other actions share the fixed one, the
        // one-step restore included.
        BKString base = m_nAction == kBkActBackup    ? m_strBackupLogs
                        : m_nAction == kBkActRestore ? m_strRestoreLogs
                                                     : BKString(u"d:\\dravik\\data\\backup\\restorelogs");
        BKString x;
        switch (m_nAction) {
            case kBkActFormat:
                x = u"Format";
                break;
            case kBkActDeviceStatus:
                x = u"DeviceStatus";
                break;
            case kBkActTapeList:
            case kBkActTapeListAsync:
                x = u"TapeList";
                break;
            case kBkActBackupList:
            case kBkActBackupListAsync:
                x = u"BackupList";
                break;
            case kBkActBackup:
                x = m_pBSpec ? m_pBSpec->header.backup_id : BKString();
                break;
            case kBkActRestore:
                x = m_pBSpec ? m_pBSpec->header.restore_id : BKString();
                break;
            case kBkActOneStepRestore:
                x = u"RestoreAll";
                break;
            default:
                // Erase and retension have no case above, so they log to "UnknBackupOp.log" and
                // "custUnknBackupOp.log".
                x = u"UnknBackupOp";
        }
        m_strLogBase = JoinPath(base, x + BKString(u".log"));
        m_strCustLogName = JoinPath(base, BKString(u"cust") + x + BKString(u".log"));
        // Both logs stay open until the job ends (EndJob, or the worker's end of
        // a listing): one write per line.
        m_OpLog.SetPath(m_strLogBase);
        m_CustLog.SetPath(m_strCustLogName);
        m_OpLog.Open(true);
        m_CustLog.Open(true);
        m_Msg.SetDetailedLog(&m_OpLog);
        m_Msg.SetSummaryLog(&m_CustLog);
    } catch (...) {
    }
}

// The fallback keeps event texts readable for jobs that have no spec.
std::u16string BKBackApp::SpecNameText() const {
    return m_pBSpec ? std::u16string(m_pBSpec->header.spec_name.View()) : u"unknown backup/restore name";
}

bool BKBackApp::IsSystemSpec() const {
    return m_pBSpec && m_pBSpec->header.application_id.CompareNoCase(kBkSystemApp) == 0;
}

// Gets device and medium ready for the action set up before. 0 means the tape object is open and
// its medium fits the action, or that a utility spec needs neither; any other value is the reason
// to give up.
int BKBackApp::init() {
    BKRegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, kBkConfigKey, KEY_READ) == 0) {
        DWORD v = 0;
        if (key.QueryDword(u"StatusDebug", &v) == 0 && v != 0) m_bStatusDebug |= 1;
    }
    m_bUtility = 0;
    // Compares the first ten characters, the length of "***UTILITY", so any ending is accepted.
    // Such a job returns before the share, the privileges and the device are touched.
    if (m_pBSpec && m_pBSpec->header.application_id.Left(10).CompareNoCase(u"***UTILITY") == 0) {
        m_bUtility = 1;
        return 0;
    }
    int rc = 0;
    // Only a share ("\\server\share") is connected: a tape needs nothing (the
    // share layer's 1019) and neither does a folder of a local drive.
    if (!m_pDevice || !m_pTape) {
        // A remote tape has no device object here: the job cannot touch one.
        rc = kBkNoRoutine;
    } else if (m_pDevice->GetPath().Left(2) == BKString(u"\\\\") &&
               !m_NetShare.Connect(m_pDevice->GetPath(), m_pDevice->UserName(), m_pDevice->Password(),
                                   m_pDevice->Type()) &&
               m_NetShare.GetErrorCode() != kBkNetTapeDevice) {
        m_Msg.Trace(kTrace, kLevel, "", "BKBackApp::init(). %s", m_NetShare.GetErrorText().ToUtf8().c_str());
        rc = kBkShareFailed;
    } else {
        // A privilege that cannot be enabled is traced and does not change rc. The job fails later
        // only if some access really needs it.
        if (int p = EnablePrivilege(u"SeBackupPrivilege", &m_tErr))
            m_Msg.Trace(
                kTrace, kLevel, "",
                "BKBackApp::init(). Could not enable the SE_BACKUP_NAME privilege rc=%u (err type = %u, err "
                "code = %u).",
                unsigned(p), m_tErr.type, m_tErr.code);
        if (int p = EnablePrivilege(u"SeRestorePrivilege", &m_tErr))
            m_Msg.Trace(
                kTrace, kLevel, "",
                "BKBackApp::init(). Could not enable the SE_RESTORE_NAME privilege rc = %u (err type = %u, "
                "err code = %u).",
                unsigned(p), m_tErr.type, m_tErr.code);
        // The privilege calls may have left their error in m_tErr, which must not be taken for one
        // from the open.
        m_tErr = {1, 0};
        // An id given with the request wins over the spec's. With neither, the target is empty.
        BKString target = !m_strTarget.IsEmpty() ? m_strTarget
                          : m_pBSpec             ? m_pBSpec->header.backup_id
                                                 : BKString();
        rc = m_pTape->Open(*m_pDevice, target, m_nOpenMode, &m_tErr);
        // The tape drive learns its medium from the tape header; a disk knows it.
        if (rc == 0 && m_pDevice->Type() == KWbkp_cDEVICE_TAPE && m_nAction != kBkActFormat &&
            m_nAction != kBkActErase && m_nAction != kBkActRetension) {
            // Errors of this read go to a scratch variable and its result is not used, so m_tErr
            // keeps what Open left. The verdict comes from TapeType below.
            _KWbkp_tErr scratch;
            m_pTape->ReadTapeDir(&scratch);
        }
        // Format, erase and retension take the medium as it is; everything else has to know what
        // is on it first.
        if (rc == 0 && m_nAction != kBkActFormat && m_nAction != kBkActErase &&
            m_nAction != kBkActRetension) {
            const std::uint32_t type = m_pTape->TapeType();
            if (m_nAction == kBkActBackup) {
                m_bFormatFirst = 0;
                if (type == kBkTapeOwn) {
                    if (m_bOverwrite) {
                        // A tape of our own needs formatting just when it is to be overwritten and
                        // the drive lacks bit 0x10. FeaturesLow 0x30 has the bit and leaves
                        // m_bFormatFirst at 0, 0x20 lacks it and sets 1.
                        TAPE_GET_DRIVE_PARAMETERS drive{};
                        rc = m_pTape->GetDriveParameters(&drive, &m_tErr);
                        if (rc == 0 && (drive.FeaturesLow & 0x10) == 0) m_bFormatFirst = 1;
                    }
                } else if (m_bAutoFormat) {
                    // Covers a blank tape as well as a foreign one. Without m_bAutoFormat both end
                    // in kBkForeignTape, while the actions that read tell the two apart.
                    m_bFormatFirst = 1;
                } else {
                    rc = kBkForeignTape;
                }
            } else if (type == kBkTapeBlank) {
                rc = kBkBlankTape;
            } else if (type != kBkTapeOwn) {
                rc = kBkForeignTape;
            }
        }
    }
    // A failed backup or restore also raises an event; the other actions just return rc.
    if (rc != 0 && (m_nAction == kBkActBackup || m_nAction == kBkActRestore)) {
        static const int kOwn[] = {41806, 41807, 41808, 41809, 41810, 41825, 41829};
        bool own = false;
        // Codes in the list are reported as themselves, others as kBkJobFailed with the code as
        // detail: 41807 is sent as 41807, while 5 is sent as kBkJobFailed with 5.
        for (int c : kOwn) own |= c == rc;
        const std::u16string text = SpecNameText();
        if (own)
            m_Msg.ReportEvent(kBkEventId, unsigned(rc), 0, 0, "%s", qx::text::ToUtf8(text).c_str());
        else
            m_Msg.ReportEvent(kBkEventId, kBkJobFailed, unsigned(rc), 0, "%s",
                              qx::text::ToUtf8(text).c_str());
    }
    return rc;
}
