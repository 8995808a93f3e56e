// Test fixtures of the provider: a directory site for the recording client,
// recording parts (start and stop order, failures on demand) whose links
// create recording lines, and a recording line and call.
//
// Thread-safety: the test thread, and the event thread for replies.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/text/text.h"
#include "telephony/config/fake_dir_client.h"
#include "telephony/config/kwtl_cdb.h"
#include "telephony/line/tapi_objects.h"
#include "telephony/provider/provider.h"
#include "telephony/provider/provider_parts.h"
#include "telephony/provider/tspi.h"
#include "tests/support/temp_root.h"

namespace kwtl_test {

// A site of "channels.size()" T1 links 11, 12, ... with those channel counts,
// and one SMDI transport 500 that link 11 names.
inline void ProviderSite(FakeDirectory& d, const std::vector<int>& channels) {
    // The records are tied together by equal key values: providerid 42 leads to tspid 7, tspid 7
    // to the transport and the links, and resourceid 60 to the hardware record. Change a value in
    // one record and its partners must change with it.
    d.Add("SWITCHPROVIDER", {{"connecttype", "3"}, {"providerid", "42"}});
    d.Add("TSPCONFIG", {{"providerid", "42"}, {"tspid", "7"}});
    d.Add("HALTRANSPORT", {{"tspid", "7"},
                           {"transporttype", "2"},
                           {"transportid", "500"},
                           {"resourceid", "60"},
                           {"devid", "900"},
                           {"transportdata", "0x0102"}});
    d.Add("HWRESOURCE", {{"resourceid", "60"}, {"hwdata", "0x0a0b"}});
    for (std::size_t l = 0; l < channels.size(); ++l) {
        // Link ids start at 11 and devids at 70. For example, channels {2, 3} gives link 11 with
        // devid 70 and two channel records, and link 12 with devid 71 and three; an empty vector
        // adds no link at all.
        const std::string id = std::to_string(11 + l);
        // The first link alone names transport 500. Later links name 999, for which no
        // HALTRANSPORT record is added, so a site with two links covers both a link with a
        // transport record and one without.
        d.Add("HALT1LINK", {{"tspid", "7"},
                            {"t1llinkid", id},
                            {"customerid", "1"},
                            {"devid", std::to_string(70 + l)},
                            {"nodeid", "1"},
                            {"transportid", l == 0 ? "500" : "999"},
                            {"lineinterfacetype", "1"},
                            {"frameformat", "1"},
                            {"codingformat", "1"},
                            {"cablelen", "1"},
                            {"debouncevalue", "1"},
                            {"hookflashtime", "1"}});
        // Channel ids count from 1, and each record carries its link's id in t1chlinkid. A count
        // of 0 leaves the link without channels.
        for (int c = 1; c <= channels[l]; ++c) {
            d.Add("HALT1CHANNEL", {{"t1chlinkid", id},
                                   {"channelid", std::to_string(c)},
                                   {"devid", "1"},
                                   {"groupdn", "100"},
                                   {"agentdn", "200"},
                                   {"msgdesk", "1"},
                                   {"termnum", "1"},
                                   {"logincode", "1"},
                                   {"logoutcode", "2"},
                                   {"intdnlen", "4"}});
        }
    }
}

// Gives the whole content with its white space, since stream buffer iterators skip nothing. A file
// that cannot be opened gives an empty string, the same result as an empty file.
inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One ordered log shared by the parts, links, lines and SMDI objects of a test, so that the order
// of calls across them can be compared as a list of strings. The lock lets the event thread add
// entries while the test thread reads.
class Journal {
  public:
    void Add(std::string s) {
        std::lock_guard lk(mu_);
        log_.push_back(std::move(s));
    }
    // Returns a copy made under the lock, so the caller can walk it while other entries are added.
    std::vector<std::string> Get() {
        std::lock_guard lk(mu_);
        return log_;
    }
    void Clear() {
        std::lock_guard lk(mu_);
        log_.clear();
    }

