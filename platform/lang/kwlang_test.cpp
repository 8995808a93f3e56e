/*
 * Checks the path that KWlang_GetPath builds and the codes of its refusals, with QX_ROOT set to a
 * fixed folder around each test.
 */
#include "platform/lang/kwlang.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/text/text.h"

namespace {

class KWlangTest : public ::testing::Test {
  protected:
    // The path's length depends on this root, so the capacities 22 and 21 in the cases below hold
    // just for it.
    void SetUp() override { setenv("QX_ROOT", "/srv/qx", 1); }
    void TearDown() override { unsetenv("QX_ROOT"); }
};

TEST_F(KWlangTest, LanguageFolderUnderRootEndsWithSeparator) {
    char16_t buf[62];
    ASSERT_EQ(KWlang_GetPath(0, -1, 33, 1, buf, 62), kKWlangOk);
    EXPECT_EQ(qx::text::ToUtf8(buf), "/srv/qx/mmfs/lang/33/");
    // A negative number is written like any other: the language has no range check.
    ASSERT_EQ(KWlang_GetPath(0, -1, -2, 1, buf, 62), kKWlangOk);
    EXPECT_EQ(qx::text::ToUtf8(buf), "/srv/qx/mmfs/lang/-2/");
}

TEST_F(KWlangTest, RefusesWhatItDoesNotKeep) {
    struct Case {
        const char* name;
        int volume, customer, separator, capacity, want;
    } const kCases[] = {
        {"other volume", 1, -1, 1, 62, kKWlangUnsupported},
        {"customer folder", 0, 4, 1, 62, kKWlangUnsupported},
        {"no separator", 0, -1, 0, 62, kKWlangUnsupported},
        {"exactly fits", 0, -1, 1, 22, kKWlangOk},
        {"one unit short", 0, -1, 1, 21, kKWlangBufferTooSmall},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        char16_t buf[62];
        // The mark makes sure that the zero found after a refusal was written by the call.
        buf[0] = u'x';
        EXPECT_EQ(KWlang_GetPath(c.volume, c.customer, 33, c.separator, buf, c.capacity), c.want);
        if (c.want != kKWlangOk) {
            EXPECT_EQ(buf[0], u'\0');
        }
    }
    EXPECT_EQ(KWlang_GetPath(0, -1, 33, 1, nullptr, 62), kKWlangBufferTooSmall);
}

}  // namespace
