/*
 * Checks the journal record from three sides: through its accessors, as raw bytes at the layout's
 * offsets, and through a separate Python reader that shares no code with the writer. Most tests
 * run Set, then CollectChanges where the request matters, and compare the outcome. The last test
 * swaps in a recording sink to see what is pegged. The table-driven tests build a new journal per
 * case, because codes left by an earlier case would hide a category that sets none.
 */
#include "directory/backend/notify/admin_journal.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "directory/backend/notify/test_support.h"
#include "platform/om/kwom.h"
#include "tests/support/temp_root.h"

namespace qx::notify {
namespace {

using testing::FakeProxy;

// Returns the reader's whole output and expects exit status 0. If the pipe cannot be opened the
// result is empty, so the caller's comparison fails.
std::string ReadWithPython(const JournalRecord& rec, const std::filesystem::path& dir) {
    auto file = dir / "journal.bin";
    // The stream is a temporary: it is closed, and so flushed, at the end of this statement,
    // before the reader opens the file.
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(rec.data()), rec.size());
    std::string cmd =
        "/usr/bin/python3 " QX_SOURCE_DIR "/directory/backend/notify/journal_reader.py " + file.string();
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[512];
    while (p && std::fgets(buf, sizeof buf, p)) out += buf;
    if (p) {
        EXPECT_EQ(::pclose(p), 0);
    }
    return out;
}

// The number 4711 is expected twice because CollectChanges puts the name into both the data and
// the name field.
TEST(AdminJournal, UserModifyRecordReadsBackFieldByFieldInAnIndependentReader) {
    qx::testing::TempRoot root;
    FakeProxy proxy;
    CQXBeAdminJournal j;
    std::vector<std::string> names;
    ASSERT_EQ(j.Set(&proxy, 1, 2, &names), 0);
    EXPECT_EQ(names, std::vector<std::string>{"usermailboxnum"});
    MemoryAttributes request;
    // The title is there to show that an attribute outside the refinements leaves the action at
    // 1002.
    request.Put("usermailboxnum", u"4711").Put("title", u"Dr");
    ASSERT_EQ(j.CollectChanges(2, request), 0);
    EXPECT_EQ(ReadWithPython(j.record(), root.path()),
              "id=0102030405060708090A0B0C0D0E0F10\n"
              "given=Ada\nmiddle=B\nsurname=Lovelace\nobject=101\naddress=192.0.2.7\ndata=4711\n"
              "operation=2\naction=1002\nname=4711\nsecond=\n");
}

TEST(AdminJournal, ServerChangesCarryThePlaceholderIdentity) {
    CQXBeAdminJournal j;
    std::vector<std::string> names;
    ASSERT_EQ(j.Set(nullptr, 2, 0, &names), 0);
    // These are the placeholder's bytes in GUID memory order: CA47 turns into 47 CA and 1067 into
    // 67 10, while B31D and the rest stay as written.
    const std::uint8_t want[16] = {0x40, 0xFC, 0x29, 0x6B, 0x47, 0xCA, 0x67, 0x10,
                                   0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA};
    EXPECT_EQ(0, std::memcmp(j.record().data(), want, 16));
    EXPECT_EQ(j.object_code(), 102u);
    EXPECT_EQ(j.action_code(), 1004u);
    // Reading one byte is enough, as the field stores its low byte first and the value is below
    // 256.
    EXPECT_EQ(j.record()[kJrOperation], 1);
    EXPECT_EQ(j.record()[kJrClientAddress], 0);
}

TEST(AdminJournal, UserIdOfThirtyTwoDigitsIsDecodedNotLeftZero) {
    std::uint8_t out[16];
    ASSERT_TRUE(DecodeJournalUserId(u"A0B1C2D3E4F5061728394A5B6C7D8E9F", out));
    EXPECT_EQ(out[0], 0xA0);
    EXPECT_EQ(out[15], 0x9F);
    // The buffer still holds the id decoded above, so the zero expected next proves that a
    // rejected text clears it.
    EXPECT_FALSE(DecodeJournalUserId(u"XYZ", out));
    EXPECT_EQ(out[0], 0);
    // This text has the right length but starts with G, so it fails in the digit decoding, not in
    // the length check.
    EXPECT_FALSE(DecodeJournalUserId(u"G0B1C2D3E4F5061728394A5B6C7D8E9F", out));
}

// Category 3 has only a modify code, so its add expects object 105 with action 0. Categories 21
// and 99 have no row: both codes stay 0 and no name is appended.
TEST(AdminJournal, CodesByCategoryAndOperation) {
    struct Case {
        int category, operation;
        std::uint32_t object, action;
        const char* name_attr;
    } cases[] = {
        {1, 0, 101, 1001, "usermailboxnum"},
        {1, 1, 101, 1003, "usermailboxnum"},
        {3, 2, 105, 1012, nullptr},
        {3, 0, 105, 0, nullptr},
        {5, 1, 109, 1020, "netwsrvname"},
        {7, 2, 110, 1022, "locationname"},
        {15, 1, 115, 10018, "emailsrvfqdn"},
        {17, 0, 114, 3001, "serviceacdn"},
        {19, 0, 101, 10013, "usermailboxnum"},
        {19, 2, 101, 10013, "usermailboxnum"},
        {21, 2, 0, 0, nullptr},
        {99, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.category << "/" << c.operation);
        CQXBeAdminJournal j;
        std::vector<std::string> names;
        ASSERT_EQ(j.Set(nullptr, c.category, c.operation, &names), 0);
        EXPECT_EQ(j.object_code(), c.object);
        EXPECT_EQ(j.action_code(), c.action);
        EXPECT_EQ(names.size(), c.name_attr ? 1u : 0u);
        if (c.name_attr) {
            EXPECT_EQ(names[0], c.name_attr);
        }
    }
}

// The combined cases hold the order of the tests in place: a logon status of 1 alone gives 10015,
// but an administrator flag changes it to 10013 and a password to 10011.
TEST(AdminJournal, UserModifyActionRefinementsLaterTestsWin) {
    struct Case {
        const char* name;
        MemoryAttributes request;
        std::uint32_t action;
    };
    Case cases[] = {
        {"plain", MemoryAttributes().Put("title", u"x"), 1002},
        {"logon 0", MemoryAttributes().Put("userlogonstatus", u"0"), 10014},
        {"logon 1", MemoryAttributes().Put("userlogonstatus", u"1"), 10015},
        {"admin", MemoryAttributes().Put("userlogonstatus", u"1").Put("isadministrator", u"1"), 10013},
        {"admin empty", MemoryAttributes().Put("isadministrator", u""), 1002},
        {"logon 1 and password",
         MemoryAttributes().Put("userlogonstatus", u"1").Put("usermailboxpsswd", u"secret"), 10011},
        {"password reset", MemoryAttributes().Put("usermailboxpsswd", Values{u"x", u"-1"}), 10012},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        CQXBeAdminJournal j;
        std::vector<std::string> names;
        ASSERT_EQ(j.Set(nullptr, 1, 2, &names), 0);
        ASSERT_EQ(j.CollectChanges(2, c.request), 0);
        EXPECT_EQ(j.action_code(), c.action);
    }
}

// The inputs exceed their fields: 200 and 300 characters go into 130 bytes (64 kept), and 50 go
// into 66 bytes (66 / 2 - 1 = 32 kept).
TEST(AdminJournal, LongNamesAreCutAndStayTerminated) {
    CQXBeAdminJournal j;
    FakeProxy proxy;
    proxy.given = std::u16string(200, u'g');
    proxy.address = std::u16string(50, u'1');
    std::vector<std::string> names;
    ASSERT_EQ(j.Set(&proxy, 7, 2, &names), 0);
    MemoryAttributes request;
    request.Put("locationname", std::u16string(300, u'n'));
    ASSERT_EQ(j.CollectChanges(2, request), 0);
    const auto& r = j.record();
    // Each value is the offset just past a field, so the two bytes before it are the last UTF-16
    // unit and must be the terminator.
    for (std::size_t end :
         {kJrGivenName + kJrNameBytes, kJrClientAddress + kJrAddressBytes, kJrData + kJrNameBytes,
          kJrName + kJrNameBytes, kJrSecondName + kJrSecondNameBytes}) {
        EXPECT_EQ(r[end - 1], 0) << end;
        EXPECT_EQ(r[end - 2], 0) << end;
    }
    // The terminator takes the last two bytes, so the low byte of the last kept character lies
    // four before the end: 16 + 130 - 4 = 142.
    EXPECT_EQ(r[kJrGivenName + kJrNameBytes - 4], 'g');  // 64 characters kept
    EXPECT_EQ(r[kJrClientAddress + kJrAddressBytes - 4], '1');
    EXPECT_EQ(r[kJrObjectCode], 110);  // the cut never spills into the next field
}

TEST(AdminJournal, ExecutePegsTheWholeRecordOnceAndAFailedPegOnlyTraces) {
    spool::RecordingSink rec;
    KWom_SetSink(&rec);
    CQXBeAdminJournal j;
    std::vector<std::string> names;
    ASSERT_EQ(j.Set(nullptr, 11, 0, &names), 0);
    EXPECT_EQ(j.ExecuteAdminJournaling(), 0);
    rec.FailNext(1, 9);
    EXPECT_EQ(j.ExecuteAdminJournaling(), 0);
    // The sink is a local object, so it is detached before it goes out of scope.
    KWom_SetSink(nullptr);
    auto calls = rec.calls();
    // The failed peg reaches the sink as well, which makes two calls.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].Get("peg"), "136");
    // Building the string from iterators keeps the zero bytes, so all 882 bytes are compared.
    EXPECT_EQ(calls[0].Get("record"), std::string(j.record().begin(), j.record().end()));
}

}  // namespace
}  // namespace qx::notify
