// UUID text against the values Python's uuid module gives for the same stored
// bytes (uuid.UUID(bytes_le=...)), round trips, and the texts that are refused.
#include "platform/uuid/uuid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/text/text.h"

namespace {

// REQUIRES: "hex" has at least 32 hex digits. They are read in pairs with no separators, in stored
// order.
std::array<std::uint8_t, 16> Bytes(const char* hex) {
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 16; ++i)
        b[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    return b;
}

// Pinned with /usr/bin/python3 -c 'import uuid; print(uuid.UUID(bytes_le=bytes.fromhex(HEX)))'.
struct Pinned {
    // The 16 bytes as they lie in storage, so the first three groups of "text" show them reversed
    // within each field.
    const char* stored;
    const char16_t* text;
} const kPinned[] = {
    {"00112233445566778899aabbccddeeff", u"33221100-5544-7766-8899-aabbccddeeff"},
    {"ffffffffffffffffffffffffffffffff", u"ffffffff-ffff-ffff-ffff-ffffffffffff"},
    {"00000000000000000000000000000512", u"00000000-0000-0000-0000-000000000512"},
    {"0102030405060708090a0b0c0d0e0f10", u"04030201-0605-0807-090a-0b0c0d0e0f10"},
    {"8000000000000000000000000000007f", u"00000080-0000-0000-0000-00000000007f"},
};

TEST(UuidText, StoredBytesGiveTheTextPythonGivesForBytesLe) {
    for (const Pinned& p : kPinned) {
        SCOPED_TRACE(p.stored);
        auto b = Bytes(p.stored);
        std::u16string text;
        EXPECT_EQ(UuidToStringW(UuidFromBytes(b), text), RPC_S_OK);
        EXPECT_EQ(text, p.text);
        // The one-step function must agree with the two-step path checked just above.
        EXPECT_EQ(UuidTextOfBytes(b), p.text);

        UUID back;
        // The explicit view selects the string_view overload; tests that pass a plain literal go
        // through the pointer overload.
        ASSERT_EQ(UuidFromStringW(std::u16string_view(p.text), &back), RPC_S_OK);
        std::array<std::uint8_t, 16> again{};
        UuidToBytes(back, again);
        // Comparing the stored bytes, not a second text, shows that reading puts each digit pair
        // back in its own place.
        EXPECT_EQ(again, b);
        // Upper-case digits read the same.
        UUID upper;
        ASSERT_EQ(UuidFromStringW(qx::text::ToUpper(p.text), &upper), RPC_S_OK);
        UuidToBytes(upper, again);
        EXPECT_EQ(again, b);
    }
}

TEST(UuidText, FieldsAreNumbersOfTheGuidLayout) {
    UUID u;
    ASSERT_EQ(UuidFromStringW(u"33221100-5544-7766-8899-aabbccddeeff", &u), RPC_S_OK);
    // A round trip cannot notice a byte swap made the same way in both directions, so the fields
    // are compared as numbers here. Data1 is 0x33221100 although its stored bytes are 00 11 22 33.
    EXPECT_EQ(u.Data1, 0x33221100u);
    EXPECT_EQ(u.Data2, 0x5544u);
    EXPECT_EQ(u.Data3, 0x7766u);
    EXPECT_EQ(u.Data4[0], 0x88u);
    EXPECT_EQ(u.Data4[7], 0xFFu);
}

// A wider sweep against the interpreter itself, where it is installed.
TEST(UuidText, AgreesWithPythonOnASweepOfPatterns) {
    // Opening the file is only a check that the interpreter exists; without it the test is skipped
    // instead of failed.
    if (FILE* probe = std::fopen("/usr/bin/python3", "r")) {
        std::fclose(probe);
    } else {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    std::vector<std::string> stored;
    for (int n = 0; n < 24; ++n) {
        std::string hex;
        for (int i = 0; i < 16; ++i) {
            char two[3];
            // A fixed formula, so each run checks the same patterns. For n = 1 and i = 2 it gives
            // 37 + 22 + 3 * 5 = 74, written "4a". The mask keeps every value to two digits.
            std::snprintf(two, sizeof two, "%02x", (n * 37 + i * 11 + (n ^ i) * 5) & 0xFF);
            hex += two;
        }
        stored.push_back(hex);
    }
    // One interpreter run serves all the patterns and prints one line per argument, in order. The
    // line break inside the script is needed because Python does not allow a for statement after a
    // semicolon. The arguments are plain hex digits, so the shell needs no quotes around them.
    std::string cmd =
        "/usr/bin/python3 -c 'import sys,uuid\nfor h in sys.argv[1:]: "
        "print(uuid.UUID(bytes_le=bytes.fromhex(h)))'";
    for (const std::string& h : stored) cmd += " " + h;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    // Room for 36 characters and the line end, so each fgets call takes one whole line of the
    // expected output.
    char line[128];
    std::size_t i = 0;
    // The index is tested first, so extra output can never lead to a read past the end of
    // "stored".
    while (i < stored.size() && std::fgets(line, sizeof line, p)) {
        std::string want(line);
        while (!want.empty() && (want.back() == '\n' || want.back() == '\r')) want.pop_back();
        EXPECT_EQ(qx::text::ToUtf8(UuidTextOfBytes(Bytes(stored[i].c_str()))), want) << stored[i];
        ++i;
    }
    // A script that fails partway gives a nonzero status here, and missing lines show up in the
    // count below.
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(i, stored.size());
}

TEST(UuidText, MalformedTextsAreRefusedAndLeaveTheUuid) {
    // Several entries are exactly 36 characters long, so they pass the length check and must fail
    // on a dash or a digit. The one with its first dash moved to the end fails at position 8,
    // where a '5' stands. The last entry has 36 good characters and then U+0100, whose low byte is
    // zero: it must count as a 37th character, not as the terminator.
    const char16_t* const kBad[] = {
        u"",
        u"33221100-5544-7766-8899-aabbccddeef",    // one digit short
        u"33221100-5544-7766-8899-aabbccddeeff0",  // one too many
        u"{33221100-5544-7766-8899-aabbccddeeff}",
        u"33221100x5544-7766-8899-aabbccddeeff",
        u"332211005544-7766-8899-aabbccddeeff-",
        u"3322110g-5544-7766-8899-aabbccddeeff",
        u" 3221100-5544-7766-8899-aabbccddeeff",
        u"33221100-5544-7766-8899-aabbccddeefF\x0100",
    };
    for (const char16_t* bad : kBad) {
        SCOPED_TRACE(qx::text::ToUtf8(bad));
        UUID u;
        // A new UUID is all zero, so a nonzero mark is needed to notice a refused text that still
        // cleared the value.
        u.Data1 = 7;
        EXPECT_EQ(UuidFromStringW(bad, &u), RPC_S_INVALID_STRING_UUID);
        EXPECT_EQ(u.Data1, 7u);
    }
    EXPECT_EQ(UuidFromStringW(u"33221100-5544-7766-8899-aabbccddeeff", nullptr), RPC_S_INVALID_STRING_UUID);
}

TEST(UuidText, NullTextIsTheNilUuidAndOtherLengthsHaveNoText) {
    UUID u;
    // Marked nonzero so that the zeros below prove the call wrote the nil UUID.
    u.Data1 = 9;
    EXPECT_EQ(UuidFromStringW(static_cast<const char16_t*>(nullptr), &u), RPC_S_OK);
    std::u16string text;
    UuidToStringW(u, text);
    EXPECT_EQ(text, u"00000000-0000-0000-0000-000000000000");
    // One byte short of a UUID.
    std::array<std::uint8_t, 15> short_bytes{};
    EXPECT_EQ(UuidTextOfBytes(short_bytes), u"");
}

TEST(UuidCreate, MakesDistinctVersion4IdsWhoseTextNamesTheirStoredBytes) {
    std::vector<std::u16string> seen;
    for (int i = 0; i < 64; ++i) {
        UUID u;
        ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
        std::u16string text;
        UuidToStringW(u, text);
        // Index 14 is the first digit of the third group: 8 digits, a dash, 4 digits and a dash
        // come before it.
        EXPECT_EQ(text[14], u'4') << qx::text::ToUtf8(text);
        // Index 19 opens the fourth group. With its top two bits fixed at 10, that digit can be
        // only 8, 9, a or b.
        EXPECT_NE(std::u16string(u"89ab").find(text[19]), std::u16string::npos) << qx::text::ToUtf8(text);
        std::array<std::uint8_t, 16> stored;
        UuidToBytes(u, stored);
        EXPECT_EQ(UuidTextOfBytes(stored), text);
        // With 122 random bits in each id, a repeat among 64 would point to broken generation, not
        // to chance.
        for (const auto& s : seen) EXPECT_NE(s, text);
        seen.push_back(text);
    }
}

}  // namespace
