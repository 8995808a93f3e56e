/*
 * Drives one trunk link and its channels through the KWhal_ calls and turns their signalling
 * changes and alarms into events posted through env_. LinkLogin opens the span, learns the trunk
 * type and selects the alarm, signalling and idle handlers; LineLogin then opens a channel with
 * the signal mask set there, so the link logs in first. TrkOp, GetTxConn and TrkDP act on
 * logged-in channels, and EventProc takes what the driver reports. Both directions meet in bits_,
 * the last known sent and received patterns of each channel, against which new received bits are
 * compared to find a change.
 */
#include "telephony/trunk/trk_obj.h"

#include <cerrno>
#include <cstring>

#include "telephony/code_texts.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"

namespace {

constexpr unsigned kAlarmMaskT1 = 0x85BF;
constexpr unsigned kAlarmMaskE1 = 0x7BAB;
constexpr unsigned kSignalMask = 0x333;
// Counted in units of 10 ms, as the log texts below say: the default 13 is 130 ms, and the limits
// are 50 ms and one second.
constexpr DWORD kDefaultDebounce = 13, kMinDebounce = 5, kMaxDebounce = 100;
// Also in 10 ms units: 500 ms by default, from 100 ms to two seconds.
constexpr DWORD kDefaultFlash = 50, kMinFlash = 10, kMaxFlash = 200;
constexpr DWORD kAlarmRed = 1, kAlarmYellow = 2;

// These values index kSet in SendPattern, so both must keep the same order.
enum { kOn, kOff, kSeize };

// A is bit 0 and B is bit 1 of a four-bit pattern, sent or received alike.
int A(BYTE bits) {
    return bits & 1;
}
int B(BYTE bits) {
    return (bits >> 1) & 1;
}

// Lengths go in pairs and the codes don't rise with them: 4 and 5 give 3, while 6 and 7 give 2.
// Length 1 and an unknown length both return 0, so only *known tells them apart; length 0 counts
// as unknown.
DWORD CableCode(DWORD len, bool* known) {
    static const DWORD kCodes[] = {0, 0, 1, 1, 3, 3, 2, 2, 6, 6, 7};  // by length 0 to 10
    *known = len >= 1 && len <= 10;
    return *known ? kCodes[len] : 0;
}

class CDbTrkConfig : public KWtl_TrkConfig {
  public:
    DWORD LinkDeviceId(DWORD link) override {
        return link >= 1 && link <= KWtl_CDb::GetNumLinks() ? KWtl_CDb::GetTrunkLinkDeviceId(link)
                                                            : kKWtl_NoDevice;
    }
    DWORD ChannelDeviceId(DWORD link, DWORD chan) override {
        // Links and channels count from 1. The link is tested first, so the channel count is asked
        // only for a link in range.
        if (link < 1 || link > KWtl_CDb::GetNumLinks() || chan < 1 || chan > KWtl_CDb::GetNumChannels(link))
            return kKWtl_NoDevice;
        return KWtl_CDb::GetTrunkLineDeviceId(link, chan);
    }
    bool LinkInfo(DWORD link, KWtl_LinkInfo* out) override {
        // A link out of range and a failed read both come out as false, which makes
        // ReadSpanParameters fall back to its defaults.
        return link >= 1 && link <= KWtl_CDb::GetNumLinks() && KWtl_CDb::GetLinkInfo(link, out) == 0;
    }
};

}  // namespace

std::shared_ptr<KWtl_TrkConfig> KWtl_CDbTrkConfig() {
    return std::make_shared<CDbTrkConfig>();
}

CTrkObj::CTrkObj(DWORD link_id, KWtl_TrkEnv env) : link_id_(link_id), env_(std::move(env)) {
    // -1 marks a channel with no open device; CloseChannel and CheckChannel rely on it.
    chan_dev_.fill(-1);
}

CTrkObj::~CTrkObj() {
    for (DWORD c = 1; c <= kKWtl_TrkMaxChannels; ++c) {
        CLine* keep = lines_[c - 1];
        // Makes no hardware call for a slot at -1, so the loop can run over all channels. It ends
        // with the channels closed before the span.
        CloseChannel(c);
        lines_[c - 1] = keep;
    }
    CloseSpan();
}

