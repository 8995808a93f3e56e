/*
 * Checks the record format, the spool folder and the in-memory sinks. One sample call with awkward
 * bytes runs through most of the tests: it is encoded, decoded, cut short, delivered and compared
 * again. The spool tests set up a TempRoot before they touch files.
 */
#include "platform/spool/spool.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_root.h"

namespace qx::spool {
namespace {

// The explicit length of 10 keeps the zero byte and the "x" behind it; without it the text would
// end at the zero, after 8 bytes.
Call Sample() {
    Call c{"QXmta_ulAddGrUser", {}};
    c.Arg("mailbox", u"4711").Arg("location", 3ull).Arg("message", std::string("a=1\nb=2\n\0x", 10));
    return c;
}

TEST(SpoolRecord, RoundTripsValuesWithLineFeedsAndZeros) {
    Call c = Sample();
    std::string rec = EncodeCall(c);
    // Pins the byte layout: 18 bytes for the name line, 10 for "mailbox 4" with its line feed and
    // 5 for the value line make 33.
    EXPECT_EQ(rec.substr(0, 33), "QXmta_ulAddGrUser\nmailbox 4\n4711\n");
    auto back = DecodeCall(rec);
    ASSERT_TRUE(back.ok()) << back.status().ToString();
    EXPECT_EQ(back.value(), c);
    EXPECT_EQ(back.value().Get("location"), "3");
}

TEST(SpoolRecord, DamagedRecordsAreRefused) {
    std::string good = EncodeCall(Sample());
    struct Case {
        const char* name;
        std::string rec;
    } cases[] = {
        {"empty", ""},
        {"no name line", "QXmta"},
        {"cut value", good.substr(0, good.size() - 3)},
        {"trailing garbage", good + "x"},
        {"count too big", "N\nv 99\nabc\n"},
        {"count not a number", "N\nv 1x\na\n"},
        {"argument without name", "N\n 1\na\n"},
        {"missing line feed after value", "N\nv 1\nab"},
        {"count with a leading zero", "N\nv 01\na\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DecodeCall(c.rec).ok());
    }
    // Some cuts are valid records: the first 18 bytes are a call without arguments, and the first
    // 33 hold only "mailbox". So the loop asks not for an error but that no cut passes for the
    // whole call.
    for (std::size_t cut = 0; cut + 1 < good.size(); ++cut) {
        auto r = DecodeCall(good.substr(0, cut));
        if (r.ok()) {
            EXPECT_NE(r.value(), Sample()) << cut;
        }
    }
}

TEST(SpoolSink, WritesOneFilePerCallInOrderAndReaderConsumes) {
    qx::testing::TempRoot root;
    SpoolSink sink("mta");
    for (int i = 0; i < 5; ++i) {
        Call c{"C", {}};
        c.Arg("n", static_cast<unsigned long long>(i));
        ASSERT_EQ(sink.Deliver(c), 0u);
    }
    auto st = std::filesystem::status(sink.Folder());
    // Compares all permission bits, so access for group or others fails the test too.
    EXPECT_EQ(st.permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
    auto calls = ReadSpool("mta", true);
    ASSERT_EQ(calls.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(calls[i].Get("n"), std::to_string(i));
    // Empty only because the read before it consumed the files.
    EXPECT_TRUE(ReadSpool("mta", false).empty());
}

TEST(SpoolSink, UnwritableSpoolFailsTheCallWithoutBlocking) {
    qx::testing::TempRoot root;
    // A plain file where the folder belongs makes create_directories fail, so Deliver gives up
    // before it opens a record.
    std::ofstream(root.path() / "run" / "spool") << "not a folder";
    SpoolSink sink("ns");
    EXPECT_EQ(sink.Deliver(Sample()), SpoolSink::kWriteFailed);
    EXPECT_TRUE(ReadSpool("ns", false).empty());
}

TEST(SpoolSink, ReaderSkipsForeignAndDamagedFiles) {
    qx::testing::TempRoot root;
    SpoolSink sink("om");
    ASSERT_EQ(sink.Deliver(Sample()), 0u);
    // "junk" has no line feed, so it fails at the name line.
    std::ofstream(sink.Folder() / "0.call") << "junk";
    // Holds a complete, valid record, so only its extension can keep it out of the result.
    std::ofstream(sink.Folder() / "x.tmp") << EncodeCall(Sample());
    auto calls = ReadSpool("om", false);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], Sample());
}

TEST(RecordingSink, RecordsEveryCallAndFailsAsTold) {
    RecordingSink rec;
    rec.FailNext(2, 7);
    EXPECT_EQ(rec.Deliver(Sample()), 7u);
    EXPECT_EQ(rec.Deliver(Sample()), 7u);
    EXPECT_EQ(rec.Deliver(Sample()), 0u);
    // Three, not one: the two failed deliveries are recorded as well.
    EXPECT_EQ(rec.calls().size(), 3u);
}

TEST(SinkSlot, InstalledSinkWinsUntilRemoved) {
    RecordingSink production, test;
    SinkSlot slot(&production);
    EXPECT_EQ(slot.Get(), &production);
    slot.Install(&test);
    EXPECT_EQ(slot.Get(), &test);
    slot.Install(nullptr);
    EXPECT_EQ(slot.Get(), &production);
}

}  // namespace
}  // namespace qx::spool
