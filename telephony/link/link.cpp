/*
 * Drives the state of the links at run time: it makes each link's lines, logs links in and out,
 * and turns trunk status records into line states. A record enters through EventProcessor; on a
 * PCM link it updates the red and yellow flags, then reports to the open link-status line, then
 * takes lines out of service or brings them back. While the system boots, a raised alarm goes to a
 * timer whose routine posts the record again, so it re-enters by the same path. Requests to the
 * trunk and the event queue pass through one replaceable set of functions, which must be in place
 * before a link is made.
 */
#include "telephony/link/link.h"

#include <cstdint>
#include <mutex>

#include "platform/win/alertable/alertable.h"
#include "telephony/code_texts.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"
#include "telephony/event_ss.h"
#include "telephony/link/ctrl_line.h"
#include "telephony/provider/provider.h"
#include "telephony/trunk/trk_ss.h"

namespace {

// Also used for a failed logout; the text of the entry tells the two apart.
constexpr DWORD kLogLoginFailed = 0x8001A5B5;
constexpr DWORD kLogLineConfigFailed = 0x8001A5B6;
// Waitable timers count in units of 100 ns, so the default 10000 ms becomes 100,000,000 units.
constexpr std::int64_t kHundredNsPerMs = 10000;

KWtl_LinkServices DefaultServices() {
    KWtl_LinkServices s;
    s.login = [](DWORD id, CLink* link) { return KWtl_TrkSSLinkLogin(id, link); };
    s.logout = [](DWORD id) { return KWtl_TrkSSLinkLogout(id); };
    s.operation = [](DWORD line, WORD op, DWORD data) { return KWtl_TrkSSOperation(line, op, data); };
    s.post = [](const KWtl_Event& ev) { KWtl_EventSubmit(ev); };
    return s;
}

KWtl_LinkServices g_services = DefaultServices();  // written by tests only, without links alive
DWORD g_postpone_ms = kKWtl_LinkAlarmPostponeMs;

// Makes the lines of channels 1.."count" with "make", configures each and
// enters it in the provider's and the link's tables; "who" names the link in
// the failure entry.
template <typename Make>
void MakeLines(KWtl_CLink* link, DWORD first_line_id, DWORD count, const char* who, Make make) {
    CProvider* p = KWtl_GetProvider();
    for (DWORD chan = 1; chan <= count; ++chan) {
        // Ids run without gaps over the channels: with first id 100, channel 1 gets 100 and
        // channel 4 gets 103. A channel that fails still uses up its id, so the later ones do not
        // shift.
        const DWORD line_id = first_line_id + chan - 1;
        std::unique_ptr<KWtl_CLine> line = make(chan, line_id);
        // A refused line is destroyed at the end of this pass, before any table has seen it; its
        // channel entry stays null, which is why the loops over lines_ test for null.
        if (!line || line->ConfigLine() != 0) {
            EventLog(4, kKWtl_EvError, kLogLineConfigFailed, 0, nullptr, "%s tapiLineId = %u", who, line_id);
            continue;
        }
        // The provider borrows the raw pointer, so this has to come before the move below empties
        // "line".
        if (p) p->SetLine(line_id, line.get());
        link->SetLine(chan, std::move(line));
    }
}

// The span's trunk device id; 0 for a link the directory does not hold.
DWORD LinkDeviceId(DWORD link_id) {
    return link_id >= 1 && link_id <= KWtl_CDb::GetNumLinks() ? KWtl_CDb::GetTrunkLinkDeviceId(link_id) : 0;
}

}  // namespace

// Each empty member falls back to a fresh default, not to what was set before, so a call with {}
// undoes an earlier replacement completely.
void KWtl_SetLinkServicesForTesting(KWtl_LinkServices services, DWORD postpone_ms) {
    KWtl_LinkServices d = DefaultServices();
    g_services.login = services.login ? std::move(services.login) : d.login;
    g_services.logout = services.logout ? std::move(services.logout) : d.logout;
    g_services.operation = services.operation ? std::move(services.operation) : d.operation;
    g_services.post = services.post ? std::move(services.post) : d.post;
    g_postpone_ms = postpone_ms ? postpone_ms : kKWtl_LinkAlarmPostponeMs;
}

