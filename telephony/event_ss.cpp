// The event subsystem: CEventSS owns the queue and the event thread; the state
// they share lives in EventState, which the thread holds too, so a thread that
// outlives its subsystem still finds its port and its records.
#include "telephony/event_ss.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "platform/win/alertable/alertable.h"
#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/provider_hooks.h"

namespace {

constexpr unsigned kEventSlot = 4;
constexpr ULONG_PTR kRecordKey = 0;
// A packet without a record that only wakes the thread to see its stop.
constexpr ULONG_PTR kWakeKey = 1;

std::atomic<DWORD> g_stop_wait_ms{kKWtl_EventThreadStopMs};  // relaxed: a test setting

int LineIdOf(const KWtl_Event& ev) {
    return ev.pLine ? static_cast<int>(ev.pLine->GetLineId()) : -1;
}
int LinkIdOf(const KWtl_Event& ev) {
    return ev.pLink ? static_cast<int>(ev.pLink->GetLinkId()) : -1;
}
unsigned long Addr(const void* p) {
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p));
}

enum class Taken { kRecord, kTimeout, kWake, kInvalid, kFailed };

struct EventState {
    std::atomic<bool> running{true};  // relaxed is enough: the thread only polls it
    HANDLE port = nullptr;

    ~EventState() {
        if (!port) return;
        DeQueueAll();
        CloseHandle(port);
    }

    Taken Take(KWtl_Event* out, DWORD timeout_ms) {
        DWORD bytes = 0;
        ULONG_PTR key = 0;
        OVERLAPPED* ov = nullptr;
        BOOL ok = GetQueuedCompletionStatus(port, &bytes, &key, &ov, timeout_ms);
        if (!ok && !ov) {
            DWORD err = GetLastError();
            if (err == WAIT_TIMEOUT) return Taken::kTimeout;
            EventLog(5, kKWtl_EvWarning, 0x4001A5C2, 0, nullptr, "sysem Rc=%d", static_cast<int>(err));
            return Taken::kFailed;
        }
        if (key == kWakeKey && !ov) return Taken::kWake;
        if (!ov) {
            EventLog(7, kKWtl_EvInformation, 0x4001A5C3, 0, nullptr, "Data is not valid");
            return Taken::kInvalid;
        }
        auto* block = reinterpret_cast<KWtl_Event*>(ov);
        *out = *block;
        delete block;
        return Taken::kRecord;
    }

    // Returns 0 with a record, 3 after the time-out (or a wake), 2 otherwise.
    DWORD DeQueue(KWtl_Event* out, DWORD timeout_ms) {
        switch (Take(out, timeout_ms)) {
            case Taken::kRecord:
                return 0;
            case Taken::kTimeout:
            case Taken::kWake:
                return 3;
            default:
                return 2;
        }
    }

    // Frees every queued record. Goes past packets without a record, so none
    // behind them is lost.
    void DeQueueAll() {
        KWtl_Trace(kEventSlot, kKWtl_TrcFlow, 2, "CEventSS DeQueueAll");
        KWtl_Event ev;
        for (;;) {
            Taken t = Take(&ev, 0);
            if (t == Taken::kTimeout || t == Taken::kFailed) return;
        }
    }

    DWORD Submit(const KWtl_Event& ev) {
        KWtl_Trace(kEventSlot, kKWtl_TrcEvent, 2, "CEventSS Submit: event=%lx pCall=%lx pLine=%lx pLink=%lx",
                   static_cast<unsigned long>(ev.event), Addr(ev.pCall), Addr(ev.pLine), Addr(ev.pLink));
        auto* block = new (std::nothrow) KWtl_Event(ev);
        if (!block) return 1;
        if (!PostQueuedCompletionStatus(port, 0, kRecordKey, reinterpret_cast<OVERLAPPED*>(block))) {
            DWORD err = GetLastError();
            EventLog(5, kKWtl_EvWarning, 0x4001A5C1, 0, nullptr, "lineId=%d, event=0x%x (%s) systen Error=%d",
                     LineIdOf(ev), static_cast<unsigned>(ev.event), KWtl_GetEventText(ev.event),
                     static_cast<int>(err));
            delete block;
            return 2;
        }
        return 0;
    }
};

bool IsLive(CCall* call) {
    ProviderHooks* hooks = KWtl_GetProviderHooks();
    return call && hooks && hooks->IsValidCall(call);
}

