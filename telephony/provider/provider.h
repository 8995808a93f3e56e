// The provider object and what TAPI's enumeration leaves for it: CEnum (kept
// from TSPI_providerEnumDevices to TSPI_providerInit), CProvider (one per
// process between TSPI_providerInit and TSPI_providerShutdown: the link, SMDI
// and line tables, the set of live calls, the start and stop order, the reply
// path of asynchronous requests, the system state), and CRequest (a pending
// request that a call keeps until it answers it).
//
// Thread-safety: the tables are written only while the provider starts and
// stops, which TAPI never overlaps with other calls; afterwards any thread
// reads them. The live-call set is guarded by the provider's lock, the pending
// requests by their own. Ownership: the provider owns its links and SMDI
// links; the links own their lines (the line table only borrows them).
#pragma once

#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/win/shared_memory.h"
#include "telephony/async_requests.h"
#include "telephony/provider/provider_parts.h"
#include "telephony/provider_hooks.h"
#include "telephony/tapi/tapi.h"

// The service manager's shared memory: its object name, layout version and
// size (fixed by the service manager, which makes it), and the word read.
inline constexpr const char* kKWtl_SystemStatusObject = "KWSMServices";
inline constexpr std::uint32_t kKWtl_SystemStatusVersion = 1;
inline constexpr std::size_t kKWtl_SystemStatusBytes = 64;
inline constexpr std::size_t kKWtl_SystemStateWord = 1;  // 0: the system is booting
inline constexpr DWORD kKWtl_RcNoSystemStatus = 15;

struct CEnum {
    DWORD providerId = 0;
    HPROVIDER provider = nullptr;
    DWORD numLines = 0;
    DWORD numPhones = 0;
    LINEEVENT lineCreate = nullptr;  // kept, never called
    PHONEEVENT phoneCreate = nullptr;
};

class CProvider : public ProviderHooks {
  public:
    // Traces and logs "KWtl.tsp starting" with the table sizes. Nothing starts yet.
    CProvider(DWORD version, DWORD provider_id, HPROVIDER provider, ASYNC_COMPLETION completion,
              DWORD num_lines, DWORD line_base, DWORD phone_base, DWORD num_links, DWORD num_smdi,
              std::shared_ptr<KWtl_ProviderParts> parts);
    // Stops the event thread, destroys the links, stops the SMDI links and the
    // other subsystems that run, in reverse order of their start, and logs
    // "KWtl.tsp stopped".
    ~CProvider() override;
    CProvider(const CProvider&) = delete;
    CProvider& operator=(const CProvider&) = delete;

    // Starts the subsystems, SMDI links and links. Returns 0 or the failing
    // code, with what it started stopped again in reverse order (logged).
    DWORD Init();

    // The line of TAPI device id "id", or null outside the provider's lines.
    CLine* GetLine(DWORD id) const;
    // Enters "line" for device id "id"; ignored outside the table.
    void SetLine(DWORD id, CLine* line);
    // The link of 1-based "link_id", or null for 0 or past the last.
    CLink* GetLink(DWORD link_id) const;

    void AddCall(CCall* call);
    void RemoveCall(CCall* call);
    bool IsValidCall(CCall* call) override;

    // Accepts request "request_id" before an entry point hands it on: the
    // reply it may get at once is then delivered. Returns "rc", the object's
    // answer, and forgets the request when "rc" refuses it.
    void BeginRequest(DRV_REQUESTID request_id);
    LONG EndRequest(DRV_REQUESTID request_id, LONG rc);
    // Completes "request_id" through TAPI's callback, at most once per id: a
    // second or unknown reply is traced and dropped; id 0 is ignored.
    void AsyncReply(DWORD request_id, LONG result) override;
    void EventProcessor(DWORD* result, KWtl_Event* ev) override;
    void GetConfigData(DWORD* line_count, DWORD* line_id_base) override;
    DWORD GetPermanentProviderId() override { return provider_id_; }
    // OUT: the system state. Returns 0, or 15 when the service manager's
    // shared memory cannot be opened.
    DWORD GetSystemStatus(DWORD* state);

    // The link that receives link status (null at start).
    void SetLinkStatusLine(CLine* line) { link_status_line_ = line; }
    CLine* GetLinkStatusLine() const { return link_status_line_; }

    const LINEADDRESSCAPS& AddressCapsTemplate() const { return addr_caps_; }
    DWORD version() const { return version_; }
    DWORD provider_id() const { return provider_id_; }
    HPROVIDER provider_handle() const { return provider_handle_; }
    DWORD line_base() const { return line_base_; }
    DWORD phone_base() const { return phone_base_; }
    DWORD num_lines() const { return static_cast<DWORD>(lines_.size()); }

  private:
    void StopSubsystems();

    DWORD version_;
    DWORD provider_id_;
    HPROVIDER provider_handle_;
    ASYNC_COMPLETION completion_;
    DWORD line_base_;
    DWORD phone_base_;
    std::shared_ptr<KWtl_ProviderParts> parts_;
    std::vector<std::unique_ptr<CLink>> links_;
    std::vector<std::unique_ptr<KWtl_CSmdi>> smdi_;
    std::vector<CLine*> lines_;
    LINEADDRESSCAPS addr_caps_{};
    CLine* link_status_line_ = nullptr;
    // Which subsystems run, so a failed start and the destructor stop each once.
    bool event_ss_ = false, timer_ss_ = false, trk_ss_ = false, tone_ss_ = false;

    std::mutex calls_mu_;
    std::set<CCall*> calls_;  // guarded by calls_mu_
    KWtl_AsyncRequests requests_;

    std::mutex status_mu_;
    std::unique_ptr<qx::win::SharedMemory> status_;  // guarded by status_mu_
};

// A pending request that a call answers later.
class CRequest {
  public:
    CRequest(DWORD request_id, DWORD event) : requestId(request_id), eventCode(event) {}
    // Answers the request through the provider's AsyncReply.
    void Reply(LONG result);

    DWORD requestId;
    DWORD eventCode;
};

// The process-wide provider (null before TSPI_providerInit and after
// TSPI_providerShutdown) and enumeration record.
CProvider* KWtl_GetProvider();
void KWtl_SetProvider(std::unique_ptr<CProvider> provider);
CEnum* KWtl_GetEnum();
void KWtl_SetEnum(std::unique_ptr<CEnum> e);
