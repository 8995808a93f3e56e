#include "platform/pam/kwpam.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"

namespace {

TEST(KWpamTest, BuildsIdentifierOrRefuses) {
    struct Case {
        const char* name;
        int language, customer, prompt_id, capacity, want;
        const char* want_text;
    } const kCases[] = {
        {"plain", 1, 0, 101, 64, kKWpamOk, "L1.C0.P101"},
        {"negative customer", 2, -7, 5, 64, kKWpamOk, "L2.C-7.P5"},
        {"exact fit", 1, 0, 101, 11, kKWpamOk, "L1.C0.P101"},
        {"one unit short", 1, 0, 101, 10, kKWpamBufferTooSmall, ""},
        {"prompt id zero", 1, 0, 0, 64, kKWpamBadPromptId, ""},
        {"negative prompt id", 1, 0, -3, 64, kKWpamBadPromptId, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char16_t buf[64];
        buf[0] = u'x';
        EXPECT_EQ(KWpam_BuildFID(c.language, c.customer, c.prompt_id, buf, c.capacity), c.want);
        EXPECT_EQ(qx::text::ToUtf8(buf), c.want_text);
    }
    EXPECT_EQ(KWpam_BuildFID(1, 0, 1, nullptr, 64), kKWpamBufferTooSmall);
}

}  // namespace