void DiscardEvent(KWtl_Event& ev) {
    DWORD state = 0xFDFD, mode = 0xFDFD;
    if (IsLive(ev.pCall)) {
        ev.pCall->GetCallStateInfo(&state, &mode);
    } else {
        ev.pCall = nullptr;
    }
    KWtl_Trace(kEventSlot, kKWtl_TrcEvent, 2,
               "CEventSS DiscardEvent: linkId=%d lineId=%d hCall=0x%lx callState=0x%x event=0x%x",
               LinkIdOf(ev), LineIdOf(ev), Addr(ev.pCall), static_cast<unsigned>(state),
               static_cast<unsigned>(ev.event));
    bool unknown_tone = ev.event == kKWtl_EvCptd && ev.data[0] == 255 && ev.data[1] == 255;
    if (!unknown_tone) {
        EventLog(7, kKWtl_EvInformation, 0x4001A5BF, kKWtl_EventDataBytes, ev.data,
                 "linkId=%d lineId=%d hCall=0x%lx callState=0x%08X, event=0x%x (%s)", LinkIdOf(ev),
                 LineIdOf(ev), Addr(ev.pCall), static_cast<unsigned>(state), static_cast<unsigned>(ev.event),
                 KWtl_GetEventText(ev.event));
    }
    // A TAPI request that nobody carried out would leave TAPI waiting for ever:
    // answer it. The reply path drops an id that was answered already.
    if (ev.event >= kKWtl_EvTapiFirst && ev.event <= kKWtl_EvTapiLastWithRequestId) {
        if (ProviderHooks* hooks = KWtl_GetProviderHooks()) {
            hooks->AsyncReply(KWtl_EventWord(ev, 0), kLINEERR_INVALCALLSTATE);
        }
    }
}

// Returns 0 when the record goes to the handlers, 2 when its call has died.
DWORD EventPreProc(KWtl_Event& ev) {
    KWtl_Trace(kEventSlot, kKWtl_TrcEvent, 2,
               "CEventSS EventPreProc (0x): event=%x pCall=%lx pLine=%lx pLink=%lx",
               static_cast<unsigned>(ev.event), Addr(ev.pCall), Addr(ev.pLine), Addr(ev.pLink));
    // The call is checked before anything is asked of it: a call that died
    // after the submit must not be touched.
    bool from_line = false;
    if (!ev.pCall && ev.pLine) {
        ev.pCall = ev.pLine->GetActiveCall();
        from_line = true;
    }
    if (!ev.pCall) return 0;
    if (IsLive(ev.pCall)) {
        if (!ev.pLine && !from_line) ev.pLine = ev.pCall->GetLine();
        return 0;
    }
    EventLog(7, kKWtl_EvInformation, 0x4001A5C0, 0, nullptr, "hCall=0x%lx event=0x%x (%s)", Addr(ev.pCall),
             static_cast<unsigned>(ev.event), KWtl_GetEventText(ev.event));
    DiscardEvent(ev);
    return 2;
}

void Dispatch(KWtl_Event& ev) {
    DWORD result = EventPreProc(ev);
    KWtl_Trace(kEventSlot, kKWtl_TrcEvent, 2, "CEventSS EventMain: Event=0x%x LineId=%d",
               static_cast<unsigned>(ev.event), LineIdOf(ev));
    int passes = 0;
    while (result != kKWtl_Consumed) {
        ++passes;
        result = kKWtl_NotHandled;
        if (ev.pCall) ev.pCall->EventProcessor(&result, &ev);
        if (ev.pLine && result != kKWtl_Consumed) ev.pLine->EventProcessor(&result, &ev);
        if (ev.pLink && result != kKWtl_Consumed) ev.pLink->EventProcessor(&result, &ev);
        ProviderHooks* hooks = KWtl_GetProviderHooks();
        if (hooks && result != kKWtl_Consumed) hooks->EventProcessor(&result, &ev);
        if (result == kKWtl_NotHandled || (result != kKWtl_Consumed && passes >= kKWtl_EventMaxPasses)) {
            DiscardEvent(ev);
            result = kKWtl_Consumed;
        }
    }
}