const KWtl_LinkServices& KWtl_GetLinkServices() {
    return g_services;
}

DWORD KWtl_LinkPostponeMs() {
    return g_postpone_ms;
}

// ---- KWtl_CLink ----

KWtl_CLink::KWtl_CLink(DWORD link_id, DWORD num_lines) : link_id_(link_id), lines_(num_lines) {
    KWtl_Trace(0, kKWtl_TrcFlow, 2, "CLink (): linkId=%u, numLines=%u", link_id, num_lines);
}

KWtl_CLink::~KWtl_CLink() = default;

void KWtl_CLink::SetLine(DWORD chan_id, std::unique_ptr<KWtl_CLine> line) {
    // A line for a channel outside the table is destroyed on return, because "line" was taken by
    // value.
    if (chan_id == 0 || chan_id > lines_.size()) return;
    lines_[chan_id - 1] = std::move(line);
}

KWtl_CLine* KWtl_CLink::GetLine(DWORD chan_id) const {
    if (chan_id == 0 || chan_id > lines_.size()) return nullptr;
    return lines_[chan_id - 1].get();
}

bool KWtl_CLink::AnyLineOpen(const char* who) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        // State 0 means closed; any other state counts as open, and the first such line ends the
        // search.
        if (lines_[i] && lines_[i]->GetLineState() != 0) {
            KWtl_Trace(0, kKWtl_TrcFlow, 1, "%s LinkLogout: LineIsOpened line=%zu", who, i);
            return true;
        }
    }
    return false;
}

void KWtl_CLink::DeleteLines() {
    CProvider* p = KWtl_GetProvider();
    for (auto& line : lines_) {
        if (!line) continue;
        // The entry is cleared only if it still points to this very line, so another line entered
        // under the same id is kept. Both borrowed pointers must go before the reset, or the
        // provider would be left with a dangling one.
        if (p && p->GetLine(line->GetLineId()) == line.get()) p->SetLine(line->GetLineId(), nullptr);
        if (p && p->GetLinkStatusLine() == line.get()) p->SetLinkStatusLine(nullptr);
        line.reset();
    }
}

// ---- KWtl_CPcmLink ----

KWtl_CPcmLink::KWtl_CPcmLink(DWORD link_id, DWORD first_line_id, DWORD num_lines, KWtl_CSmdi* smdi,
                             const KWtl_PcmLineFactory& factory)
    : KWtl_CLink(link_id, num_lines), smdi_(smdi) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLink (): linkId=%u firstTapiLineId=%u numLines=%u", link_id,
               first_line_id, num_lines);
    if (factory) {
        MakeLines(this, first_line_id, num_lines, "CPcmLink",
                  [&](DWORD chan, DWORD line_id) { return factory(link_id, chan, line_id, this); });
    }
    // Unnamed and manual-reset. If creation fails the handle is null, and each later use tests for
    // that.
    timer_ = CreateWaitableTimerW(nullptr, TRUE, nullptr);
}

KWtl_CPcmLink::~KWtl_CPcmLink() {
    // The logout check reads the state of the lines, so it has to precede their deletion.
    if (logged_in_) LinkLogout();
    DeleteLines();
    if (timer_) {
        CancelWaitableTimer(timer_);
        CloseHandle(timer_);
    }
}

DWORD KWtl_CPcmLink::GetStatus() {
    KWtl_Trace(0, kKWtl_TrcFlow, 3, "KWtl_CPcmLink GetStatus: linkId=%u", link_id_);
    return (red_ ? 2u : 0u) + (yellow_ ? 1u : 0u);
}

void KWtl_CPcmLink::EventProcessor(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLink EventProcessor: linkId=%u Event=0x%x", link_id_,
               ev->event);
    LinkAlarmEvtProc(result, ev);
}

DWORD KWtl_CPcmLink::LinkLogin(bool auto_logout) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLink LinkLogin: linkId=%u autoLogout=%d", link_id_,
               auto_logout ? 1 : 0);
    const DWORD rc = g_services.login(link_id_, this);
    if (rc == 0) {
        logged_in_ = 1;
    } else {
        EventLog(4, kKWtl_EvError, kLogLoginFailed, 0, nullptr, "KWtl_CPcmLink::LinkLogin (): rc=%u (%s)", rc,
                 KWtl_GetRcText(rc));
    }
    // Recorded whether or not the login succeeded, so after a failure it still holds the caller's
    // latest choice.
    auto_logout_ = auto_logout ? 1 : 0;
    return rc;
}

