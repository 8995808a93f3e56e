// The parts that the provider starts and stops: the event, timer, trunk and
// tone subsystems, the SMDI links, the address capability template and the
// links, behind one interface, so the provider's start and stop order can be
// shown with recording parts. KWtl_DefaultParts starts the real event, timer,
// trunk and tone subsystems, SMDI links and links.
//
// Thread-safety: the provider calls its parts from TSPI_providerInit and
// TSPI_providerShutdown only. Ownership: the provider owns the links and SMDI
// objects that the parts make.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "telephony/provider_hooks.h"
#include "telephony/smdi/smdi.h"
#include "telephony/tapi/tapi.h"

class KWtl_ProviderParts {
  public:
    virtual ~KWtl_ProviderParts() = default;
    // Each Begin returns 0 or the failing return code.
    virtual DWORD EventSSBegin() = 0;
    virtual DWORD EventSSEnd() = 0;
    virtual DWORD TimerSSBegin() = 0;
    virtual DWORD TimerSSEnd() = 0;
    virtual DWORD TrkSSBegin(DWORD num_links, DWORD mode) = 0;
    virtual DWORD TrkSSEnd() = 0;
    virtual DWORD ToneSSBegin(DWORD num_lines) = 0;
    virtual DWORD ToneSSEnd() = 0;
    // The SMDI link of transport "index" (not started yet); null when it cannot be made.
    virtual std::unique_ptr<KWtl_CSmdi> NewSmdi(DWORD index) = 0;
    // Fills the fixed part of the address capabilities that every address answers.
    virtual void InitializeCaps(LINEADDRESSCAPS* caps) = 0;
    // The links; each enters the lines it creates with CProvider::SetLine.
    // Null when a link cannot be made (its entry stays empty).
    virtual std::unique_ptr<CLink> NewCtrlLink(DWORD link_id, DWORD first_line_id, DWORD channels) = 0;
    virtual std::unique_ptr<CLink> NewPcmLink(DWORD link_id, DWORD first_line_id, DWORD channels,
                                              KWtl_CSmdi* smdi) = 0;
};

class KWtl_DefaultParts : public KWtl_ProviderParts {
  public:
    DWORD EventSSBegin() override;
    DWORD EventSSEnd() override;
    DWORD TimerSSBegin() override;
    DWORD TimerSSEnd() override;
    DWORD TrkSSBegin(DWORD num_links, DWORD mode) override;
    DWORD TrkSSEnd() override;
    DWORD ToneSSBegin(DWORD num_lines) override;
    DWORD ToneSSEnd() override;
    std::unique_ptr<KWtl_CSmdi> NewSmdi(DWORD index) override;
    void InitializeCaps(LINEADDRESSCAPS* caps) override;
    std::unique_ptr<CLink> NewCtrlLink(DWORD link_id, DWORD first_line_id, DWORD channels) override;
    std::unique_ptr<CLink> NewPcmLink(DWORD link_id, DWORD first_line_id, DWORD channels,
                                      KWtl_CSmdi* smdi) override;
};

// Sets the parts of the next provider (null: KWtl_DefaultParts). Set before
// TSPI_providerInit; the provider keeps what it was made with.
void KWtl_SetProviderParts(std::shared_ptr<KWtl_ProviderParts> parts);
std::shared_ptr<KWtl_ProviderParts> KWtl_GetProviderParts();
