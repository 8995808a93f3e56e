/*
 * Pins the registry text format from both sides. Round-trip tests build values or sections in
 * memory, format them, parse the text and compare; the others feed handwritten text, good or
 * damaged, straight to ParseRegText. The tests share no state, and the long case tables put a
 * row's name in SCOPED_TRACE, so a failure tells which row it came from.
 */
#include "platform/win/internal/registry_text.h"

#include <gtest/gtest.h>

namespace qx::win::internal {
namespace {

// The wanted text pins which notation is chosen, and parsing it back pins type and bytes. Numbers
// are stored little-endian: bytes 1d a2 00 00 of type 4 must come out as dword:0x0000a21d.
TEST(RegistryText, EveryValueRoundTripsExactly) {
    struct Case {
        const char* name;
        DWORD type;
        std::vector<BYTE> data;
        std::string want_text;  // empty: not checked
    };
    // Rows whose data does not fit their type expect the hex form. The bytes 'a', 0 are one UTF-16
    // unit without a terminator, so type 1 gives hex(1):61,00 rather than sz:"a".
    const Case kCases[] = {
        {"sz", 1, EncodeRegString(u"o=quorvane"), "sz:\"o=quorvane\""},
        {"sz_escapes", 1, EncodeRegString(u"a\"b\\c\nd\x01"), "sz:\"a\\\"b\\\\c\\nd\\u0001\""},
        {"sz_non_ascii", 1, EncodeRegString(u"Ärger \U0001F600"), "sz:\"Ärger \U0001F600\""},
        {"sz_lone_surrogate_as_hex", 1, {0x00, 0xD8, 0, 0}, "hex(1):00,d8,00,00"},
        {"sz_without_terminator_as_hex", 1, {'a', 0}, "hex(1):61,00"},
        {"sz_inner_nul_as_hex", 1, {'a', 0, 0, 0, 'b', 0, 0, 0}, ""},
        {"expand_sz", 2, EncodeRegString(u"%ROOT%"), "expand_sz:\"%ROOT%\""},
        {"dword", 4, {0x1d, 0xa2, 0, 0}, "dword:0x0000a21d"},
        {"dword_wrong_size_as_hex", 4, {1, 2}, "hex(4):01,02"},
        {"qword", 11, {1, 0, 0, 0, 0, 0, 0, 0x80}, "qword:0x8000000000000001"},
        {"binary", 3, {0, 0xff}, "binary:00,ff"},
        {"binary_empty", 3, {}, "binary:"},
        {"multi_sz", 7, EncodeRegMultiString({u"a", u"b c"}), "multi_sz:\"a\",\"b c\""},
        {"multi_sz_empty", 7, EncodeRegMultiString({}), "multi_sz:"},
        {"multi_sz_missing_final_nul_as_hex", 7, {'a', 0, 0, 0}, "hex(7):61,00,00,00"},
        {"other_type", 99, {7}, "hex(99):07"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::string text = FormatRegData(c.type, c.data);
        if (!c.want_text.empty()) {
            EXPECT_EQ(text, c.want_text);
        }
        auto back = ParseRegData(text);
        // Must be fatal, because the next lines dereference the result; the rows after a failing
        // one are then not run.
        ASSERT_TRUE(back.ok()) << back.status().ToString();
        EXPECT_EQ(back->type, c.type);
        EXPECT_EQ(back->data, c.data);
    }
}

TEST(RegistryText, FileRoundTripWithOddNames) {
    std::vector<RegSection> in(3);
    // The last component holds a real tab character, and the one before it a percent sign, which
    // is also the escape character of key lines, as the bad_percent case below shows.
    in[0].path = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\100%\\tab\there";
    in[0].values.push_back({u"", 1, EncodeRegString(u"default"), false});
    in[0].values.push_back({u"we\"ird=name", 4, {1, 0, 0, 0}, false});
    in[1].path = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\[brackets]";
    in[2].path = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Old";
    in[2].remove = true;
    std::string text = FormatRegText(in);
    auto out = ParseRegText(text);
    ASSERT_TRUE(out.ok()) << out.status().ToString();
    ASSERT_EQ(out->size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*out)[i].path, in[i].path);
        EXPECT_EQ((*out)[i].remove, in[i].remove);
        ASSERT_EQ((*out)[i].values.size(), in[i].values.size());
        for (std::size_t j = 0; j < in[i].values.size(); ++j) {
            EXPECT_EQ((*out)[i].values[j].name, in[i].values[j].name);
            EXPECT_EQ((*out)[i].values[j].data, in[i].values[j].data);
        }
    }
    // The loop above compares names and data but not value types. A changed type shows up here,
    // since the type is part of the formatted text.
    EXPECT_EQ(FormatRegText(*out), text);
}

// A hive's paths are relative to the saved key, so a first key name that
// begins with "-" must not read back as a [-key] removal.
TEST(RegistryTextRegression, RelativePathStartingWithADashIsNoRemoval) {
    std::vector<RegSection> in(2);
    in[0].path = u"-dash";
    // A value is not allowed in a removed key, so misreading the section as a removal would
    // already fail the parse.
    in[0].values.push_back({u"v", 4, {1, 0, 0, 0}, false});
    in[1].path = u"-dash\\-inner";
    std::string text = FormatRegText(in);
    auto out = ParseRegText(text);
    ASSERT_TRUE(out.ok()) << out.status().ToString();
    ASSERT_EQ(out->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ((*out)[i].path, in[i].path);
        EXPECT_FALSE((*out)[i].remove);
    }
    EXPECT_EQ((*out)[0].values.size(), 1u);
}

TEST(RegistryText, AKeyClassRoundTripsAndIsWrittenOnlyWhenSet) {
    std::vector<RegSection> sections = {{u"A", false, {}, u"Dravik \"q\""}, {u"A\\B", false, {}, u""}};
    std::string text = FormatRegText(sections);
    // Fixes the exact layout: a blank line before each section, the class directly under its key
    // line with quotes escaped, and no class line for an empty class.
    EXPECT_EQ(text, "QXREG 1\n\n[A]\nclass=\"Dravik \\\"q\\\"\"\n\n[A\\B]\n");
    auto parsed = ParseRegText(text);
    ASSERT_TRUE(parsed.ok()) << parsed.status().message();
    ASSERT_EQ(parsed->size(), 2u);
    EXPECT_EQ((*parsed)[0].key_class, u"Dravik \"q\"");
    EXPECT_EQ((*parsed)[1].key_class, u"");
}

TEST(RegistryText, AcceptsCommentsBlanksCrlfAndDecimalNumbers) {
    // The text starts with a UTF-8 byte order mark and indents one value line. The escape \xBF
    // ends before the Q, which is no hex digit, so the literal needs no split.
    auto out = ParseRegText(
        "\xEF\xBB\xBFQXREG 1\r\n# comment\r\n\r\n[HKLM\\A]\r\n  \"n\"=dword:42\r\n\"gone\"=-\r\n");
    ASSERT_TRUE(out.ok()) << out.status().ToString();
    ASSERT_EQ(out->size(), 1u);
    // A "name"=- line counts as an entry of its own, with the remove flag set.
    ASSERT_EQ((*out)[0].values.size(), 2u);
    EXPECT_EQ((*out)[0].values[0].data, (std::vector<BYTE>{42, 0, 0, 0}));
    EXPECT_TRUE((*out)[0].values[1].remove);
}

TEST(RegistryText, DamagedFilesAreRefusedWithTheLine) {
    struct Case {
        const char* name;
        std::string text;
        const char* want;  // part of the message
    };
    const Case kCases[] = {
        {"empty", "", "header"},
        {"no_header", "[HKLM\\A]\n", "line 1"},
        {"value_before_key", "QXREG 1\n\"a\"=dword:1\n", "line 2"},
        {"unclosed_key", "QXREG 1\n[HKLM\\A\n", "closing ]"},
        {"unclosed_quote", "QXREG 1\n[A]\n\"a=dword:1\n", "closing quote"},
        {"no_equals", "QXREG 1\n[A]\n\"a\" dword:1\n", "="},
        {"bad_type", "QXREG 1\n[A]\n\"a\"=word:1\n", "unknown value type"},
        {"dword_overflow", "QXREG 1\n[A]\n\"a\"=dword:0x100000000\n", "number"},
        {"dword_negative", "QXREG 1\n[A]\n\"a\"=dword:-1\n", "number"},
        {"bad_hex", "QXREG 1\n[A]\n\"a\"=binary:0g\n", "hex"},
        {"short_hex", "QXREG 1\n[A]\n\"a\"=binary:1,22\n", "hex"},
        {"trailing_garbage", "QXREG 1\n[A]\n\"a\"=sz:\"x\"y\n", "after"},
        {"bad_escape", "QXREG 1\n[A]\n\"a\"=sz:\"\\q\"\n", "escape"},
        {"bad_utf8", "QXREG 1\n[A]\n\"a\"=sz:\"\xff\"\n", "UTF-8"},
        {"bad_percent", "QXREG 1\n[A%4]\n", "escape"},
        {"value_in_removed_key", "QXREG 1\n[-A]\n\"a\"=dword:1\n", "[-key]"},
        {"empty_multi_entry", "QXREG 1\n[A]\n\"a\"=multi_sz:\"\"\n", "empty"},
        {"class_in_removed_key", "QXREG 1\n[-A]\nclass=\"Dravik\"\n", "[-key]"},
        {"class_unquoted", "QXREG 1\n[A]\nclass=Dravik\n", "quoted"},
        {"class_trailing_text", "QXREG 1\n[A]\nclass=\"Dravik\"x\n", "after the class"},
        {"class_before_key", "QXREG 1\nclass=\"Dravik\"\n", "line 2"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto out = ParseRegText(c.text);
        ASSERT_FALSE(out.ok());
        EXPECT_NE(out.status().message().find(c.want), std::string::npos) << out.status().message();
    }
}

TEST(RegistryText, EveryTruncationOfAGoodFileParsesOrFailsCleanly) {
    std::vector<RegSection> in(1);
    in[0].path = u"HKLM\\SOFTWARE\\X";
    in[0].values.push_back({u"s", 1, EncodeRegString(u"välue"), false});
    in[0].values.push_back({u"m", 7, EncodeRegMultiString({u"a", u"b"}), false});
    in[0].values.push_back({u"b", 3, {1, 2, 3}, false});
    std::string text = FormatRegText(in);
    // The cut moves byte by byte, from the empty text to the whole file, so it also lands inside
    // the two-byte "ä", in quotes and in hex data. Either outcome is accepted; a prefix that
    // parses can hold at most the one section that was written.
    for (std::size_t n = 0; n <= text.size(); ++n) {
        auto out = ParseRegText(std::string_view(text).substr(0, n));
        if (out.ok()) {
            EXPECT_LE(out->size(), 1u);
        }
    }
}

}  // namespace
}  // namespace qx::win::internal
