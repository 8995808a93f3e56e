// IsGRConfigured against stand-in address modules loaded by name.
#include "messaging/msgstore/gr_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "messaging/msgstore/qxmsg_status.h"
#include "tests/support/temp_root.h"

namespace {

class GRConfig : public ::testing::Test {
  protected:
    void SetUp() override { qx::msgstore::testing::ForgetAddressModule(); }
    void TearDown() override {
        qx::msgstore::testing::ForgetAddressModule();
        ::unsetenv("QX_LIB_DIR");
        ::unsetenv("QX_FAKE_GR");
    }
    static void UseModuleIn(const char* folder) {
        ::setenv("QX_LIB_DIR", (std::string(QX_BINARY_DIR) + "/messaging/msgstore/" + folder).c_str(), 1);
    }
    std::vector<std::string> FaultLines() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find("event=55300") != std::string::npos) out.push_back(line);
        return out;
    }
    qx::testing::TempRoot root_;
};

TEST_F(GRConfig, TheAnswerComesFromTheAddressModule) {
    UseModuleIn("fake_locator");
    struct Case {
        const char* env;
        int want;
    };
    for (const Case& c : {Case{"1", 1}, Case{"0", 0}, Case{"", 0}}) {
        SCOPED_TRACE(c.env);
        ::setenv("QX_FAKE_GR", c.env, 1);
        int configured = 7;
        EXPECT_EQ(IsGRConfigured(&configured), QXmsg_eOK);
        EXPECT_EQ(configured, c.want);
    }
    EXPECT_TRUE(FaultLines().empty());
}

TEST_F(GRConfig, FailuresAreReportedAndLeaveTheAnswerAlone) {
    struct Case {
        const char* folder;
        const char* env;
        const char* report;
    };
    const Case kCases[] = {
        {"no_such_folder", "1", "Message Module:CHMODULE::CHMODULE() - LoadLibrary() rc=126"},
        {"fake_locator_unbound", "1",
         "Message Module:CQXAddressDll::CQXAddressDll() - GetProcAddress(QXadd_IsGRConfigured) rc=127"},
        {"fake_locator", "fail",
         "Message Module:CQXAddressDll::IsGRConfigured() - QXadd_IsGRConfigured() rc=55503"},
    };
    std::size_t reports = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.folder);
        qx::msgstore::testing::ForgetAddressModule();
        UseModuleIn(c.folder);
        ::setenv("QX_FAKE_GR", c.env, 1);
        int configured = 7;
        EXPECT_EQ(IsGRConfigured(&configured), QXmsg_eFAILED);
        EXPECT_EQ(configured, 7);
        auto lines = FaultLines();
        ASSERT_EQ(lines.size(), ++reports);
        EXPECT_NE(lines.back().find(c.report), std::string::npos) << lines.back();
    }
}

TEST_F(GRConfig, AFailedLoadIsTriedAgainAndALoadedModuleIsKept) {
    UseModuleIn("no_such_folder");
    int configured = 7;
    EXPECT_EQ(IsGRConfigured(&configured), QXmsg_eFAILED);
    UseModuleIn("fake_locator");
    ::setenv("QX_FAKE_GR", "1", 1);
    EXPECT_EQ(IsGRConfigured(&configured), QXmsg_eOK);
    EXPECT_EQ(configured, 1);
    // Once loaded, the module stays: another folder no longer matters.
    UseModuleIn("no_such_folder");
    EXPECT_EQ(IsGRConfigured(&configured), QXmsg_eOK);
}

}  // namespace
