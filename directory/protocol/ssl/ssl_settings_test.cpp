// The SSL port setting: the default, usable values and the values refused.
#include "directory/protocol/ssl/ssl_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

constexpr char16_t kServerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV";

TEST(SslSettingsTest, SslPortFromTheRegistry) {
    struct Case {
        const char* name;
        std::optional<std::u16string> value;
        int want;
    } cases[] = {
        {"absent", std::nullopt, 636},
        {"a high port", u"16360", 16360},
        {"the lowest", u"1", 1},
        {"the highest", u"65535", 65535},
        {"zero", u"0", 636},
        {"too large", u"65536", 636},
        {"not a number", u"ldaps", 636},
        {"negative", u"-5", 636},
        {"empty", u"", 636},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qx::testing::TempRoot root;
        if (c.value) {
            ASSERT_TRUE(qx::reg::SetString(kServerKey, u"SSLPort", *c.value).ok());
        }
        EXPECT_EQ(ssl_ReadPort(), c.want);
    }
}

}  // namespace