DWORD KWtl_CPcmLink::LinkLogout() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLink LinkLogout: linkId=%u", link_id_);
    // Checked before the trunk is asked, so a refusal leaves both flags and the trunk untouched.
    if (AnyLineOpen("KWtl_CPcmLink")) return kKWtl_RcDevicesOpened;
    const DWORD rc = g_services.logout(link_id_);
    if (rc != 0) {
        EventLog(4, kKWtl_EvError, kLogLoginFailed, 0, nullptr, "KWtl_CPcmLink::LinkLogout (): rc=%u (%s)",
                 rc, KWtl_GetRcText(rc));
    }
    logged_in_ = 0;
    // Back to the constructor's default; a login made with false does not carry over to the next
    // one.
    auto_logout_ = 1;
    return rc;
}

void KWtl_CPcmLink::LinkAlarmEvtProc(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CPcmLink LinkAlarmEvtProc: linkId=%u Event=0x%x", link_id_,
               ev->event);
    if (ev->event != kKWtl_EvT1Status) {
        KWtl_Trace(0, kKWtl_TrcEvent, 1, "KWtl_CPcmLink LinkAlarmEvtProc: linkId=%u Unknown event=0x%x",
                   link_id_, ev->event);
        return;
    }
    // Any new status record replaces a held-back one, so a pending re-post is dropped before
    // anything is decided.
    if (timer_) CancelWaitableTimer(timer_);
    const DWORD kind = KWtl_EventWord(*ev, 0);
    const BYTE raised = ev->data[kKWtl_AlarmFlagByte] ? 1 : 0;
    CProvider* p = KWtl_GetProvider();
    // Starts at a value other than booting (0); when the status cannot be read, the alarm is
    // carried out at once.
    DWORD state = 1;
    // Only raised alarms wait. A cleared one is processed even during boot, which also ends the
    // postponement.
    if (raised && p && p->GetSystemStatus(&state) == 0 && state == kKWtl_SystemBooting) {
        KWtl_Trace(0, kKWtl_TrcEvent, 1, "LinkAlarmEvtProc: System is booting -> postpone alarm processing");
        postponed_alarm_ = kind;
        // Armed on this (the event) thread: the routine runs in its alertable pause.
        LARGE_INTEGER due;
        // A negative due time is relative to now; a positive one would be an absolute date.
        due.QuadPart = -static_cast<std::int64_t>(g_postpone_ms) * kHundredNsPerMs;
        if (timer_)
            SetWaitableTimer(timer_, &due, 0, &KWtl_CPcmLink::TimerCallback,
                             reinterpret_cast<void*>(static_cast<std::uintptr_t>(link_id_)), FALSE);
        *result = kKWtl_Consumed;
        return;
    }
    // Zero also tells a timer routine that still runs that there is nothing left to post.
    postponed_alarm_ = 0;
    bool changed = false;
    if (kind == kKWtl_AlarmRed && red_ != raised) {
        red_ = raised;
        changed = true;
    } else if (kind == kKWtl_AlarmYellow && yellow_ != raised) {
        yellow_ = raised;
        changed = true;
    }
    // Sent after the flags are updated, and only on a change: red, then yellow, then red cleared
    // reports 2, 3, 1.
    if (changed && p) {
        if (auto* ctrl = dynamic_cast<KWtl_CCtrlLine*>(p->GetLinkStatusLine()))
            ctrl->SendLinkStatus(kKWtl_MsgLinkStatus, LinkDeviceId(link_id_), GetStatus());
    }
    // Runs even when no flag changed, so a repeated alarm also takes out a line that came back
    // into service meanwhile.
    if (IsAlarmed()) {
        for (auto& line : lines_) {
            // Lines already out are skipped; a second alarm on top of the first posts no second
            // disconnect.
            if (!line || !line->GetLineRemoteInSv()) continue;
            KWtl_Event fed = KWtl_EventTemplate();
            fed.event = kKWtl_EvFarEndDisconnect;
            fed.pLine = line.get();
            fed.pLink = this;
            g_services.post(fed);
            line->SetLineRemoteInSv(0);
        }
    } else {
        for (auto& line : lines_) {
            if (!line || line->GetLineRemoteInSv()) continue;
            // Normally the line gets back the flag it had before the alarm, which may be 0. A line
            // marked with a boot alarm is instead put on hook at the trunk and set in service, and
            // the mark is removed.
            if (!line->GetBootAlarm()) {
                line->RestoreLineRemoteInSv();
            } else {
                g_services.operation(line->GetLineId(), kKWtl_TrkOnHook, 0);
                line->SetLineRemoteInSv(1);
                line->SetBootAlarm(0);
            }
        }
    }
    *result = kKWtl_Consumed;
}

