#include "telephony/provider/provider_parts.h"

#include "telephony/dbg_trc.h"
#include "telephony/event_ss.h"
#include "telephony/provider/provider.h"
#include "telephony/timer_ss.h"
#include "telephony/trunk/trk_ss.h"

namespace {

// A link of the stand-in parts: it creates no lines yet.
class StubLink : public CLink {
  public:
    explicit StubLink(DWORD id) : id_(id) {}
    void EventProcessor(DWORD* result, KWtl_Event* /*ev*/) override { *result = kKWtl_NotHandled; }
    DWORD GetLinkId() const override { return id_; }

  private:
    DWORD id_;
};

class StubSmdi : public KWtl_CSmdi {
  public:
    explicit StubSmdi(DWORD index) : index_(index) {}
    DWORD Init() override {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CSmdi Init (stub): index=%u", index_);
        return 0;
    }
    void Shutdown() override {
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CSmdi Shutdown (stub): index=%u", index_);
    }

  private:
    DWORD index_;
};

std::mutex g_parts_mu;
std::shared_ptr<KWtl_ProviderParts> g_parts;  // guarded by g_parts_mu

}  // namespace

DWORD KWtl_DefaultParts::EventSSBegin() {
    return KWtl_EventSSBegin();
}
DWORD KWtl_DefaultParts::EventSSEnd() {
    return KWtl_EventSSEnd();
}
DWORD KWtl_DefaultParts::TimerSSBegin() {
    return KWtl_TimerSSBegin();
}
DWORD KWtl_DefaultParts::TimerSSEnd() {
    return KWtl_TimerSSEnd();
}

DWORD KWtl_DefaultParts::TrkSSBegin(DWORD num_links, DWORD mode) {
    KWtl_TrkSSOptions options;
    options.find_line = [](DWORD id) -> CLine* {
        CProvider* p = KWtl_GetProvider();
        return p ? p->GetLine(id) : nullptr;
    };
    return KWtl_TrkSSBegin(static_cast<WORD>(num_links), mode, std::move(options));
}
DWORD KWtl_DefaultParts::TrkSSEnd() {
    return KWtl_TrkSSEnd();
}
DWORD KWtl_DefaultParts::ToneSSBegin(DWORD num_lines) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_ToneSSBegin (stub): numberOfLines=%u", num_lines);
    return 0;
}
DWORD KWtl_DefaultParts::ToneSSEnd() {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_ToneSSEnd (stub)");
    return 0;
}

std::unique_ptr<KWtl_CSmdi> KWtl_DefaultParts::NewSmdi(DWORD index) {
    return std::make_unique<StubSmdi>(index);
}

void KWtl_DefaultParts::InitializeCaps(LINEADDRESSCAPS* caps) {
    *caps = LINEADDRESSCAPS{};
    caps->dwTotalSize = caps->dwNeededSize = caps->dwUsedSize = sizeof *caps;
}

std::unique_ptr<CLink> KWtl_DefaultParts::NewCtrlLink(DWORD link_id, DWORD first_line_id, DWORD channels) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CCtrlLink (stub): linkId=%u firstLineId=%u channels=%u", link_id,
               first_line_id, channels);
    return std::make_unique<StubLink>(link_id);
}

std::unique_ptr<CLink> KWtl_DefaultParts::NewPcmLink(DWORD link_id, DWORD first_line_id, DWORD channels,
                                                     KWtl_CSmdi* smdi) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "KWtl_CPcmLink (stub): linkId=%u firstLineId=%u channels=%u smdi=%s",
               link_id, first_line_id, channels, smdi ? "yes" : "none");
    return std::make_unique<StubLink>(link_id);
}

void KWtl_SetProviderParts(std::shared_ptr<KWtl_ProviderParts> parts) {
    std::lock_guard lk(g_parts_mu);
    g_parts = std::move(parts);
}

std::shared_ptr<KWtl_ProviderParts> KWtl_GetProviderParts() {
    std::lock_guard lk(g_parts_mu);
    if (!g_parts) g_parts = std::make_shared<KWtl_DefaultParts>();
    return g_parts;
}