void CTrkObj::Report(const char* what, int hal_rc, KWhal_Dev dev) {
    // With no device there is no last error to ask for, so only the code is logged. Callers also
    // pass -1 for values that aren't driver results, such as an unknown trunk type.
    if (dev == -1) {
        EventLog(5, kKWtl_EvWarning, 0x8001A5D8, 0, nullptr, "CTrkObj: %s HAL Rc=0x%lx", what,
                 static_cast<unsigned long>(static_cast<unsigned>(hal_rc)));
        return;
    }
    int last = KWhal_stiGetLastError(env_.hal, dev);
    // Copied before the EventLog call, which could change errno.
    int err = errno;
    // For these two codes the cause lies in the operating system, so errno is logged in place of
    // the driver's own error and text.
    if (last == kKWhal_ErrSystem || last == kKWhal_ErrSystem2) {
        EventLog(5, kKWtl_EvWarning, 0x8001A5D8, 0, nullptr, "CTrkObj: Failure: %s (HAL Rc=%d) Rc=%d", what,
                 hal_rc, err);
    } else {
        EventLog(5, kKWtl_EvWarning, 0x8001A5D8, 0, nullptr, "CTrkObj: Failure: %s (halRc=%d) Rc=%d (%s)",
                 what, hal_rc, last, KWhal_stiGetErrorMessage(env_.hal, dev));
    }
}

// Without a post hook the event is dropped. A negative byte4 leaves data[4] as the template has
// it, and the link pointer is null until LinkLogin has succeeded.
void CTrkObj::Post(DWORD event, CLine* line, DWORD word0, int byte4) {
    if (!env_.post) return;
    KWtl_Event ev = KWtl_EventTemplate();
    ev.event = event;
    ev.pLine = line;
    ev.pLink = link_;
    KWtl_SetEventWord(ev, 0, word0);
    if (byte4 >= 0) ev.data[4] = static_cast<BYTE>(byte4);
    env_.post(ev);
}

// Never fails: a value that doesn't fit is replaced and logged, so a badly configured link still
// comes up.
void CTrkObj::ReadSpanParameters() {
    KWtl_LinkInfo info{};
    if (!env_.config || !env_.config->LinkInfo(link_id_, &info)) {
        // The list is positional and has to keep step with the kCoding to kFlash indices used
        // below.
        params_ = {1, 0, 0, 1, 0, kDefaultDebounce, kDefaultFlash};
        EventLog(4, kKWtl_EvError, 0x8001A5D4, 0, nullptr, "Info:Failed to GetLinkInfo on linkId = %d",
                 static_cast<int>(link_id_));
        return;
    }
    int id = static_cast<int>(link_id_);
    // Only 1 and 2 are kept; a coding format of 3, for example, becomes 1 and is logged.
    params_[kCoding] = info.codingFormat == 1 || info.codingFormat == 2 ? info.codingFormat : 1;
    if (info.codingFormat != 1 && info.codingFormat != 2)
        EventLog(4, kKWtl_EvError, 0x8001A5D3, 0, nullptr, "linkId = %d", id);
    params_[kFraming] = info.frameFormat == 1 ? 1 : 0;
    if (info.frameFormat != 1) EventLog(4, kKWtl_EvError, 0x8001A5D2, 0, nullptr, "linkId = %d", id);
    params_[kIdleCode] = 0;
    // Fixed at 1 here and in the fallback above, so the configured type affects only the log, and
    // both Config methods select the ground-start handlers.
    params_[kLineIf] = 1;
    if (info.lineInterfaceType != 1) EventLog(4, kKWtl_EvError, 0x8001A5D4, 0, nullptr, "linkId = %d", id);
    bool known = false;
    params_[kCableLen] = CableCode(info.cableLen, &known);
    if (!known) EventLog(4, kKWtl_EvError, 0x8001A5D5, 0, nullptr, "linkId = %d", id);
    params_[kDebounce] = info.debounceValue;
    // The limits themselves are accepted: 5 and 100 stay, while 4 or 101 becomes 13.
    if (info.debounceValue < kMinDebounce || info.debounceValue > kMaxDebounce) {
        params_[kDebounce] = kDefaultDebounce;
        EventLog(4, kKWtl_EvError, 0x8001A5D6, 0, nullptr, "Defaulted to %d (10ms). linkId = %d",
                 static_cast<int>(kDefaultDebounce), id);
    }
    params_[kFlash] = info.hookFlashTime;
    // Same inclusive check: 200 stays, 201 becomes 50.
    if (info.hookFlashTime < kMinFlash || info.hookFlashTime > kMaxFlash) {
        params_[kFlash] = kDefaultFlash;
        EventLog(4, kKWtl_EvError, 0x8001A5D7, 0, nullptr, "Defaulted to %d (10ms). linkId = %d",
                 static_cast<int>(kDefaultFlash), id);
    }
}

