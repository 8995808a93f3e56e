/*
 * Pins down the byte layouts and edge rules of the record kit. Most cases push a record through
 * Encode or BKRecordFromBytes and compare exact bytes or codes, so a change of layout shows up
 * here first. The archive fixture repeats part of this on files under a temporary root, where old
 * content and failed opens matter.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "backup/kit/bk_archive.h"
#include "backup/kit/bk_datetime.h"
#include "backup/kit/bk_handle.h"
#include "backup/kit/bk_ptr_array.h"
#include "backup/kit/bk_string.h"
#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "tests/support/temp_root.h"

namespace {

// Takes ints so that the tables can mix numbers and characters; values are narrowed to one byte.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> v) {
    return {v.begin(), v.end()};
}

std::vector<std::uint8_t> Encode(BKSerializable& r) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(BKRecordToBytes(r, &out), 0);
    return out;
}

TEST(BKStringTest, EncodesAsCountThenUnits) {
    BKString empty, abc(u"abc");
    EXPECT_EQ(Encode(empty), Bytes({0, 0, 0, 0}));
    // The count is in UTF-16 units, not bytes: 3 units make 4 + 6 = 10 bytes.
    EXPECT_EQ(Encode(abc), Bytes({3, 0, 0, 0, 0x61, 0, 0x62, 0, 0x63, 0}));
    BKString back;
    auto bytes = Encode(abc);
    ASSERT_EQ(BKRecordFromBytes(bytes.data(), bytes.size(), &back), 0);
    EXPECT_TRUE(back == abc);
}

TEST(BKStringTest, ShortOrHugeLengthsAreReadFaults) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int want;
    } cases[] = {
        {"promises more units than stored", Bytes({5, 0, 0, 0, 0x61, 0}), kBkReadFault},
        {"length word cut", Bytes({1, 0}), kBkReadFault},
        {"nothing at all", {}, kBkReadFault},
        {"length of four giga-units", Bytes({0xff, 0xff, 0xff, 0xff}), kBkReadFault},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BKString s(u"old");
        EXPECT_EQ(BKRecordFromBytes(c.bytes.data(), c.bytes.size(), &s), c.want);
    }
}

TEST(BKStringTest, TextOperationsFollowTheirEdgeRules) {
    const BKString abc(u"abc"), empty;
    EXPECT_TRUE(abc.Left(0).IsEmpty());
    EXPECT_TRUE(abc.Right(-1).IsEmpty());
    EXPECT_TRUE(empty.Left(2).IsEmpty());
    EXPECT_TRUE(abc.Left(100) == abc);
    EXPECT_TRUE(abc.Right(2) == u"bc");
    // Null is found at 0 even in an empty string, while real text that is absent gives -1.
    EXPECT_EQ(empty.Find(nullptr), 0);
    EXPECT_EQ(empty.Find(u"a"), -1);
    EXPECT_EQ(abc.Find(u"c"), 2);
    EXPECT_EQ(abc.Find(u"C"), -1);
    EXPECT_EQ(abc.GetAt(-1), 0);
    // Index 3 equals the length; reading there gives 0, as a negative index does.
    EXPECT_EQ(abc.GetAt(3), 0);
    EXPECT_EQ(empty.CompareNoCase(nullptr), 0);
    // An empty BKString equals null but sorts below a pointer to empty text, so null and u"" are
    // not interchangeable here.
    EXPECT_LT(empty.CompareNoCase(u""), 0);
    EXPECT_GT(abc.CompareNoCase(nullptr), 0);
    EXPECT_EQ(abc.CompareNoCase(u"ABC"), 0);
    EXPECT_FALSE(abc == static_cast<const char16_t*>(nullptr));
    EXPECT_TRUE(empty < abc);
    EXPECT_FALSE(abc < empty);
    EXPECT_TRUE(BKString(u"abd") > abc);
    EXPECT_TRUE(abc <= abc && abc >= abc);

    BKString s(u"  pad \t");
    s.TrimLeft();
    s.TrimRight();
    EXPECT_TRUE(s == u"pad");
    // Appending a string to itself makes source and target the same object, which must not disturb
    // the text being copied.
    s += s;
    EXPECT_TRUE(s == u"padpad");
    BKString u(u"MiXeD");
    u.MakeLower();
    EXPECT_TRUE(u == u"mixed");
}

TEST(BKStringTest, FormatHasNoLengthLimit) {
    BKString s;
    s.Format("%s", "");
    EXPECT_TRUE(s.IsEmpty());
    const std::string long_text(3000, 'x');
    s.Format("<%s> %d", long_text.c_str(), 7);
    // The four extra characters are "<", ">", the space and "7".
    EXPECT_EQ(s.GetLength(), 3000u + 4);
    s.Format("%s", "\xc3\xa9t\xc3\xa9");  // UTF-8 in, UTF-16 out
    EXPECT_TRUE(s == u"\u00e9t\u00e9");
}

TEST(BKDateTimeTest, FormatsBothForms) {
    struct Case {
        const char* name;
        BKCalendar cal;
        const char* short_form;
        const char* long_form;
    } cases[] = {
        {"a Monday in March", {2005, 3, 1, 7, 14, 32, 0, 0}, "050307 1432", "Monday, March 07, 2005"},
        {"leap day", {2024, 2, 4, 29, 0, 5, 59, 999}, "240229 0005", "Thursday, February 29, 2024"},
        {"last day of a century",
         {1999, 12, 5, 31, 23, 59, 0, 0},
         "991231 2359",
         "Friday, December 31, 1999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // FromCalendar ignores the weekday in the table, so the later comparison proves that
        // ToCalendar derived it from the date.
        BKDateTime d(BKDateTime::FromCalendar(c.cal));
        EXPECT_EQ(d.Format("%y%m%d %H%M").ToUtf8(), c.short_form);
        EXPECT_EQ(d.Format("%A, %B %d, %Y").ToUtf8(), c.long_form);
        BKCalendar back{};
        ASSERT_TRUE(BKDateTime::ToCalendar(d.FileTime(), &back));
        EXPECT_EQ(back.day_of_week, c.cal.day_of_week);
        EXPECT_EQ(back.millisecond, c.cal.millisecond);
    }
    BKDateTime zero;
    // Zero is formatted as the first day of 1601, not as a failed conversion; the year prints as
    // 1601 % 100 = 01.
    EXPECT_EQ(zero.Format("x").ToUtf8(), "010101 0000");
    EXPECT_EQ(zero.Format(u"%A, %B %d, %Y").ToUtf8(), "Monday, January 01, 1601");
    // Bit 63 is set, so ToCalendar refuses the value: the short form falls back to zeros and the
    // long form stays empty.
    BKDateTime bad(~0ull);
    EXPECT_EQ(bad.Format("x").ToUtf8(), "000000 0000");
    EXPECT_TRUE(bad.Format("%A, %B %d, %Y").IsEmpty());
}

TEST(BKDateTimeTest, SpansTruncateTowardZeroAndSerialiseInEightBytes) {
    // -90 seconds are -1.5 minutes; rounding down would give -2.
    EXPECT_EQ(BKTimeSpan(-90).GetTotalMinutes(), -1);
    EXPECT_EQ(BKTimeSpan(-90).GetTotalSeconds(), -90);
    BKDateTime a(1000), b = a + BKTimeSpan(2);
    EXPECT_EQ((b - a).GetTotalSeconds(), 2);
    BKDateTime d(0x0102030405060708ull);
    EXPECT_EQ(Encode(d), Bytes({8, 7, 6, 5, 4, 3, 2, 1}));
    std::time_t epoch = 0;
    // Zero would mean that the local time conversion had failed, as 1970 lies far from the 1601
    // origin in any zone.
    EXPECT_NE(BKDateTime::FromTime(epoch).FileTime(), 0u);
}

// A minimal list element: one string, so its stream is simply that string's bytes.
struct Item : BKSerializable {
    BKString name;
    int Serialize(BKArchive& ar) override {
        if (int rc = BKSerializable::Serialize(ar)) return rc;
        return name.Serialize(ar);
    }
};

TEST(BKPtrArrayTest, WalksPopsAndRemoves) {
    BKPtrArray<Item> a;
    std::uintptr_t pos = a.GetHeadPosition();
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(a.GetNext(pos), nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(a.Append(new Item), 0);
    // With three elements, 7 is out of range: GetNext returns null and must leave the position as
    // it was.
    pos = 7;
    EXPECT_EQ(a.GetNext(pos), nullptr);
    EXPECT_EQ(pos, 7u);
    int seen = 0;
    // GetNext sets the position to 0 after the last element, which ends the loop.
    for (pos = a.GetHeadPosition(); pos;) {
        ASSERT_NE(a.GetNext(pos), nullptr);
        ++seen;
    }
    EXPECT_EQ(seen, 3);
    // PopFront hands the element over to the caller, who has to delete it.
    delete a.PopFront();
    delete a.PopFront();
    // The head position is 1 whenever something is left, however many elements were popped before.
    EXPECT_EQ(a.GetHeadPosition(), 1u);
    delete a.PopFront();
    EXPECT_EQ(a.GetHeadPosition(), 0u);
    EXPECT_EQ(a.PopFront(), nullptr);
}

TEST(BKPtrArrayTest, ListsRoundTripAndDamagedListsKeepOnlyWholeElements) {
    BKSerialList<Item> list;
    for (const char16_t* n : {u"a", u"bc", u""}) {
        auto* e = new Item;
        e->name = n;
        ASSERT_EQ(list.Append(e), 0);
    }
    auto bytes = Encode(list);
    // The list is a count followed by its elements without separators: 4 + 6 + 8 + 4 = 22 bytes.
    EXPECT_EQ(bytes, Bytes({3, 0, 0, 0, 1, 0, 0, 0, 'a', 0, 2, 0, 0, 0, 'b', 0, 'c', 0, 0, 0, 0, 0}));
    // Every cut of the stream is a read fault, and every element kept is whole.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        SCOPED_TRACE(cut);
        BKSerialList<Item> back;
        // Even 21 of the 22 bytes must fail, although only the last byte of an empty string's
        // count is missing.
        EXPECT_EQ(BKRecordFromBytes(bytes.data(), cut, &back), kBkReadFault);
        for (std::uintptr_t pos = back.GetHeadPosition(); pos;) ASSERT_NE(back.GetNext(pos), nullptr);
    }
    {
        BKSerialList<Item> back;  // cut inside the third element: two whole ones stay
        // The first two elements end at byte 18, so 20 bytes cut the third one's length word in
        // half.
        EXPECT_EQ(BKRecordFromBytes(bytes.data(), 20, &back), kBkReadFault);
        EXPECT_EQ(back.GetCount(), 2u);
    }
    // A count of 0x7fffffff with nothing after it must fail on the first element and leave the
    // list empty.
    auto huge = Bytes({0xff, 0xff, 0xff, 0x7f});
    BKSerialList<Item> back;
    EXPECT_EQ(BKRecordFromBytes(huge.data(), huge.size(), &back), kBkReadFault);
    EXPECT_TRUE(back.IsEmpty());
}

class BKArchiveFileTest : public ::testing::Test {
  protected:
    qx::testing::TempRoot root_;
    std::u16string Path(const char* name) { return u"D:\\" + qx::text::FromUtf8(name); }
};

TEST_F(BKArchiveFileTest, StoringOverALongerFileLeavesItsTailUnlessTruncated) {
    const std::u16string path = Path("record.bin");
    {
        // The archive lives in its own block because its destructor closes the file, which must
        // happen before the next open.
        BKArchive ar(path.c_str(), BKArchive::kStoring);
        BKString longer(u"a much longer old value");
        ASSERT_EQ(ar.SerializeObject(longer), 0);
    }
    {
        BKArchive ar(path.c_str(), BKArchive::kStoring);
        BKString s(u"new");
        ASSERT_EQ(ar.SerializeObject(s), 0);
    }
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // The old record takes 4 + 46 = 50 bytes and the new one 10, so the size stays at 50.
    EXPECT_EQ(GetFileSize(h, nullptr), 4u + 2 * 23);
    CloseHandle(h);
    {
        BKArchive ar(path.c_str(), BKArchive::kLoading);
        BKString s;
        // Loading still works, because the count of 3 stops the read after 10 bytes, ahead of the
        // old tail.
        ASSERT_EQ(ar.SerializeObject(s), 0);
        EXPECT_TRUE(s == u"new");
    }
    {
        BKArchive ar(path.c_str(), BKArchive::kStoring);
        BKString s(u"new");
        ASSERT_EQ(ar.SerializeObject(s), 0);
        // Truncate cuts at the current position, so it has to follow the last write; called first,
        // it would empty the file.
        ASSERT_EQ(ar.Truncate(), 0);
    }
    h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(GetFileSize(h, nullptr), 4u + 2 * 3);
    CloseHandle(h);
}

TEST_F(BKArchiveFileTest, AMissingFileGivesInvalidHandleOnEveryTransfer) {
    const std::u16string path = Path("missing\\nothing.bsp");
    // Loading uses OPEN_EXISTING, so the constructor fails quietly and the code appears at the
    // first transfer.
    BKArchive ar(path.c_str(), BKArchive::kLoading);
    BKString s;
    EXPECT_EQ(ar.SerializeObject(s), kBkInvalidHandle);
    std::uint32_t v = 0;
    EXPECT_EQ(ar.Transfer32(&v), kBkInvalidHandle);
    // The cast selects the handle constructor; a bare nullptr would fit the path and vector ones
    // as well.
    BKArchive none(static_cast<HANDLE>(nullptr), BKArchive::kStoring);
    EXPECT_EQ(none.Write("x", 1), kBkInvalidHandle);
}

TEST(BKHandleTest, ClosesRealHandlesOnlyAndLeavesInvalidOnesInPlace) {
    BKHandle h;
    h.Assign(INVALID_HANDLE_VALUE);
    h.Close();
    // Close skips this value and keeps it, whereas a real handle would have been replaced by null.
    EXPECT_TRUE(h == INVALID_HANDLE_VALUE);
    // Assign calls Close first, which again does nothing, and then overwrites the held value.
    h.Assign(nullptr);
    EXPECT_TRUE(h == nullptr);
}

}  // namespace