void KWtl_CPcmLink::TimerCallback(void* arg, DWORD /*low*/, DWORD /*high*/) {
    // The timer carries the link's number, not its address, so a link that is gone by now is
    // simply not found.
    const auto link_id = static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(arg));
    CProvider* p = KWtl_GetProvider();
    auto* link = p ? dynamic_cast<KWtl_CPcmLink*>(p->GetLink(link_id)) : nullptr;
    if (!link) return;
    const DWORD alarm = link->postponed_alarm_;
    KWtl_Trace(0, kKWtl_TrcEvent, 1, "timerCallback: linkId=%u, pLink=0x%p, ignoredAlarm=%u", link_id,
               static_cast<void*>(link), alarm);
    if (alarm == 0) return;
    KWtl_Trace(
        0, kKWtl_TrcEvent, 1,
        "KWtl_CPcmLink timerCallback: Timer Hit and alarm was ignored. Submit LINK ALARM. linkId=%u alrm=%u",
        link_id, alarm);
    // The alarm is posted rather than processed here, so it meets the boot check again and is held
    // back once more if the system is still booting.
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = kKWtl_EvT1Status;
    ev.pLink = link;
    KWtl_SetEventWord(ev, 0, alarm);
    ev.data[kKWtl_AlarmFlagByte] = 1;
    g_services.post(ev);
}

// ---- KWtl_CCtrlLink ----

KWtl_CCtrlLink::KWtl_CCtrlLink(DWORD link_id, DWORD first_line_id, DWORD num_lines)
    : KWtl_CLink(link_id, num_lines) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLink (): linkId=%u firstTapiLineId=%u numLines=%u", link_id,
               first_line_id, num_lines);
    // Within a constructor this virtual call reaches this class's own version, which only sets
    // flags and so needs no lines yet.
    LinkLogin(true);
    // The template has to exist before a line can be asked for its capabilities.
    KWtl_CCtrlLine::InitializeCaps();
    MakeLines(this, first_line_id, num_lines, "CCtrlLink", [&](DWORD chan, DWORD line_id) {
        return std::make_unique<KWtl_CCtrlLine>(link_id, chan, line_id, this);
    });
}

KWtl_CCtrlLink::~KWtl_CCtrlLink() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "~KWtl_CCtrlLink (): linkId=%u", link_id_);
    if (logged_in_) LinkLogout();
    DeleteLines();
}

void KWtl_CCtrlLink::EventProcessor(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "KWtl_CCtrlLink EventProcessor: linkId=%u Event=0x%x", link_id_,
               ev->event);
    EventLog(7, kKWtl_EvInformation, kKWtl_EvCtrlUnavail, 0, nullptr,
             "KWtl_CCtrlLink::EventProcessor event=0x%x", ev->event);
    *result = kKWtl_OfferAgain;
}

DWORD KWtl_CCtrlLink::LinkLogin(bool auto_logout) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLink LinkLogin: linkId=%u autoLogout=%d", link_id_,
               auto_logout ? 1 : 0);
    logged_in_ = 1;
    // False leaves the flag as it is, whereas a PCM link stores either value.
    if (auto_logout) auto_logout_ = 1;
    return 0;
}

DWORD KWtl_CCtrlLink::LinkLogout() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLink LinkLogout: linkId=%u", link_id_);
    if (AnyLineOpen("KWtl_CCtrlLink")) return kKWtl_RcDevicesOpened;
    logged_in_ = 0;
    return 0;
}
