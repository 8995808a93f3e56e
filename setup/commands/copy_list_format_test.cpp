// The list file parser, the list records and the bounded mismatch append.
#include "setup/commands/copy_list_format.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/text/text.h"

namespace qx::setup {
namespace {

// Drives the text side of the copy lists without touching a disk: a list's text goes through
// ParseCopyList, log records are built and read back, and mismatch texts are added to a caller's
// buffer. The parser and record cases are tables run under SCOPED_TRACE, so a failure shows its
// row. Trouble in a list shows at two levels: a bad header fails the call, while a bad entry keeps
// the entries before it and sets tailError. Commas and a closing parenthesis delimit the record
// fields, which is why the parser refuses them in paths.
std::u16string U(const char* s) {
    return text::FromUtf8(s);
}

TEST(CopyListParse, HeaderOverrideSharedAndEntries) {
    struct Case {
        const char* name;
        const char* text;
        PathOverride override;
        const char* overrideText;
        bool shared;
        std::size_t entries;
    };
    // A list opens with three lines, the second being the byte total, then an optional override
    // pair and an optional shared line, then groups of three: source, checksum, destination. "two
    // entries" reads a, 1, b and c, 2, d; its empty first and third lines do no harm.
    const Case cases[] = {
        {"plain", "x\r\n6\r\ny\r\na.dll\r\n294\r\nbin\\a.dll", PathOverride::kNone, "", false, 1},
        {"plain, ended", "x\r\n6\r\ny\r\na.dll\r\n294\r\nbin\\a.dll\r\n", PathOverride::kNone, "", false, 1},
        {"two entries", "\r\n6\r\n\r\na\r\n1\r\nb\r\nc\r\n2\r\nd\r\n", PathOverride::kNone, "", false, 2},
        {"WinDir", "x\r\n6\r\ny\r\nPath Override\r\nWinDir:\r\na\r\n1\r\nb\r\n", PathOverride::kWinDir, "",
         false, 1},
        {"WinSysDir", "x\r\n6\r\ny\r\nPath Override\r\nWinSysDir:\r\na\r\n1\r\nb", PathOverride::kWinSysDir,
         "", false, 1},
        {"SysOpsDir", "x\r\n6\r\ny\r\nPath Override\r\nSysOpsDir:\r\na\r\n1\r\nb", PathOverride::kSysOpsDir,
         "", false, 1},
        {"own dir", "x\r\n6\r\ny\r\nPath Override\r\nD:\\data\r\na\r\n1\r\nb", PathOverride::kText,
         "D:\\data", false, 1},
        {"shared", "x\r\n6\r\ny\r\nShared Files\r\na\r\n1\r\nb", PathOverride::kNone, "", true, 1},
        {"override and shared", "x\r\n6\r\ny\r\nPath Override\r\nWinDir:\r\nShared Files\r\na\r\n1\r\nb",
         PathOverride::kWinDir, "", true, 1},
        // Recognised only in their places: later they are entry lines.
        {"shared before override",
         "x\r\n6\r\ny\r\nShared Files\r\nPath Override\r\n1\r\nWinDir:", PathOverride::kNone, "", true, 1},
        {"case counts", "x\r\n6\r\ny\r\nshared files\r\n1\r\nb", PathOverride::kNone, "", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyList list;
        ASSERT_EQ(ParseCopyList(U(c.text), &list), kOk);
        EXPECT_EQ(list.override, c.override);
        EXPECT_EQ(list.overrideText, U(c.overrideText));
        EXPECT_EQ(list.shared, c.shared);
        // In "shared before override" the line Path Override has become a source with checksum 1
        // and destination WinDir:, hence one entry and no override.
        EXPECT_EQ(list.entries.size(), c.entries);
        EXPECT_FALSE(list.tailError);
    }
    CopyList list;
    // The checksum here is the largest 32-bit value and still parses; one more, 4294967296, makes
    // a bad entry in a later test.
    ASSERT_EQ(ParseCopyList(U("x\r\n123\r\ny\r\nsub\\a.dll\r\n4294967295\r\nbin\\a.dll"), &list), kOk);
    EXPECT_EQ(list.totalBytes, 123u);
    EXPECT_EQ(list.entries[0].source, u"sub\\a.dll");
    EXPECT_EQ(list.entries[0].checksum, 4294967295u);
    EXPECT_EQ(list.entries[0].destination, u"bin\\a.dll");
}

TEST(CopyListParse, HeaderErrorsFailBeforeAnyEntry) {
    const char* bad[] = {
        "",
        "x\r\n6\r\ny",                                             // no entry
        "x\r\n6\r\ny\r\n",                                         // no entry, ended
        "x\r\n\r\ny\r\na\r\n1\r\nb",                               // line 2 empty
        "x\r\n6 \r\ny\r\na\r\n1\r\nb",                             // line 2 not all digits
        "x\r\n99999999999999999999999\r\ny\r\na\r\n1\r\nb",        // beyond 64 bits
        "x\n6\r\ny\r\na\r\n1\r\nb",                                // a bare LF ends no line
        "x\r\n6\r\ny\r\nPath Override",                            // override without its line
        "x\r\n6\r\ny\r\nPath Override\r\nWinDir:",                 // and no entry
        "x\r\n6\r\ny\r\nPath Override\r\nC:\\a,b\r\na\r\n1\r\nb",  // a directory no record can carry
        "x\r\n6\r\ny\r\nPath Override\r\nC:\\a)\r\na\r\n1\r\nb",
        "x\r\n6\r\ny\r\nShared Files\r\n",  // shared, no entry
    };
    for (const char* text : bad) {
        SCOPED_TRACE(text);
        CopyList list;
        EXPECT_EQ(ParseCopyList(U(text), &list), kListFileError);
    }
}

TEST(CopyListParse, BadEntryEndsTheListAfterTheGoodOnes) {
    struct Case {
        const char* name;
        const char* text;
        std::size_t good;
    };
    const Case cases[] = {
        {"blank line after the last", "x\r\n6\r\ny\r\na\r\n1\r\nb\r\n\r\n", 1},
        {"short entry", "x\r\n6\r\ny\r\na\r\n1\r\nb\r\nc\r\n2", 1},
        {"checksum not digits", "x\r\n6\r\ny\r\na\r\n1\r\nb\r\nc\r\n2x\r\nd", 1},
        {"checksum beyond 32 bits", "x\r\n6\r\ny\r\na\r\n4294967296\r\nb", 0},
        {"checksum empty", "x\r\n6\r\ny\r\na\r\n\r\nb", 0},
        {"comma in source", "x\r\n6\r\ny\r\na\r\n1\r\nb\r\nc,1\r\n2\r\nd", 1},
        {"paren in destination", "x\r\n6\r\ny\r\na\r\n1\r\nb)\r\n", 0},
        {"bare LF in a path", "x\r\n6\r\ny\r\na\nz\r\n1\r\nb", 0},
        {"bare CR in a path", "x\r\n6\r\ny\r\na\r\n1\r\nb\rz", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyList list;
        // The code is kOk even when the first entry is bad and the list stays empty, so a caller
        // has to look at tailError as well.
        ASSERT_EQ(ParseCopyList(U(c.text), &list), kOk);
        EXPECT_TRUE(list.tailError);
        EXPECT_EQ(list.entries.size(), c.good);
    }
}

TEST(CopyListRecords, TextsAndTheirParse) {
    // The prefix ends in a comma, so code, flags, mismatch text and, for a failure, the entry to
    // resume at are simply appended to it.
    std::u16string prefix = CopyListRecordPrefix(u"C:\\p\\a.lst", u"C:\\src", u"C:\\dst", u"C:\\Quorvane\\");
    EXPECT_EQ(prefix, u"KWCopyFileList(C:\\p\\a.lst,C:\\src,C:\\dst,C:\\Quorvane\\,");
    std::u16string mismatch = MismatchRecord(u"C:\\src\\a", u"C:\\dst\\a", 295);
    EXPECT_EQ(mismatch, u"\tC:\\src\\a\tC:\\dst\\a\t295");
    // Flags are written in decimal: 0x200000 comes out as 2097152.
    EXPECT_EQ(ListFinishedRecord(prefix, 0x200000, u""), prefix + u"0,2097152,)\r\n");
    EXPECT_EQ(ListFinishedRecord(prefix, 4294967295u, mismatch),
              prefix + u"0,4294967295," + mismatch + u")\r\n");
    EXPECT_EQ(ListFailedRecord(prefix, 41934, 0, u"", u"sub\\b"), prefix + u"41934,0,,sub\\b)\r\n");

    struct Case {
        const char* name;
        std::u16string rest;
        bool ok;
        int code;
        std::uint32_t flags;
        std::u16string mismatch, resume;
    };
    // With code 0 there is no entry field, so what lies between the second comma and the final
    // parenthesis is mismatch text, commas included. With another code the entry follows the last
    // comma: "41934,0,,b)" gives an empty text and b, and "41934,0,b)" is refused because that
    // comma is missing.
    const Case cases[] = {
        {"finished", u"0,2097152,)", true, 0, 0x200000, u"", u""},
        {"finished with text", u"0,1," + mismatch + u")", true, 0, 1, mismatch, u""},
        {"finished, caller text with , and )", u"0,1,a,b)c)", true, 0, 1, u"a,b)c", u""},
        {"failed", u"41934,0," + mismatch + u",sub\\b)", true, 41934, 0, mismatch, u"sub\\b"},
        {"failed, no text", u"41934,0,,b)", true, 41934, 0, u"", u"b"},
        {"negative code", u"-5,0,,b)", true, -5, 0, u"", u"b"},
        {"failed without entry field", u"41934,0,b)", false, 0, 0, u"", u""},
        {"failed without any field", u"41934,0,b", false, 0, 0, u"", u""},
        {"finished without paren", u"0,1,abc", false, 0, 0, u"", u""},
        {"flags negative", u"0,-1,)", false, 0, 0, u"", u""},
        {"flags beyond 32 bits", u"0,4294967296,)", false, 0, 0, u"", u""},
        {"code not a number", u"x,1,)", false, 0, 0, u"", u""},
        {"no fields", u")", false, 0, 0, u"", u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyListRecord r;
        ASSERT_EQ(ParseCopyListRecord(c.rest, &r), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(r.code, c.code);
        EXPECT_EQ(r.flags, c.flags);
        EXPECT_EQ(r.mismatch, c.mismatch);
        EXPECT_EQ(r.resumeEntry, c.resume);
    }
}

TEST(MismatchBuffer, AppendChecksTheCapacity) {
    char16_t buffer[8] = u"ab";
    std::uint32_t capacity = 8;
    ASSERT_EQ(AppendMismatch(buffer, &capacity, u"cdefg"), kOk);  // 7 + terminator: fits exactly
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");
    EXPECT_EQ(capacity, 8u);
    // A refusal changes capacity from the size offered to the size needed and leaves the text
    // alone, so the caller can retry with a larger buffer.
    EXPECT_EQ(AppendMismatch(buffer, &capacity, u"hi"), kBufferTooSmall);
    EXPECT_EQ(capacity, 10u);  // 7 + 2 + terminator
    EXPECT_EQ(std::u16string(buffer), u"abcdefg");

    // A buffer without a terminator inside its capacity takes nothing.
    char16_t full[4] = {u'w', u'x', u'y', u'z'};
    // With no terminator the full capacity of 4 counts as used, so even an empty text needs 5.
    capacity = 4;
    EXPECT_EQ(AppendMismatch(full, &capacity, u""), kBufferTooSmall);
    EXPECT_EQ(capacity, 5u);
    EXPECT_EQ(full[3], u'z');
}

TEST(MismatchBuffer, RestoreTakesOnlyWhatTheBufferLacks) {
    // If the logged text begins with what the buffer holds, just the remainder comes back,
    // otherwise all of it. "mine" is no beginning of "\ta\tb\t1", so nothing is cut there.
    EXPECT_EQ(MismatchToRestore(u"", u"\ta\tb\t1"), u"\ta\tb\t1");
    EXPECT_EQ(MismatchToRestore(u"\ta\tb\t1", u"\ta\tb\t1\tc\td\t2"), u"\tc\td\t2");
    EXPECT_EQ(MismatchToRestore(u"\ta\tb\t1", u"\ta\tb\t1"), u"");
    EXPECT_EQ(MismatchToRestore(u"mine", u"\ta\tb\t1"), u"\ta\tb\t1");
}

}  // namespace
}  // namespace qx::setup
