#include "directory/backend/notify/decrypt_passwd.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace qx::notify {
namespace {

TEST(DecryptPasswd, KindsOfVersionOneAndTheHexForm) {
    struct Case {
        const char* name;
        std::u16string stored;
        int kind;
        bool hex;
        long status;
        std::u16string out;
    } cases[] = {
        {"plain UTF-16", u"pw", 100, false, 0, u"pw"},
        {"plain as hex", u"pw", 100, true, 0, u"700077000000"},
        {"UTF-8 hex", u"C3A9", 101, false, 0, u"\u00e9"},
        {"UTF-8 bad hex", u"ZZ", 101, false, 33812, u"untouched"},
        {"zeros with hex", u"0000", 103, true, 0, u"00"},
        {"empty without hex", u"", 100, false, 0, u"untouched"},
        {"unknown kind", u"pw", 104, false, kUnknownPasswordKind, u"untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string out = u"untouched";
        EXPECT_EQ(DecryptPasswd(&out, c.stored, u"1", u"1", c.kind, c.hex), c.status);
        EXPECT_EQ(out, c.out);
    }
}

TEST(DecryptPasswd, EncryptedPasswordWithoutTheCryptModuleFailsAndLeavesTheOutput) {
    qx::testing::TempRoot root;  // the crypt module's settings are looked for under it
    std::u16string out = u"untouched";
    EXPECT_NE(DecryptPasswd(&out, u"A1B2C3D4", u"5", u"2", 103, true), 0);
    EXPECT_EQ(out, u"untouched");
}

}  // namespace
}  // namespace qx::notify
