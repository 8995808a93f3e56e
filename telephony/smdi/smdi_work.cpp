// The SMDI link object's life, its message-waiting work queue, the worker
// thread and the link audit.
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win/alertable/alertable.h"
#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/install_settings.h"
#include "telephony/smdi/smdi.h"

namespace {

// ASCII end of transmission. PackageMwiMessage puts it after the exclamation mark as the last byte
// of a message.
constexpr char kEot = 4;
// Why SmdiWorkThread woke up. kIo and kIdle have no branch there: a completion routine has already
// run inside the wait, so the loop only has to wait again.
constexpr DWORD kWork = 0, kAudit = 1, kShutdown = 2, kIo = 3, kIdle = 4, kWaitFailed = 5;

}  // namespace

// Failing to get the maintenance entry point does not stop the link from being used.
// ReportLinkStatus then logs an error in place of calling set_state_.
KWtl_CSmdi::KWtl_CSmdi(DWORD index) : index_(index) {
    mnt_ = LoadLibraryA("kwmnt.dll");
    if (!mnt_) {
        EventLog(4, kKWtl_EvError, 0xC001A5AE, 0, nullptr,
                 "Failed to update SMDI link state. Unable to load kwmnt.dll");
        return;
    }
    set_state_ =
        reinterpret_cast<DWORD (*)(DWORD, DWORD, DWORD)>(GetProcAddress(mnt_, "KWmnt_SetMntObjState"));
    if (!set_state_) {
        FreeLibrary(mnt_);
        // Cleared so that the destructor does not free the library a second time.
        mnt_ = nullptr;
        EventLog(4, kKWtl_EvError, 0xC001A5AE, 0, nullptr,
                 "Failed to update SMDI link state. Unable to find KWmnt_SetMntObjState");
    }
}

KWtl_CSmdi::~KWtl_CSmdi() {
    // Must come before FreeLibrary: stopping reports the link down through set_state_, which
    // points into that library.
    Stop();
    if (mnt_) FreeLibrary(mnt_);
}

// Releases whatever Init got as far as creating, so it serves both a failed Init and Stop. Each
// handle is tested before it is closed and nulled afterwards. The thread handle is left to Stop.
void KWtl_CSmdi::Undo() {
    if (link_) {
        link_.reset();
        ReportLinkStatus(1);
    }
    if (work_sem_) CloseHandle(work_sem_);
    if (audit_timer_) CloseHandle(audit_timer_);
    if (port_) {
        // Requests still queued hold their number buffers.
        DWORD bytes;
        ULONG_PTR key;
        // Not a real OVERLAPPED but the char buffer that EnqueueWork posted. The zero timeout ends
        // the loop once the queue is empty.
        OVERLAPPED* ov;
        while (GetQueuedCompletionStatus(port_, &bytes, &key, &ov, 0)) delete[] reinterpret_cast<char*>(ov);
        CloseHandle(port_);
    }
    if (shutdown_) CloseHandle(shutdown_);
    work_sem_ = audit_timer_ = port_ = shutdown_ = nullptr;
    {
        // A count that outlived the drained queue would later release permits for requests that no
        // longer exist, and DequeueWork would fail for them.
        std::lock_guard lk(pending_mu_);
        pending_count_ = 0;
    }
    map_.Clear();
}

