// IsGRConfigured against stand-in address modules loaded by name.
#include "messaging/msgstore/gr_config.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/msgstore/qxmsg_status.h"
#include "platform/win/wrappers.h"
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
        // No out place: the module refuses it, and the call reports that.
        {"fake_locator", "null",
         "Message Module:CQXAddressDll::IsGRConfigured() - QXadd_IsGRConfigured() rc=55503"},
    };
    std::size_t reports = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.folder);
        qx::msgstore::testing::ForgetAddressModule();
        UseModuleIn(c.folder);
        ::setenv("QX_FAKE_GR", c.env, 1);
        int configured = 7;
        const bool null_out = std::string(c.env) == "null";
        EXPECT_EQ(IsGRConfigured(null_out ? nullptr : &configured), QXmsg_eFAILED);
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

// A child that holds the probe's machine-wide mutex until it reads a byte
// from "go" (or is killed). Returns its pid once it holds it.
pid_t ChildHoldingTheProbeMutex(int go_fd) {
    int ready[2];
    if (::pipe(ready) != 0) return -1;
    pid_t kid = ::fork();
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        try {
            Wrappers::CreateAndWaitMutex lock(qx::msgstore::kAddressModuleMutex, INFINITE);
            (void)!::write(ready[1], "y", 1);
            char go = 0;
            (void)!::read(go_fd, &go, 1);
        } catch (...) {
            (void)!::write(ready[1], "n", 1);
        }
        ::_exit(0);
    }
    char ok = 0;
    bool held = kid > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 'y';
    ::close(ready[0]);
    ::close(ready[1]);
    return held ? kid : -1;
}

TEST_F(GRConfig, OnceBoundTheQuestionTakesNoLock) {
    UseModuleIn("fake_locator");
    ::setenv("QX_FAKE_GR", "1", 1);
    int configured = 0;
    ASSERT_EQ(IsGRConfigured(&configured), QXmsg_eOK);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t kid = ChildHoldingTheProbeMutex(go[0]);
    ASSERT_GT(kid, 0);
    // Another process holds the load's mutex: a bound module still answers.
    ::setenv("QX_FAKE_GR", "0", 1);
    configured = 7;
    EXPECT_EQ(IsGRConfigured(&configured), QXmsg_eOK);
    EXPECT_EQ(configured, 0) << "the answer still comes from the module";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ::close(go[0]);
    ::close(go[1]);
}

TEST_F(GRConfig, AnAbandonedLoadMutexIsReportedAndTheNextCallLoads) {
    UseModuleIn("fake_locator");
    ::setenv("QX_FAKE_GR", "1", 1);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t kid = ChildHoldingTheProbeMutex(go[0]);
    ASSERT_GT(kid, 0);
    // The parent keeps the mutex alive past the child, so it is left abandoned.
    HANDLE keep = CreateMutexW(nullptr, FALSE, qx::msgstore::kAddressModuleMutex);
    ASSERT_NE(keep, nullptr);
    ::kill(kid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    int configured = 7;
    EXPECT_EQ(IsGRConfigured(&configured), QXmsg_eFAILED);
    EXPECT_EQ(configured, 7);
    auto lines = FaultLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Message Module:CreateAndWaitMutex - Internal exception rc=55301"),
              std::string::npos)
        << lines[0];
    EXPECT_EQ(IsGRConfigured(&configured), QXmsg_eOK) << "the mutex was given up again";
    EXPECT_EQ(configured, 1);
    EXPECT_TRUE(CloseHandle(keep));
    ::close(go[0]);
    ::close(go[1]);
}

TEST_F(GRConfig, AQuestionWaitingForTheLoadMutexGetsItOnceItIsReleased) {
    UseModuleIn("fake_locator");
    ::setenv("QX_FAKE_GR", "1", 1);
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    pid_t kid = ChildHoldingTheProbeMutex(go[0]);
    ASSERT_GT(kid, 0);
    int configured = 0;
    std::int32_t rc = -1;
    std::thread asker([&] { rc = IsGRConfigured(&configured); });
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    asker.join();
    EXPECT_EQ(rc, QXmsg_eOK);
    EXPECT_EQ(configured, 1);
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    EXPECT_TRUE(FaultLines().empty());
    ::close(go[0]);
    ::close(go[1]);
}

}  // namespace