DWORD EventMainProc(void* arg) {
    std::shared_ptr<EventState> st = std::move(*static_cast<std::shared_ptr<EventState>*>(arg));
    delete static_cast<std::shared_ptr<EventState>*>(arg);
    KWtl_Trace(kEventSlot, kKWtl_TrcFlow, 2, "CEventSS EventMainProc");
    KWtl_CDbgTrc::SetSlot(kEventSlot);
    while (st->running.load(std::memory_order_relaxed)) {
        KWtl_Event ev;
        if (st->DeQueue(&ev, kKWtl_EventDequeueMs) != 0) {
            SleepEx(0, TRUE);  // lets APCs queued to this thread run
            continue;
        }
        Dispatch(ev);
    }
    KWtl_Trace(kEventSlot, kKWtl_TrcFlow, 2, "CEventSS EventMainProc End");
    return 0;
}

class CEventSS {
  public:
    CEventSS() : state_(std::make_shared<EventState>()) {
        state_->port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
        if (!state_->port) {
            EventLog(4, kKWtl_EvError, 0xC001A5BE, 0, nullptr,
                     "Failed to create I/O completion port. System Rc=%d", static_cast<int>(GetLastError()));
            state_->running = false;
            return;
        }
        auto* arg = new std::shared_ptr<EventState>(state_);
        thread_ = CreateThread(nullptr, 0, EventMainProc, arg, 0, nullptr);
        if (!thread_) {
            delete arg;
            EventLog(4, kKWtl_EvError, 0xC001A5A1, 0, nullptr, "Event SubSystem: system Rc=%d",
                     static_cast<int>(GetLastError()));
            state_->running = false;
        }
    }

    ~CEventSS() {
        KWtl_Trace(0, kKWtl_TrcFlow, 2, "~CEventSS ()");
        state_->running = false;
        if (thread_) {
            PostQueuedCompletionStatus(state_->port, 0, kWakeKey, nullptr);
            if (WaitForSingleObjectEx(thread_, g_stop_wait_ms.load(std::memory_order_relaxed), FALSE) !=
                WAIT_OBJECT_0) {
                // Never killed: it ends after its handler returns, and keeps
                // the state it holds alive until then.
                EventLog(7, kKWtl_EvInformation, 0x4001A5A4, 0, nullptr, "Event SubSystem");
            }
            CloseHandle(thread_);
        }
        if (state_->port) state_->DeQueueAll();
    }

    bool ok() const { return state_->running.load(std::memory_order_relaxed); }
    DWORD Submit(const KWtl_Event& ev) { return state_->Submit(ev); }

  private:
    std::shared_ptr<EventState> state_;
    HANDLE thread_ = nullptr;
};

std::shared_mutex g_mu;                // Submit shares it; Begin and End change g_event_ss under it
std::unique_ptr<CEventSS> g_event_ss;  // guarded by g_mu

}  // namespace

KWtl_Event KWtl_EventTemplate() {
    KWtl_Event ev;
    ev.event = kKWtl_EvNull;
    ev.pLine = nullptr;
    ev.pLink = nullptr;
    ev.pCall = nullptr;
    std::memset(ev.data, kKWtl_EventFill, sizeof ev.data);
    return ev;
}

DWORD KWtl_EventSSBegin() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_EventSSBegin");
    std::unique_lock lk(g_mu);
    if (g_event_ss) return 4;
    auto ss = std::make_unique<CEventSS>();
    if (!ss->ok()) return 2;
    g_event_ss = std::move(ss);
    return 0;
}

DWORD KWtl_EventSSEnd() {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "KWtl_EventSSEnd");
    std::unique_ptr<CEventSS> ss;
    {
        std::unique_lock lk(g_mu);
        ss = std::move(g_event_ss);
    }
    ss.reset();  // outside the lock: the event thread may still submit while it ends
    return 0;
}

DWORD KWtl_EventSubmit(const KWtl_Event& ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_EventSubmit: event=%x pCall=%lx pLine=%lx pLink=%lx",
               static_cast<unsigned>(ev.event), Addr(ev.pCall), Addr(ev.pLine), Addr(ev.pLink));
    std::shared_lock lk(g_mu);
    if (!g_event_ss) return 4;
    return g_event_ss->Submit(ev);
}

void KWtl_SetEventThreadStopWaitForTesting(DWORD ms) {
    g_stop_wait_ms.store(ms, std::memory_order_relaxed);
}