// Creates everything the worker uses before starting it. A failing step undoes the earlier ones
// and returns its own code, so Init can be tried again. Calling it when already initialised
// returns 0 and changes nothing.
DWORD KWtl_CSmdi::Init() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CSmdi Init: index=%u", index_);
    if (initialised_) return 0;
    qx::win::SetInstalledSerialDevices(KWtl_ReadSerialDevices());
    link_ = std::make_unique<CSmdiLink>(this);
    DWORD rc = link_->Open();
    if (rc != 0) {
        Undo();
        return rc;
    }
    if (!(audit_timer_ = CreateWaitableTimerW(nullptr, FALSE, nullptr))) {
        KWtl_Trace(0, kKWtl_TrcFailure, 1, "CreateWaitableTimer() failed. rc = %u. win32rc = %u",
                   kSmdiTimerFailed, GetLastError());
        Undo();
        return kSmdiTimerFailed;
    }
    // Starts at zero. One permit stands for one queued request that may be sent now; requests
    // queued while the link is down get theirs later.
    if (!(work_sem_ = CreateSemaphoreW(nullptr, 0, kKWtl_SmdiMaxWork, nullptr))) {
        KWtl_Trace(0, kKWtl_TrcFailure, 1, "CreateSemaphore() failed. rc = %u. win32rc = %u",
                   kSmdiSemaphoreFailed, GetLastError());
        Undo();
        return kSmdiSemaphoreFailed;
    }
    // Tied to no file: the port serves purely as a thread-safe queue of posted packets.
    if (!(port_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0))) {
        EventLog(4, kKWtl_EvError, 0xC001A5AB, 0, nullptr, "Create work queue. rc=%u (%s), win32rc=%u.",
                 kSmdiPortFailed, KWtl_GetRcText(kSmdiPortFailed), GetLastError());
        Undo();
        return kSmdiPortFailed;
    }
    if (!(shutdown_ = CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
        KWtl_Trace(0, kKWtl_TrcFailure, 1, "CreateEvent() failed. rc = %u. win32rc = %u.", kSmdiEventFailed,
                   GetLastError());
        Undo();
        return kSmdiEventFailed;
    }
    // Last of the resources, because the thread reads link_ and the three wait handles as soon as
    // it runs.
    if (!(thread_ = CreateThread(nullptr, 0, SmdiWorkThread, this, 0, nullptr))) {
        KWtl_Trace(0, kKWtl_TrcFailure, 1, "CreateThread() failed. rc = %u. win32rc = %u.", kSmdiThreadFailed,
                   GetLastError());
        Undo();
        return kSmdiThreadFailed;
    }
    ReportLinkStatus(0);
    ResetAuditTimer();
    missed_ = 0;
    audit_out_ = false;
    // Until this is set, SignOfLife does not report the link up and Stop returns
    // kSmdiNotInitialized.
    initialised_ = true;
    return 0;
}

// Signals the worker, waits for it, then releases the resources it was using. Must not run on the
// worker thread, which would be waiting for itself.
DWORD KWtl_CSmdi::Stop() {
    if (!initialised_) return kSmdiNotInitialized;
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CSmdi Shutdown: index=%u", index_);
    DWORD rc = 0;
    if (!SetEvent(shutdown_)) {
        rc = kSmdiSetEventFailed;
    } else if (WaitForSingleObjectEx(thread_, kKWtl_SmdiStopMs, FALSE) != WAIT_OBJECT_0) {
        rc = kSmdiWaitFailed;
    }
    CloseHandle(thread_);
    thread_ = nullptr;
    Undo();
    // The audit settings return to their defaults, so values set for this run do not carry over to
    // the next Init.
    audit_limit_ = kKWtl_SmdiDefaultAuditLimit;
    missed_ = 0;
    audit_ms_ = kKWtl_SmdiDefaultAuditMs;
    audit_out_ = false;
    initialised_ = false;
    return rc;
}

DWORD KWtl_CSmdi::LoginLine(DWORD desk, DWORD term, CLine* line) {
    const DWORD rc = map_.AddEntry(desk, term, line);
    if (rc == kSmdiUnknownException) {
        // The pair belongs to the line that logged in first; say so rather
        // than leave the second line silently without calls.
        EventLog(5, kKWtl_EvWarning, 0x8001A5E4, 0, nullptr,
                 "MsgDesk/TermNo (%u/%u) pair is mapped to another line already. lineId=%u not mapped", desk,
                 term, line ? line->GetLineId() : 0);
    }
    return rc;
}

void KWtl_CSmdi::LogoutLine(DWORD desk, DWORD term, CLine* line) {
    map_.DelEntry(desk, term, line);
}

DWORD KWtl_CSmdi::FindLine(DWORD desk, DWORD term, CLine** line) {
    *line = nullptr;
    // Whatever code the map returns for a miss, callers see only kSmdiFindLineFailed, with *line
    // null beforehand.
    return map_.Find(desk, term, line) == 0 ? 0 : kSmdiFindLineFailed;
}

