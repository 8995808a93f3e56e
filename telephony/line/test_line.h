// A small line class over the line base for tests: one address, every
// operation a line class gives, recorded as text; requests are answered
// through DelayedAsyncReply after "reply_ms" (0: before they return). The
// test harness's link library and the line tests both use it.
//
// Thread-safety: the journal is locked; the rest as the line base. Ownership:
// the line owns its address; calls handed to the test are the test's.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "telephony/dbg_trc.h"
#include "telephony/line/line.h"

namespace kwtl_test {

// The request operations share one pattern: Note records the operation with its arguments, then
// Reply schedules the answer and returns the request id. Tests set the public fields beforehand to
// choose what the line reports and how late it answers.
class TestLineBase : public KWtl_CLine {
  public:
    TestLineBase(DWORD link_id, DWORD chan_id, DWORD line_id, CLink* link, DWORD num_addresses = 1)
        : KWtl_CLine(link_id, chan_id, line_id, link, num_addresses) {}

    void EventProcessor(DWORD* result, KWtl_Event* /*ev*/) override { *result = kKWtl_NotHandled; }
    // Null both when the address has no active call and when the line was built with no addresses.
    CCall* GetActiveCall() override {
        CAddr* a = GetAddrPtr(DWORD{0});
        return a ? a->GetActiveCall() : nullptr;
    }
    CCall* GetActiveCall(DWORD address_id) override {
        CAddr* a = GetAddrPtr(address_id);
        return a ? a->GetActiveCall() : nullptr;
    }
    CCall* GetHeldCall() override {
        CAddr* a = GetAddrPtr(DWORD{0});
        return a ? a->GetHeldCall() : nullptr;
    }
    // Returns 2 both for a line without an address and for a channel the configuration does not
    // know, so a caller cannot tell the two apart.
    DWORD ConfigLine() override {
        CAddr* a = GetAddrPtr(DWORD{0});
        return a && a->ConfigAddr(link_id_, chan_id_) ? 0 : 2;
    }
    WORD GetMsgDesk() override { return 1; }
    WORD GetTermNum() override { return 1; }
    void GetDefaultDialParams(LINEDIALPARAMS* p) override { *p = LINEDIALPARAMS{0, 0, 100, 0}; }
    void SendCallInfo(HTAPICALL, DWORD states) override { Note("SendCallInfo " + std::to_string(states)); }
    void SendNewCallEvent(CCall*, HTAPICALL* ht) override {
        Note("SendNewCallEvent");
        *ht = new_call_handle;
    }
    void SendCallState(HTAPICALL, DWORD state, DWORD mode, DWORD) override {
        Note("SendCallState " + std::to_string(state) + " " + std::to_string(mode));
    }
    void SendLinkStatus(DWORD status) override { Note("SendLinkStatus " + std::to_string(status)); }
    // Fills only the fixed fields. It spoils the size fields on purpose, which shows whether the
    // base restores the caller's total size and computes the used size itself.
    void GetDevCaps(LINEDEVCAPS* caps) override {
        caps->dwNumAddresses = GetNumAddresses();
        caps->dwMaxNumActiveCalls = 1;
        caps->dwAddressModes = LINEADDRESSMODE_ADDRESSID;
        caps->dwBearerModes = 1;  // voice
        caps->dwMediaModes = 0x16;
        caps->dwLineStates = LINEDEVSTATE_INSERVICE | LINEDEVSTATE_OUTOFSERVICE;
        caps->dwStringFormat = STRINGFORMAT_ASCII;
        caps->dwTotalSize = 0;  // the base puts the sizes back
        caps->dwUsedSize = sizeof *caps;
    }
    DWORD GetLineFeatures() override { return line_features; }
    DWORD LineSeize(DRV_REQUESTID, DWORD) override { return 0; }

