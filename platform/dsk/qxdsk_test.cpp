/*
 * Sends one user update to the default spool and one to a recorder told to fail, checking the id's
 * text and that the failure code comes back.
 */
#include "platform/dsk/qxdsk.h"

#include <gtest/gtest.h>

#include "tests/support/temp_root.h"

namespace {

TEST(QXdsk, UserUpdateReachesTheSpoolOrTheRecorder) {
    qx::testing::TempRoot root;
    QXns_tUserId id{};
    id[15] = 1;
    ASSERT_EQ(QXdsk_UserUpdate(id), 0u);
    auto calls = qx::spool::ReadSpool("dsk", true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Get("userid"), "00000000000000000000000000000001");
    qx::spool::RecordingSink rec;
    QXdsk_SetSink(&rec);
    rec.FailNext(1, 5);
    EXPECT_EQ(QXdsk_UserUpdate(id), 5u);
    QXdsk_SetSink(nullptr);
    EXPECT_EQ(rec.calls().size(), 1u);
}

}  // namespace