// The handlers and patterns belong together, because the handlers recognise the line's state by
// the A and B bits last sent. On-hook 0x32 has A=0, B=1; off-hook 0x33 has both set; the
// ground-start seize 0x30 has neither. Loop start seizes with the off-hook pattern.
void CTrkObj::SelectHandlers(bool ground_start) {
    if (ground_start) {
        signal_ = &CTrkObj::ProcessGS;
        idle_ = &CTrkObj::CheckIdleGS;
        sent_ = &CTrkObj::UpdateSentGS;
        on_hook_ = 0x32, off_hook_ = 0x33, seize_ = 0x30;
    } else {
        signal_ = &CTrkObj::ProcessLS;
        idle_ = &CTrkObj::CheckIdleLS;
        sent_ = &CTrkObj::UpdateSentLS;
        on_hook_ = 0x32, off_hook_ = 0x33, seize_ = 0x33;
    }
}

void CTrkObj::ConfigLinkT1() {
    span_event_ = kKWhal_EvSpanAlarm;
    span_group_ = kKWhal_MaskAlarm;
    signal_mask_ = kSignalMask;
    ReadSpanParameters();
    alarm_ = &CTrkObj::ProcessAlarmT1;
    alarm_mask_ = kAlarmMaskT1;
    SelectHandlers(params_[kLineIf] != 0);
    // The results are not checked: the block repeats what follows.
    KWhal_stiSetParam(env_.hal, span_dev_, kKWhal_ParmCableLength, &params_[kCableLen]);
    // Hands over the whole array, so the order of its entries is part of what the driver receives.
    KWhal_stiSetParam(env_.hal, span_dev_, kKWhal_ParmT1Block, params_.data());
}

// Reads the same parameters as T1 but sends neither the cable length nor the block; ConfigLink
// sends debounce, flash time and idle code for both types.
void CTrkObj::ConfigLinkE1() {
    span_event_ = kKWhal_EvSpanAlarm;
    span_group_ = kKWhal_MaskAlarm;
    signal_mask_ = kSignalMask;
    ReadSpanParameters();
    alarm_ = &CTrkObj::ProcessAlarmE1;
    alarm_mask_ = kAlarmMaskE1;
    SelectHandlers(params_[kLineIf] != 0);
}

DWORD CTrkObj::ConfigLink() {
    if (int rc = KWhal_stiSetAlarm(env_.hal, span_dev_, 1)) {
        Report("Set Alarm Failed", rc, span_dev_);
        return kKWtl_RcDti;
    }
    // Whatever isn't 2 is set up as T1; LinkLogin has already turned away types other than 1 and
    // 2.
    if (trunk_type_ == 2)
        ConfigLinkE1();
    else
        ConfigLinkT1();
    // The table holds its address, so it must live until the loop is done.
    const DWORD zero = 0;
    const struct {
        int id;
        const DWORD* value;
        const char* what;
    } steps[] = {
        {kKWhal_ParmDebounce, &params_[kDebounce], "SetParm (DebounceTime) Failed"},
        {kKWhal_ParmFlashTime, &params_[kFlash], "SetParm (FlashTime) Failed"},
        {kKWhal_ParmIdleCode, &params_[kIdleCode], "SetParm (IdleCode) Failed"},
        {kKWhal_ParmWaitSeizure, &zero, "SetParm (Wait Seizure Pattern) Failed"},
        {kKWhal_ParmResponseSeizure, &zero, "SetParm (Response Seizure Pattern) Failed"},
    };
    // A refused parameter is only reported and the login goes on, unlike a failure of the alarm
    // mode, handler or event mask.
    for (const auto& s : steps)
        if (int rc = KWhal_stiSetParam(env_.hal, span_dev_, s.id, s.value)) Report(s.what, rc, span_dev_);
    // Enabled before the mask lets alarms through, so the first one finds its handler.
    if (int rc = KWhal_stiRtEnableHandler(env_.hal, span_dev_, span_event_, env_.callback)) {
        Report("Enable Link Handler", rc, span_dev_);
        return kKWtl_RcDti;
    }
    if (KWhal_stiSetEventMask(env_.hal, span_dev_, span_group_, alarm_mask_, 0)) return kKWtl_RcDti;
    return kKWtl_RcSuccess;
}

