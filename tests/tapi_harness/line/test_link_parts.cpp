// The provider with test links: the real subsystems of the default parts, and
// links whose lines are the line base's small test line, configured from the
// channel records. Loaded as libkwtl_testlink.so by the line harness test, so
// the entry points reach real line-base objects until the trunk and control
// line classes exist. A MakeCall attaches a call to the line's address.
#include <memory>

#include "telephony/line/test_line.h"
#include "telephony/provider/provider.h"
#include "telephony/provider/provider_parts.h"

namespace {

// A call that stays in the provider's live set while its address holds it.
class HarnessCall : public KWtl_CTapiCall {
  public:
    explicit HarnessCall(CLine* line) : line_(line) {
        if (CProvider* p = KWtl_GetProvider()) p->AddCall(this);
    }
    ~HarnessCall() override {
        if (CProvider* p = KWtl_GetProvider()) p->RemoveCall(this);
    }
    void EventProcessor(DWORD* result, KWtl_Event*) override { *result = kKWtl_NotHandled; }
    CLine* GetLine() override { return line_; }
    void GetCallStateInfo(DWORD* state, DWORD* mode) override {
        *state = LINECALLSTATE_CONNECTED;
        *mode = 0;
    }
    bool GetAddressId(DWORD* address_id) override {
        *address_id = 0;
        return true;
    }

  private:
    CLine* line_;
};

class HarnessLine : public kwtl_test::TestLineBase {
  public:
    using TestLineBase::TestLineBase;
    LONG MakeCall(DRV_REQUESTID req, HTAPICALL ht, HDRVCALL* hd, const char16_t* dest, DWORD country,
                  const LINECALLPARAMS* params) override {
        CAddr* a = GetIdleAddr();
        if (!a) return LINEERR_OPERATIONUNAVAIL;
        auto* call = new HarnessCall(this);
        a->AttachCall(call);
        *hd = static_cast<CCall*>(call);
        return TestLineBase::MakeCall(req, ht, hd, dest, country, params);
    }
};

class TestLink : public CLink {
  public:
    TestLink(DWORD id, DWORD first, DWORD count, DWORD addresses) : id_(id) {
        for (DWORD i = 0; i < count; ++i) {
            lines_.push_back(std::make_unique<HarnessLine>(id, i + 1, first + i, this, addresses));
            if (addresses) lines_.back()->ConfigLine();
            KWtl_GetProvider()->SetLine(first + i, lines_.back().get());
        }
    }
    void EventProcessor(DWORD* result, KWtl_Event*) override { *result = kKWtl_NotHandled; }
    DWORD GetLinkId() const override { return id_; }

  private:
    DWORD id_;
    std::vector<std::unique_ptr<HarnessLine>> lines_;
};

class TestLinkParts : public KWtl_DefaultParts {
  public:
    std::unique_ptr<CLink> NewCtrlLink(DWORD link_id, DWORD first_line_id, DWORD channels) override {
        return std::make_unique<TestLink>(link_id, first_line_id, channels, 0);
    }
    std::unique_ptr<CLink> NewPcmLink(DWORD link_id, DWORD first_line_id, DWORD channels,
                                      KWtl_CSmdi* /*smdi*/) override {
        return std::make_unique<TestLink>(link_id, first_line_id, channels, 1);
    }
};

// Runs when the library loads, before TAPI can call it.
const bool g_installed = [] {
    KWtl_SetProviderParts(std::make_shared<TestLinkParts>());
    return true;
}();

}  // namespace
