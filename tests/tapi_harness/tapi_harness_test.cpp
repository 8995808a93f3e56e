// The provider library as the telephony service sees it: loaded by name into
// the harness, on a root whose directory database holds the demo site plus a
// second T1 link.
#include "tests/tapi_harness/tapi_harness.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/support/temp_root.h"

namespace {

using qx::tapi::TapiHarness;

const char* const kLibrary = QX_BINARY_DIR "/lib/libkwtl.so";
constexpr DWORD kProviderId = 5;
// A base other than 0 tells line ids from plain indexes: the seven lines of the two-link site get
// ids 10 to 16.
constexpr DWORD kBase = 10;

// A file that does not exist yet reads as an empty string, so SetUp can take its size as 0.
std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The library is loaded once per process (a thread-local destructor of the
// loading thread may keep it mapped after dlclose), so the tests share one
// root; each test gets a fresh database and reads only the trace and event
// lines written since it began.
class Harness : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root = new qx::testing::TempRoot();
        // The sites are seeded into the directory's database; no directory server runs.
        ::setenv("QX_DIRECTORY_READER", "database", 1);
    }
    // The harness goes first, so the library is released while the root object still exists.
    static void TearDownTestSuite() {
        harness.reset();
        delete root;
        root = nullptr;
    }
    void SetUp() override {
        std::filesystem::create_directories(root->path() / "db");
        const std::string db = (root->path() / "db" / "tarn.db").string();
        // The demo site (link 1, four channels) and a second link of two channels.
        const std::string make =
            "/usr/bin/python3 '" QX_SOURCE_DIR "/tests/tapi_harness/make_site.py' '" + db + "' --second-link";
        ASSERT_EQ(std::system(make.c_str()), 0);
        // True for the first test and after a test that has reset the harness; the database is in
        // place before the library loads.
        if (!harness) {
            auto loaded = TapiHarness::Load(kLibrary);
            ASSERT_TRUE(loaded.ok()) << loaded.status().message();
            harness = std::move(loaded).value();
        }
        // Measured after the load, so what the library traces while loading can lie before the
        // mark; the test of the load therefore reads the whole file instead of Trace().
        trace_at_ = Read(root->path() / "log" / "kwtl.trace").size();
        events_at_ = Read(root->path() / "log" / "events.log").size();
    }
    // substr needs a file that has only grown since SetUp; a shorter one would throw
    // std::out_of_range.
    std::string Trace() { return Read(root->path() / "log" / "kwtl.trace").substr(trace_at_); }
    std::string Events() { return Read(root->path() / "log" / "events.log").substr(events_at_); }

    static qx::testing::TempRoot* root;
    static std::unique_ptr<TapiHarness> harness;
    std::size_t trace_at_ = 0;
    std::size_t events_at_ = 0;
};
qx::testing::TempRoot* Harness::root = nullptr;
std::unique_ptr<TapiHarness> Harness::harness;

TEST_F(Harness, VersionNegotiationBeforeAndAfterInit) {
    const auto& t = harness->tspi();
    DWORD v = 0;
    // The range 1.4 to 3.0 contains 2.0, which the provider picks. The next call offers 1.4 alone,
    // which it refuses.
    EXPECT_EQ(harness->Negotiate(INITIALIZE_NEGOTIATION, 0x00010004, 0x00030000, &v), 0);
    EXPECT_EQ(v, 0x00020000u);
    EXPECT_EQ(harness->Negotiate(INITIALIZE_NEGOTIATION, 0x00010004, 0x00010004, &v),
              LINEERR_INCOMPATIBLEAPIVERSION);
    // Before Init no line exists, so the same id that succeeds further down is refused here.
    EXPECT_EQ(harness->Negotiate(kBase, 0x00010004, 0x00030000, &v), LINEERR_BADDEVICEID);
    DWORD lines = 0;
    ASSERT_EQ(harness->Enumerate(kProviderId, &lines), 0);
    EXPECT_EQ(lines, 7u);  // 4 + 2 + the control link's one
    ASSERT_EQ(harness->Init(kProviderId, kBase, lines), 0);
    // The trunk lines and the control line exist now; ids past them do not.
    EXPECT_EQ(harness->Negotiate(kBase, 0x00010004, 0x00030000, &v), 0);
    EXPECT_EQ(v, 0x00020000u);
    // 10 + 7 = 17 is the first id past the control line at 16, so this catches an off-by-one at
    // the upper end.
    EXPECT_EQ(harness->Negotiate(kBase + lines, 0x00010004, 0x00030000, &v), LINEERR_BADDEVICEID);
    EXPECT_EQ(harness->Negotiate(kBase + 100, 0x00010004, 0x00030000, &v), LINEERR_BADDEVICEID);
    EXPECT_EQ(t.TSPI_lineNegotiateExtVersion(kBase, 0x20000, 0, 0, &v), 0);
    EXPECT_EQ(harness->Shutdown(kProviderId), 0);
}