    // Completes at once: it returns 0 and not a request id, and no reply follows. The driver
    // handle is stored as the CLine address, which is the form the entry points expect back.
    LONG LineOpen(HTAPILINE ht, HDRVLINE* hd, DWORD /*version*/, LINEEVENT proc) override {
        SetTapiLine(ht, proc);
        SetLineState(1);
        *hd = static_cast<CLine*>(this);
        Note("LineOpen");
        return 0;
    }
    // Drops the handle and callback before the state changes, so nothing can be reported to a
    // handle that is being closed.
    LONG LineClose() override {
        SetTapiLine(nullptr, nullptr);
        SetLineState(0);
        Note("LineClose");
        return 0;
    }
    // Records the number as UTF-8, or "null" for a missing one. No call object is created and the
    // driver call handle is left unwritten.
    LONG MakeCall(DRV_REQUESTID req, HTAPICALL, HDRVCALL*, const char16_t* dest, DWORD,
                  const LINECALLPARAMS*) override {
        Note("MakeCall " + (dest ? qx::text::ToUtf8(dest) : std::string("null")));
        return Reply(req);
    }
    LONG SetMwi(DRV_REQUESTID req, const DWORD*, DWORD size) override {
        Note("SetMwi size=" + std::to_string(size));
        return Reply(req);
    }
    LONG MakeRxConn(DRV_REQUESTID req, DWORD ts) override {
        Note("MakeRxConn " + std::to_string(ts));
        return Reply(req);
    }
    LONG FreeRxConn(DRV_REQUESTID req) override {
        Note("FreeRxConn");
        return Reply(req);
    }
    // The timeslot is stored before Reply, because with reply_ms at 0 the completion goes out
    // inside Reply and the value must be there by then.
    LONG GetTxConn(DRV_REQUESTID req, DWORD* ts) override {
        *ts = 77;
        Note("GetTxConn");
        return Reply(req);
    }
    LONG LinkMainte(DRV_REQUESTID req, DWORD dev, DWORD op) override {
        Note("LinkMainte " + std::to_string(dev) + " " + std::to_string(op));
        return Reply(req);
    }
    LONG LineSpecificOperation(DRV_REQUESTID req, const DWORD*, DWORD size) override {
        Note("LineSpecificOperation size=" + std::to_string(size));
        return Reply(req);
    }
    LONG LineMainte(DRV_REQUESTID req, bool in_service) override {
        Note(std::string("LineMainte ") + (in_service ? "in" : "out"));
        // The state changes before the reply is scheduled, so an in-service or out-of-service
        // report comes ahead of the answer to the request.
        SetLineRemoteInSv(in_service ? 1 : 0);
        return Reply(req);
    }

    // Hands out a copy taken under the lock, so the test may go through it while the line records
    // further operations.
    std::vector<std::string> Journal() {
        std::lock_guard lk(mu_);
        return journal_;
    }
    // Exposes the base's store of TAPI's handle and callback.
    void Open(HTAPILINE ht, LINEEVENT proc) { SetTapiLine(ht, proc); }

    DWORD line_features = 0;
    // With 0 the reply is delivered before the operation returns its id, so the receiver must cope
    // with an answer to a request it has not yet seen accepted.
    DWORD reply_ms = 0;
    HTAPICALL new_call_handle = nullptr;

  protected:
    void Note(std::string s) {
        // Traces first, since the text is moved into the journal below, and does so outside the
        // lock.
        KWtl_Trace(0, kKWtl_TrcFlow, 1, "TestLine %u: %s", line_id_, s.c_str());
        std::lock_guard lk(mu_);
        journal_.push_back(std::move(s));
    }
    // Answers with success after reply_ms and reports the request as accepted by returning its id.
    // For id 0 no reply is ever sent and the return value is 0.
    LONG Reply(DRV_REQUESTID req) {
        DelayedAsyncReply(nullptr, req, 0, reply_ms);
        return static_cast<LONG>(req);
    }

  private:
    // Guards journal_ only; the public fields are read without it, so set them before requests
    // run.
    std::mutex mu_;
    std::vector<std::string> journal_;
};

}  // namespace kwtl_test