// Returning 0 means queued, not sent. The outcome goes to TAPI from HandleMwiRequest under req_id,
// and a req_id of 0 asks for no reply. A null dn is queued as an empty string.
DWORD KWtl_CSmdi::SetMwi(const char* dn, DWORD activate, DWORD req_id) {
    return EnqueueWork(dn ? dn : "", activate, req_id);
}

// Builds the command in buf, which must hold kKWtl_SmdiMwiBytes. *len leaves out the terminating
// null and is set only on success.
DWORD KWtl_CSmdi::PackageMwiMessage(const char* dn, bool padding, char* buf, DWORD activate, DWORD* len) {
    std::string pad = link_ ? link_->padding : "";
    std::size_t d = std::strlen(dn);
    // Takes the missing leading digits from the front of the pad. With pad 5550000 and dn 1234,
    // the first 7 - 4 = 3 digits give 5551234. A number as long as the pad or longer is sent
    // unchanged.
    std::string fill = padding && d < pad.size() ? pad.substr(0, pad.size() - d) : "";
    int n = std::snprintf(buf, kKWtl_SmdiMwiBytes, "%s%s%s!%c", activate ? "OP:MWI " : "RMV:MWI ",
                          fill.c_str(), dn, kEot);
    // snprintf returns the length it needed, so a value at or above the buffer size means the
    // command was cut off.
    if (n < 0 || n >= static_cast<int>(kKWtl_SmdiMwiBytes)) return kSmdiUnknownException;
    *len = static_cast<DWORD>(n);
    return 0;
}

DWORD KWtl_CSmdi::EnqueueWork(const char* dn, DWORD activate, DWORD req_id) {
    if (!port_) return kSmdiNotInitialized;
    auto* buf = new (std::nothrow) char[kKWtl_SmdiMwiBytes];
    if (!buf) return 1;
    std::snprintf(buf, kKWtl_SmdiMwiBytes, "%s", dn);
    // The packet's fields carry the request: activate as the byte count, req_id as the key and the
    // buffer as the overlapped pointer. Once posted, the buffer belongs to the queue, and
    // DequeueWork or Undo frees it.
    if (!PostQueuedCompletionStatus(port_, activate, req_id, reinterpret_cast<OVERLAPPED*>(buf))) {
        EventLog(4, kKWtl_EvError, 0xC001A5AB, static_cast<DWORD>(std::strlen(buf)), buf,
                 "Write SMDI work queue. rc=%u, win32rc=%u.", kSmdiPostFailed, GetLastError());
        delete[] buf;
        return kSmdiPostFailed;
    }
    {
        // Testing the status and counting under one lock ties in with ReportLinkStatus: a request
        // is either counted before the link is marked up, and released by
        // HandlePendingMwiRequests, or sees the link up and signals for itself.
        std::lock_guard lk(pending_mu_);
        if (link_status_ != 0) {
            ++pending_count_;
            return 0;
        }
    }
    return SignalWorkAvailable(1);
}

DWORD KWtl_CSmdi::DequeueWork(char* dn, DWORD* activate, DWORD* req_id) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    // No waiting is needed, because a permit is released only after its packet has been posted.
    if (!GetQueuedCompletionStatus(port_, &bytes, &key, &ov, 0) || !ov) {
        EventLog(4, kKWtl_EvError, 0xC001A5AB, 0, nullptr, "Read SMDI work queue. rc=%u (%s), win32rc=%u.",
                 kSmdiGetFailed, KWtl_GetRcText(kSmdiGetFailed), GetLastError());
        return kSmdiGetFailed;
    }
    char* buf = reinterpret_cast<char*>(ov);
    std::snprintf(dn, kKWtl_SmdiMwiBytes, "%s", buf);
    delete[] buf;
    *activate = bytes;
    *req_id = static_cast<DWORD>(key);
    return 0;
}

