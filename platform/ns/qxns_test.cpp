#include "platform/ns/qxns.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace {

TEST(QXns, CallsReachTheSpoolWithTheIdInHex) {
    qx::testing::TempRoot root;
    QXns_tUserId id{};
    for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(0xA0 + i);
    ASSERT_EQ(QXns_UserProfileChg(id, 1, "text"), 0u);
    ASSERT_EQ(QXns_COSProfileChg(12), 0u);
    ASSERT_EQ(QXns_AlarmProfileChg(), 0u);
    ASSERT_EQ(QXns_VFProfileChg(-3, "a", "b"), 0u);
    auto calls = qx::spool::ReadSpool("ns", true);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].Get("userid"), "A0A1A2A3A4A5A6A7A8A9AAABACADAEAF");
    EXPECT_EQ(calls[0].Get("deleted"), "1");
    EXPECT_EQ(calls[1].Get("cosid"), "12");
    EXPECT_EQ(calls[2].name, "QXns_AlarmProfileChg");
    EXPECT_EQ(calls[3].Get("vfprofid"), "-3");
    EXPECT_EQ(calls[3].Get("second"), "b");
}

}  // namespace