DWORD CTrkObj::LinkLogin(CLink* link) {
    DWORD id = env_.config ? env_.config->LinkDeviceId(link_id_) : kKWtl_NoDevice;
    if (int rc = KWhal_stiOpen(env_.hal, id, &span_dev_)) {
        // A failed open leaves nothing to close, and CloseSpan recognises that by -1.
        span_dev_ = -1;
        Report("Open Board", rc, -1);
        return kKWtl_RcDti;
    }
    // Channel 0 stands for the span itself; EventProc accepts it for alarms but not for signals.
    if (env_.opened) env_.opened(link_id_, 0, span_dev_);
    DWORD result = kKWtl_RcSuccess;
    // Channel 1 is opened only to read the trunk type, and is closed again at the end whether or
    // not the login succeeds.
    KWhal_Dev probe = -1;
    DWORD probe_id = env_.config->ChannelDeviceId(link_id_, 1);
    if (int rc = KWhal_stiOpen(env_.hal, probe_id, &probe)) {
        probe = -1;
        Report("Open Channel 0", rc, -1);
        result = kKWtl_RcDti;
    } else {
        KWhal_CtInfo info{};
        if (int rc2 = KWhal_stiGetCtInfo(env_.hal, probe, &info)) {
            Report("Get CTInfo", rc2, probe);
            result = kKWtl_RcDti;
        } else {
            trunk_type_ = info.bytes[kKWhal_CtInfoTrunkType];
            if (trunk_type_ != 1 && trunk_type_ != 2) {
                Report("Unknown Trunk Type", static_cast<int>(trunk_type_), -1);
                result = kKWtl_RcDti;
            }
        }
    }
    if (result == kKWtl_RcSuccess) {
        status_ = static_cast<BYTE>((status_ | kLoggedIn) & ~kNeverLoggedIn);
        result = ConfigLink();
        if (result != kKWtl_RcSuccess) Report("Link Config", static_cast<int>(result), -1);
    }
    if (result == kKWtl_RcSuccess) {
        link_ = link;
        // An alarm that arrives while link_ is null changes status_ but isn't posted, so alarms
        // still standing are announced now. This must follow the assignment of link_, which Post
        // puts into the event.
        if (status_ & kRed) Post(kKWtl_EvT1Status, nullptr, kAlarmRed, 0);
        if (status_ & kYellow) Post(kKWtl_EvT1Status, nullptr, kAlarmYellow, 0);
    } else {
        CloseSpan();
    }
    if (probe != -1) KWhal_stiClose(env_.hal, probe);
    return result;
}

// Events are masked before the handler is removed and the device closed. The handle is cleared
// last because the closed hook needs it; a second call then returns at once, so logout followed by
// destruction is fine.
void CTrkObj::CloseSpan() {
    if (span_dev_ == -1) return;
    KWhal_stiSetEventMask(env_.hal, span_dev_, kKWhal_MaskAlarm, 0, 0);
    KWhal_stiRtDisableHandler(env_.hal, span_dev_, kKWhal_EvSpanAlarm, env_.callback);
    KWhal_stiClose(env_.hal, span_dev_);
    if (env_.closed) env_.closed(span_dev_);
    span_dev_ = -1;
}

// Closes the span only; channels opened by LineLogin stay open. Later alarms are no longer posted,
// since link_ is null.
DWORD CTrkObj::LinkLogout() {
    CloseSpan();
    link_ = nullptr;
    return kKWtl_RcSuccess;
}

void CTrkObj::ReadBits(KWhal_Dev dev, DWORD chan) {
    std::uint16_t w = 0;
    if (int rc = KWhal_stiGetSignalBit(env_.hal, dev, &w)) {
        Report("Retrieve Tx/Rx Bit Patterns", rc, dev);
        return;
    }
    // The low four bits are what is sent, the next four what is received: 0x32 gives sent 2 (A=0,
    // B=1) and received 3 (A=1, B=1). After a failed read the old bits stay.
    bits_[chan - 1] = {static_cast<BYTE>(w & 0xF), static_cast<BYTE>((w >> 4) & 0xF)};
}

// A failure in the first three steps ends the setup early, while a failed mask is only logged.
// Nothing is returned, so LineLogin completes the login either way.
void CTrkObj::ConfigLine(KWhal_Dev dev, DWORD chan) {
    if (int rc = KWhal_stiSetSignalMode(env_.hal, dev, 0)) return Report("SetSigMod", rc, dev);
    if (int rc = KWhal_stiRtEnableHandler(env_.hal, dev, kKWhal_EvSignal, env_.callback))
        return Report("Enable ABCD Handler", rc, dev);
    if (int rc = KWhal_stiRtEnableHandler(env_.hal, dev, kKWhal_EvDialDone, env_.callback))
        return Report("Enable Pulse Dialing Handler", rc, dev);
    if (int rc = KWhal_stiSetEventMask(env_.hal, dev, kKWhal_MaskDial, 1, 0))
        Report("Set DP Evt Msk", rc, dev);
    if (int rc = KWhal_stiSetEventMask(env_.hal, dev, kKWhal_MaskSignal, signal_mask_, 1))
        Report("Add Signal Evt Msk", rc, dev);
    ReadBits(dev, chan);
}

