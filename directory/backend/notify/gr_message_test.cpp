/*
 * Pins the text of the GR message byte by byte, since the receiving parser depends on it. The
 * cases build lines with GRLines, compose or filter them, and compare the result as UTF-8. The
 * rest cover the timestamp conversion in both directions and the lookup of a value by its key. No
 * case shares state with another.
 */
#include "directory/backend/notify/gr_message.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"

namespace qx::notify {
namespace {

using qx::text::ToUtf8;

TEST(GRMessage, LayoutOfHeaderAndDataSectionsWithTheirCounts) {
    GRLines header, data;
    // The header line must appear before the end mark of the header without raising
    // attribquantity, which stays at the two data lines.
    header.LineUnsigned("custprofid", 1);
    data.Line("namesearch", u"1");
    data.Line("bdcstmbxnum", u"9998");
    EXPECT_EQ(ToUtf8(ComposeGRMessage(u"SYSCUSTPROF", 1, header, data)),
              "%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=2\ncustprofid=1\n"
              "%HEADER%=%END%\n%DATA%=%BEGIN%\nnamesearch=1\nbdcstmbxnum=9998\n%DATA%=%END%\n");
}

TEST(GRMessage, UncountedLinesAreWrittenButNotCounted) {
    GRLines header, data;
    data.Line("title", u"x");
    data.Line("keyversion", 1ll);
    // Two lines are written and one is taken back from the count, so attribquantity is 1 while the
    // keyversion line still goes out.
    data.Uncount(1);
    std::string m = ToUtf8(ComposeGRMessage(u"QUORVANEUSER", 1, header, data));
    EXPECT_NE(m.find("attribquantity=1\n"), std::string::npos);
    EXPECT_NE(m.find("keyversion=1\n"), std::string::npos);
}

// The first case is the one that matters: its value holds what would be a complete second line,
// and it must stay part of the title. CR and LF together give two spaces but count as one mended
// value.
TEST(GRMessage, LineBreaksInValuesCannotInjectLines) {
    struct Case {
        const char16_t* value;
        const char* want;
    } cases[] = {
        {u"Dr\nisadministrator=1", "title=Dr isadministrator=1\n"},
        {u"a\r\nb", "title=a  b\n"},
        {u"\r", "title= \n"},
        {u"plain", "title=plain\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        GRLines lines;
        lines.Line("title", c.value);
        EXPECT_EQ(ToUtf8(lines.text()), c.want);
        EXPECT_EQ(lines.count(), 1);
        // The expected text doubles as the flag: only the "plain" case has nothing to replace.
        // Changing that string means changing it here too.
        EXPECT_EQ(lines.mended(), std::string(c.want) == "title=plain\n" ? 0 : 1);
    }
}

TEST(GRMessage, TraceFormLeavesOutEveryPasswordSaltAndKeyValue) {
    // Mixes secrets with look-alikes that must survive: the psswdver, psswdkeyid and keysize lines
    // keep their values, while "key" and each name ending in "psswd" or "psswdsalt" keep only the
    // name and "=".
    std::u16string m =
        u"usermailboxnum=4711\nusermailboxpsswd=S3cret\nusermailboxpsswdsalt=NaCl\nusermailboxpsswdver=2\n"
        u"usermailboxpsswdkeyid=5\nkey=A1B2\nkeysize=2\nemailaccpsswd=p1\nldapsrvpsswd=p2\nemailaccsmtppsswd="
        u"p3\n"
        u"title=Dr\n";
    EXPECT_EQ(GRMessageForTrace(m),
              "usermailboxnum=4711\nusermailboxpsswd=\nusermailboxpsswdsalt=\nusermailboxpsswdver=2\n"
              "usermailboxpsswdkeyid=5\nkey=\nkeysize=2\nemailaccpsswd=\nldapsrvpsswd=\nemailaccsmtppsswd=\n"
              "title=Dr\n");
}

TEST(GRMessage, TimestampsAreLittleEndianInDecimalAndDigitOrderInHex) {
    EXPECT_EQ(TimestampFromHex(u"0100000000000000"), 1u);
    // Pairs 6 and 7 are 07 and D0, so they fill bits 48 to 55 and 56 to 63 and give 0xD007 at the
    // top.
    EXPECT_EQ(TimestampFromHex(u"00000000000007D0"), 0xD007000000000000ull);
    EXPECT_EQ(TimestampToHex(TimestampFromHex(u"0123456789ABCDEF")), u"0123456789ABCDEF");
    EXPECT_EQ(TimestampFromHex(u""), 0u);
    EXPECT_EQ(TimestampFromHex(u"01234567"), 0u);
    // Has the full 16 units, so the length check lets it through and the sign check has to refuse
    // it.
    EXPECT_EQ(TimestampFromHex(u"+123456789ABCDEF"), 0u);
    EXPECT_EQ(TimestampToHex(0), u"0000000000000000");
}

TEST(GRMessage, ValueAfterAKeyEndsAtTheLineFeedAndIsBounded) {
    std::u16string m = u"usertimestamp=5\ntimestamp=77\nusertimelastmodified=2026\n";
    EXPECT_EQ(GRMessageValueAfter(m, u"usertimelastmodified="), u"2026");
    EXPECT_EQ(GRMessageValueAfter(m, u"timestamp="), u"5");  // the first one: "usertimestamp"
    EXPECT_EQ(GRMessageValueAfter(m, u"absent="), u"");
    // There is no line feed here, so the value would run to the end of the text, 400 units; the
    // limit cuts it to 259.
    std::u16string longer = u"k=" + std::u16string(400, u'x');
    EXPECT_EQ(GRMessageValueAfter(longer, u"k=").size(), 259u);
}

}  // namespace
}  // namespace qx::notify
