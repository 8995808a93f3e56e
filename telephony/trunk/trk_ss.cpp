#include "telephony/trunk/trk_ss.h"

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/win/alertable/alertable.h"
#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/event_ss.h"
#include "telephony/provider_hooks.h"

namespace {

std::atomic<DWORD> g_stop_wait_ms{kKWtl_TrkThreadStopMs};
std::atomic<DWORD> g_board_wait_ms{kKWtl_TrkSleepMs};

// What the subsystem and its event thread share; the thread holds it too, so
// a thread that outlives the subsystem still finds its flags and handle, and
// the last holder releases the board library.
struct TrkState {
    std::atomic<bool> running{true};
    std::atomic<bool> events_on{false};
    KWhal_Iface hal = 0;
    ~TrkState() {
        if (hal) KWhal_stiReleaseInterface(hal);
    }
};

DWORD MainProc(void* arg) {
    std::shared_ptr<TrkState> st = std::move(*static_cast<std::shared_ptr<TrkState>*>(arg));
    delete static_cast<std::shared_ptr<TrkState>*>(arg);
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CTrkSS MainProc");
    while (st->running.load(std::memory_order_relaxed)) {
        if (!st->events_on.load(std::memory_order_relaxed))
            SleepEx(kKWtl_TrkSleepMs, TRUE);
        else
            KWhal_stiRtWaitEvent(st->hal, static_cast<int>(g_board_wait_ms.load(std::memory_order_relaxed)));
    }
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CTrkSS MainProc End");
    return 0;
}

void WakeOnly(ULONG_PTR) {}

class CTrkSS {
  public:
    CTrkSS(WORD num_links, DWORD base, KWtl_TrkSSOptions options)
        : base_(base), links_(num_links), options_(std::move(options)), state_(std::make_shared<TrkState>()) {
        if (!options_.config) options_.config = KWtl_CDbTrkConfig();
        if (!options_.post) options_.post = [](const KWtl_Event& ev) { KWtl_EventSubmit(ev); };
        if (!options_.line_place) {
            options_.line_place = [](CLine* line, DWORD* link, DWORD* chan) {
                *link = line->GetTrkLinkId();
                *chan = line->GetChannelId();
                return *link != 0;
            };
        }
        state_->hal = KWhal_stiAcquireInterface(0, 0);
        if (!state_->hal) {
            state_->running = false;
            EventLog(4, kKWtl_EvError, 0xC001A5A1, 0, nullptr,
                     "Network I/F SubSystyem: Acquire HAL Interface Failed: Handle=%d", 0);
            return;
        }
        auto* arg = new std::shared_ptr<TrkState>(state_);
        thread_ = CreateThread(nullptr, 0, MainProc, arg, 0, nullptr);
        if (!thread_) {
            delete arg;
            state_->running = false;
            EventLog(4, kKWtl_EvError, 0xC001A5A1, 0, nullptr, "Network I/F SubSystem: system Rc=%d",
                     static_cast<int>(GetLastError()));
        }
    }

    ~CTrkSS() {
        state_->running = false;
        state_->events_on = false;
        if (thread_) {
            QueueUserAPC(WakeOnly, thread_, 0);
            if (WaitForSingleObjectEx(thread_, g_stop_wait_ms.load(), FALSE) != WAIT_OBJECT_0) {
                // Never killed: it holds what it uses and ends when the library returns.
                EventLog(7, kKWtl_EvInformation, 0x4001A5A4, 0, nullptr, "Network I/F SubSystem");
            }
            CloseHandle(thread_);
        }
        std::lock_guard lk(mu_);
        for (auto& obj : links_) obj.reset();
    }

    bool ok() const { return state_->running.load(); }

    DWORD Init() {
        std::lock_guard lk(mu_);
        for (std::size_t i = 0; i < links_.size(); ++i) {
            KWtl_TrkEnv env;
            env.hal = state_->hal;
            env.callback = &KWtl_TrkEventProc;
            env.config = options_.config;
            env.post = options_.post;
            env.opened = [this](DWORD link, DWORD chan, KWhal_Dev dev) { DevOpened(link, chan, dev); };
            env.closed = [this](KWhal_Dev dev) { DevClosed(dev); };
            links_[i] = std::make_unique<CTrkObj>(base_ + static_cast<DWORD>(i), std::move(env));
        }
        return 0;
    }

    // Runs "f" on the link's object under the lock; 5 out of range, 4 empty.
    template <class F>
    DWORD WithLink(DWORD link_id, F f) {
        std::lock_guard lk(mu_);
        return WithLinkLocked(link_id, f);
    }