DWORD CTrkObj::LineLogin(DWORD chan, DWORD, CLine* line) {
    if (chan < 1 || chan > kKWtl_TrkMaxChannels) return kKWtl_RcInput;
    // A reference into chan_dev_: the open writes its handle straight into the table, and setting
    // -1 marks the slot closed again.
    KWhal_Dev& dev = chan_dev_[chan - 1];
    DWORD id = env_.config ? env_.config->ChannelDeviceId(link_id_, chan) : kKWtl_NoDevice;
    if (int rc = KWhal_stiOpen(env_.hal, id, &dev)) {
        dev = -1;
        Report("Open Channel", rc, -1);
    } else {
        if (env_.opened) env_.opened(link_id_, chan, dev);
        ConfigLine(dev, chan);
    }
    if (dev == -1) return kKWtl_RcDti;
    lines_[chan - 1] = line;
    // Signal events are refused until the line is stored above, though their handler is already
    // on. Reading again takes in a change that fell into that gap.
    ReadBits(dev, chan);
    return kKWtl_RcSuccess;
}

void CTrkObj::CloseChannel(DWORD chan) {
    KWhal_Dev& dev = chan_dev_[chan - 1];
    if (dev != -1) {
        // Both masks go to 0 first, so no new events are raised while the handlers are removed.
        KWhal_stiSetEventMask(env_.hal, dev, kKWhal_MaskSignal, 0, 0);
        KWhal_stiSetEventMask(env_.hal, dev, kKWhal_MaskDial, 0, 0);
        KWhal_stiRtDisableHandler(env_.hal, dev, kKWhal_EvSignal, env_.callback);
        KWhal_stiRtDisableHandler(env_.hal, dev, kKWhal_EvDialDone, env_.callback);
        FreeConn(dev);
        KWhal_stiClose(env_.hal, dev);
        // The slot is cleared before the hook runs, so the hook gets the old handle while the
        // channel already counts as closed.
        KWhal_Dev was = dev;
        dev = -1;
        if (env_.closed) env_.closed(was);
    }
    lines_[chan - 1] = nullptr;
}

DWORD CTrkObj::LineLogout(DWORD chan) {
    if (chan < 1 || chan > kKWtl_TrkMaxChannels) return kKWtl_RcInput;
    CloseChannel(chan);
    return kKWtl_RcSuccess;
}

void CTrkObj::UpdateSentGS(DWORD chan, WORD pattern) {
    // Replaces A and B and keeps the upper two bits: sent 0xF with pattern 0x32 becomes 0xE.
    bits_[chan - 1].sent = static_cast<BYTE>((bits_[chan - 1].sent & 0xC) | (pattern & 0x3));
}

void CTrkObj::UpdateSentLS(DWORD chan, WORD pattern) {
    UpdateSentGS(chan, pattern);  // seize sends the off-hook pattern, so it updates alike
}

DWORD CTrkObj::SendPattern(KWhal_Dev dev, DWORD chan, WORD pattern, int kind) {
    static const char* const kSet[] = {"OnHook:SetTsSig", "OffHook:SetTsSig", "Seize:SetTsSig"};
    DWORD result = kKWtl_RcSuccess;
    int rc = KWhal_stiSetSignalBit(env_.hal, dev, pattern);
    if (rc) {
        Report(kSet[kind], rc, dev);
        result = kKWtl_RcDti;
    } else {
        // Recorded at once, so that the next received change is judged against the new state,
        // without waiting for ReadBits.
        if (sent_) (this->*sent_)(chan, pattern);
        if (kind != kOn) {
            if (int rc2 = KWhal_stiSetIdle(env_.hal, dev, 0)) {
                Report(kind == kOff ? "OffHook:SetIdle" : "Seize:SetIdle", rc2, dev);
                // An off-hook fails if the channel can't leave idle; for a seize that is only
                // reported.
                if (kind == kOff) result = kKWtl_RcDti;
            }
        }
        std::uint16_t w = 0;
        // Reads the pattern back and sends it once more if A or B differs; the other bits aren't
        // compared.
        if (KWhal_stiGetSignalBit(env_.hal, dev, &w) == 0 && (w & 0x3) != (pattern & 0x3))
            KWhal_stiSetSignalBit(env_.hal, dev, pattern);
    }
    // Stands outside the branch above: going on-hook idles the channel even when sending the bits
    // failed.
    if (kind == kOn) {
        if (int rc3 = KWhal_stiSetIdle(env_.hal, dev, 1)) {
            Report("OnHook:SetIdle", rc3, dev);
            result = kKWtl_RcDti;
        }
    }
    return result;
}

