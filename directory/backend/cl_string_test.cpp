/*
 * Checks clString's buffer contract from outside, through capacities, lengths and pointer
 * comparisons. Text made from a C string gets room in steps of 64 bytes, while a string made from
 * nothing points at one empty text shared by the process and reports capacity 0. Assign and
 * GetBuffer replace the buffer only when the bytes plus a terminator do not fit. Code that writes
 * through GetBuffer finishes with SetLength, which sets both the length and the terminator.
 */
#include "directory/backend/cl_string.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ClString, CapacityFollowsTheRule) {
    struct Case {
        const char* name;
        int length;
        int want;
    } cases[] = {
        {"empty text", 0, 128},  {"63 bytes", 63, 128},   {"64 bytes", 64, 192},
        {"127 bytes", 127, 192}, {"128 bytes", 128, 256},
    };
    // The wanted values equal (length / 64 + 2) * 64 in integer division: 63 gives 128, 64 gives
    // 192, 128 gives 256.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text(c.length, 'a');
        clString s(text.c_str());
        EXPECT_EQ(s.GetCapacity(), c.want);
        EXPECT_EQ(s.GetLength(), c.length);
        EXPECT_EQ(s.GetText(), text);
    }
}

TEST(ClString, TheSharedEmptyTextIsNeverWritten) {
    clString none;
    EXPECT_EQ(none.GetCapacity(), 0);
    EXPECT_STREQ(none.GetText(), "");
    none.Clear();
    none.Assign(nullptr);
    none.Assign("");
    EXPECT_EQ(none.GetCapacity(), 0);
    clString other;
    EXPECT_EQ(none.GetText(), other.GetText());  // one shared text for the process
}

TEST(ClString, AssignReallocatesOnlyWithoutRoomForTheTerminator) {
    struct Case {
        const char* name;
        int start;   // length of the text made first
        int assign;  // length assigned then
        int want_capacity;
        bool same_buffer;
    } cases[] = {
        {"fits", 10, 100, 128, true},
        {"exactly full needs a new buffer", 63, 128, 256, false},
        {"127 bytes fit 128", 63, 127, 128, true},
        {"into the shared empty text", -1, 5, 128, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string first(c.start < 0 ? 0 : c.start, 'f');
        // A start of -1 passes a null pointer, which leaves the string on the shared text with
        // capacity 0, so even 5 bytes need a buffer.
        clString s(c.start < 0 ? nullptr : first.c_str());
        const char* before = s.GetText();
        std::string text(c.assign, 'x');
        s.Assign(text.c_str());
        EXPECT_EQ(s.GetCapacity(), c.want_capacity);
        // The old pointer is only compared, never read, since the buffer behind it may be gone.
        EXPECT_EQ(s.GetText() == before, c.same_buffer);
        EXPECT_EQ(s.GetText(), text);
    }
}

TEST(ClString, AssignTakesALengthAndItsOwnText) {
    clString s("hello world");
    s.Assign("abcdef", 3);
    EXPECT_STREQ(s.GetText(), "abc");
    EXPECT_EQ(s.GetLength(), 3);
    // A tail of its own buffer, with and without a new buffer.
    s.Assign("0123456789");
    // Source and destination overlap: six characters and the terminator move from offset 4 to the
    // front of the same buffer.
    s.Assign(s.GetText() + 4);
    EXPECT_STREQ(s.GetText(), "456789");
    std::string big(200, 'q');
    clString t(big.substr(0, 100).c_str());  // capacity 192
    t.GetBuffer(100);                        // capacity 192 stays
    std::memcpy(t.GetBuffer(191), big.c_str(), 191);
    t.SetLength(191);
    t.Assign(t.GetText(), 191);  // exactly full: new buffer, copied from the old one
    EXPECT_EQ(std::string(t.GetText()), big.substr(0, 191));
    s.Assign("x", 0);
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(ClString, GetBufferAndSetLength) {
    clString none;
    EXPECT_NE(none.GetBuffer(0), nullptr);
    EXPECT_EQ(none.GetCapacity(), 192);  // a minimum below 1
    clString s("abc");                   // capacity 128
    char* kept = s.GetBuffer(127);
    EXPECT_EQ(s.GetCapacity(), 128);
    EXPECT_EQ(kept, s.GetText());
    s.GetBuffer(128);  // not larger than the minimum: grows, keeps text and length
    EXPECT_EQ(s.GetCapacity(), 256);
    EXPECT_STREQ(s.GetText(), "abc");
    EXPECT_EQ(s.GetLength(), 3);
    std::memcpy(s.GetBuffer(10), "abcdefgh", 8);
    // The copy overwrote the old terminator at index 3 and wrote none of its own, so SetLength(8)
    // has to put one at index 8.
    s.SetLength(8);
    EXPECT_STREQ(s.GetText(), "abcdefgh");
    s.SetLength(-1);
    EXPECT_EQ(s.GetLength(), 8);
    s.SetLength(2);
    EXPECT_STREQ(s.GetText(), "ab");
    clString grow;
    grow.SetLength(300);
    EXPECT_GE(grow.GetCapacity(), 301);
    EXPECT_EQ(grow.GetLength(), 300);
}

TEST(ClString, CopiesAreIndependent) {
    clString a("original");
    clString b(a);
    clString c;
    c = a;
    a.Assign("changed");
    EXPECT_STREQ(b.GetText(), "original");
    EXPECT_STREQ(c.GetText(), "original");
    clString& alias = c;  // self-assignment keeps the text
    c = alias;
    EXPECT_STREQ(c.GetText(), "original");
    clString empty;
    clString copy(empty);
    EXPECT_EQ(copy.GetCapacity(), 0);
}

}  // namespace