    DWORD EventProc(KWhal_Dev dev, int type) {
        std::uint32_t word = 0;
        if (const void* data = KWhal_stiRtGetEventData(state_->hal)) std::memcpy(&word, data, sizeof word);
        DWORD rc;
        DWORD link = 0, chan = 0;
        {
            std::lock_guard lk(mu_);
            auto it = devices_.find(dev);
            if (it == devices_.end()) {
                rc = kKWtl_RcDti;
            } else {
                chan = it->second & 0xFF;
                link = (it->second >> 8) & 0xFF;
                rc = WithLinkLocked(link, [&](CTrkObj& o) { return o.EventProc(dev, chan, type); });
            }
        }
        if (rc) {
            EventLog(
                6, kKWtl_EvInformation, 0x4001A5D1, 0, nullptr,
                "CTrkSS Event Discarded: devh=%d linkId=%d chanId=%d dtiEvent=0x%x(%s) dtiEventData=0x%x "
                "rc=0x%x(%s)",
                static_cast<int>(dev), static_cast<int>(link), static_cast<int>(chan),
                static_cast<unsigned>(type), KWtl_GetHalEventText(static_cast<std::uint32_t>(type)), word,
                static_cast<unsigned>(rc), KWtl_GetRcText(rc));
        }
        return rc;
    }

    const KWtl_TrkSSOptions& options() const { return options_; }
    KWhal_Iface hal() const { return state_->hal; }

  private:
    template <class F>
    DWORD WithLinkLocked(DWORD link_id, F f) {
        if (link_id < base_ || link_id - base_ >= links_.size()) return kKWtl_RcInput;
        CTrkObj* o = links_[link_id - base_].get();
        if (!o) return kKWtl_RcOrder;
        return f(*o);
    }

    void DevOpened(DWORD link, DWORD chan, KWhal_Dev dev) {
        devices_[dev] = static_cast<WORD>(link * 256 + chan);
        if (!state_->events_on) {
            const int zero = 0;
            if (int rc = KWhal_stiRtSetParam(state_->hal, 5, &zero))
                EventLog(4, kKWtl_EvError, 0x8001A5D8, 0, nullptr, "Standart Runtime Set Param HAL Rc=%d",
                         rc);
            state_->events_on = true;
            // Ends the thread's sleep now, so the device's first events are not held back.
            if (thread_) QueueUserAPC(WakeOnly, thread_, 0);
        }
    }

    void DevClosed(KWhal_Dev dev) {
        devices_.erase(dev);
        if (devices_.empty()) state_->events_on = false;
    }

    DWORD base_;
    std::vector<std::unique_ptr<CTrkObj>> links_;  // guarded by mu_
    std::map<KWhal_Dev, WORD> devices_;            // guarded by mu_
    KWtl_TrkSSOptions options_;
    std::shared_ptr<TrkState> state_;
    HANDLE thread_ = nullptr;
    std::recursive_mutex mu_;
};

// The instance: each flat function and callback holds g_mu while it uses it,
// so End never destroys the object under a caller.
std::recursive_mutex g_mu;
std::unique_ptr<CTrkSS> g_trk_ss;  // guarded by g_mu

bool LinePlace(CTrkSS& ss, CLine* line, DWORD* link, DWORD* chan) {
    const auto& place = ss.options().line_place;
    return place && place(line, link, chan);
}

// The line with "line_id", its link and channel; 5 when unknown.
DWORD FindLine(CTrkSS& ss, DWORD line_id, DWORD* link, DWORD* chan) {
    CLine* line = ss.options().find_line ? ss.options().find_line(line_id) : nullptr;
    if (!line || !LinePlace(ss, line, link, chan)) return kKWtl_RcInput;
    return 0;
}

}  // namespace

DWORD KWtl_TrkSSBegin(WORD num_links, DWORD link_base, KWtl_TrkSSOptions options) {
    std::unique_ptr<CTrkSS> ss;
    {
        std::lock_guard lk(g_mu);
        if (g_trk_ss) return kKWtl_RcOrder;
    }
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_TrkSSBegin: numberOfLinks=%u base=%u", num_links, link_base);
    ss = std::make_unique<CTrkSS>(num_links, link_base, std::move(options));
    if (!ss->ok()) return kKWtl_RcSystem;
    if (DWORD rc = ss->Init()) return rc;
    std::lock_guard lk(g_mu);
    if (g_trk_ss) return kKWtl_RcOrder;
    g_trk_ss = std::move(ss);
    return 0;
}

