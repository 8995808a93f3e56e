#include "directory/protocol/server/srv_limits.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "directory/protocol/ber/ber.h"
#include "platform/win/registry.h"
#include "tests/support/temp_root.h"

namespace {

constexpr char16_t kServerKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV";

TEST(SrvPduLimit, RegistryValueSetsTheCodecLimitWithinItsBounds) {
    struct Case {
        const char* name;
        std::optional<std::u16string> value;  // none: the value is absent
        std::uint32_t want;
    } cases[] = {
        {"absent keeps the default", std::nullopt, qx::ber::kMaxBerMessageBytes},
        {"one MiB", u"1048576", 1u << 20},
        {"the floor", u"65536", kSrvMinPduBytes},
        {"the ceiling", u"268435456", kSrvMaxPduBytes},
        {"zero cannot switch it off", u"0", qx::ber::kMaxBerMessageBytes},
        {"below the floor", u"1024", qx::ber::kMaxBerMessageBytes},
        {"above the ceiling", u"4294967295", qx::ber::kMaxBerMessageBytes},
        {"not a number", u"lots", qx::ber::kMaxBerMessageBytes},
        {"trailing text", u"1048576 bytes", qx::ber::kMaxBerMessageBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qx::testing::TempRoot root;
        qx::ber::SetMaxIncoming(qx::ber::kMaxBerMessageBytes);
        if (c.value) {
            ASSERT_TRUE(qx::reg::SetString(kServerKey, u"MaxPduBytes", *c.value).ok());
        }
        EXPECT_EQ(srv_ApplyPduLimit(), c.want);
        EXPECT_EQ(qx::ber::MaxIncoming(), c.want);
    }
    qx::ber::SetMaxIncoming(qx::ber::kMaxBerMessageBytes);
}

}  // namespace
