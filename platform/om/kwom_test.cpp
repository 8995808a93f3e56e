#include "platform/om/kwom.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/temp_root.h"

namespace {

TEST(KWom, PegCarriesTheRecordBytesUnchanged) {
    qx::testing::TempRoot root;
    std::vector<unsigned char> rec(882);
    for (std::size_t i = 0; i < rec.size(); ++i) rec[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(KWom_Peg(136, KWom_GetCallID(), rec.size(), rec.data()), 0u);
    auto calls = qx::spool::ReadSpool("om", true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Get("peg"), "136");
    EXPECT_EQ(calls[0].Get("record"), std::string(rec.begin(), rec.end()));
}

TEST(KWom, BadRecordsAreRefused) {
    qx::testing::TempRoot root;
    EXPECT_EQ(KWom_Peg(136, 1, 10, nullptr), KWom_kErrorInvalidParameter);
    std::vector<char> big(KWom_kMaxPegBytes + 1);
    EXPECT_EQ(KWom_Peg(136, 1, big.size(), big.data()), KWom_kErrorInvalidParameter);
    EXPECT_TRUE(qx::spool::ReadSpool("om", false).empty());
}

TEST(KWom, TheEnvironmentIsSetOnceAndClearedOnce) {
    qx::testing::TempRoot root;
    EXPECT_FALSE(KWom_IsEnvSet());
    EXPECT_EQ(KWom_ClearEnv(), 0u) << "clearing what is not set is no error";
    EXPECT_TRUE(qx::spool::ReadSpool("om", false).empty()) << "and sends nothing";
    ASSERT_EQ(KWom_SetEnv(), 0u);
    EXPECT_TRUE(KWom_IsEnvSet());
    EXPECT_EQ(KWom_SetEnv(), 0u);
    ASSERT_EQ(KWom_Peg(136, 1, 3, "abc"), 0u);
    EXPECT_EQ(KWom_ClearEnv(), 0u);
    EXPECT_EQ(KWom_ClearEnv(), 0u);
    EXPECT_FALSE(KWom_IsEnvSet());
    auto calls = qx::spool::ReadSpool("om", true);
    ASSERT_EQ(calls.size(), 3u);
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(calls[0].name, "KWom_SetEnv");
    EXPECT_EQ(calls[0].Get("pid"), pid);
    EXPECT_EQ(calls[1].name, "KWom_Peg");
    EXPECT_EQ(calls[2].name, "KWom_ClearEnv");
    EXPECT_EQ(calls[2].Get("pid"), pid);
}

TEST(KWom, AFailedSetLeavesTheEnvironmentClear) {
    qx::testing::TempRoot root;
    qx::spool::RecordingSink sink;
    KWom_SetSink(&sink);
    sink.FailNext(1, 1627);
    EXPECT_EQ(KWom_SetEnv(), 1627u);
    EXPECT_FALSE(KWom_IsEnvSet());
    EXPECT_EQ(KWom_ClearEnv(), 0u);
    ASSERT_EQ(sink.calls().size(), 1u) << "the clear of an unset environment sends nothing";
    EXPECT_EQ(KWom_SetEnv(), 0u);
    EXPECT_TRUE(KWom_IsEnvSet());
    EXPECT_EQ(KWom_ClearEnv(), 0u);
    KWom_SetSink(nullptr);
    ASSERT_EQ(sink.calls().size(), 3u);
    EXPECT_EQ(sink.calls()[2].name, "KWom_ClearEnv");
}

}  // namespace