DWORD CTrkObj::OnHook(KWhal_Dev dev, DWORD chan) {
    return SendPattern(dev, chan, on_hook_, kOn);
}
DWORD CTrkObj::OffHook(KWhal_Dev dev, DWORD chan) {
    return SendPattern(dev, chan, off_hook_, kOff);
}
DWORD CTrkObj::SeizeChannel(KWhal_Dev dev, DWORD chan) {
    return SendPattern(dev, chan, seize_, kSeize);
}

DWORD CTrkObj::HookFlash(KWhal_Dev dev) {
    // The dial string "&" makes the flash, with the length set by kKWhal_ParmFlashTime in
    // ConfigLink. Its end arrives in EventProc as kKWhal_EvDialDone.
    if (int rc = KWhal_stiDial(env_.hal, dev, "&", 0)) {
        Report("Flash Hook", rc, dev);
        return kKWtl_RcDti;
    }
    return kKWtl_RcSuccess;
}

DWORD CTrkObj::MakeConn(KWhal_Dev dev, DWORD ts) {
    // The cast keeps 16 bits, so the timeslot number must be below 65536.
    if (int rc = KWhal_stiListen(env_.hal, dev, static_cast<std::uint16_t>(ts))) {
        Report("Make Rx Timeslot", rc, dev);
        return kKWtl_RcDti;
    }
    return kKWtl_RcSuccess;
}

DWORD CTrkObj::FreeConn(KWhal_Dev dev) {
    if (int rc = KWhal_stiUnlisten(env_.hal, dev)) {
        Report("Free Connection", rc, dev);
        return kKWtl_RcDti;
    }
    return kKWtl_RcSuccess;
}

// The range test comes first because the others index with chan - 1. A closed device gives
// kKWtl_RcDti, an open one without a line kKWtl_RcOrder.
DWORD CTrkObj::CheckChannel(DWORD chan) const {
    if (chan < 1 || chan > kKWtl_TrkMaxChannels) return kKWtl_RcInput;
    if (chan_dev_[chan - 1] == -1) return kKWtl_RcDti;
    if (!lines_[chan - 1]) return kKWtl_RcOrder;
    return kKWtl_RcSuccess;
}

DWORD CTrkObj::TrkOp(DWORD chan, DWORD, WORD op, DWORD data) {
    if (DWORD rc = CheckChannel(chan)) return rc;
    KWhal_Dev dev = chan_dev_[chan - 1];
    switch (op) {
        case kKWtl_TrkOnHook:
            return OnHook(dev, chan);
        case kKWtl_TrkOffHook:
            return OffHook(dev, chan);
        case kKWtl_TrkHookFlash:
            return HookFlash(dev);
        case kKWtl_TrkSeize:
            return SeizeChannel(dev, chan);
        case kKWtl_TrkMakeConn:
            return MakeConn(dev, data);
        case kKWtl_TrkFreeConn:
            return FreeConn(dev);
        case kKWtl_TrkIdleTest: {
            if (!idle_) return kKWtl_RcSuccess;
            DWORD rc = (this->*idle_)(dev);
            // The test reports an idle channel as success and passes other states on as codes;
            // kKWtl_TrkIdleQuery returns the idle code itself.
            return rc == kKWtl_RcChanIdle ? kKWtl_RcSuccess : rc;
        }
        case kKWtl_TrkIdleQuery:
            return idle_ ? (this->*idle_)(dev) : kKWtl_RcT1Link;
        default:
            return kKWtl_RcInput;
    }
}

DWORD CTrkObj::GetTxConn(DWORD chan, DWORD, DWORD* timeslot) {
    // A refusal here leaves *timeslot untouched, whereas a driver failure further down leaves it
    // at 0.
    if (DWORD rc = CheckChannel(chan)) return rc;
    *timeslot = 0;
    std::int32_t ts = 0;
    if (int rc = KWhal_stiGetTxTimeslot(env_.hal, chan_dev_[chan - 1], &ts)) {
        Report("Get Tx Timeslot", rc, chan_dev_[chan - 1]);
        return kKWtl_RcDti;
    }
    *timeslot = static_cast<DWORD>(ts);
    return kKWtl_RcSuccess;
}

DWORD CTrkObj::TrkDP(DWORD chan, DWORD, const char* digits) {
    if (DWORD rc = CheckChannel(chan)) return rc;
    // Uses the same dial call as HookFlash, so the end of pulse dialing is also posted as
    // kKWtl_EvFlashDone.
    if (int rc = KWhal_stiDial(env_.hal, chan_dev_[chan - 1], digits, 0)) {
        Report("DP Dialing", rc, chan_dev_[chan - 1]);
        return kKWtl_RcDti;
    }
    return kKWtl_RcSuccess;
}

