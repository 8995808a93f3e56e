// The line base through the entry points, as the telephony service drives
// them: the provider library libkwtl.so, on a site of the demo link (4
// channels) and links of 30 and 2 channels, so that with line base 1200 device
// 1234 is the first channel of the third link.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_root.h"
#include "tests/tapi_harness/tapi_harness.h"

namespace {

using qx::tapi::Record;
using qx::tapi::TapiHarness;

const char* const kLibrary = QX_BINARY_DIR "/lib/libkwtl.so";
constexpr DWORD kProviderId = 7;
constexpr DWORD kBase = 1200;
// Device ids run on link by link from the base: 1200 to 1203 are the demo link, 1204 to 1233 the
// link of 30, so 1234 = 1200 + 4 + 30.
constexpr DWORD kLine = 1234;

// A file that does not exist reads as an empty string, so a log that has not been written yet
// counts as having length 0.
std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One library load and one started provider for the whole suite (see the
// harness test for why the library stays loaded).
class LineHarness : public ::testing::Test {
  protected:
    // The order matters: the environment and the seeded database have to be in place before the
    // library is loaded and started. A failed ASSERT only leaves this function, so harness can
    // still be null afterwards; SetUp and TearDownTestSuite both check for that.
    static void SetUpTestSuite() {
        root = new qx::testing::TempRoot();
        // The sites are seeded into the directory's database; no directory server runs.
        ::setenv("QX_DIRECTORY_READER", "database", 1);
        std::filesystem::create_directories(root->path() / "db");
        const std::string db = (root->path() / "db" / "tarn.db").string();
        const std::string make =
            "/usr/bin/python3 '" QX_SOURCE_DIR "/tests/tapi_harness/make_site.py' '" + db + "' --links 30,2";
        ASSERT_EQ(std::system(make.c_str()), 0);
        auto loaded = TapiHarness::Load(kLibrary);
        ASSERT_TRUE(loaded.ok()) << loaded.status().message();
        harness = std::move(loaded).value();
        ASSERT_EQ(harness->Enumerate(kProviderId, &lines), 0);
        // The three links give 4 + 30 + 2 = 36 lines, and the control line comes last, so the
        // valid device ids are 1200 to 1236.
        ASSERT_EQ(lines, 4u + 30 + 2 + 1);
        ASSERT_EQ(harness->Init(kProviderId, kBase, lines), 0);
    }
    // The provider is shut down and the harness released before the root goes, because the
    // database and the logs lie below that directory.
    static void TearDownTestSuite() {
        if (harness) {
            EXPECT_EQ(harness->Shutdown(kProviderId), 0);
        }
        harness.reset();
        delete root;
        root = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(harness);
        // Marks how long the trace is before the test begins. The provider runs for the whole
        // suite, so the file already holds what earlier tests caused.
        trace_at_ = Read(root->path() / "log" / "kwtl.trace").size();
    }
    // Returns only what was traced since SetUp. The trace must not shrink during a test: substr
    // throws when the mark lies beyond the end.
    std::string Trace() { return Read(root->path() / "log" / "kwtl.trace").substr(trace_at_); }
    const qx::tapi::Tspi& t() { return harness->tspi(); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value; a failed open
    // is reported, but the caller carries on with whatever handle it got. The caller closes the
    // line.
    HDRVLINE OpenLine(DWORD device) {
        HDRVLINE hd = nullptr;
        EXPECT_EQ(harness->Open(device, &hd), 0);
        return hd;
    }

    static qx::testing::TempRoot* root;
    static std::unique_ptr<TapiHarness> harness;
    // Filled in by Enumerate and handed to Init; kBase + lines is the first device id past the
    // end.
    static DWORD lines;
    std::size_t trace_at_ = 0;
};
qx::testing::TempRoot* LineHarness::root = nullptr;
std::unique_ptr<TapiHarness> LineHarness::harness;
DWORD LineHarness::lines = 0;

TEST_F(LineHarness, DevCapsOfDevice1234) {
    LINEDEVCAPS probe{};
    probe.dwTotalSize = sizeof probe;
    ASSERT_EQ(t().TSPI_lineGetDevCaps(kLine, 0x20000, 0, &probe), LINEERR_STRUCTURETOOSMALL);
    const DWORD needed = probe.dwNeededSize;
    // The strings are single-byte and counted with their terminators: "KWTL TSP" takes 9,
    // "MVX-300" 8 and "KWTL_LINE_1234" 15, which makes 284 bytes in all.
    EXPECT_EQ(needed, 252u + 9 + 8 + 15);
    // DWORD elements keep the structure aligned; the extra one covers a size that is not a
    // multiple of 4.
    std::vector<DWORD> buf(needed / 4 + 1, 0);
    auto* caps = reinterpret_cast<LINEDEVCAPS*>(buf.data());
    caps->dwTotalSize = needed;
    ASSERT_EQ(t().TSPI_lineGetDevCaps(kLine, 0x20000, 0, caps), 0);
    EXPECT_EQ(caps->dwUsedSize, needed);
    EXPECT_EQ(caps->dwNeededSize, needed);
    // The provider id 7 is in the high word and the line's offset from the base in the low word:
    // 1234 - 1200 = 34 = 0x22.
    EXPECT_EQ(caps->dwPermanentLineID, 0x00070022u);
    const char* base = reinterpret_cast<const char*>(caps);
    EXPECT_STREQ(base + caps->dwProviderInfoOffset, "KWTL TSP");
    EXPECT_STREQ(base + caps->dwSwitchInfoOffset, "MVX-300");
    EXPECT_STREQ(base + caps->dwLineNameOffset, "KWTL_LINE_1234");
    EXPECT_EQ(t().TSPI_lineGetDevCaps(kBase + lines, 0x20000, 0, caps), LINEERR_BADDEVICEID);
    EXPECT_EQ(t().TSPI_lineGetDevCaps(kLine, 0x20000, 0, nullptr), LINEERR_INVALPOINTER);
}

TEST_F(LineHarness, AddressCapsCarryTheTemplateAndTheChannelNumber) {
    LINEADDRESSCAPS small{};
    small.dwTotalSize = sizeof small;  // 228: no room for the number
    ASSERT_EQ(t().TSPI_lineGetAddressCaps(kLine, 0, 0x20000, 0, &small), LINEERR_STRUCTURETOOSMALL);
    const std::u16string dn = u"5550301";  // link 3, channel 1
    // The number is UTF-16 with its terminator: (7 + 1) * 2 = 16 bytes, so 244 are needed.
    const DWORD needed = 228 + static_cast<DWORD>((dn.size() + 1) * 2);
    EXPECT_EQ(small.dwNeededSize, needed);
    std::vector<DWORD> buf(needed / 4 + 4, 0);
    auto* caps = reinterpret_cast<LINEADDRESSCAPS*>(buf.data());
    // Eight bytes more than needed are offered, so that dwUsedSize is shown to report what was
    // filled in (244) and not the size handed in (252).
    caps->dwTotalSize = needed + 8;
    ASSERT_EQ(t().TSPI_lineGetAddressCaps(kLine, 0, 0x20000, 0, caps), 0);
    EXPECT_EQ(caps->dwUsedSize, needed);
    EXPECT_EQ(caps->dwNeededSize, needed);
    EXPECT_EQ(caps->dwLineDeviceID, kLine);
    EXPECT_EQ(caps->dwCallStates, 0xE3FBu);
    EXPECT_EQ(caps->dwCallFeatures, 0x0A0000E4u);
    EXPECT_EQ(caps->dwMaxNumOnHoldPendingCalls, 1u);
    std::u16string got(
        reinterpret_cast<const char16_t*>(reinterpret_cast<const BYTE*>(caps) + caps->dwAddressOffset));
    EXPECT_EQ(got, dn);
    // A trunk channel line has address 0 only; the control line none.
    EXPECT_EQ(t().TSPI_lineGetAddressCaps(kLine, 1, 0x20000, 0, caps), LINEERR_INVALADDRESSID);
    EXPECT_EQ(t().TSPI_lineGetAddressCaps(kBase + lines - 1, 0, 0x20000, 0, caps), LINEERR_INVALADDRESSID);
}

TEST_F(LineHarness, OpenStatusAndTheRequestsThatComeLater) {
    HDRVLINE hd = nullptr;
    auto* tapi_line = reinterpret_cast<HTAPILINE>(std::uintptr_t{kBase + 1});
    // Both opens pass the same version. Without a callback the answer is the pointer error, with
    // one it is the version error, so the callback is checked first.
    EXPECT_EQ(t().TSPI_lineOpen(kBase, tapi_line, &hd, 0x00010004, nullptr), LINEERR_INVALPOINTER);
    EXPECT_EQ(
        harness->tspi().TSPI_lineOpen(kBase, tapi_line, &hd, 0x00010004,
                                      [](HTAPILINE, HTAPICALL, DWORD, DWORD_PTR, DWORD_PTR, DWORD_PTR) {}),
        LINEERR_INCOMPATIBLEAPIVERSION);
    hd = OpenLine(kBase);
    ASSERT_NE(hd, nullptr);
    DWORD n = 0;
    EXPECT_EQ(t().TSPI_lineGetNumAddressIDs(hd, &n), 0);
    EXPECT_EQ(n, 1u);
    // Starts at a value other than 0, so the check below proves that the address was written.
    DWORD addr = 9;
    EXPECT_EQ(t().TSPI_lineGetAddressID(hd, &addr, LINEADDRESSMODE_DIALABLEADDR, u"5550100", 16), 0);
    EXPECT_EQ(addr, 0u);
    EXPECT_NE(Trace().find("KWtl_CPcmLine LineOpen: lineId=1200"), std::string::npos) << Trace();

    // A line that is open but not in service at the switch, without calls.
    LINEDEVSTATUS st{};
    st.dwTotalSize = sizeof st;
    ASSERT_EQ(t().TSPI_lineGetLineDevStatus(hd, &st), 0);
    EXPECT_EQ(st.dwNumActiveCalls, 0u);
    EXPECT_EQ(st.dwDevStatusFlags, LINEDEVSTATUSFLAGS_CONNECTED);
    EXPECT_EQ(st.dwLineFeatures, 9u);

    // Out of service no call is made; putting it into service logs the
    // channel in at the switch (its login code "*11"), which closing the line
    // cuts short: the request is answered, never left open.
    HDRVCALL call = nullptr;
    EXPECT_EQ(t().TSPI_lineMakeCall(301, hd, nullptr, &call, u"123", 1, nullptr), LINEERR_INVALLINESTATE);
    EXPECT_EQ(call, nullptr);
    // Returning the request id means the request was accepted and its result follows as a
    // completion. The line is closed before that result is awaited, since it is the close that has
    // to end the login.
    EXPECT_EQ(t().TSPI_lineSetLineDevStatus(303, hd, LINEDEVSTATUSFLAGS_INSERVICE, 1), 303);
    EXPECT_EQ(harness->Close(hd), 0);
    LONG result = 1;
    EXPECT_TRUE(harness->WaitForCompletion(303, &result));
    EXPECT_EQ(result, LINEERR_OPERATIONFAILED);
    // Request 301 was refused by its return value, so it must not complete as well; 303 is the
    // only id allowed here.
    for (const Record& r : harness->Records()) {
        if (r.kind == Record::kCompletion) {
            EXPECT_EQ(r.request, 303u);
        }
    }
}

// The device class is compared without regard to case, and on success the string part of the
// VARSTRING holds the device id as a binary DWORD.
TEST_F(LineHarness, GetIdTakesTapiLineOnlyAndALineOrAddressSelect) {
    HDRVLINE hd = OpenLine(kBase + 1);
    std::vector<DWORD> buf(16, 0);
    auto* id = reinterpret_cast<VARSTRING*>(buf.data());
    const struct {
        const char* name;
        DWORD select;
        const char16_t* cls;
        LONG want;
    } cases[] = {
        {"line", LINECALLSELECT_LINE, u"TAPI/LINE", 0},
        {"address", LINECALLSELECT_ADDRESS, u"tapi/line", 0},
        {"wave", LINECALLSELECT_LINE, u"wave/in", LINEERR_NODEVICE},
        {"select 0", 0, u"tapi/line", LINEERR_INVALCALLSELECT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so a device id left by the case before cannot pass for this one's
        // answer.
        std::fill(buf.begin(), buf.end(), 0);
        id->dwTotalSize = static_cast<DWORD>(buf.size() * 4);
        EXPECT_EQ(t().TSPI_lineGetID(hd, 0, nullptr, c.select, id, c.cls, nullptr), c.want);
        if (c.want == 0) {
            DWORD device = 0;
            // The offset counts bytes from the start of the structure, so the id is copied out
            // rather than read through a DWORD pointer that might be misaligned.
            std::memcpy(&device, reinterpret_cast<const BYTE*>(id) + id->dwStringOffset, sizeof device);
            EXPECT_EQ(device, kBase + 1);
        }
    }
    EXPECT_EQ(harness->Close(hd), 0);
}

TEST_F(LineHarness, DevSpecificRefusesUnknownTypesAndShortBlocks) {
    HDRVLINE hd = OpenLine(kBase + 2);
    // The size handed in can be smaller than the block: "mainte short" holds 12 bytes but declares
    // 8, and is refused for its length although op 1 with all three words gets a different answer.
    const struct {
        const char* name;
        std::vector<DWORD> block;
        DWORD size;  // bytes handed in
        LONG want;
    } cases[] = {
        {"type 0x80003", {0x80003, 0, 0}, 12, LINEERR_OPERATIONUNAVAIL},
        {"mainte op 0", {0x80005, 0, 1}, 12, LINEERR_OPERATIONUNAVAIL},
        {"mainte op 3", {0x80005, 3, 1}, 12, LINEERR_OPERATIONUNAVAIL},
        {"mainte short", {0x80005, 1, 1}, 8, LINEERR_INVALPARAM},
        {"conn short", {0x80002, 2, 5}, 8, LINEERR_INVALPARAM},
        {"below a word", {0x80001}, 2, LINEERR_INVALPARAM},
        {"mainte op 1 on a trunk line", {0x80005, 1, 1}, 12, LINEERR_OPERATIONUNAVAIL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry point takes a writable block, so each case hands in a copy of its constant
        // one.
        std::vector<DWORD> block = c.block;
        EXPECT_EQ(t().TSPI_lineDevSpecific(404, hd, 0, nullptr, block.data(), c.size), c.want);
    }
    const std::string events = Read(root->path() / "log" / "events.log");
    EXPECT_NE(events.find("KWtl_CPcmLine::LinkMainte lineId=1202 deviceId=0x1"), std::string::npos) << events;
    EXPECT_EQ(harness->Close(hd), 0);
}

}  // namespace
