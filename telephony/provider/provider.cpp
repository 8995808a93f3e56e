#include "telephony/provider/provider.h"

#include <atomic>
#include <cstring>

#include "telephony/code_texts.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"

namespace {

constexpr DWORD kEvStarting = 0x4001A5A0;  // also "started"
constexpr DWORD kEvStopped = 0x4001A5E2;
constexpr DWORD kEvEventSS = 0xC001A5BD;
constexpr DWORD kEvTimerSS = 0xC001A5BA;
constexpr DWORD kEvTrkSS = 0xC001A5D0;
constexpr DWORD kEvToneSS = 0xC001A5C5;
constexpr DWORD kEvSmdi = 0x8001A5A5;
constexpr WORD kCatStart = 2;
constexpr WORD kCatStop = 3;
constexpr WORD kCatFailure = 4;
constexpr WORD kCatSmdi = 6;

std::unique_ptr<CProvider> g_provider_owner;
std::atomic<CProvider*> g_provider{nullptr};  // acquire/release: published once started
std::unique_ptr<CEnum> g_enum;

}  // namespace

CProvider::CProvider(DWORD version, DWORD provider_id, HPROVIDER provider, ASYNC_COMPLETION completion,
                     DWORD num_lines, DWORD line_base, DWORD phone_base, DWORD num_links, DWORD num_smdi,
                     std::shared_ptr<KWtl_ProviderParts> parts)
    : version_(version),
      provider_id_(provider_id),
      provider_handle_(provider),
      completion_(completion),
      line_base_(line_base),
      phone_base_(phone_base),
      parts_(parts ? std::move(parts) : std::make_shared<KWtl_DefaultParts>()),
      links_(num_links),
      smdi_(num_smdi),
      lines_(num_lines, nullptr),
      requests_([this](DWORD id, LONG result) {
          if (completion_) completion_(id, result);
      }) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1,
               "CProvider (): numberOfSmdi=%u numberOfLink=%u numberOfLines=%u IdBase=%u", num_smdi,
               num_links, num_lines, line_base);
    EventLog(kCatStart, kKWtl_EvInformation, kEvStarting, 0, nullptr,
             "KWtl.tsp starting: Number of Links=%u Number Of Smdi=%u Number Of Lines=%u IDBase=%u",
             num_links, num_smdi, num_lines, line_base);
}

DWORD CProvider::Init() {
    KWtl_SetProviderHooks(this);
    DWORD rc = parts_->EventSSBegin();
    if (rc != 0) {
        EventLog(kCatFailure, kKWtl_EvError, kEvEventSS, 0, nullptr, "Rc=%u (%s)", rc, KWtl_GetRcText(rc));
        StopSubsystems();
        return rc;
    }
    event_ss_ = true;
    rc = parts_->TimerSSBegin();
    if (rc != 0) {
        EventLog(kCatFailure, kKWtl_EvError, kEvTimerSS, 0, nullptr, "Rc=%u(%s)", rc, KWtl_GetRcText(rc));
        StopSubsystems();
        return rc;
    }
    timer_ss_ = true;
    rc = parts_->TrkSSBegin(static_cast<DWORD>(links_.size()), 1);
    if (rc != 0) {
        EventLog(kCatFailure, kKWtl_EvError, kEvTrkSS, 0, nullptr, "Rc=%u(%s)", rc, KWtl_GetRcText(rc));
        StopSubsystems();
        return rc;
    }
    trk_ss_ = true;
    rc = parts_->ToneSSBegin(static_cast<DWORD>(lines_.size()));
    if (rc != 0) {
        EventLog(kCatFailure, kKWtl_EvError, kEvToneSS, 0, nullptr, "Rc=%u(%s)", rc, KWtl_GetRcText(rc));
        StopSubsystems();
        return rc;
    }
    tone_ss_ = true;

    // An SMDI link that does not start is left out; the links that name it go without.
    for (DWORD i = 0; i < smdi_.size(); ++i) {
        auto smdi = parts_->NewSmdi(i);
        DWORD src = smdi ? smdi->Init() : 1;
        if (src != 0) {
            EventLog(kCatSmdi, kKWtl_EvInformation, kEvSmdi, 0, nullptr, "SMDI link ID=%u, Error code=%u(%s)",
                     i, src, KWtl_GetRcText(src));
            continue;
        }
        smdi_[i] = std::move(smdi);
    }

    parts_->InitializeCaps(&addr_caps_);

    DWORD first = line_base_;
    for (DWORD id = 1; id <= links_.size(); ++id) {
        const DWORD channels = KWtl_CDb::GetNumChannels(id);
        if (KWtl_CDb::CtrlLink(id)) {
            links_[id - 1] = parts_->NewCtrlLink(id, first, channels);
        } else {
            const DWORD index = KWtl_CDb::GetAssociatedSmdi(id);
            KWtl_CSmdi* smdi = index < smdi_.size() ? smdi_[index].get() : nullptr;
            links_[id - 1] = parts_->NewPcmLink(id, first, channels, smdi);
        }
        first += channels;
    }
    EventLog(kCatStart, kKWtl_EvInformation, kEvStarting, 0, nullptr, "KWtl.tsp started");
    return 0;
}

