#include "address/qxadd_fault.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_root.h"

namespace {

TEST(AddressFault, TheDebugFlagPrintsOnlyWhenItWasSet) {
    QXadd_Debug(0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QXadd_Debug(1), 0u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QXadd_Debug(0), 1u);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "ObjectModule:QXadd_Debug\n");
}

TEST(AddressFault, LongNamesAndTextsAreCutOnlyWhenTogetherTooLong) {
    const std::string name150(150, 'n'), text80(80, 't'), text130(130, 't');
    EXPECT_EQ(QXadd_FaultMessage(name150.c_str(), text80.c_str(), 5),
              "Address Module: " + std::string(100, 'n') + " - " + text80 + ", rc=5\n");
    EXPECT_EQ(QXadd_FaultMessage(name150.c_str(), text130.c_str(), 5),
              "Address Module: " + std::string(100, 'n') + " - " + std::string(120, 't') + ", rc=5\n");
    EXPECT_EQ(QXadd_FaultMessage("LoadNAD", "oops", 55501), "Address Module: LoadNAD - oops, rc=55501\n");
    EXPECT_EQ(QXadd_FaultMessage(nullptr, nullptr, 0), "Address Module:  - , rc=0\n");
}

TEST(AddressFault, AReportReachesTheEventLogUnderTheModulesComponentAndReturnsItsStatus) {
    qx::testing::TempRoot root;
    EXPECT_EQ(QXadd_FaultReport("UpdateGRConfigInfo", "EnterNAD failed", 55500, 55501), 55501u);
    EXPECT_EQ(QXadd_ReportLockError(16500, 55500, 55568, "ObjLockMutex - Wait for mutex timeout (60 sec.)."),
              55568u);
    std::ifstream in(root.path() / "log" / "events.log");
    std::stringstream s;
    s << in.rdbuf();
    const std::string log = s.str();
    EXPECT_NE(log.find("comp=16500 event=55500"), std::string::npos) << log;
    EXPECT_NE(log.find("value=55501"), std::string::npos) << log;
    EXPECT_NE(log.find("Address Module: UpdateGRConfigInfo - EnterNAD failed, rc=55501"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ObjLockMutex - Wait for mutex timeout (60 sec.). rc=55568"), std::string::npos)
        << log;
}

}  // namespace
