// One T1/E1 span and its voice channels: opens and configures the span and
// channel devices on the trunk boards, drives ground-start A/B signalling,
// turns received bit changes and span alarms into event records, and carries
// out the channel operations that lines and calls ask for.
//
// Thread-safety: none of its own; the trunk subsystem's lock is held on every
// entry. Ownership: the trunk subsystem owns it; link and line objects are
// borrowed (stored while logged in) and only ever put into event records.
#pragma once

#include <array>
#include <functional>
#include <memory>

#include "platform/kwhal/kwhal.h"
#include "platform/win/win_types.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/event.h"

// Named limits.
inline constexpr DWORD kKWtl_TrkMaxChannels = 30;

// Provider return codes the trunk layer gives.
inline constexpr DWORD kKWtl_RcSuccess = 0;
inline constexpr DWORD kKWtl_RcSystem = 2;
inline constexpr DWORD kKWtl_RcOrder = 4;
inline constexpr DWORD kKWtl_RcInput = 5;
inline constexpr DWORD kKWtl_RcDti = 6;
inline constexpr DWORD kKWtl_RcT1Link = 8;
inline constexpr DWORD kKWtl_RcChanUndetermined = 11;
inline constexpr DWORD kKWtl_RcChanIdle = 12;
inline constexpr DWORD kKWtl_RcChanSeize = 13;
inline constexpr DWORD kKWtl_RcChanOffHook = 14;

// TrkOp operation codes.
inline constexpr WORD kKWtl_TrkOnHook = 1;
inline constexpr WORD kKWtl_TrkOffHook = 2;
inline constexpr WORD kKWtl_TrkHookFlash = 3;
inline constexpr WORD kKWtl_TrkSeize = 4;
inline constexpr WORD kKWtl_TrkMakeConn = 6;
inline constexpr WORD kKWtl_TrkFreeConn = 7;
inline constexpr WORD kKWtl_TrkIdleTest = 8;
inline constexpr WORD kKWtl_TrkIdleQuery = 9;

// Where the trunk layer reads its devices and span settings.
class KWtl_TrkConfig {
  public:
    virtual ~KWtl_TrkConfig() = default;
    virtual DWORD LinkDeviceId(DWORD link) = 0;
    // kKWtl_NoDevice when the link has no such channel.
    virtual DWORD ChannelDeviceId(DWORD link, DWORD channel) = 0;
    // False when the link's entry cannot be read.
    virtual bool LinkInfo(DWORD link, KWtl_LinkInfo* out) = 0;
};
// The configuration loaded from the directory (KWtl_CDb).
std::shared_ptr<KWtl_TrkConfig> KWtl_CDbTrkConfig();

// What the trunk layer needs of the subsystem that owns it.
struct KWtl_TrkEnv {
    KWhal_Iface hal = 0;
    KWhal_Handler callback = nullptr;  // registered for every event type
    std::shared_ptr<KWtl_TrkConfig> config;
    std::function<void(const KWtl_Event&)> post;                    // queues an event record
    std::function<void(DWORD link, DWORD chan, KWhal_Dev)> opened;  // device map
    std::function<void(KWhal_Dev)> closed;
};

class CTrkObj {
  public:
    // A channel's sent and received A/B/C/D bits (A in bit 0).
    struct Bits {
        BYTE sent = 0, received = 0;
    };
    // Link status bits.
    static constexpr BYTE kLoggedIn = 1, kYellow = 2, kRed = 4, kNeverLoggedIn = 8;
    // Indexes of the span parameter block.
    enum : int { kCoding, kFraming, kIdleCode, kLineIf, kCableLen, kDebounce, kFlash };

    CTrkObj(DWORD link_id, KWtl_TrkEnv env);
    ~CTrkObj();
    CTrkObj(const CTrkObj&) = delete;
    CTrkObj& operator=(const CTrkObj&) = delete;

