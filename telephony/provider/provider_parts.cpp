#include "telephony/provider/provider_parts.h"

#include "telephony/dbg_trc.h"
#include "telephony/event_ss.h"
#include "telephony/line/addr.h"
#include "telephony/link/link.h"
#include "telephony/pcm/pcm_line.h"
#include "telephony/provider/provider.h"
#include "telephony/timer_ss.h"
#include "telephony/tone/tone_ss.h"
#include "telephony/trunk/trk_ss.h"

namespace {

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
    // A request of a line that is not logged in is answered on the line its id names.
    KWtl_SetToneLineLookup([](DWORD id) -> CLine* {
        CProvider* p = KWtl_GetProvider();
        return p ? p->GetLine(id) : nullptr;
    });
    return KWtl_ToneSSBegin(num_lines);
}
DWORD KWtl_DefaultParts::ToneSSEnd() {
    return KWtl_ToneSSEnd();
}

std::unique_ptr<KWtl_CSmdi> KWtl_DefaultParts::NewSmdi(DWORD index) {
    return std::make_unique<KWtl_CSmdi>(index);
}

void KWtl_DefaultParts::InitializeCaps(LINEADDRESSCAPS* caps) {
    CAddr::InitializeCaps(caps);
}

std::unique_ptr<CLink> KWtl_DefaultParts::NewCtrlLink(DWORD link_id, DWORD first_line_id, DWORD channels) {
    return std::make_unique<KWtl_CCtrlLink>(link_id, first_line_id, channels);
}

std::unique_ptr<CLink> KWtl_DefaultParts::NewPcmLink(DWORD link_id, DWORD first_line_id, DWORD channels,
                                                     KWtl_CSmdi* smdi) {
    return std::make_unique<KWtl_CPcmLink>(
        link_id, first_line_id, channels, smdi,
        [](DWORD link, DWORD chan, DWORD line_id, KWtl_CPcmLink* owner) -> std::unique_ptr<KWtl_CLine> {
            return std::make_unique<KWtl_CPcmLine>(link, chan, line_id, owner);
        });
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
