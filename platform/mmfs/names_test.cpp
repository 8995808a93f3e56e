/*
 * Pins down the text forms of file ids and paths: conversion in both directions, the inputs that
 * must be refused, and the splitting of paths into parts. Most tests run a table of literals
 * through the public calls or ParsePath, with limits tested on both sides. The inputs are plain
 * strings and ids, so no volume is created.
 */
#include <gtest/gtest.h>

#include "platform/mmfs/internal/names.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/text/text.h"

namespace {

using qx::mmfs::internal::ParsePath;

TEST(FidText, RoundTripsAndStaysOneCaseWithinTwentyCharacters) {
    // The second case holds the largest volume and number; its text ".65535.4294967295" is 17
    // characters, within the limit of 20 checked below.
    const KWosa_tFID cases[] = {{1, 1, 0}, {65535, 4294967295u, 0}, {7, 1234, 0}};
    for (const KWosa_tFID& fid : cases) {
        char16_t text[KWosa_kFIDTextChars] = {};
        ASSERT_EQ(KWosa_UtilFIDToStr(&fid, text), 0);
        std::u16string t = text;
        EXPECT_LE(t.size(), 20u);
        EXPECT_EQ(qx::text::ToUpper(t), t) << "an upper-cased filter value must not change an id";
        KWosa_tFID back{};
        ASSERT_EQ(KWosa_UtilStrToFID(text, &back), 0);
        // Unary plus yields a temporary, so EXPECT_EQ, which takes its arguments by reference,
        // does not bind to the field itself.
        EXPECT_EQ(+back.w0, +fid.w0);
        EXPECT_EQ(+back.w1, +fid.w1);
    }
    KWosa_tFID fid{3, 57, 0};
    char16_t text[KWosa_kFIDTextChars];
    ASSERT_EQ(KWosa_UtilFIDToStr(&fid, text), 0);
    EXPECT_EQ(std::u16string(text), u".3.57");
    char16_t name[KWosa_kFIDNameChars];
    ASSERT_EQ(KWosa_FileEncodeFID(8, u"", u"", u"", &fid, 0, 0, 0, 0, 0, name), 0);
    EXPECT_EQ(std::u16string(name), u"_F3.57");
}

TEST(FidText, RefusesWhatIsNotDotVolumeDotNumber) {
    // The numeric limits are exceeded by one: 65536 does not fit a 16-bit volume, nor 4294967296 a
    // 32-bit number. Zero is refused in either position.
    for (const char16_t* bad : {u"", u".", u"1.2", u".0.5", u".1.0", u".1.x", u".65536.1", u".1.4294967296",
                                u"._1.2", u".1.2.3", u".1.-2"}) {
        KWosa_tFID fid{9, 9, 9};
        EXPECT_EQ(KWosa_UtilStrToFID(bad, &fid), KWosa_eBAD_PATH) << qx::text::ToUtf8(bad);
    }
    KWosa_tFID nil = KWosa_NilFID;
    char16_t text[KWosa_kFIDTextChars];
    EXPECT_EQ(KWosa_UtilFIDToStr(&nil, text), KWosa_eINVALID_ARG);
}

TEST(ParsePath, KnowsRootsIdNamesAndPathsAndRefusesTheRest) {
    struct Case {
        const char16_t* path;
        bool ok;
        std::uint16_t volume;
        std::int64_t start;
        std::size_t parts;
    } cases[] = {
        {u"_F1", true, 1, 1, 0},       {u"_F12\\users\\bob", true, 12, 1, 2},
        {u"_F1.57", true, 1, 57, 0},   {u"_F1.57\\sub", true, 1, 57, 1},
        {u"_f2\\x", true, 2, 1, 1},    {u"_F0", false, 0, 0, 0},
        {u"_F65536", false, 0, 0, 0},  {u"_F1\\", false, 0, 0, 0},
        {u"_F1\\\\a", false, 0, 0, 0}, {u"F1\\a", false, 0, 0, 0},
        {u"_Fx", false, 0, 0, 0},      {u"_F1.", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.path));
        auto p = ParsePath(c.path);
        ASSERT_EQ(p.has_value(), c.ok);
        // Refused rows hold zeros as fillers; p is empty for them, so the loop must move on before
        // dereferencing it.
        if (!c.ok) continue;
        EXPECT_EQ(p->volume, c.volume);
        EXPECT_EQ(p->start, c.start);
        EXPECT_EQ(p->parts.size(), c.parts);
    }
    // The prefix adds four characters, so the length limit lies between 133 characters, accepted,
    // and 134, refused.
    EXPECT_FALSE(ParsePath(u"_F1\\" + std::u16string(130, u'a')).has_value());
    EXPECT_TRUE(ParsePath(u"_F1\\" + std::u16string(129, u'a')).has_value());
}

// The last two rows guard the id-name exception: the dot in "_F1.57" must not split off "57",
// whether the name stands alone or follows a directory.
TEST(SplitPath, GivesDirectoryNameAndExtension) {
    struct Case {
        const char16_t* path;
        const char16_t* dir;
        const char16_t* name;
        const char16_t* ext;
    } cases[] = {
        {u"_F1\\apps\\7\\2\\main.msa", u"_F1\\apps\\7\\2\\", u"main", u".msa"},
        {u"_F1\\apps\\plain", u"_F1\\apps\\", u"plain", u""},
        {u"_F1.57", u"", u"_F1.57", u""},
        {u"_F1\\x\\_F1.57", u"_F1\\x\\", u"_F1.57", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.path));
        char16_t drive[KWosa_kSplitChars], dir[KWosa_kSplitChars], name[KWosa_kSplitChars],
            ext[KWosa_kSplitChars];
        ASSERT_EQ(KWosa_FileSplitPath(c.path, drive, dir, name, ext), 0);
        // Paths here have no drive part, yet the buffer must still be written as an empty string,
        // since it starts uninitialized.
        EXPECT_EQ(std::u16string(drive), u"");
        EXPECT_EQ(std::u16string(dir), c.dir);
        EXPECT_EQ(std::u16string(name), c.name);
        EXPECT_EQ(std::u16string(ext), c.ext);
    }
    std::uint16_t vol = 0;
    KWosa_tFID fid{};
    ASSERT_EQ(KWosa_FileSplitFID(u"_F4.99", &vol, &fid), 0);
    EXPECT_EQ(vol, 4);
    EXPECT_EQ(+fid.w1, 99u);
    EXPECT_EQ(KWosa_FileSplitFID(u"_F4\\users", &vol, &fid), KWosa_eBAD_PATH);
}

}  // namespace