    DWORD LinkLogin(CLink* link);
    DWORD LinkLogout();
    DWORD LineLogin(DWORD chan, DWORD line_id, CLine* line);
    DWORD LineLogout(DWORD chan);
    DWORD EventProc(KWhal_Dev dev, DWORD chan, int type);
    DWORD TrkOp(DWORD chan, DWORD line_id, WORD op, DWORD data);
    DWORD GetTxConn(DWORD chan, DWORD line_id, DWORD* timeslot);
    DWORD TrkDP(DWORD chan, DWORD line_id, const char* digits);

    // Fills the parameter block from the link's directory entry (logged as it defaults).
    void ReadSpanParameters();
    // Selects loop start (line-interface word 0) or ground start for the handlers.
    void SelectHandlers(bool ground_start);

    // Views for tests and traces.
    BYTE link_status() const { return status_; }
    DWORD trunk_type() const { return trunk_type_; }
    const std::array<DWORD, 7>& params() const { return params_; }
    Bits bits(DWORD chan) const { return bits_[chan - 1]; }
    void set_bits_for_testing(DWORD chan, Bits b) { bits_[chan - 1] = b; }
    WORD seize_pattern() const { return seize_; }
    void ProcessSignal(KWhal_Dev dev, DWORD chan, BYTE new_rx) { (this->*signal_)(dev, chan, new_rx); }
    DWORD CheckIdle(KWhal_Dev dev) { return idle_ ? (this->*idle_)(dev) : kKWtl_RcT1Link; }

  private:
    using SignalFn = void (CTrkObj::*)(KWhal_Dev, DWORD, BYTE);
    using IdleFn = DWORD (CTrkObj::*)(KWhal_Dev);
    using AlarmFn = void (CTrkObj::*)(DWORD);
    using SentFn = void (CTrkObj::*)(DWORD, WORD);

    DWORD ConfigLink();
    void ConfigLinkT1();
    void ConfigLinkE1();
    void ConfigLine(KWhal_Dev dev, DWORD chan);
    void ReadBits(KWhal_Dev dev, DWORD chan);
    DWORD SendPattern(KWhal_Dev dev, DWORD chan, WORD pattern, int kind);
    DWORD OnHook(KWhal_Dev dev, DWORD chan);
    DWORD OffHook(KWhal_Dev dev, DWORD chan);
    DWORD SeizeChannel(KWhal_Dev dev, DWORD chan);
    DWORD HookFlash(KWhal_Dev dev);
    DWORD MakeConn(KWhal_Dev dev, DWORD ts);
    DWORD FreeConn(KWhal_Dev dev);
    void CloseChannel(DWORD chan);
    void CloseSpan();
    void Post(DWORD event, CLine* line, DWORD word0 = 0, int byte4 = -1);
    void Report(const char* what, int hal_rc, KWhal_Dev dev);
    DWORD CheckChannel(DWORD chan) const;

    void ProcessGS(KWhal_Dev dev, DWORD chan, BYTE new_rx);
    void ProcessLS(KWhal_Dev dev, DWORD chan, BYTE new_rx);
    DWORD CheckIdleGS(KWhal_Dev dev);
    DWORD CheckIdleLS(KWhal_Dev dev);
    void ProcessAlarmT1(DWORD code);
    void ProcessAlarmE1(DWORD code);
    void UpdateSentGS(DWORD chan, WORD pattern);
    void UpdateSentLS(DWORD chan, WORD pattern);

    DWORD link_id_;
    KWtl_TrkEnv env_;
    int span_event_ = 0;
    int span_group_ = 0;
    WORD alarm_mask_ = 0;
    DWORD signal_mask_ = 0;
    WORD on_hook_ = 0x32, off_hook_ = 0x33, seize_ = 0x30;
    DWORD trunk_type_ = 0;
    BYTE status_ = kNeverLoggedIn;
    std::array<DWORD, 7> params_{};
    std::array<KWhal_Dev, kKWtl_TrkMaxChannels> chan_dev_;
    KWhal_Dev span_dev_ = -1;
    CLink* link_ = nullptr;
    std::array<CLine*, kKWtl_TrkMaxChannels> lines_{};
    std::array<Bits, kKWtl_TrkMaxChannels> bits_{};
    SentFn sent_ = nullptr;
    AlarmFn alarm_ = nullptr;
    SignalFn signal_ = nullptr;
    IdleFn idle_ = nullptr;
};