void KWtl_CSmdi::HandlePendingMwiRequests() {
    DWORD n;
    {
        // Taken and zeroed in one step, so that a request counted meanwhile is neither lost nor
        // released twice.
        std::lock_guard lk(pending_mu_);
        n = pending_count_;
        pending_count_ = 0;
    }
    if (n) SignalWorkAvailable(static_cast<LONG>(n));
}

DWORD KWtl_CSmdi::SignalWorkAvailable(LONG n) {
    return work_sem_ && ReleaseSemaphore(work_sem_, n, nullptr) ? 0 : kSmdiReleaseFailed;
}

DWORD KWtl_CSmdi::HandleMwiRequest() {
    char dn[kKWtl_SmdiMwiBytes];
    DWORD activate = 0, req_id = 0;
    DWORD rc = DequeueWork(dn, &activate, &req_id);
    if (rc) return rc;
    // The request goes to the back of the queue instead of being dropped. EnqueueWork tests the
    // status again under the lock, so a link that has just come up still gets its permit.
    if (link_status_ != 0) return EnqueueWork(dn, activate, req_id);
    char msg[kKWtl_SmdiMwiBytes];
    DWORD len = 0;
    if (PackageMwiMessage(dn, true, msg, activate, &len) != 0) return kSmdiUnknownException;
    rc = link_->AsynchWrite(msg, len);
    if (req_id != 0) {
        if (ProviderHooks* h = KWtl_GetProviderHooks())
            h->AsyncReply(req_id, rc == 0 ? 0 : LINEERR_OPERATIONFAILED);
    }
    return rc;
}

void KWtl_CSmdi::DoLinkAudit() {
    char msg[kKWtl_SmdiMwiBytes];
    DWORD len = 0;
    if (PackageMwiMessage(link_->audit_number.c_str(), false, msg, 1, &len) == 0)
        link_->AsynchWrite(msg, len);
    // Set even if the write failed, so that an audit that never went out also counts as missed
    // when the timer next fires.
    audit_out_ = true;
}

DWORD KWtl_CSmdi::ResetAuditTimer() {
    if (!audit_timer_) return kSmdiSetTimerFailed;
    // A negative due time is relative, in units of 100 ns: 60000 ms becomes -600000000. Widening
    // to 64 bits first keeps long intervals from wrapping.
    LARGE_INTEGER due{-static_cast<std::int64_t>(audit_ms_) * 10000};
    return SetWaitableTimer(audit_timer_, &due, 0, nullptr, nullptr, FALSE) ? 0 : kSmdiSetTimerFailed;
}

// Status 0 is up and 1 is down. The event log is written only on a change, but set_state_ is
// called each time, which is what lets PeriodicReportLinkStatus refresh the maintenance state.
void KWtl_CSmdi::ReportLinkStatus(DWORD status) {
    DWORD state = 0;
    if (status == 0) {
        if (link_status_ != 0) {
            EventLog(6, kKWtl_EvInformation, 0x4001A5A7, 0, nullptr, "SMDI Link DeviceId = 0x%x.",
                     device_id_);
            {
                // The status must be 0 before the held requests are released, or the worker could
                // find the link still down and queue them again. The lock is dropped first because
                // HandlePendingMwiRequests takes it too.
                std::lock_guard lk(pending_mu_);
                link_status_ = 0;
            }
            HandlePendingMwiRequests();
        }
        state = kKWtl_MntUp;
    } else if (status == 1) {
        if (link_status_ != 1)
            EventLog(4, kKWtl_EvError, 0xC001A5A6, 0, nullptr, "SMDI Link DeviceId = 0x%x.", device_id_);
        state = kKWtl_MntDown;
    }
    {
        std::lock_guard lk(pending_mu_);
        link_status_ = status;
    }
    if (!set_state_) {
        EventLog(4, kKWtl_EvError, 0xC001A5AE, 0, nullptr,
                 "Failed to update SMDI link state. Unable to find KWmnt_SetMntObjState");
        return;
    }
    DWORD rc = set_state_(device_id_, state, 0);
    if (rc != 0)
        EventLog(4, kKWtl_EvError, 0xC001A5AE, 0, nullptr,
                 "Failed to update SMDI link state. Maintenance Rc=%u", rc);
}