DWORD CTrkObj::EventProc(KWhal_Dev dev, DWORD chan, int type) {
    if (chan > kKWtl_TrkMaxChannels) return kKWtl_RcInput;
    // May be null; each case then works with a zero value.
    const void* data = KWhal_stiRtGetEventData(env_.hal);
    switch (type) {
        case kKWhal_EvSpanAlarm: {
            std::uint32_t code = 0;
            if (data) std::memcpy(&code, data, sizeof code);
            if (alarm_) (this->*alarm_)(code);
            return kKWtl_RcSuccess;
        }
        case kKWhal_EvSignal: {
            if (chan == 0) return kKWtl_RcInput;
            if (!lines_[chan - 1]) return kKWtl_RcOrder;
            std::uint16_t w = 0;
            if (data) std::memcpy(&w, data, sizeof w);
            BYTE rx = bits_[chan - 1].received;
            // Bit 4 must be set for A to change at all: with bit 0 it goes to 1, otherwise with
            // bit 8 to 0. B uses bits 5, 1 and 9 in the same way. Received 3 with 0x110 gives 2,
            // so A has dropped, which ProcessGS takes as ringing on an on-hook line.
            if ((w & 0x10) && (w & 0x01))
                rx |= 1;
            else if ((w & 0x100) && (w & 0x10))
                rx &= static_cast<BYTE>(~1);
            if ((w & 0x20) && (w & 0x02))
                rx |= 2;
            else if ((w & 0x200) && (w & 0x20))
                rx &= static_cast<BYTE>(~2);
            if (signal_) (this->*signal_)(dev, chan, rx);
            // Must come after the handler, which finds the change by comparing the old received
            // bits with rx; refreshing first would hide it.
            ReadBits(dev, chan);
            return kKWtl_RcSuccess;
        }
        case kKWhal_EvDialDone:
            if (chan == 0 || !lines_[chan - 1]) return kKWtl_RcOrder;
            Post(kKWtl_EvFlashDone, lines_[chan - 1]);
            return kKWtl_RcSuccess;
        default: {
            std::uint32_t word = 0;
            if (data) std::memcpy(&word, data, sizeof word);
            EventLog(
                7, kKWtl_EvInformation, 0x4001A5D1, 0, nullptr,
                "Dti Event Discarded: dev=%s devh=0x%x chanId=0x%x dtiEvent=0x%x(%s) dtiEventData=0x%x\n",
                KWhal_stiGetName(env_.hal, dev), static_cast<unsigned>(dev), static_cast<unsigned>(chan),
                static_cast<unsigned>(type), KWtl_GetHalEventText(static_cast<std::uint32_t>(type)), word);
            return kKWtl_RcSuccess;
        }
    }
}

// In the names, s is sent, 0 the received bit before and 1 after. The three branches match the
// ground-start patterns: on-hook (0,1), off-hook (1,1) and seize (0,0).
void CTrkObj::ProcessGS(KWhal_Dev dev, DWORD chan, BYTE new_rx) {
    const Bits& b = bits_[chan - 1];
    int sa = A(b.sent), sb = B(b.sent), a0 = A(b.received), b0 = B(b.received), a1 = A(new_rx),
        b1 = B(new_rx);
    CLine* line = lines_[chan - 1];
    if (sa == 0 && sb == 1) {
        // Two changes mean ringing: B falls while A is 0, or A falls while B is 1.
        if ((a1 == 0 && b0 == 1 && b1 == 0) || (a0 == 1 && a1 == 0 && b1 == 1))
            return Post(kKWtl_EvRinging, line);
        if (a0 == 0 && a1 == 1 && b1 == 1) return Post(kKWtl_EvFarEndDisconnect, line);
    } else if (sa == 1 && sb == 1) {
        if (a0 == 0 && a1 == 1 && b1 == 1) return Post(kKWtl_EvFarEndDisconnect, line);
    } else if (sa == 0 && sb == 0) {
        if (a0 == 1 && a1 == 0 && b0 == 1 && b1 == 1) {
            // The far end has answered the seize, so the channel goes off-hook before the line
            // hears of it.
            OffHook(dev, chan);
            return Post(kKWtl_EvSeize, line);
        }
    }
}

void CTrkObj::ProcessLS(KWhal_Dev, DWORD chan, BYTE new_rx) {
    const Bits& b = bits_[chan - 1];
    int sa = A(b.sent), sb = B(b.sent), a0 = A(b.received), b0 = B(b.received), a1 = A(new_rx),
        b1 = B(new_rx);
    CLine* line = lines_[chan - 1];
    if (sa == 0 && sb == 1) {
        if (a1 == 0 && b0 == 1 && b1 == 0) return Post(kKWtl_EvRinging, line);
        // The same change that ProcessGS takes as ringing, A falling with B at 1, means here that
        // the far end has gone.
        if (a0 == 1 && a1 == 0 && b1 == 1) return Post(kKWtl_EvFarEndDisconnect, line);
    } else if (sa == 1 && sb == 1) {
        if (a0 == 0 && a1 == 1 && b1 == 1) return Post(kKWtl_EvFarEndDisconnect, line);
    }
}