  private:
    std::mutex mu_;
    std::vector<std::string> log_;
};

// A line that records the operations it is asked for. "reply_now" answers a
// request through the provider before the operation returns.
class TestLine : public KWtl_CTapiLine {
  public:
    // The journal is borrowed, not owned, and must outlive the line.
    TestLine(Journal* j, DWORD id) : j_(j), id_(id) {}
    void EventProcessor(DWORD* result, KWtl_Event* /*ev*/) override { *result = kKWtl_NotHandled; }
    CCall* GetActiveCall() override { return nullptr; }
    DWORD GetLineId() const override { return id_; }
    // Hands out the CLine address, not that of the derived object, because the entry points cast a
    // line handle straight back to CLine.
    LONG LineOpen(HTAPILINE, HDRVLINE* hd, DWORD, LINEEVENT) override {
        *hd = static_cast<CLine*>(this);
        j_->Add("LineOpen " + std::to_string(id_));
        return 0;
    }
    // Records a null destination as "null", so a test can tell it from an empty one. The call
    // handle is left unwritten: no call object is made here.
    LONG MakeCall(DRV_REQUESTID req, HTAPICALL, HDRVCALL*, const char16_t* dest, DWORD,
                  const LINECALLPARAMS*) override {
        j_->Add("MakeCall " + (dest ? qx::text::ToUtf8(dest) : std::string("null")));
        return Answer(req);
    }
    LONG SetMwi(DRV_REQUESTID req, const DWORD*, DWORD size) override {
        j_->Add("SetMwi size=" + std::to_string(size));
        return Answer(req);
    }
    LONG MakeRxConn(DRV_REQUESTID req, DWORD ts) override {
        j_->Add("MakeRxConn " + std::to_string(ts));
        return Answer(req);
    }
    LONG FreeRxConn(DRV_REQUESTID req) override {
        j_->Add("FreeRxConn");
        return Answer(req);
    }
    // Writes the fixed value 77 before answering, so the caller's word changes even when "refuse"
    // makes the request fail.
    LONG GetTxConn(DRV_REQUESTID req, DWORD* ts) override {
        *ts = 77;
        j_->Add("GetTxConn");
        return Answer(req);
    }
    LONG LinkMainte(DRV_REQUESTID req, DWORD dev, DWORD op) override {
        j_->Add("LinkMainte " + std::to_string(dev) + " " + std::to_string(op));
        return Answer(req);
    }
    LONG LineSpecificOperation(DRV_REQUESTID req, const DWORD*, DWORD size) override {
        j_->Add("LineSpecificOperation size=" + std::to_string(size));
        return Answer(req);
    }
    DWORD GetNumAddresses() override { return 1; }
    // Address 0 is the one that exists, in step with GetNumAddresses returning 1. An unknown id
    // leaves dn untouched.
    bool GetAddressDn(DWORD address_id, std::u16string* dn) override {
        if (address_id != 0) return false;
        *dn = u"5551234";
        return true;
    }

    bool reply_now = false;
    LONG refuse = 0;  // non-zero: every request is refused with it

  private:
    // Gives the result of each recorded request. A refusal comes back at once and sends no
    // completion; an accepted request returns its own id, the TSPI sign that the result follows
    // asynchronously. With reply_now, request 9 is completed with 0 first and then returns 9.
    LONG Answer(DRV_REQUESTID req) {
        if (refuse) return refuse;
        if (reply_now) KWtl_GetProvider()->AsyncReply(req, 0);
        return static_cast<LONG>(req);
    }
    Journal* j_;
    DWORD id_;
};

// A call entered in the provider's live set for its life.
class TestCall : public KWtl_CTapiCall {
  public:
    // Needs a running provider, as the pointer is used unchecked. Until the call is entered in the
    // live set, the call entry points answer its handle with LINEERR_INVALCALLHANDLE.
    explicit TestCall(CLine* line) : line_(line) { KWtl_GetProvider()->AddCall(this); }
    ~TestCall() override {
        // The provider may already be shut down when a test's call goes out of scope, hence the
        // null check that the constructor does without.
        if (CProvider* p = KWtl_GetProvider()) p->RemoveCall(this);
    }
    void EventProcessor(DWORD* result, KWtl_Event*) override { *result = kKWtl_NotHandled; }
    CLine* GetLine() override { return line_; }
    // Fixed state, mode and features (0x55 below) let a test check that TSPI_lineGetCallStatus
    // carries them into the caller's structure.
    void GetCallStateInfo(DWORD* state, DWORD* mode) override {
        *state = LINECALLSTATE_CONNECTED;
        *mode = 3;
    }
    DWORD GetAvailFeatures() override { return 0x55; }
    // Accepts the request by returning its id but sends no reply; a test that wants a completion
    // must send it itself.
    LONG Unhold(DRV_REQUESTID req) override { return static_cast<LONG>(req); }
    // The cast picks the CCall address, which is what the entry points look up in the live set.
    HDRVCALL handle() { return static_cast<CCall*>(this); }