void CProvider::StopSubsystems() {
    if (tone_ss_) parts_->ToneSSEnd();
    if (trk_ss_) parts_->TrkSSEnd();
    if (timer_ss_) parts_->TimerSSEnd();
    if (event_ss_) parts_->EventSSEnd();
    tone_ss_ = trk_ss_ = timer_ss_ = event_ss_ = false;
    if (KWtl_GetProviderHooks() == this) KWtl_SetProviderHooks(nullptr);
}

CProvider::~CProvider() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "~CProvider ()");
    // The event thread stops before anything it dispatches to goes: a record
    // still queued or in hand must not reach a link, line or call being destroyed.
    if (event_ss_) {
        parts_->EventSSEnd();
        event_ss_ = false;
    }
    for (auto& link : links_) link.reset();
    for (auto& line : lines_) line = nullptr;
    for (auto& smdi : smdi_) {
        if (!smdi) continue;
        smdi->Shutdown();
        smdi.reset();
    }
    StopSubsystems();
    {
        std::lock_guard lk(status_mu_);
        status_.reset();
    }
    EventLog(kCatStop, kKWtl_EvInformation, kEvStopped, 0, nullptr, "KWtl.tsp stopped");
}

CLine* CProvider::GetLine(DWORD id) const {
    if (id < line_base_ || id - line_base_ >= lines_.size()) return nullptr;
    return lines_[id - line_base_];
}

void CProvider::SetLine(DWORD id, CLine* line) {
    if (id < line_base_ || id - line_base_ >= lines_.size()) return;
    lines_[id - line_base_] = line;
}

CLink* CProvider::GetLink(DWORD link_id) const {
    if (link_id == 0 || link_id > links_.size()) return nullptr;
    return links_[link_id - 1].get();
}

void CProvider::AddCall(CCall* call) {
    std::lock_guard lk(calls_mu_);
    calls_.insert(call);
}

void CProvider::RemoveCall(CCall* call) {
    std::lock_guard lk(calls_mu_);
    calls_.erase(call);
}

bool CProvider::IsValidCall(CCall* call) {
    std::lock_guard lk(calls_mu_);
    return calls_.count(call) != 0;
}

void CProvider::BeginRequest(DRV_REQUESTID request_id) {
    if (request_id != 0) requests_.Begin(request_id);
}

LONG CProvider::EndRequest(DRV_REQUESTID request_id, LONG rc) {
    if (rc != static_cast<LONG>(request_id)) requests_.Cancel(request_id);
    return rc;
}

void CProvider::AsyncReply(DWORD request_id, LONG result) {
    if (request_id == 0) return;
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "CProvider AsyncReply reqId=%u result=0x%lx", request_id,
               static_cast<unsigned long>(static_cast<DWORD>(result)));
    if (!requests_.Complete(request_id, result)) {
        KWtl_Trace(0, kKWtl_TrcFailure, 1, "CProvider AsyncReply reqId=%u is not pending: reply dropped",
                   request_id);
    }
}

void CProvider::EventProcessor(DWORD* result, KWtl_Event* ev) {
    KWtl_Trace(4, kKWtl_TrcEvent, 1, "CProvider EventProcessor: Event=0x%x", ev->event);
    if (ev->event == kKWtl_EvTimeoutAsyncReply) {
        AsyncReply(KWtl_EventWord(*ev, 0), static_cast<LONG>(KWtl_EventWord(*ev, 1)));
        *result = kKWtl_Consumed;
    }
}

void CProvider::GetConfigData(DWORD* line_count, DWORD* line_id_base) {
    *line_count = static_cast<DWORD>(lines_.size());
    *line_id_base = line_base_;
}

DWORD CProvider::GetSystemStatus(DWORD* state) {
    std::lock_guard lk(status_mu_);
    if (!status_) {
        auto opened =
            qx::win::SharedMemory::OpenKind("shm", kKWtl_SystemStatusObject, kKWtl_SystemStatusVersion,
                                            kKWtl_SystemStatusBytes, true, nullptr, nullptr);
        if (opened.ok()) status_ = std::move(opened).value();
    }
    if (!status_) {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CProvider::GetSystemStatus state=%u", kKWtl_RcNoSystemStatus);
        return kKWtl_RcNoSystemStatus;
    }
    DWORD word;
    std::memcpy(&word, static_cast<const BYTE*>(status_->payload()) + kKWtl_SystemStateWord * sizeof word,
                sizeof word);
    *state = word;
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CProvider::GetSystemStatus state=%u", word);
    return 0;
}

void CRequest::Reply(LONG result) {
    KWtl_Trace(4, kKWtl_TrcFlow, 1, "CRequest Reply: requestId=%u event=0x%x Rc=0x%lx", requestId, eventCode,
               static_cast<unsigned long>(static_cast<DWORD>(result)));
    if (ProviderHooks* hooks = KWtl_GetProviderHooks()) hooks->AsyncReply(requestId, result);
}

CProvider* KWtl_GetProvider() {
    return g_provider.load(std::memory_order_acquire);
}

void KWtl_SetProvider(std::unique_ptr<CProvider> provider) {
    g_provider.store(provider.get(), std::memory_order_release);
    g_provider_owner = std::move(provider);  // the old one, if any, is destroyed here
}

CEnum* KWtl_GetEnum() {
    return g_enum.get();
}

void KWtl_SetEnum(std::unique_ptr<CEnum> e) {
    g_enum = std::move(e);
}