DWORD KWtl_TrkSSEnd() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_TrkSSEnd");
    std::unique_ptr<CTrkSS> ss;
    {
        std::lock_guard lk(g_mu);
        ss = std::move(g_trk_ss);
    }
    ss.reset();
    return 0;
}

DWORD KWtl_TrkSSLinkLogin(DWORD link_id, CLink* link) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return kKWtl_RcOrder;
    if (!link) return kKWtl_RcInput;
    return g_trk_ss->WithLink(link_id, [&](CTrkObj& o) { return o.LinkLogin(link); });
}

DWORD KWtl_TrkSSLinkLogout(DWORD link_id) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return kKWtl_RcOrder;
    return g_trk_ss->WithLink(link_id, [&](CTrkObj& o) { return o.LinkLogout(); });
}

DWORD KWtl_TrkSSLineLogin(DWORD line_id, CLine* line) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return kKWtl_RcOrder;
    DWORD link = 0, chan = 0;
    if (!line || !LinePlace(*g_trk_ss, line, &link, &chan)) return kKWtl_RcInput;
    return g_trk_ss->WithLink(link, [&](CTrkObj& o) { return o.LineLogin(chan, line_id, line); });
}

DWORD KWtl_TrkSSLineLogout(DWORD line_id) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return kKWtl_RcOrder;
    DWORD link = 0, chan = 0;
    if (DWORD rc = FindLine(*g_trk_ss, line_id, &link, &chan)) return rc;
    return g_trk_ss->WithLink(link, [&](CTrkObj& o) { return o.LineLogout(chan); });
}

DWORD KWtl_TrkSSOperation(DWORD line_id, WORD op, DWORD data) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return kKWtl_RcOrder;
    DWORD link = 0, chan = 0;
    if (DWORD rc = FindLine(*g_trk_ss, line_id, &link, &chan)) return rc;
    return g_trk_ss->WithLink(link, [&](CTrkObj& o) { return o.TrkOp(chan, line_id, op, data); });
}

DWORD KWtl_TrkSSGetTxConn(DWORD line_id, DWORD* timeslot) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return kKWtl_RcOrder;
    DWORD link = 0, chan = 0;
    if (!timeslot) return kKWtl_RcInput;
    if (DWORD rc = FindLine(*g_trk_ss, line_id, &link, &chan)) return rc;
    return g_trk_ss->WithLink(link, [&](CTrkObj& o) { return o.GetTxConn(chan, line_id, timeslot); });
}

DWORD KWtl_TrkSSDial(DWORD line_id, const char* digits) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return kKWtl_RcOrder;
    DWORD link = 0, chan = 0;
    if (!digits) return kKWtl_RcInput;
    if (DWORD rc = FindLine(*g_trk_ss, line_id, &link, &chan)) return rc;
    std::string cut(digits);
    if (auto hash = cut.find('#'); hash != std::string::npos) cut.resize(hash);
    return g_trk_ss->WithLink(link, [&](CTrkObj& o) { return o.TrkDP(chan, line_id, cut.c_str()); });
}

int KWtl_TrkEventProc() {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return static_cast<int>(kKWtl_RcOrder);
    KWhal_Dev dev = KWhal_stiRtGetEventDevice(g_trk_ss->hal());
    int type = KWhal_stiRtGetEventType(g_trk_ss->hal());
    if (type != kKWhal_EvSpanAlarm && type != kKWhal_EvDialDone && type != kKWhal_EvSignal) return 0;
    return static_cast<int>(g_trk_ss->EventProc(dev, type));
}

DWORD KWtl_TrkSSEventProcForTesting(KWhal_Dev dev, int type) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return kKWtl_RcOrder;
    return g_trk_ss->EventProc(dev, type);
}

void KWtl_SetTrkThreadStopWaitForTesting(DWORD ms) {
    g_stop_wait_ms = ms;
}

void KWtl_SetTrkBoardWaitForTesting(DWORD ms) {
    g_board_wait_ms = ms;
}

bool KWtl_TrkSSWithLinkForTesting(DWORD link_id, const std::function<void(CTrkObj&)>& f) {
    std::lock_guard lk(g_mu);
    if (!g_trk_ss) return false;
    return g_trk_ss->WithLink(link_id, [&](CTrkObj& o) {
        f(o);
        return DWORD{0};
    }) == 0;
}