  private:
    CLine* line_;
};

// A link that makes TestLines for its channels and enters them in the provider.
class TestLink : public CLink {
  public:
    TestLink(Journal* j, DWORD id, DWORD first, DWORD count) : j_(j), id_(id) {
        for (DWORD i = 0; i < count; ++i) {
            lines_.push_back(std::make_unique<TestLine>(j, first + i));
            KWtl_GetProvider()->SetLine(first + i, lines_.back().get());
        }
    }
    // The body runs before the members are destroyed, so the entry is written while the link's
    // lines still exist.
    ~TestLink() override { j_->Add("~Link " + std::to_string(id_)); }
    void EventProcessor(DWORD* result, KWtl_Event*) override { *result = kKWtl_NotHandled; }
    DWORD GetLinkId() const override { return id_; }
    std::vector<std::unique_ptr<TestLine>> lines_;

  private:
    Journal* j_;
    DWORD id_;
};

class TestSmdi : public KWtl_CSmdi {
  public:
    TestSmdi(Journal* j, DWORD index, DWORD rc) : j_(j), index_(index), rc_(rc) {}
    // Records the start before returning rc_, so a failing start is in the journal too.
    DWORD Init() override {
        j_->Add("SmdiInit " + std::to_string(index_));
        return rc_;
    }
    void Shutdown() override { j_->Add("SmdiShutdown " + std::to_string(index_)); }

  private:
    Journal* j_;
    DWORD index_;
    DWORD rc_;
};

// Parts that record every call; "fail" names the Begin that fails with 2
// ("EventSS", "TimerSS", "TrkSS", "ToneSS"); "smdi_rc" the SMDI start result.
class RecordingParts : public KWtl_ProviderParts {
  public:
    explicit RecordingParts(Journal* j) : j_(j) {}
    DWORD EventSSBegin() override { return Begin("EventSS"); }
    DWORD EventSSEnd() override { return End("EventSS"); }
    DWORD TimerSSBegin() override { return Begin("TimerSS"); }
    DWORD TimerSSEnd() override { return End("TimerSS"); }
    // The arguments become part of the entry: two links in mode 1 are logged as "TrkSSBegin 2 1".
    DWORD TrkSSBegin(DWORD links, DWORD mode) override {
        return Begin("TrkSS", " " + std::to_string(links) + " " + std::to_string(mode));
    }
    DWORD TrkSSEnd() override { return End("TrkSS"); }
    DWORD ToneSSBegin(DWORD lines) override { return Begin("ToneSS", " " + std::to_string(lines)); }
    DWORD ToneSSEnd() override { return End("ToneSS"); }
    std::unique_ptr<KWtl_CSmdi> NewSmdi(DWORD index) override {
        return std::make_unique<TestSmdi>(j_, index, smdi_rc);
    }
    // Resets the whole block first, so nothing that was in it before survives beside the two
    // values set here.
    void InitializeCaps(LINEADDRESSCAPS* caps) override {
        j_->Add("InitializeCaps");
        *caps = LINEADDRESSCAPS{};
        caps->dwAddressSharing = 1;
        caps->dwMaxNumActiveCalls = 1;
    }
    std::unique_ptr<CLink> NewCtrlLink(DWORD id, DWORD first, DWORD count) override {
        j_->Add("CtrlLink " + std::to_string(id) + " " + std::to_string(first) + " " + std::to_string(count));
        return std::make_unique<TestLink>(j_, id, first, count);
    }
    // Builds the same TestLink as NewCtrlLink; the journal entry is what tells the two apart. The
    // SMDI pointer is tested for null and not kept.
    std::unique_ptr<CLink> NewPcmLink(DWORD id, DWORD first, DWORD count, KWtl_CSmdi* smdi) override {
        j_->Add("PcmLink " + std::to_string(id) + " " + std::to_string(first) + " " + std::to_string(count) +
                (smdi ? " smdi" : " none"));
        return std::make_unique<TestLink>(j_, id, first, count);
    }

