/*
 * Checks the reading, writing and deleting of personal lists and the making of list addresses
 * against a fake directory instead of a live server. The fixture fills the fake with the owner's
 * entry, tests add lists through PutList, call the functions, and then look at the status, the
 * entries left in the fake, its record of searches and writes, and the event log. Failures are
 * produced by call number, so those tests depend on the exact sequence of connect, search, delete
 * and add. After a test the pool is drained and no connection may remain open.
 */
#include "address/making/qxadd_pdl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "address/qxadd_list.h"
#include "directory/client/ldap_client_connection.h"
#include "directory/client/ldap_client_fake.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using qx::text::ToUtf8;

// The owner of the handle's user words {1, 2, 3, 4}: its text in filters and
// names, and its UUID text in addresses.
constexpr char kOwner[] = "01000000020000000300000004000000";
// The first three groups come from little-endian fields, the rest from bytes in order: 1,0,0,0
// gives 00000001 and 2,0 gives 0002, while 3,0 stays 0300.
constexpr char kOwnerUuid[] = "00000001-0002-0000-0300-000004000000";

// Fixture with one owner, user 1-2-3-4 of customer 1 at location 12. A test that needs another
// owner passes its id to PutList or builds a UUID of its own.
class Pdl : public ::testing::Test {
  protected:
    // The UUID and the four user words must describe the same sixteen bytes: the list functions
    // take the first, MakePDLAdr takes the handle. The context stays null, since the calls made
    // here work without the address tables.
    void SetUp() override {
        const std::uint8_t bytes[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
        owner = UuidFromBytes(bytes);
        handle.context = nullptr;
        qx::text::CopyBounded(handle.location, kQXadd_LocationChars, u"12");
        handle.customer = 1;
        handle.user[0] = 1;
        handle.user[1] = 2;
        handle.user[2] = 3;
        handle.user[3] = 4;
        fake.Put(std::string("userid=") + kOwner + ",o=quorvane", {{"objectclass", {"QUORVANEUSER"}},
                                                                   {"userid", {kOwner}},
                                                                   {"customerid", {"1"}},
                                                                   {"locationid", {"12"}}});
    }
    // Draining comes first, because a connection kept for reuse would otherwise be counted as one
    // that was left open.
    void TearDown() override {
        LDAPClientDrainPool();
        EXPECT_EQ(fake.OpenConnections(), 0) << "a client was left connected";
    }
    // Call "n" from a fresh start (1 the connect, 2 the first request) fails.
    void FailAt(int n) {
        // A pooled connection would let the next call skip its connect, and every later call would
        // move down by one number.
        LDAPClientDrainPool();
        fake.FailAt(n);
    }
    // The member count is stored as given and not worked out from the members text, so the caller
    // must keep the two in step: "m1@12\rm2@12" goes with 2.
    void PutList(std::uint32_t number, const std::string& name, const std::string& members, int count,
                 const char* who = kOwner) {
        fake.Put(std::string("userid=") + who + "+pdlid=" + std::to_string(number) + ",o=quorvane",
                 {{"objectclass", {"PERSONALDISTRLIST"}},
                  {"pdlid", {std::to_string(number)}},
                  {"userid", {who}},
                  {"pdlname", {name}},
                  {"spokennamerecorded", {"0"}},
                  {"numberofmembers", {std::to_string(count)}},
                  {"memberslist", {members}}});
    }
    // The pointer leads into the fixture's own copy of the entries. The next call of Stored
    // replaces that copy, so a pointer from an earlier call must not be used after it.
    const LDAPClientEntry* Stored(std::uint32_t number) {
        entries = fake.Entries();
        // The closing comma ends the number: without it, a look for list 1 would also accept list
        // 12.
        const std::string dn = std::string("userid=") + kOwner + "+pdlid=" + std::to_string(number) + ",";
        for (const LDAPClientEntry& e : entries)
            if (e.dn.rfind(dn, 0) == 0) return &e;
        return nullptr;
    }
    // The entry must not be null. The marker text keeps a missing attribute apart from one that is
    // present but empty.
    static std::string First(const LDAPClientEntry* e, const char* attr) {
        const auto* v = e->Find(attr);
        return v != nullptr && !v->empty() ? v->front() : std::string("<none>");
    }
    // A log that was never written reads as an empty text, so a search for a message in it simply
    // fails.
    std::string Events() const {
        std::ifstream in(root.path() / "log" / "events.log");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The entries of "list" in order.
    static std::string Members(QXadd_tAddressList* list) {
        // The size comes back in bytes at two per unit, hence the division by 2 before the buffer
        // is viewed as text.
        std::uint32_t bytes = 0;
        std::uint16_t count = 0;
        char16_t* buffer = nullptr;
        EXPECT_EQ(QXadd_GetListInfo(list, &bytes, &count, &buffer), 0u);
        std::string text = ToUtf8(std::u16string_view(buffer, bytes / 2));
        // Entries are separated by carriage returns; commas make the expected values readable, as
        // in "2:m1@12,m2@12". An empty list gives "0:".
        for (char& c : text)
            if (c == '\r') c = ',';
        return std::to_string(count) + ":" + text;
    }
    qx::testing::TempRoot root;
    LDAPClientFake fake;
    UUID owner;
    QXadd_tHandle handle{};
    // Keeps the entries alive that Stored points into.
    std::vector<LDAPClientEntry> entries;
};

// The count goes in as the room in the array, 2, and comes out as the number of lists the owner
// has, 3. The fourth list has another owner and must not be counted.
TEST_F(Pdl, ReadingAllListsCountsBeyondTheArray) {
    PutList(1, "One", "m1@12", 1);
    PutList(2, "Two", "m1@12\rm2@12", 2);
    PutList(3, "Three", "m1@12", 1);
    PutList(4, "Other's", "m1@12", 1, "0F000000020000000300000004000000");
    QXadd_tPDL lists[2];
    std::uint32_t count = 2;
    ASSERT_EQ(QXadd_ReadPDLs(owner, lists, &count), 0u);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ToUtf8(lists[0].name), "One");
    EXPECT_EQ(lists[0].number, 1u);
    EXPECT_EQ(lists[1].member_count, 2u);
    EXPECT_EQ(std::memcmp(&lists[1].owner, &owner, sizeof(UUID)), 0);
    const auto searches = fake.Searches();
    ASSERT_FALSE(searches.empty());
    EXPECT_EQ(searches.back().scope, kLDAPScopeSubtree);

    // An owner without lists is told apart from bad arguments: the first gives "not found", a null
    // array or a null count gives a plain failure.
    std::uint32_t none = 2;
    const std::uint8_t other[16] = {9};
    EXPECT_EQ(QXadd_ReadPDLs(UuidFromBytes(other), lists, &none), QXadd_eNOT_FOUND);
    EXPECT_EQ(QXadd_ReadPDLs(owner, nullptr, &none), QXadd_eFAILED);
    EXPECT_EQ(QXadd_ReadPDLs(owner, lists, nullptr), QXadd_eFAILED);
}

TEST_F(Pdl, ANameIsReadToThirtyCharacters) {
    // Forty characters are stored and thirty must come back, so the cut is made on reading.
    PutList(1, std::string(40, 'N'), "m1@12", 1);
    QXadd_tPDL pdl{};
    pdl.owner = owner;
    pdl.number = 1;
    ASSERT_EQ(QXadd_ReadPDLByPDLNumber(1, nullptr, &pdl), 0u);
    EXPECT_EQ(ToUtf8(pdl.name), std::string(30, 'N'));
}

// The mode works as bits: 1 fills the record, 2 fills the list, 3 does both. Mode 4 has neither
// bit and still succeeds, while mode 0 is refused.
TEST_F(Pdl, ReadingOneListByMode) {
    PutList(5, "Team", "m100@12\rm200@12|sSmith\ri555@30", 3);
    PutList(6, "Empty", "", 0);
    struct Case {
        const char* name;
        std::uint32_t mode, number;
        QXadd_tStatus rc;
        const char* record_name;  // null: the record is left as it was
        const char* members;
    } cases[] = {
        {"record", 1, 5, 0, "Team", "0:"},
        {"members in order", 2, 5, 0, nullptr, "3:m100@12,m200@12|sSmith,i555@30"},
        {"both", 3, 5, 0, "Team", "3:m100@12,m200@12|sSmith,i555@30"},
        {"no members", 2, 6, 0, nullptr, "0:"},
        {"another mode reads nothing", 4, 5, 0, nullptr, "0:"},
        {"missing", 3, 7, QXadd_eNOT_FOUND, nullptr, "0:"},
        {"mode 0", 0, 5, QXadd_eFAILED, nullptr, "0:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXadd_tAddressList* list = nullptr;
        ASSERT_EQ(QXadd_CreateAddressList(&list), 0u);
        QXadd_tPDL pdl{};
        pdl.owner = owner;
        pdl.number = c.number;
        // A known name placed beforehand shows whether the call touched the record; a mode without
        // bit 1 must leave "before" standing.
        qx::text::CopyBounded(pdl.name, kQXadd_PDLNameUnits, u"before");
        EXPECT_EQ(QXadd_ReadPDLByPDLNumber(c.mode, list, &pdl), c.rc);
        EXPECT_EQ(ToUtf8(pdl.name), c.record_name != nullptr ? c.record_name : "before");
        EXPECT_EQ(Members(list), c.members);
        QXadd_DestroyAddressList(&list);
    }
    EXPECT_EQ(QXadd_ReadPDLByPDLNumber(1, nullptr, nullptr), QXadd_eFAILED);
}

// The connect is call 1 and the first request call 2. Each failure must reach the caller as a
// status and the log as a message that names the function.
TEST_F(Pdl, DirectoryFailuresAreReportedAndLeaveNoConnection) {
    PutList(5, "Team", "m100@12", 1);
    QXadd_tPDL lists[1];
    std::uint32_t count = 1;
    FailAt(1);  // the connect
    EXPECT_EQ(QXadd_ReadPDLs(owner, lists, &count), QXadd_eFAILED);
    FailAt(2);  // the search
    EXPECT_EQ(QXadd_ReadPDLs(owner, lists, &count), QXadd_eFAILED);
    QXadd_tPDL pdl{};
    pdl.owner = owner;
    pdl.number = 5;
    FailAt(2);
    EXPECT_EQ(QXadd_ReadPDLByPDLNumber(3, nullptr, &pdl), QXadd_eFAILED);
    // A delete sends its request right after the connect, without a search, so call 2 is the
    // delete itself.
    FailAt(2);
    EXPECT_EQ(QXadd_DeletePDL(owner, 5, 0), QXadd_eFAILED);
    const std::string events = Events();
    EXPECT_NE(events.find("QXadd_ReadPDLs - LDAP Connect failed."), std::string::npos);
    EXPECT_NE(
        events.find(
            std::string("QXadd_ReadPDLs - LDAP search failed. - (&(objectclass=PERSONALDISTRLIST)(userid=") +
            kOwner + "))"),
        std::string::npos)
        << events;
    EXPECT_NE(events.find("QXadd_ReadPDLByPDLNumber - LDAP search failed."), std::string::npos);
    EXPECT_NE(
        events.find(std::string("QXadd_DeletePDL - LDAP Delete failed. - userid=") + kOwner + "+pdlid=5"),
        std::string::npos);
    EXPECT_NE(Stored(5), nullptr) << "the failed delete left the list";
}

// One list is written twice and then deleted. The first write finds nothing and only adds; the
// second finds an entry and must delete it before the add.
TEST_F(Pdl, WritingCreatesOrReplacesAndDeleteRemoves) {
    QXadd_tAddressList* list = nullptr;
    ASSERT_EQ(QXadd_CreateAddressList(&list), 0u);
    std::uint16_t pos = 0;
    for (const char16_t* a : {u"m100@12", u"m200@12|sSmith", u"i555@30"})
        ASSERT_EQ(QXadd_AddAddressToList(a, QXadd_kAddAsGiven, list, &pos), 0u);
    QXadd_tPDL pdl{};
    pdl.owner = owner;
    pdl.number = 8;
    pdl.spoken_name_recorded = 1;
    qx::text::CopyBounded(pdl.name, kQXadd_PDLNameUnits, u"Friends");
    ASSERT_EQ(QXadd_WritePDL(list, &pdl, 7), 0u);
    // The call fills this in from the address list; the test never set it.
    EXPECT_EQ(pdl.member_count, 3u);
    auto writes = fake.Writes();
    ASSERT_EQ(writes.size(), 1u) << "a new list is added without a delete";
    EXPECT_EQ(writes[0].op, "add");
    // The last argument of the write travels with the add, so 7 must show up here.
    EXPECT_EQ(writes[0].flag, 7u);
    const LDAPClientEntry* e = Stored(8);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(First(e, "pdlid"), "8");
    EXPECT_EQ(First(e, "userid"), kOwner);
    EXPECT_EQ(First(e, "pdlname"), "Friends");
    EXPECT_EQ(First(e, "spokennamerecorded"), "1");
    EXPECT_EQ(First(e, "numberofmembers"), "3");
    EXPECT_EQ(First(e, "memberslist"), "m100@12\rm200@12|sSmith\ri555@30");

    // The fake stores what was added; give it the class it would have.
    PutList(8, "Friends", "m100@12\rm200@12|sSmith\ri555@30", 3);
    // Emptying the list lets the second write differ in content, which proves a replacement and
    // not a merge.
    QXadd_ResetList(list);
    ASSERT_EQ(QXadd_AddAddressToList(u"m300@12", QXadd_kAddAsGiven, list, &pos), 0u);
    ASSERT_EQ(QXadd_WritePDL(list, &pdl, 0), 0u);
    writes = fake.Writes();
    // The log of writes runs on: one add from before, then a delete and an add. PutList does not
    // appear in it.
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[1].op, "delete");
    EXPECT_EQ(writes[1].flag, 0u);
    EXPECT_EQ(writes[2].op, "add");
    e = Stored(8);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(First(e, "numberofmembers"), "1");
    EXPECT_EQ(First(e, "memberslist"), "m300@12");

    ASSERT_EQ(QXadd_DeletePDL(owner, 8, 5), 0u);
    EXPECT_EQ(Stored(8), nullptr);
    EXPECT_EQ(fake.Writes().back().flag, 5u);
    EXPECT_EQ(QXadd_WritePDL(nullptr, &pdl, 0), QXadd_eFAILED);
    EXPECT_EQ(QXadd_WritePDL(list, nullptr, 0), QXadd_eFAILED);
    QXadd_DestroyAddressList(&list);
}

// A replacement is a delete followed by an add, so a refused add would lose the list unless the
// old entry is added again.
TEST_F(Pdl, AFailedAddPutsTheOldListBack) {
    PutList(5, "Team", "m100@12\rm200@12", 2);
    QXadd_tAddressList* list = nullptr;
    ASSERT_EQ(QXadd_CreateAddressList(&list), 0u);
    std::uint16_t pos = 0;
    ASSERT_EQ(QXadd_AddAddressToList(u"m999@12", QXadd_kAddAsGiven, list, &pos), 0u);
    QXadd_tPDL pdl{};
    pdl.owner = owner;
    pdl.number = 5;
    qx::text::CopyBounded(pdl.name, kQXadd_PDLNameUnits, u"New");
    // Only the fourth call is refused; the fifth, which adds the old entry again, goes through.
    FailAt(4);  // connect, search, delete, then the add
    EXPECT_EQ(QXadd_WritePDL(list, &pdl, 0), QXadd_eFAILED);
    const LDAPClientEntry* e = Stored(5);
    ASSERT_NE(e, nullptr) << "the old list is back";
    // The name and members must be the old ones, "Team" with two entries, and not the "New" with
    // one that was being written.
    EXPECT_EQ(First(e, "pdlname"), "Team");
    EXPECT_EQ(First(e, "numberofmembers"), "2");
    EXPECT_EQ(First(e, "memberslist"), "m100@12\rm200@12");
    EXPECT_EQ(First(e, "userid"), kOwner);
    const std::string events = Events();
    EXPECT_NE(events.find(std::string("QXadd_WritePDL - LDAP Add failed. - userid=") + kOwner + "+pdlid=5"),
              std::string::npos)
        << events;
    EXPECT_NE(events.find(std::string("QXadd_WritePDL - previous list added back. - userid=") + kOwner +
                          "+pdlid=5"),
              std::string::npos)
        << events;

    // A refused first add of a new list reports its own text.
    pdl.number = 6;
    // With no old entry there is no delete, so the add moves up from call 4 to call 3, and nothing
    // has to be put back.
    FailAt(3);  // connect, search, then the add
    EXPECT_EQ(QXadd_WritePDL(list, &pdl, 0), QXadd_eFAILED);
    EXPECT_EQ(Stored(6), nullptr);
    EXPECT_NE(
        Events().find(std::string("QXadd_WritePDL - LDAP Add failed (2). - userid=") + kOwner + "+pdlid=6"),
        std::string::npos);
    QXadd_DestroyAddressList(&list);
}

TEST_F(Pdl, ListAddresses) {
    // The name, spoken name flag and count stored here come back in the address as "tTeam", "r0"
    // and "c4".
    PutList(5, "Team", "a\rb\rc\rd", 4);
    struct Case {
        const char* name;
        const char16_t* keyed;
        bool accept_missing;
        QXadd_tStatus rc;
        std::uint32_t type;
        std::string address;
    } cases[] = {
        {"list 5", u"5", false, 0, QXadd_ctPersonalList, std::string("d5@12|tTeam|r0|c4|u") + kOwnerUuid},
        {"list 0", u"0", false, QXadd_eFAKE_ADDRESS, QXadd_ctMailbox, "m0@12"},
        {"missing, accepted", u"12", true, 0, QXadd_ctPersonalList,
         std::string("d12@12|r0|c0|u") + kOwnerUuid},
        {"missing, not accepted", u"12", false, QXadd_eFAKE_ADDRESS, QXadd_ctMailbox, "m12@12"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint32_t type = 0;
        // Starting from junk shows that the address is overwritten in the cases that end in an
        // error status too.
        char16_t address[kQXadd_AddressUnits] = u"junk";
        EXPECT_EQ(MakePDLAdr(&handle, c.keyed, c.accept_missing, &type, address), c.rc);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ToUtf8(address), c.address);
    }
    QXadd_tHandle nobody = handle;
    // A handle whose user words are all zero has no owner to look up, which has a status of its
    // own.
    std::memset(nobody.user, 0, sizeof(nobody.user));
    std::uint32_t type = 0;
    char16_t address[kQXadd_AddressUnits];
    EXPECT_EQ(MakePDLAdr(&nobody, u"5", false, &type, address), QXadd_eSET_UUID);
    // The owner's entry must be found once.
    fake.Put(std::string("userid=") + kOwner + ",o=quorvane", {{"objectclass", {"QUORVANEUSER"}}});
    // The owner's entry now carries nothing but its class, so the lookup no longer finds a
    // matching owner and the call fails before any address is made.
    EXPECT_EQ(MakePDLAdr(&handle, u"5", false, &type, address), QXadd_eFAILED);
    EXPECT_NE(Events().find("MakePDLAdr - LDAP GetEntrycount failed."), std::string::npos);
}

}  // namespace
