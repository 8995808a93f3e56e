#include "platform/om/kwom.h"

#include <gtest/gtest.h>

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

}  // namespace