TEST_F(Harness, LineAndCallEntryPointsRefuseWhatDoesNotExist) {
    const auto& t = harness->tspi();
    DWORD lines = 0;
    ASSERT_EQ(harness->Enumerate(kProviderId, &lines), 0);
    ASSERT_EQ(harness->Init(kProviderId, kBase, lines), 0);
    HDRVLINE line = nullptr;
    EXPECT_EQ(harness->Open(kBase + lines, &line), LINEERR_RESOURCEUNAVAIL);
    HDRVCALL call = nullptr;
    const std::u16string d34(34, u'1');
    // The line handle is null in both calls, yet the errors differ: the 34-digit number is refused
    // before the handle matters, while "123" gets as far as the handle check.
    EXPECT_EQ(t.TSPI_lineMakeCall(1, nullptr, nullptr, &call, d34.c_str(), 1, nullptr), LINEERR_INVALADDRESS);
    EXPECT_EQ(t.TSPI_lineMakeCall(2, nullptr, nullptr, &call, u"123", 1, nullptr), LINEERR_INVALLINEHANDLE);
    EXPECT_EQ(harness->Close(nullptr), LINEERR_INVALLINEHANDLE);
    DWORD n = 0;
    EXPECT_EQ(t.TSPI_lineGetNumAddressIDs(nullptr, &n), LINEERR_INVALLINEHANDLE);
    EXPECT_EQ(t.TSPI_lineSetDefaultMediaDetection(nullptr, 0), LINEERR_INVALLINEHANDLE);
    int block[2] = {0x80005, 1};
    EXPECT_EQ(t.TSPI_lineDevSpecific(3, nullptr, 0, nullptr, block, sizeof block), LINEERR_INVALLINEHANDLE);
    // A valid address that belongs to no call: a null check alone would let it through, so the
    // expected errors need a provider that knows its own calls.
    int somewhere = 0;
    HDRVCALL any = &somewhere;
    EXPECT_EQ(t.TSPI_lineAnswer(4, any, nullptr, 0), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(t.TSPI_lineDrop(5, any, nullptr, 0), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(t.TSPI_lineCloseCall(any), LINEERR_INVALCALLHANDLE);
    EXPECT_EQ(t.TSPI_lineUnhold(6, any), LINEERR_INVALCALLHANDLE);
    LINECALLSTATUS cs{};
    cs.dwTotalSize = sizeof cs;
    EXPECT_EQ(t.TSPI_lineGetCallStatus(any, &cs), LINEERR_INVALCALLHANDLE);
    char16_t ui[kTAPI_MaxPath] = {};
    EXPECT_EQ(t.TSPI_providerUIIdentify(ui), 0);
    EXPECT_NE(std::u16string(ui).find(u"libkwtl.so"), std::u16string::npos);
    EXPECT_EQ(harness->Shutdown(kProviderId), 0);
    // The harness never clears its record, so this also covers earlier tests that ran on the same
    // harness.
    EXPECT_TRUE(harness->Records().empty());  // nothing was accepted, so nothing is answered
}

TEST_F(Harness, StartAndStopFollowTheOrderWithLinkIdsRunningFromTheBase) {
    DWORD lines = 0;
    ASSERT_EQ(harness->Enumerate(kProviderId, &lines), 0);
    testing::internal::CaptureStdout();
    // Passes one line more than was enumerated, 8 instead of 7. The provider complains on stdout
    // but still starts, and its start event reports the 8 it was given.
    ASSERT_EQ(harness->Init(kProviderId, kBase, lines + 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Invalid Params\n");
    const std::string events = Events();
    EXPECT_NE(
        events.find("KWtl.tsp starting: Number of Links=3 Number Of Smdi=1 Number Of Lines=8 IDBase=10"),
        std::string::npos)
        << events;
    EXPECT_NE(events.find("KWtl.tsp started"), std::string::npos);
    ASSERT_EQ(harness->Shutdown(kProviderId), 0);
    EXPECT_NE(Events().find("KWtl.tsp stopped"), std::string::npos);

    const std::string trace = Trace();
    // Each link's first line id follows from the lines before it: 10 + 4 = 14 for link 2, 14 + 2 =
    // 16 for link 3. The stop mirrors the start: the tone subsystem, begun after the trunk one,
    // ends before it.
    const char* order[] = {
        "KWtl_TrkSSBegin: numberOfLinks=3 base=1",
        "KWtl_ToneSSBegin: numOfLines=8",
        "KWtl_CSmdi Init: index=0",
        "KWtl_CPcmLink (): linkId=1 firstTapiLineId=10 numLines=4",
        "KWtl_CPcmLink (): linkId=2 firstTapiLineId=14 numLines=2",
        "KWtl_CCtrlLink (): linkId=3 firstTapiLineId=16 numLines=1",
        "~CProvider ()",
        "KWtl_ToneSSEnd",
        "KWtl_TrkSSEnd",
    };
    // Each search starts at the previous match, so a line that is present but out of order fails
    // too.
    std::size_t at = 0;
    for (const char* want : order) {
        SCOPED_TRACE(want);
        std::size_t found = trace.find(want, at);
        ASSERT_NE(found, std::string::npos) << trace;
        at = found;
    }
}

TEST_F(Harness, AnEmptyDirectoryFailsEnumeration) {
    const std::string db = (root->path() / "db" / "tarn.db").string();
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import sqlite3,sys; c=sqlite3.connect(sys.argv[1]); "
                           "c.execute('DELETE FROM KWHalT1Link'); c.commit()\" '" +
                           db + "'")
                              .c_str()),
              0);
    // 99 is a marker: finding it again shows that the failed call left the count alone.
    DWORD lines = 99;
    EXPECT_EQ(harness->Enumerate(kProviderId, &lines), LINEERR_OPERATIONFAILED);
    EXPECT_EQ(lines, 99u);
    EXPECT_NE(Events().find("GetT1LinkTable Failed rc=50 (No records were found)"), std::string::npos)
        << Events();
    // Init without a configuration starts a provider with no links at all.
    EXPECT_EQ(harness->Init(kProviderId, kBase, 0), 0);
    EXPECT_EQ(harness->Shutdown(kProviderId), 0);
}

// Loading opens the trace and the end of the library closes it: in a child,
// so the end is seen whether dlclose unmaps the library or the exit does.
TEST_F(Harness, TheTraceOpensAtLoadAndClosesAtTheEnd) {
    EXPECT_NE(Read(root->path() / "log" / "kwtl.trace").find("DllMain: reason=1"), std::string::npos);
    harness.reset();  // the child's load is then its own
    // The codes 3 and 4 tell a failed load from a failed negotiation when rc is not 0.
    int rc = qx::testing::RunInChild([] {
        auto h = TapiHarness::Load(kLibrary);
        if (!h.ok()) return 3;
        DWORD v = 0;
        if ((*h)->Negotiate(INITIALIZE_NEGOTIATION, 0x00010004, 0x00030000, &v) != 0) return 4;
        // std::exit does not destroy locals, so the harness is released by hand to make dlclose
        // run.
        h.value().reset();
        std::exit(0);  // the end of the process ends the library, if dlclose did not
    });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(Trace().find("DllMain: reason=0"), std::string::npos) << Trace();
}

// The failed load has to give g_live back, or the next Load would end with Busy. While first is
// alive, second is refused before dlopen is tried.
TEST(HarnessLoad, AMissingLibraryOrASecondHarnessIsRefused) {
    auto missing = TapiHarness::Load("/nonexistent/libkwtl.so");
    EXPECT_FALSE(missing.ok());
    qx::testing::TempRoot root;
    auto first = TapiHarness::Load(kLibrary);
    ASSERT_TRUE(first.ok());
    auto second = TapiHarness::Load(kLibrary);
    EXPECT_FALSE(second.ok());
}

}  // namespace