    // Give the name without "Begin". The empty default matches no part, so every start succeeds.
    std::string fail;
    DWORD smdi_rc = 0;

  private:
    // Logs before deciding the result, so a failing start still shows up. With fail = "TrkSS", the
    // TrkSS start is logged and returns 2, while the others return 0.
    DWORD Begin(const std::string& name, const std::string& args = "") {
        j_->Add(name + "Begin" + args);
        return name == fail ? 2 : 0;
    }
    DWORD End(const std::string& name) {
        j_->Add(name + "End");
        return 0;
    }
    Journal* j_;
};

// The completions TAPI receives.
struct Completions {
    // Static, because Proc is passed as a plain function pointer and gets no argument that could
    // lead it to a test object.
    static std::mutex mu;
    static std::vector<std::pair<DWORD, LONG>> got;
    static void Proc(DRV_REQUESTID id, LONG result) {
        std::lock_guard lk(mu);
        got.emplace_back(id, result);
    }
    static std::vector<std::pair<DWORD, LONG>> Get() {
        std::lock_guard lk(mu);
        return got;
    }
    static void Clear() {
        std::lock_guard lk(mu);
        got.clear();
    }
};
// Defined inline so that several test sources can include this header without duplicate
// definitions.
inline std::mutex Completions::mu;
inline std::vector<std::pair<DWORD, LONG>> Completions::got;

// Enumerates "channels" through the recording client and starts a provider
// with recording parts at line base "base".
class ProviderFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        // The completions are static and outlast a test, so the previous test's entries are
        // dropped here. The journal needs no clearing, as GoogleTest builds a new fixture object
        // for each test.
        Completions::Clear();
        parts = std::make_shared<RecordingParts>(&journal);
        // The fixture keeps its own reference, so a test can set parts->fail or parts->smdi_rc
        // before it calls Start.
        KWtl_SetProviderParts(parts);
        KWtl_SetDirClientFactory(dir.Factory());
    }
    void TearDown() override {
        // Shut down first, while the parts, directory and journal still exist: the links write to
        // the journal as they are destroyed. This also runs when a test never called Start.
        TSPI_providerShutdown(kTAPI_VERSION_2_0, 5);
        KWtl_SetEnum(nullptr);
        KWtl_SetProviderParts(nullptr);
        KWtl_SetDirClientFactory(nullptr);
    }
    // Returns the enumeration's and the init's results.
    std::pair<LONG, LONG> Start(const std::vector<int>& channels, DWORD base = 100,
                                DWORD_PTR extra_lines = 0) {
        // Adds the site to the directory on each call, so a second Start in one test adds its
        // records on top of the first ones.
        ProviderSite(dir, channels);
        DWORD lines = 0, phones = 9;
        LONG e = TSPI_providerEnumDevices(5, &lines, &phones, nullptr, nullptr, nullptr);
        enumerated = lines;
        // Init runs whatever the enumeration returned, so a test can check both results. A
        // non-zero extra_lines makes the count differ from the enumerated one: 4 lines with
        // extra_lines 1 are announced as 5.
        LONG i = TSPI_providerInit(kTAPI_VERSION_2_0, 5, base, 0, lines + extra_lines, 0, &Completions::Proc,
                                   nullptr);
        return {e, i};
    }
    // Null when the id has no line or the line is not a TestLine. Call it only while a provider
    // exists.
    TestLine* Line(DWORD id) { return dynamic_cast<TestLine*>(KWtl_GetProvider()->GetLine(id)); }

    qx::testing::TempRoot root;
    FakeDirectory dir;
    // Declared before "parts", so it is destroyed after the fixture's reference to them; the parts
    // hold a plain pointer to it.
    Journal journal;
    std::shared_ptr<RecordingParts> parts;
    DWORD enumerated = 0;
};

}  // namespace kwtl_test
