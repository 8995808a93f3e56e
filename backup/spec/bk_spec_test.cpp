/*
 * Checks that specification records survive the trip to bytes and back, and that the texts, ids
 * and sizes derived from them come out as expected. Encode and BKRecordFromBytes are the two
 * directions the tests combine, mostly on the small tree that SampleSpec builds. The id test
 * depends on a clock and computer name held in process-wide hooks, which FixedClock sets and
 * clears around it. The last two tests feed the reader damaged bytes and bytes written by a
 * separate Python script.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "backup/spec/bk_spec.h"
#include "platform/text/text.h"

namespace {

// Uses EXPECT because gtest's ASSERT macros need a void function. A failed write therefore marks
// the test as failed and still returns whatever bytes were collected.
std::vector<std::uint8_t> Encode(BKSerializable& r) {
    std::vector<std::uint8_t> out;
    EXPECT_EQ(BKRecordToBytes(r, &out), 0);
    return out;
}

// Time in BKDateTime ticks. FixedNow reads it on every call, so a test moves the clock by adding
// ticks here.
std::uint64_t g_now = 0;
std::uint64_t FixedNow() {
    return g_now;
}

// Hooks are cleared, not put back to earlier values. With two instances in one scope the later one
// overwrites g_now, and the first to be destroyed clears both hooks, so nothing after that may
// rely on the fixed time.
class FixedClock {
  public:
    FixedClock(int y, int mo, int d, int h, int mi) {
        // The day is the fourth calendar field, after a zero. Seconds are zero as well, so 14:32
        // means exactly 14:32:00.
        g_now = BKDateTime::FromCalendar({y, mo, 0, d, h, mi, 0, 0});
        qx::backup::SetClockForTest(FixedNow);
        qx::backup::SetComputerNameForTest(u"SRV1");
    }
    ~FixedClock() {
        qx::backup::SetClockForTest(nullptr);
        qx::backup::SetComputerNameForTest(nullptr);
    }
};

// Lower-case letters count from 1 (a) to 26 (z) and upper-case ones go on from there, so B is 28.
// A dash ends the parse with revision 0, missing parts are 0, and a number too big for 32 bits
// stops at 4294967295 instead of wrapping.
TEST(BKAppVersionTest, ParsesAndOrdersTheVersionForms) {
    struct Case {
        const char16_t* text;
        std::uint32_t major, minor, revision, letter;
    } cases[] = {
        {u"2.02", 2, 2, 0, 0},   {u"2.02a", 2, 2, 1, 1}, {u"2.02 B", 2, 2, 28, 1},
        {u"2.02.7", 2, 2, 7, 0}, {u"3", 3, 0, 0, 0},     {u"", 0, 0, 0, 0},
        {u"2.02-x", 2, 2, 0, 0}, {u"2.1z", 2, 1, 26, 1}, {u"99999999999.1", 4294967295u, 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.text));
        BKAppVersion v;
        v.SetText(BKString(c.text));
        EXPECT_EQ(v.Major(), c.major);
        EXPECT_EQ(v.Minor(), c.minor);
        EXPECT_EQ(v.Revision(), c.revision);
        EXPECT_EQ(v.Letter(), c.letter);
    }
    // The letter flag outranks the revision: 2.02.7 is 2/2 with flag 0 and revision 7, 2.02a has
    // flag 1 and revision 1, so the lettered one is later although 7 is above 1. With equal flags
    // the revision decides, 0 before 7.
    BKAppVersion numeric, lettered, plain;
    numeric.SetText(BKString(u"2.02.7"));
    lettered.SetText(BKString(u"2.02a"));
    plain.SetText(BKString(u"2.02"));
    EXPECT_TRUE(numeric < lettered);
    EXPECT_TRUE(plain < numeric);
    EXPECT_FALSE(lettered < numeric);
}

// With a status, four words are stored: status, error, pair type and pair code, 16 bytes against
// 4. The restore result has no status in either node, so the sizes differ by 12 and not by 24.
TEST(BKSpecTest, ResultsTakeFourBytesWithoutStatusAndSixteenWithOne) {
    CKWbkp_Node a, b;
    b.backup_result.status = KWbkp_cFAILURE;
    b.backup_result.error = 41884;
    EXPECT_EQ(Encode(b).size(), Encode(a).size() + 12);
    CKWbkp_Node back;
    auto bytes = Encode(b);
    ASSERT_EQ(BKRecordFromBytes(bytes.data(), bytes.size(), &back), 0);
    EXPECT_EQ(back.backup_result.error, 41884u);
    EXPECT_EQ(back.backup_result.pair.type, 1u);
}

// A root with three file children whose actual sizes are 10, 11 and 12 and of which only the
// middle one is unchecked. The tests below depend on these values.
std::unique_ptr<CKWbkp_BSpec> SampleSpec() {
    auto spec = std::make_unique<CKWbkp_BSpec>(u"RVD_System");
    spec->header.spec_name = u"Weekly";
    spec->header.application_version.SetText(BKString(u"2.02a"));
    auto* root = new CKWbkp_Node;
    root->physical.type = KWbkp_cNTFSBRANCH;
    root->physical.path = u"D:\\dravik\\data";
    root->info.application_tag = {1, 2, 3};
    // Reaches only the root, since no child exists yet. Run after the loop, it would also check
    // the middle child.
    root->SetCheckedRecursive(true);
    for (int i = 0; i < 3; ++i) {
        auto* child = new CKWbkp_Node;
        child->physical.type = KWbkp_cNTFSFILE;
        child->physical.path.Format("D:\\dravik\\data\\f%d.txt", i);
        child->info.checked = i == 1 ? kBkCheckedNo : kBkCheckedYes;
        child->backup_sizes.actual = 10 + i;
        EXPECT_EQ(root->AddChild(child), 0);
    }
    // Ownership of the whole tree passes to the specification here, and the children added above
    // are attached to it along with the root.
    spec->SetRootNode(root);
    return spec;
}

TEST(BKSpecTest, TreesRoundTripAndKnowTheirSpecification) {
    auto spec = SampleSpec();
    // The root's own size is 0, so the total is 10 + 11 + 12.
    EXPECT_EQ(spec->RootNode()->GetTotalActualBackupSize(), 33u);
    EXPECT_EQ(spec->RootNode()->AddChild(nullptr), kBkInvalidParameter);
    auto bytes = Encode(*spec);
    CKWbkp_BSpec back;
    ASSERT_EQ(BKRecordFromBytes(bytes.data(), bytes.size(), &back), 0);
    ASSERT_NE(back.RootNode(), nullptr);
    ASSERT_EQ(back.RootNode()->Children().GetCount(), 3u);
    const CKWbkp_Node* c = back.RootNode()->Children().GetAt(2);
    // Specification and parent are addresses in memory, so reading has to point them at the new
    // tree, not at the one that was written.
    EXPECT_EQ(c->Specification(), &back);
    EXPECT_EQ(c->Parent(), back.RootNode());
    EXPECT_EQ(c->physical.path.ToUtf8(), "D:\\dravik\\data\\f2.txt");
    EXPECT_EQ(back.RootNode()->info.application_tag, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(back.header.application_version.Revision(), 1u);
    // Comparing the second encoding with the first also covers the fields that have no check of
    // their own.
    EXPECT_EQ(Encode(back), bytes);
}

TEST(BKSpecTest, TheHasTreeWordFollowsRootCheckedOnlyAndHeaderOnly) {
    CKWbkp_BSpec empty;
    auto no_root = Encode(empty);
    // With no tree, the has-tree word is the last thing in the record.
    std::vector<std::uint8_t> tail(no_root.end() - 4, no_root.end());
    EXPECT_EQ(tail, (std::vector<std::uint8_t>{0, 0, 0, 0}));

    auto spec = SampleSpec();
    spec->checked_only = true;
    auto checked = Encode(*spec);
    CKWbkp_BSpec back;
    ASSERT_EQ(BKRecordFromBytes(checked.data(), checked.size(), &back), 0);
    EXPECT_EQ(back.RootNode()->Children().GetCount(), 2u);  // the unchecked child is left out

    // An unchecked root drops the whole tree, even though two children are still checked. The
    // record then has the size of one without a root, apart from the longer header strings.
    spec->RootNode()->info.checked = kBkCheckedNo;
    EXPECT_EQ(Encode(*spec).size(),
              no_root.size() + (Encode(spec->header).size() - Encode(empty.header).size()));

    spec->checked_only = false;
    spec->header_only = true;
    auto header_only = Encode(*spec);
    // The reader's own header_only is false, so it must learn from the stored bytes that no tree
    // follows.
    CKWbkp_BSpec reader;
    ASSERT_EQ(BKRecordFromBytes(header_only.data(), header_only.size(), &reader), 0);
    EXPECT_EQ(reader.RootNode(), nullptr);
}

// Weekly gets the computer name in both its id and its description, while user_12 and vf_a get it
// in neither.
TEST(BKSpecTest, BackupAndRestoreIdsOnAFixedClockAndComputer) {
    FixedClock clock(2005, 3, 7, 14, 32);
    struct Case {
        const char16_t* name;
        const char* want_id;
        const char* want_description;
    } cases[] = {
        {u"user_12", "user_12 050307 1432 X", "d"},
        {u"Weekly", "Weekly SRV1 050307 1432 X", "d (SRV1)"},
        {u"vf_a", "vf_a 050307 1432 X", "d"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want_id);
        CKWbkp_BSpec spec;
        spec.header.spec_name = c.name;
        spec.header.description = u"d";
        // A failure left from an earlier run, which BeginOperation has to clear.
        spec.backup_result.status = KWbkp_cFAILURE;
        spec.BeginOperation(BKString(u"Tape0"), BKString(u"X"));
        EXPECT_EQ(spec.header.backup_id.ToUtf8(), c.want_id);
        EXPECT_EQ(spec.header.description.ToUtf8(), c.want_description);
        EXPECT_EQ(spec.header.device_name.ToUtf8(), "Tape0");
        EXPECT_EQ(spec.backup_result.status, KWbkp_cNOSTATUS);
    }
    // A restore appends its own date and time to the backup id it restores. The device name stays
    // empty and the operation text X is not added a second time.
    CKWbkp_BSpec restore;
    restore.header.backup_spec = 0;
    restore.header.backup_id = u"user_12 050307 1432 X";
    FixedClock later(2005, 3, 8, 9, 5);
    restore.BeginOperation(BKString(u"Tape0"), BKString(u"X"));
    EXPECT_EQ(restore.header.restore_id.ToUtf8(), "user_12 050307 1432 X 050308 0905");
    EXPECT_TRUE(restore.header.device_name.IsEmpty());
    // The end is 90 seconds after the start recorded by BeginOperation. Since backup_spec is 0,
    // duration and size land in the restore fields.
    g_now += 90 * BKTimeSpan::kTicksPerSecond;
    restore.EndOperation(12);
    EXPECT_EQ(restore.restore_durations.actual.GetTotalSeconds(), 90);
    EXPECT_EQ(restore.restore_sizes.actual, 12u);
}

// Every damaged form of a specification file gives a code or a consistent
// tree, never a crash (run under the sanitizers).
TEST(BKSpecTest, DamagedFilesGiveCodesNeverCrashes) {
    auto spec = SampleSpec();
    const auto bytes = Encode(*spec);
    auto load = [](const std::vector<std::uint8_t>& b) {
        CKWbkp_BSpec back;
        const int rc = BKRecordFromBytes(b.data(), b.size(), &back);
        // Success without a root is a valid outcome, because a changed byte can turn the has-tree
        // word off.
        if (rc == 0 && back.RootNode()) {
            for (std::uint32_t i = 0; i < back.RootNode()->Children().GetCount(); ++i)
                EXPECT_EQ(back.RootNode()->Children().GetAt(i)->Parent(), back.RootNode());
        }
        return rc;
    };
    // Every strict prefix must fail, down to the empty input, since the record needs its last
    // byte.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        EXPECT_NE(load(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + cut)), 0) << "cut " << cut;
    }
    // Flips the lowest bit, the highest bit and then all bits of each byte. The code is not
    // checked, because a changed size or character still gives a readable file; the parent check
    // in load still applies.
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        for (std::uint8_t x : {0x01, 0x80, 0xff}) {
            auto b = bytes;
            b[at] ^= x;
            load(b);
        }
    }
    auto trailing = bytes;
    trailing.insert(trailing.end(), {0xde, 0xad});
    EXPECT_EQ(load(trailing), 0);  // a reader stops at the record's own end
    // A tree nested past any real depth is refused, not recursed.
    std::vector<std::uint8_t> deep;
    // A childless node ends with a child count of 0. Cutting those four bytes and appending a
    // count of 1 makes each copy the parent of the next, 5000 levels deep.
    CKWbkp_Node leaf;
    auto node = Encode(leaf);
    node.resize(node.size() - 4);
    CKWbkp_BSpec head;
    deep = Encode(head);
    deep.back() = 1;  // has-tree
    for (int i = 0; i < 5000; ++i) {
        deep.insert(deep.end(), node.begin(), node.end());
        deep.insert(deep.end(), {1, 0, 0, 0});
    }
    EXPECT_EQ(load(deep), kBkReadFault);
}

// The layout as an independent reader sees it: a Python reader written from the
// format document reads what the engine wrote, and writes a file the engine reads.
TEST(BKSpecTest, AnIndependentReaderAgreesOnTheLayout) {
    auto spec = SampleSpec();
    // A status makes the script read the 16-byte form of a result as well as the short one.
    spec->backup_result.status = KWbkp_cPARTSUCCESS;
    spec->backup_result.error = 41807;
    const auto bytes = Encode(*spec);
    const std::string dir = ::testing::TempDir();
    const std::string in = dir + "/engine.bsp", out = dir + "/python.bsp";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the script starts.
    std::ofstream(in, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const std::string cmd =
        "/usr/bin/python3 " QX_SOURCE_DIR "/backup/spec/testdata/bspec_reader.py " + in + " " + out;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string summary;
    char buf[256];
    while (fgets(buf, sizeof buf, p)) summary += buf;
    // Waits for the script to exit, so its output file is finished before it is opened below.
    ASSERT_EQ(pclose(p), 0) << summary;
    // The unchecked f1.txt is listed too, because checked_only is off.
    EXPECT_EQ(summary,
              "app=RVD_System name=Weekly version=2.02a/2/2/1/1 result=8/41807 tree=1\n"
              "node type=1 path=D:\\dravik\\data children=3 tag=010203\n"
              "node type=32 path=D:\\dravik\\data\\f0.txt children=0 tag=\n"
              "node type=32 path=D:\\dravik\\data\\f1.txt children=0 tag=\n"
              "node type=32 path=D:\\dravik\\data\\f2.txt children=0 tag=\n");
    std::ifstream f(out, std::ios::binary);
    std::vector<std::uint8_t> written((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    CKWbkp_BSpec back;
    ASSERT_EQ(BKRecordFromBytes(written.data(), written.size(), &back), 0);
    EXPECT_EQ(back.header.spec_name.ToUtf8(), "From Python");
    ASSERT_NE(back.RootNode(), nullptr);
    EXPECT_EQ(back.RootNode()->physical.path.ToUtf8(), "C:\\x");
    EXPECT_EQ(back.RootNode()->restore_result.status, KWbkp_cSUCCESS);
}

}  // namespace
