#include "platform/rpx/qxrpx.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace {

TEST(QXrpx, ComponentSpoolsUpdatesAndReportsSinkFailuresAsHResults) {
    qx::testing::TempRoot root;
    std::shared_ptr<QXrpxComponent> c;
    ASSERT_EQ(QXrpx_CreateBroker(&c), QXrpx_kOk);
    ASSERT_EQ(c->OnConfigUpdate(2, u"CLASSOFSERVICE", u"5", u"cosname#"), QXrpx_kOk);
    auto calls = qx::spool::ReadSpool("rpx", true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(
        calls[0],
        (qx::spool::Call{
            "OnConfigUpdate",
            {{"action", "2"}, {"class", "CLASSOFSERVICE"}, {"objectid", "5"}, {"changed", "cosname#"}}}));
    qx::spool::RecordingSink rec;
    QXrpx_SetSink(&rec);
    rec.FailNext(1, 0x800706BAu);
    EXPECT_EQ(c->OnConfigUpdate(1, u"X", u"", u""), QXrpx_kRpcServerUnavailable);
    QXrpx_SetSink(nullptr);
}

}  // namespace