namespace {

// Reads to the end of the output before pclose, which waits for the command. *status receives a
// wait status, not the exit code: on Linux exit code 2 shows as 512, so the callers only compare
// it with 0. If popen fails, *status is left unchanged.
std::string RunCommand(const std::string& command, int* status) {
    std::string out;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    *status = ::pclose(p);
    return out;
}

TEST(HarnessWaits, AWaitForAReplyThatNeverComesEndsInTime) {
    qx::testing::TempRoot root;
    auto h = TapiHarness::Load(kLibrary);
    ASSERT_TRUE(h.ok());
    LONG result = 0;
    auto t0 = std::chrono::steady_clock::now();
    // No request 7 was sent. The 5-second bound lies between the 50 ms asked for and the 10-second
    // cap kMaxWait, so it notices a limit that is ignored, yet leaves room for a slow machine.
    EXPECT_FALSE((*h)->WaitForCompletion(7, &result, std::chrono::milliseconds(50)));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

// Runs the built program as a separate process, with a g_live and library of its own. Without
// --second-link the site has 4 trunk lines and the control line, 5 in all, so --base 10 gives ids
// 10 to 14.
TEST(HarnessConsole, ReportsTheSeededLineCountAndEveryOpen) {
    qx::testing::TempRoot root;
    std::filesystem::create_directories(root.path() / "db");
    const std::string db = (root.path() / "db" / "tarn.db").string();
    ASSERT_EQ(
        std::system(
            ("/usr/bin/python3 '" QX_SOURCE_DIR "/tests/tapi_harness/make_site.py' '" + db + "'").c_str()),
        0);
    int status = -1;
    // The variables are set for this command alone; 2>&1 brings error messages into out, where a
    // failing check prints them.
    std::string out = RunCommand("QX_DIRECTORY_READER=database QX_ROOT='" + root.path().string() +
                                     "' '" QX_BINARY_DIR "/bin/tapiharness' --base 10 2>&1",
                                 &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("enumerate: rc=0x00000000 lines=5\n"), std::string::npos) << out;
    EXPECT_NE(out.find("negotiate: rc=0x00000000 version=0x00020000\n"), std::string::npos);
    EXPECT_NE(out.find("open 13: rc=0x00000000\n"), std::string::npos) << out;  // a trunk line
    EXPECT_NE(out.find("open 14: rc=0x00000000\n"), std::string::npos) << out;  // the control line
    EXPECT_NE(out.find("shutdown: rc=0x00000000\n"), std::string::npos);
    out = RunCommand("'" QX_BINARY_DIR "/bin/tapiharness' --help", &status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(out.find("usage: tapiharness"), std::string::npos);
    // 99999 exceeds the 3600-second cap, so the program stops at its arguments, before it loads a
    // library; that is why no root is passed.
    out = RunCommand("'" QX_BINARY_DIR "/bin/tapiharness' --wait 99999 2>&1", &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("bad argument --wait 99999"), std::string::npos) << out;
}

}  // namespace
