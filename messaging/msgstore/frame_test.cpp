/*
 * Tests what the exports share: status names, the trace switch, fault reports and the guard around
 * each call. Faults are checked in two places, the event log under a temporary root and captured
 * standard output, since the switch affects the second only. The switch and the load state outlive
 * a single test, so tests that change them put them back.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "messaging/msgstore/qxmsg_handles.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace qx::msgstore {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// Each test gets its own temporary root, so FaultLines sees just the faults of that test.
class FrameTest : public ::testing::Test {
  protected:
    // The switch would otherwise stay on and add trace lines to the output captured by later
    // tests.
    void TearDown() override { QXmsg_Debug(0); }
    // The fault lines the reporter wrote to the event log of the test's root.
    std::vector<std::string> FaultLines() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);) {
            // Every fault line carries event number 55300; other lines in the log are left out.
            if (line.find("event=55300") != std::string::npos) out.push_back(line);
        }
        return out;
    }
    static void SetPath(char16_t* dst, std::size_t cap, const char* s) {
        text::CopyBounded(dst, cap, text::FromUtf8(s));
    }
    qx::testing::TempRoot root_;
};

TEST(StatusNames, AreFrozenWithTheirNumbers) {
    struct Case {
        std::int32_t code;
        const char* name;
    } cases[] = {{55301, "QXmsg_eFAILED"},
                 {55303, "QXmsg_eINVALID_FOLDER"},
                 {55309, "QXmsg_eRESOURCE_LIMIT"},
                 {55312, "QXmsg_eFOLDER_PATH"},
                 {55319, "QXmsg_eINVALID_PART"},
                 {55320, "QXmsg_eMODE_CONFLICT"},
                 {55323, "QXmsg_eINVALID_ADDRESSLIST"},
                 {55331, "QXmsg_eNOT_MSG"},
                 {55335, "QXmsg_eINVALID_VOLUME"}};
    for (const Case& c : cases) EXPECT_STREQ(StatusName(c.code), c.name) << c.code;
    int named = 0;
    // Walks all 100 codes of the range and counts those with a name. A name added or removed
    // without adjusting kStatusCount fails here.
    for (std::int32_t code = 55300; code <= 55399; ++code) named += StatusName(code) != nullptr;
    EXPECT_EQ(named, kStatusCount);
    EXPECT_EQ(StatusName(55318), nullptr);
    EXPECT_EQ(StatusName(55300), nullptr) << "the event number is never a result";
}

TEST_F(FrameTest, DebugReturnsThePreviousValueAndTracesItselfOnlyWhenSet) {
    CaptureStdout();
    EXPECT_EQ(QXmsg_Debug(0), 0u);
    // The call that turns the switch on prints nothing, because the trace depends on the value
    // before the call.
    EXPECT_EQ(QXmsg_Debug(1), 0u);
    EXPECT_EQ(GetCapturedStdout(), "");
    CaptureStdout();
    EXPECT_EQ(QXmsg_Debug(1), 1u);
    // For the same reason the call that turns it off is still traced, which makes two lines in
    // all.
    EXPECT_EQ(QXmsg_Debug(0), 1u);
    EXPECT_EQ(GetCapturedStdout(), "qxmsgstore:QXmsg_Debug\nqxmsgstore:QXmsg_Debug\n");
    EXPECT_EQ(TraceSwitch(), 0u);
}

TEST_F(FrameTest, LocationsNameTheFolderAndTheFile) {
    QXmsg_tFolderHandle folder;
    SetPath(folder.path, QXmsg_kFolderPathChars, "_F1\\users\\bob");
    QXmsg_tMessageHandle in_folder, by_path;
    in_folder.folder = &folder;
    // A message opened by path has a marker in place of a folder pointer. The location must
    // recognise it and never follow it, so just the file is named.
    by_path.folder = reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByPath);
    SetPath(in_folder.fileName, QXmsg_kFileNameChars, "_F1.57");
    SetPath(by_path.fileName, QXmsg_kFileNameChars, "_F1.58");
    QXmsg_tPartHandle part;
    EXPECT_EQ(FaultLocation(&folder), " folder:_F1\\users\\bob");
    EXPECT_EQ(FaultLocation(&in_folder), " file:_F1.57 folder:_F1\\users\\bob");
    EXPECT_EQ(FaultLocation(&by_path), " file:_F1.58");
    EXPECT_EQ(FaultLocation(&part), "");
    EXPECT_EQ(FaultLocation(nullptr), "");
}

TEST_F(FrameTest, AFaultDemotesAWriteModeMessageHandle) {
    QXmsg_tMessageHandle m;
    // The handle starts in a write mode with its new flag and record set, so that each of the
    // three resets below can be seen.
    m.openMode = QXmsg_omQuickWrite;
    m.isNew = 1;
    m.currentRecord = 4;
    m.folder = reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByFileName);
    SetPath(m.fileName, QXmsg_kFileNameChars, "_F2.9");
    ReportFault("FlushMessage", "KWosa_FileAdd", 44005, &m);
    // After the fault the handle counts as read-only. The deposit calls, for example, then refuse
    // it with QXmsg_eMODE_CONFLICT and do not write it out.
    EXPECT_EQ(m.openMode, QXmsg_omRead);
    EXPECT_EQ(m.isNew, 0);
    EXPECT_EQ(m.currentRecord, 0);
    auto lines = FaultLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("comp=16300 event=55300 sev=1 value=44005 mode=1 flags=1"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("Message Module:FlushMessage - KWosa_FileAdd rc=44005  file:_F2.9"),
              std::string::npos)
        << lines[0];
}

TEST_F(FrameTest, FaultLinesGoToStandardOutputOnlyWithTheSwitchSet) {
    CaptureStdout();
    ReportFault("CreateList", "malloc", QXmsg_eFAILED, nullptr);
    EXPECT_EQ(GetCapturedStdout(), "");
    QXmsg_Debug(1);
    CaptureStdout();
    ReportFault("CreateList", "malloc", -5, nullptr);
    // Without a handle there is no location, so the line ends in the blank after the code.
    EXPECT_EQ(GetCapturedStdout(), "Message Module:CreateList - malloc rc=-5 \n");
    // Both faults are in the log, including the one raised while the switch was off.
    EXPECT_EQ(FaultLines().size(), 2u);
}

TEST_F(FrameTest, AnExceptionInsideAnExportGivesFailedAndOneFaultLine) {
    // Set before the capture starts, so that the trace line and the fault line both reach it, in
    // that order.
    QXmsg_Debug(1);
    CaptureStdout();
    std::int32_t rc =
        RunExport("QXmsg_CreateMessage", []() -> std::int32_t { throw std::runtime_error("boom"); });
    std::string out = GetCapturedStdout();
    EXPECT_EQ(rc, QXmsg_eFAILED);
    EXPECT_EQ(out,
              "qxmsgstore:QXmsg_CreateMessage\n"
              "Message Module:QXmsg_CreateMessage - Unexpected exception rc=55301 \n");
    ASSERT_EQ(FaultLines().size(), 1u);
    CaptureStdout();
    // Throws an int, which a handler for std::exception alone would let through. The void form has
    // no status to return and reports 0.
    RunVoidExport("QXmsg_MsgIdToHexStr", [] { throw 7; });
    EXPECT_EQ(
        GetCapturedStdout(),
        "qxmsgstore:QXmsg_MsgIdToHexStr\nMessage Module:QXmsg_MsgIdToHexStr - Unexpected exception rc=0 \n");
    // An exception in one export leaves nothing behind: the next call runs normally.
    EXPECT_EQ(RunExport("QXmsg_OpenVF", [] { return 0; }), 0);
}

TEST(TraceNames, SilentAndRenamedExports) {
    // "traced" is the name expected in the trace, which for some exports is that of another one.
    // Null marks an export that is not traced at all.
    struct Case {
        const char* name;
        const char* traced;
    } cases[] = {
        {"QXmsg_CreateMessage", "QXmsg_CreateMessage"},
        {"QXmsg_GetNextMessageWithFilter", "QXmsg_GetNextMessage"},
        {"QXmsg_GetMessageByID", "QXmsg_MessageNumByID"},
        {"QXmsg_OpenMessageWithFlags", "QXmsg_OpenMessage"},
        {"QXmsg_OpenVF", "QXmsg_OpenFolder"},
        {"QXmsg_SetAddressListNoWrite", "QXmsg_SetAddressList"},
        {"QXmsg_AuditFolder", "QXmsg_ResetCounters"},
        {"QXmsg_DepositToMTA", "QXmsg_DepositToServer"},
        {"QXmsg_DepositToARC", "QXmsg_DepositToServer"},
        {"QXmsg_AddPrefixNum", nullptr},
        {"QXmsg_SetHeader", nullptr},
        {"QXmsg_GRUpdateMsgTags", nullptr},
        {"IsGRConfigured", nullptr},
        {"grs::IsGrSuspend", nullptr},
        {"QXbch_InitPrintBatch", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* got = TraceNameOf(c.name);
        // Null has to be handled apart, since a silent export has no string to compare.
        if (!c.traced) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_STREQ(got, c.traced);
        }
    }
}

// Goes through failure and recovery of the load step. The state is shared by all exports, so the
// test must end with a successful load or later tests would get QXmsg_eFAILED.
TEST_F(FrameTest, AFailedFilterInstallLeavesTheLibraryUnusable) {
    qx::mmfs::testing::FailCallbackInstalls(true);
    EXPECT_FALSE(RunLoadStep());
    qx::mmfs::testing::FailCallbackInstalls(false);
    // The status alone would not show whether the body was skipped; the flag proves that the guard
    // answered before running it.
    bool ran = false;
    EXPECT_EQ(RunExport("QXmsg_OpenFolder",
                        [&] {
                            ran = true;
                            return 0;
                        }),
              QXmsg_eFAILED);
    EXPECT_FALSE(ran);
    // A repeated load step can succeed after a failed one, and the exports work again.
    EXPECT_TRUE(RunLoadStep());
    EXPECT_EQ(RunExport("QXmsg_OpenFolder", [] { return 0; }), 0);
    KWosa_tSummaryFn s = nullptr;
    KWosa_tFilterFn f = nullptr;
    // Reads back what the successful load installed, to show that the message module's own two
    // functions are in place.
    qx::mmfs::testing::InstalledCallbacks(KWosa_kCallbackMessages, &s, &f);
    EXPECT_EQ(s, &MsgSummaryFn);
    EXPECT_EQ(f, &MsgFilterFn);
    // Takes both callbacks out again so that they do not stay installed for other tests.
    KWosa_FileInstallSummaryFunction(KWosa_kCallbackMessages, 0, nullptr);
    KWosa_FileInstallFilterFunction(KWosa_kCallbackMessages, 0, nullptr);
}

}  // namespace
}  // namespace qx::msgstore