// Asks the hardware and not bits_. Read as in ReadBits, 0x32 is idle, 0x20 seized and 0x23
// off-hook; other combinations are undetermined.
DWORD CTrkObj::CheckIdleGS(KWhal_Dev dev) {
    std::uint16_t w = 0;
    if (KWhal_stiGetSignalBit(env_.hal, dev, &w)) return kKWtl_RcDti;
    int sa = w & 1, sb = (w >> 1) & 1, ra = (w >> 4) & 1, rb = (w >> 5) & 1;
    if (sa == 0 && sb == 1 && ra == 1 && rb == 1) return kKWtl_RcChanIdle;
    if (sa == 0 && sb == 0 && ra == 0 && rb == 1) return kKWtl_RcChanSeize;
    if (sa == 1 && sb == 1 && ra == 0 && rb == 1) return kKWtl_RcChanOffHook;
    return kKWtl_RcChanUndetermined;
}

DWORD CTrkObj::CheckIdleLS(KWhal_Dev dev) {
    std::uint16_t w = 0;
    if (KWhal_stiGetSignalBit(env_.hal, dev, &w)) return kKWtl_RcChanUndetermined;
    int sa = w & 1, sb = (w >> 1) & 1, ra = (w >> 4) & 1, rb = (w >> 5) & 1;
    // Received A=0, B=1 is required first, then the sent bits decide: 0x22 is idle and 0x23
    // off-hook. The ground-start idle value 0x32 is undetermined here.
    if (ra == 0 && rb == 1) return sa == 1 && sb == 1 ? kKWtl_RcChanOffHook : kKWtl_RcChanIdle;
    return kKWtl_RcChanUndetermined;
}

void CTrkObj::ProcessAlarmT1(DWORD code) {
    int id = static_cast<int>(link_id_);
    const char* text = KWtl_GetAlarmText(code);
    // Logs the alarm, then records it in status_ even without a link, so that LinkLogin can
    // announce it later; posting needs the link.
    auto status = [&](std::uint32_t event_id, std::uint16_t cat, std::uint16_t type, BYTE bit, bool set,
                      DWORD kind) {
        EventLog(cat, type, event_id, 0, nullptr, "T1 alarmCode=0x%x(%s). linkId=%d", code, text, id);
        status_ = static_cast<BYTE>(set ? status_ | bit : status_ & ~bit);
        if (link_) Post(kKWtl_EvT1Status, nullptr, kind, set ? 1 : 0);
    };
    // A clearing code is its raising code plus 16: yellow is 5 and 21, red is 11 and 27. Only
    // these four change status_ or post; the rest are logged, the raised ones as warnings and the
    // cleared ones as information.
    switch (code) {
        case 5:
            return status(0xC001A5D9, 4, kKWtl_EvError, kYellow, true, kAlarmYellow);
        case 11:
            return status(0xC001A5D9, 4, kKWtl_EvError, kRed, true, kAlarmRed);
        case 21:
            return status(0x4001A5DA, 6, kKWtl_EvInformation, kYellow, false, kAlarmYellow);
        case 27:
            return status(0x4001A5DA, 6, kKWtl_EvInformation, kRed, false, kAlarmRed);
        case 0:
        case 1:
        case 3:
        case 6:
        case 7:
        case 8:
        case 9:
        case 10:
            EventLog(5, kKWtl_EvWarning, 0x8001A5DB, 0, nullptr, "T1 alarmCode=0x%x(%s). linkId=%d", code,
                     text, id);
            return;
        case 16:
        case 17:
        case 19:
        case 22:
        case 23:
        case 24:
        case 25:
        case 26:
            EventLog(6, kKWtl_EvInformation, 0x4001A5DC, 0, nullptr, "T1 alarmCode=0x%x(%s). linkId=%d", code,
                     text, id);
            return;
        default:
            EventLog(6, kKWtl_EvInformation, 0x4001A5DD, 0, nullptr,
                     "T1 Unexpected alarmCode=0x%x(%s). linkId=%d", code, text, id);
    }
}

// E1 alarms are only traced, so the red and yellow bits of status_ come from T1 codes alone.
void CTrkObj::ProcessAlarmE1(DWORD code) {
    KWtl_Trace(0, kKWtl_TrcEvent, 2, "E1 alarmCode=0x%x(%s). linkId=%u", code, KWtl_GetAlarmText(code),
               link_id_);
}