// Counts calls and repeats the current status once the threshold is reached. With a threshold of
// 100, calls 1 to 100 count and call 101 reports.
void KWtl_CSmdi::PeriodicReportLinkStatus(bool force) {
    if (force || msg_counter_ >= kKWtl_SmdiReportEvery) {
        msg_counter_ = 0;
        ReportLinkStatus(link_status_);
    } else {
        ++msg_counter_;
    }
}

// Clears the missed audits and restarts the timer, so audits go out only after a full interval of
// silence. It also brings a link that was marked down back up.
void KWtl_CSmdi::SignOfLife() {
    missed_ = 0;
    audit_out_ = false;
    ResetAuditTimer();
    if (link_status_ != 0 && initialised_) ReportLinkStatus(0);
}

DWORD KWtl_CSmdi::SmdiWorkThread(void* arg) {
    auto* s = static_cast<KWtl_CSmdi*>(arg);
    // Issued from this thread because a completion routine runs on the thread that started the
    // transfer.
    if (s->link_->AsynchRead(kKWtl_SmdiIoBytes) != 0) return 0;
    // When several are signalled the lowest index is returned, so queued work comes before an
    // audit and an audit before shutdown.
    HANDLE handles[3] = {s->work_sem_, s->audit_timer_, s->shutdown_};
    for (;;) {
        DWORD kind;
        // The final TRUE makes the wait alertable; without it the completion routines for reads
        // and writes would not run here.
        DWORD w = WaitForMultipleObjectsEx(3, handles, FALSE, kKWtl_SmdiWaitMs, TRUE);
        if (w == WAIT_OBJECT_0) {
            kind = kWork;
        } else if (w == WAIT_OBJECT_0 + 1) {
            kind = kAudit;
        } else if (w == WAIT_OBJECT_0 + 2) {
            kind = kShutdown;
        } else if (w == WAIT_IO_COMPLETION) {
            kind = kIo;
        } else if (w == WAIT_TIMEOUT) {
            kind = kIdle;
        } else {
            EventLog(4, kKWtl_EvError, 0xC001A5AF, 0, nullptr,
                     "WaitForMultipleObjectsEx failed. rc=%u (%s), win32rc = %u.", kSmdiWaitMultipleFailed,
                     KWtl_GetRcText(kSmdiWaitMultipleFailed), GetLastError());
            kind = kWaitFailed;
        }
        if (kind == kShutdown) break;
        if (kind == kWork) {
            DWORD rc = s->HandleMwiRequest();
            if (rc != 0)
                EventLog(4, kKWtl_EvError, 0xC001A5AD, 0, nullptr,
                         "pSmdi->HandleMwiRequest() failed. rc = %u (%s).", rc, KWtl_GetRcText(rc));
        } else if (kind == kAudit) {
            if (s->audit_out_) {
                // taken is the count before this miss. If kKWtl_SmdiAuditMisses were 3, misses one
                // to three would see 0, 1 and 2 and log warnings, and the fourth would see 3 and
                // mark the link down.
                DWORD taken = s->missed_++;
                if (taken == kKWtl_SmdiAuditMisses) {
                    s->ReportLinkStatus(1);
                    s->missed_ = 0;
                } else if (s->link_status_ == 0) {
                    EventLog(5, kKWtl_EvWarning, 0x8001A5A8, 0, nullptr, "Missed polls=%u.", taken);
                }
            }
            s->audit_out_ = false;
            s->DoLinkAudit();
            // The timer has no period and fires once, so audits would end here if it were not set
            // again.
            s->ResetAuditTimer();
        }
    }
    // End this thread's transfers so their blocks are freed before it ends.
    s->link_->CancelIo();
    // A zero-length alertable sleep runs the completion routines already queued to this thread;
    // they could not run after it ends.
    SleepEx(0, TRUE);
    EventLog(3, kKWtl_EvInformation, 0xC001A5A6, 0, nullptr, "SMDI worker thread shutting down.");
    return 0;
}
