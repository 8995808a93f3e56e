// The directory client over its in-memory fake: values in every form, paging
// by the return limit, writes and their flags, the pool, the shared connection,
// the escapes and the binary text form; the directory's own code of a
// refused write.
#include "directory/client/ldap_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "directory/client/ldap_client_fake.h"
#include "platform/text/text.h"

namespace {

// A list holding only its terminator names no attribute, so the tests using it get them all back.
const char16_t* const kAll[] = {nullptr};

// The fake is a member, so its connector is in place before SetUp and until after TearDown.
// Clients local to a test body are gone by then, and draining the pool closes the connections they
// gave back.
struct ClientFixture : ::testing::Test {
    LDAPClientFake fake;
    void SetUp() override {
        // The ids are stored as 2, 10, 3, so neither stored order nor text order (10, 2, 3) passes
        // for the numeric 2, 3, 10. Only this entry has netwsrvtype and cdpcode.
        fake.Put("netwsrvid=2,o=quorvane", {{"objectclass", {"NETWSRV"}},
                                            {"netwsrvid", {"2"}},
                                            {"netwsrvname", {"Local"}},
                                            {"netwsrvtype", {"-1"}},
                                            {"cdpcode", {"11", "12", "13"}}});
        fake.Put("netwsrvid=10,o=quorvane",
                 {{"objectclass", {"NETWSRV"}}, {"netwsrvid", {"10"}}, {"netwsrvname", {"a*(b)\\c"}}});
        fake.Put("netwsrvid=3,o=quorvane",
                 {{"objectclass", {"NETWSRV"}}, {"netwsrvid", {"3"}}, {"netwsrvname", {"abc"}}});
        // Of another class, so NETWSRV searches must skip it; the paging test counts it as its
        // 451st location.
        fake.Put("locationid=L1,o=quorvane", {{"objectclass", {"NETWLOCATION"}}, {"locationid", {"L1"}}});
    }
    void TearDown() override { LDAPClientDrainPool(); }
};

TEST_F(ClientFixture, ValuesComeInEveryForm) {
    CLDAPClient c;
    ASSERT_EQ(c.Connect(), 0u);
    CLDAPClientResult r;
    const char16_t* sort[] = {u"netwsrvid", nullptr};
    ASSERT_EQ(c.Search(nullptr, u"(objectclass=NETWSRV)", kAll, &r, sort, 0, kLDAPScopeSubtree), 0u);
    std::uint32_t count = 0;
    ASSERT_EQ(r.GetEntrycount(&count), 0u);
    EXPECT_EQ(count, 3u);
    unsigned id = 0;
    int type = 0;
    long lid = 0;
    std::uint16_t small = 0;
    char16_t name[31];
    // A finished search has its first entry current, so values can be read without a GetNextEntry.
    EXPECT_EQ(r.GetValue(u"netwsrvid", &id), 0u);
    EXPECT_EQ(id, 2u);  // numeric order: 2, 3, 10
    // The name is written in another case than the stored one and still has to be found.
    EXPECT_EQ(r.GetValue(u"NetwSrvType", &type), 0u);
    EXPECT_EQ(type, -1);
    EXPECT_EQ(r.GetValue(u"netwsrvid", &lid), 0u);
    EXPECT_EQ(r.GetValue(u"netwsrvid", &small), 0u);
    EXPECT_EQ(r.GetValue(u"netwsrvname", name, 31), 0u);
    EXPECT_EQ(std::u16string(name), u"Local");
    // "Local" needs 6 units with its terminator, so a buffer of 5 is refused.
    EXPECT_EQ(r.GetValue(u"netwsrvname", name, 5), kLDAPClientFailed);  // does not fit
    // Absent attributes leave the destination.
    unsigned untouched = 77;
    // An absent attribute has its own status, apart from the kLDAPClientFailed of a value that
    // does not convert.
    EXPECT_EQ(r.GetValue(u"missing", &untouched), kLDAPClientNoEntry);
    EXPECT_EQ(untouched, 77u);
    // A value that is no number of the type is refused.
    EXPECT_EQ(r.GetValue(u"netwsrvtype", &id), kLDAPClientFailed);
    EXPECT_EQ(r.GetValue(u"netwsrvname", &type), kLDAPClientFailed);
    // Multi-valued attributes: GetValue then GetNextvalue, one after another.
    std::uint32_t values = 0;
    EXPECT_EQ(r.GetValuecount(u"cdpcode", &values), 0u);
    EXPECT_EQ(values, 3u);
    char16_t code[31];
    std::vector<std::u16string> codes;
    // GetValue returns the first value and sets the start of the walk; GetNextvalue then goes on
    // until it answers something other than 0.
    ASSERT_EQ(r.GetValue(u"cdpcode", code, 31), 0u);
    codes.push_back(code);
    while (r.GetNextvalue(u"cdpcode", code, 31) == 0) codes.push_back(code);
    EXPECT_EQ(codes, (std::vector<std::u16string>{u"11", u"12", u"13"}));
    // Entries in order; past the last 5912 and the last stays current.
    ASSERT_EQ(r.GetNextEntry(), 0u);
    ASSERT_EQ(r.GetNextEntry(), 0u);
    EXPECT_EQ(r.GetNextEntry(), kLDAPClientNoEntry);
    EXPECT_EQ(r.GetValue(u"netwsrvid", &id), 0u);
    EXPECT_EQ(id, 10u);
    r.ClearResult();
    // A cleared result is still a valid one: the count succeeds and is 0.
    EXPECT_EQ(r.GetEntrycount(&count), 0u);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(c.Disconnect(), 0u);
}

// The bool and byte-buffer forms walk a multi-valued attribute as the others
// do: a value that does not convert is refused with 5909 and leaves the
// destination, the walk goes on after it, and past the last value 5912.
TEST_F(ClientFixture, FlagsAndBinaryValuesComeOneAfterAnother) {
    fake.Put("netwsrvid=4,o=quorvane",
             {{"objectclass", {"NETWSRV"}},
              {"netwsrvid", {"4"}},
              {"grflag", {"1", "no", "maybe", "YES"}},
              {"grid", {"00112233445566778899AABBCCDDEEFF", "0011", "ffeeddccbbaa99887766554433221100"}}});
    CLDAPClient c;
    ASSERT_EQ(c.Connect(), 0u);
    CLDAPClientResult r;
    ASSERT_EQ(c.Search(nullptr, u"(&(objectclass=NETWSRV)(netwsrvid=4))", kAll, &r), 0u);

    struct Flag {
        std::uint32_t rc;
        bool value;  // after the call
    };
    // One row per stored grflag value, in order. "maybe" is refused, so its row repeats the false
    // left by "no"; "YES" then shows that the walk moved on and that case does not matter.
    const Flag flags[] = {{0, true}, {0, false}, {kLDAPClientFailed, false}, {0, true}};
    bool flag = false;
    EXPECT_EQ(r.GetValue(u"grflag", &flag), 0u);
    EXPECT_TRUE(flag);
    // Starts at 1 because GetValue has already taken the first value.
    for (std::size_t i = 1; i < std::size(flags); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.GetNextvalue(u"grflag", &flag), flags[i].rc);
        EXPECT_EQ(flag, flags[i].value);
    }
    EXPECT_EQ(r.GetNextvalue(u"grflag", &flag), kLDAPClientNoEntry);
    // The walk has ended by now, so this shows that a null destination is reported ahead of the
    // missing value.
    EXPECT_EQ(r.GetNextvalue(u"grflag", static_cast<bool*>(nullptr)), kLDAPClientFailed);
    EXPECT_EQ(r.GetNextvalue(u"missing", &flag), kLDAPClientNoEntry);

    std::uint8_t id[16] = {};
    ASSERT_EQ(r.GetValue(u"grid", id, sizeof id), 0u);
    EXPECT_EQ(id[0], 0x00);
    EXPECT_EQ(id[15], 0xFF);
    // A pattern that none of the stored values contains, so a partial write by the refused call
    // would show.
    std::memset(id, 0x5A, sizeof id);
    EXPECT_EQ(r.GetNextvalue(u"grid", id, sizeof id), kLDAPClientFailed);  // 2 bytes for 16
    EXPECT_EQ(id[0], 0x5A) << "a refused value leaves the buffer";
    ASSERT_EQ(r.GetNextvalue(u"grid", id, sizeof id), 0u);  // either case of digits
    EXPECT_EQ(id[0], 0xFF);
    EXPECT_EQ(id[15], 0x00);
    EXPECT_EQ(r.GetNextvalue(u"grid", id, sizeof id), kLDAPClientNoEntry);
    EXPECT_EQ(r.GetNextvalue(u"grid", static_cast<std::uint8_t*>(nullptr), sizeof id), kLDAPClientFailed);
    // GetValue starts the walk again.
    ASSERT_EQ(r.GetValue(u"grid", id, sizeof id), 0u);
    // The same "0011" that was refused for 16 bytes fits a size of 2, so the value is judged by
    // the length asked for.
    ASSERT_EQ(r.GetNextvalue(u"grid", id, 2), 0u);
    EXPECT_EQ(id[1], 0x11);
}

TEST_F(ClientFixture, TheReturnLimitGivesStatusFourAndTheFirstEntriesInKeyOrder) {
    for (int i = 0; i < 450; ++i) {
        char id[16];
        // 7919 shares no factor with 450, so the remainders visit 0 to 449 once each, out of
        // order: L0000, L0269, L0088 and so on. A repeated id would replace an entry in Put. Zero
        // padding makes text order equal number order.
        std::snprintf(id, sizeof id, "L%04d", (i * 7919) % 450);
        fake.Put(std::string("locationid=") + id + ",o=quorvane",
                 {{"objectclass", {"NETWLOCATION"}}, {"locationid", {id}}});
    }
    CLDAPClient c;
    ASSERT_EQ(c.Connect(), 0u);
    ASSERT_EQ(c.SetSearchRetLimit(200), 0u);
    const char16_t* attrs[] = {u"locationid", nullptr};
    const char16_t* sort[] = {u"locationid", nullptr};
    CLDAPClientResult r;
    std::vector<std::u16string> seen;
    std::u16string filter = u"(&(objectclass=NETWLOCATION)(locationid=*))";
    // Pages until a search ends with 0. The pages run L0000-L0199, L0199-L0398, then L0398-L0449
    // with L1 after them: 200, 200 and 53 entries.
    for (;;) {
        std::uint32_t rc = c.Search(nullptr, filter.c_str(), attrs, &r, sort);
        ASSERT_TRUE(rc == 0 || rc == kLDAPClientSizeLimit) << rc;
        std::uint32_t n = 0;
        r.GetEntrycount(&n);
        // Lives outside the inner loop because its last content, the highest key of the page,
        // builds the next filter.
        char16_t key[31] = u"";
        for (std::uint32_t i = 0; i < n; ++i) {
            r.GetValue(u"locationid", key, 31);
            // Drops the first entry of a later page, which repeats the last one of the page
            // before.
            if (seen.empty() || seen.back() != key) seen.push_back(key);
            r.GetNextEntry();
        }
        if (rc == 0) break;
        // The fake ignores trailing blanks when it compares, so the blank after the value does not
        // shift the start of the page.
        filter = u"(&(objectclass=NETWLOCATION)(locationid>=" + EscapeFilterValue(key) + u" ))";
    }
    EXPECT_EQ(seen.size(), 451u);  // L1 and the 450 others, once each
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // More than three searches would mean the paging repeats itself; fewer, that the limit was not
    // applied.
    ASSERT_EQ(fake.Searches().size(), 3u);
    EXPECT_EQ(fake.Searches()[0].size_limit, 200u);
    EXPECT_EQ(fake.Searches()[0].sort_key, "locationid");
    // The search passed a null base, which the client has to turn into the directory's suffix.
    EXPECT_EQ(fake.Searches()[0].base, "o=quorvane");
}

// Filter values escaped by the client match only themselves.
TEST_F(ClientFixture, AnEscapedValueMatchesOnlyItself) {
    CLDAPClient c;
    ASSERT_EQ(c.Connect(), 0u);
    CLDAPClientResult r;
    // Without escaping, "*" would match the three NETWSRV entries, and "a*" both "abc" and the
    // name with the special characters.
    struct Case {
        std::u16string value;
        std::uint32_t count;
    } const cases[] = {{u"a*(b)\\c", 1}, {u"*", 0}, {u"abc", 1}, {u"a*", 0}};
    for (const auto& k : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(k.value));
        std::u16string filter = u"(&(objectclass=NETWSRV)(netwsrvname=" + EscapeFilterValue(k.value) + u"))";
        ASSERT_EQ(c.Search(nullptr, filter.c_str(), kAll, &r), 0u);
        // Starts at 9 so that an expected 0 must have been written by the call.
        std::uint32_t n = 9;
        r.GetEntrycount(&n);
        EXPECT_EQ(n, k.count);
    }
    // The closing parenthesis is missing: a malformed filter is an error, not an empty result.
    EXPECT_EQ(c.Search(nullptr, u"(netwsrvname=a", kAll, &r), kLDAPClientFailed);
}

TEST(ClientEscapes, FilterAndNameValues) {
    // In a filter a special character becomes a backslash and two hex digits, so "*" turns into
    // \2a.
    EXPECT_EQ(EscapeFilterValue(u"a*(b)\\c"), u"a\\2a\\28b\\29\\5cc");
    // The length is given because the literal would otherwise end at its zero character.
    EXPECT_EQ(EscapeFilterValue(std::u16string(u"x\0y", 3)), u"x\\00y");
    EXPECT_EQ(EscapeFilterValue(u"plain"), u"plain");
    // In a name the character itself stays, behind a backslash. The two lines after this cover "#"
    // and a blank at the start, and a blank at the end.
    EXPECT_EQ(EscapeDNValue(u"a,b+c=d"), u"a\\,b\\+c\\=d");
    EXPECT_EQ(EscapeDNValue(u"#x "), u"\\#x\\ ");
    EXPECT_EQ(EscapeDNValue(u" lead"), u"\\ lead");
    EXPECT_EQ(EscapeDNValue(u"q\"<>;\\"), u"q\\\"\\<\\>\\;\\\\");
}

TEST(ClientBinary, UserIdsAreThirtyTwoHexDigitsAndBack) {
    std::uint8_t id[16];
    // Multiples of 17 run 0x00, 0x11 up to 0xFF, so each byte prints as a doubled digit and a
    // swapped or lost byte is easy to see.
    for (int i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i * 17);
    char16_t text[33];
    ASSERT_EQ(CLDAPClientResult::BinaryToString(id, 16, text, 33), 0u);
    EXPECT_EQ(std::u16string(text), u"00112233445566778899AABBCCDDEEFF");
    std::uint8_t back[16] = {};
    // Lower-case input, although the text made above is upper case: reading takes both.
    ASSERT_EQ(CLDAPClientResult::bStringToBinary(u"00112233445566778899aabbccddeeff", back, 16), 0u);
    EXPECT_EQ(std::memcmp(back, id, 16), 0);
    char16_t stamp[17];
    EXPECT_EQ(CLDAPClientResult::BinaryToString(id, 8, stamp, 17), 0u);
    EXPECT_EQ(std::u16string(stamp), u"0011223344556677");
    // The buffer is large enough here, so the refusal comes from the length of 4 bytes.
    EXPECT_EQ(CLDAPClientResult::BinaryToString(id, 4, text, 33), kLDAPClientFailed);
    // 32 digits need 33 units; the terminator has no room.
    EXPECT_EQ(CLDAPClientResult::BinaryToString(id, 16, text, 32), kLDAPClientFailed);
    EXPECT_EQ(CLDAPClientResult::bStringToBinary(u"0011", back, 16), kLDAPClientFailed);
    // The length is right, so only the "g" can cause the refusal.
    EXPECT_EQ(CLDAPClientResult::bStringToBinary(u"0g112233445566778899aabbccddeeff", back, 16),
              kLDAPClientFailed);
}

TEST_F(ClientFixture, WritesReplaceValuesAndRecordTheirFlags) {
    CLDAPClient c;
    ASSERT_EQ(c.Connect(), 0u);
    const char16_t* attrs[] = {u"objectclass", u"netwsrvid", u"cdpcode", nullptr};
    // Each attribute's values end at kLDAPEndAttrib or at null, and both forms are mixed here:
    // objectclass gets NETWSRV, netwsrvid gets 7 and cdpcode gets 1 and 2.
    const char16_t* values[] = {u"NETWSRV", kLDAPEndAttrib, u"7", nullptr, u"1", u"2", nullptr};
    ASSERT_EQ(c.Add(u"netwsrvid=7", attrs, values, 1), 0u);
    const char16_t* up_attrs[] = {u"cdpcode", u"netwsrvname", nullptr};
    // cdpcode goes from two values to one, and netwsrvname, which the entry lacks so far, is
    // added.
    const char16_t* up_values[] = {u"9", kLDAPEndAttrib, u"Seven", nullptr};
    ASSERT_EQ(c.Update(u"netwsrvid=7", up_attrs, up_values, 0), 0u);
    EXPECT_EQ(c.LastFlag(), 0u);
    CLDAPClientResult r;
    ASSERT_EQ(c.Search(nullptr, u"(netwsrvid=7)", kAll, &r), 0u);
    std::uint32_t n = 0;
    r.GetValuecount(u"cdpcode", &n);
    // 1 shows that the update replaced 1 and 2; adding to them would give 3.
    EXPECT_EQ(n, 1u);
    char16_t name[31];
    ASSERT_EQ(r.GetValue(u"netwsrvname", name, 31), 0u);
    EXPECT_EQ(std::u16string(name), u"Seven");
    ASSERT_EQ(c.Delete(u"netwsrvid=7", 1), 0u);
    // A copy taken before the last Delete below, which the fake would log as a fourth write.
    auto writes = fake.Writes();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].op, "add");
    // The test passed only "netwsrvid=7"; the client completed it with the suffix.
    EXPECT_EQ(writes[0].dn, "netwsrvid=7,o=quorvane");
    ASSERT_EQ(writes[0].attributes.size(), 3u);
    EXPECT_EQ(writes[0].attributes[2].values, (std::vector<std::string>{"1", "2"}));
    EXPECT_EQ(writes[0].flag, 1u);
    EXPECT_EQ(writes[1].op, "modify");
    EXPECT_EQ(writes[1].flag, 0u);
    EXPECT_EQ(writes[2].op, "delete");
    EXPECT_EQ(writes[2].flag, 1u);
    // The entry is gone, and the fake's status 32 reaches the caller unchanged.
    EXPECT_EQ(c.Delete(u"netwsrvid=7", 1), 32u);
}

TEST_F(ClientFixture, WithoutAConnectionEveryRequestFails) {
    CLDAPClient c;
    CLDAPClientResult r;
    EXPECT_EQ(c.Search(nullptr, u"(a=1)", kAll, &r), kLDAPClientFailed);
    EXPECT_EQ(c.Delete(u"a=1", 1), kLDAPClientFailed);
    // Hits the connect, since the pool is empty and the client must ask the connector. The client
    // then stays without a connection, as the Search after it shows.
    fake.FailAt(1);
    EXPECT_EQ(c.Connect(), kLDAPClientFailed);
    EXPECT_EQ(c.Search(nullptr, u"(a=1)", kAll, &r), kLDAPClientFailed);
}

TEST_F(ClientFixture, DisconnectedConnectionsAreReusedAndSharedOnesCounted) {
    {
        CLDAPClient a;
        ASSERT_EQ(a.Connect(), 0u);
        EXPECT_EQ(fake.OpenConnections(), 1);
    }
    // The client's destructor gave its connection to the pool instead of closing it.
    EXPECT_EQ(LDAPClientPooledConnections(), 1u);
    int calls = fake.Calls();
    {
        CLDAPClient b;
        ASSERT_EQ(b.Connect(), 0u);  // from the pool: no new connect
        // An unchanged counter proves the reuse: a new connection would have passed through the
        // fake's Count.
        EXPECT_EQ(fake.Calls(), calls);
        EXPECT_EQ(LDAPClientPooledConnections(), 0u);
    }
    LDAPClientDrainPool();
    // Destroying the idle connection is what lowers the fake's count; a leaked one would keep it
    // at 1.
    EXPECT_EQ(fake.OpenConnections(), 0);
    {
        CLDAPClientAutoPtr first(10);
        ASSERT_NE(first.Get(), nullptr);
        // Made while the first is alive and with the same argument, so both share one client and
        // one connection.
        CLDAPClientAutoPtr second(10);
        EXPECT_EQ(second.Get(), first.Get());
        EXPECT_EQ(fake.OpenConnections(), 1);
    }
    LDAPClientDrainPool();
    EXPECT_EQ(fake.OpenConnections(), 0);
    // Works only because the pool was drained just before; a pooled connection would be handed out
    // without a call that could fail.
    fake.FailAt(1, 81);
    CLDAPClientAutoPtr failed(10);
    EXPECT_EQ(failed.Get(), nullptr);
    EXPECT_EQ(failed.Status(), 81u);
}

TEST(ClientErrorRecord, TheFirstUserLevelCodeIsTheDirectorysCode) {
    struct Case {
        const char* text;
        std::uint32_t code;
    };
    // An entry carries its code, then its level, then its texts, and ends at an unescaped "#".
    // Entries with level 1 are passed over and the first with level 0 decides:
    // "54770,1,...#60608,0,..." gives 60608. A malformed record gives 0.
    const Case cases[] = {
        {"", 0},
        {"60664,0,,,#", 60664},
        // An application entry before the user's one, as the server sends a failed insert.
        {"54770,1,LocationID,QXMBoxUser,#60608,0,,,#", 60608},
        {"60605,0,cosstoragelimit,,#2,0,,Bad scope,#", 60605},
        // Escaped separators inside the texts do not end them.
        {"1,1,a\\,b,c\\#d,e\\\\,#60696,0,,,#", 60696},
        {"54770,1,,,#", 0},                 // no user-level entry
        {"60664,0,,#", 0},                  // a text missing
        {"60664,2,,,#", 0},                 // a level that is neither
        {"x60664,0,,,#", 0},                // not digits
        {"99999999999,0,,,#", 0},           // beyond 32 bits
        {"4294967295,0,,,#", 4294967295u},  // the largest
        {"60664,0,,,", 0},                  // the last text runs to the end
        {"60664,0,a\\", 0},                 // a backslash at the end
    };
    for (const Case& c : cases) EXPECT_EQ(LDAPClientUserErrorCode(c.text), c.code) << c.text;
}

// A connection whose deletes the directory refuses with result 1 and the
// given error record.
class RefusingConnection : public LDAPClientConnection {
  public:
    // Needed beside the fake because fake connections do not override LastDiagnostic and so report
    // an empty record.
    explicit RefusingConnection(std::string record) : record_(std::move(record)) {}
    std::uint32_t Search(const LDAPClientSearch&, std::vector<LDAPClientEntry>*) override { return 0; }
    std::uint32_t Add(const std::string&, const std::vector<LDAPClientModification>&,
                      std::uint32_t) override {
        last_ = "";
        return 0;
    }
    std::uint32_t Modify(const std::string&, const std::vector<LDAPClientModification>&,
                         std::uint32_t) override {
        last_ = record_;  // a refusal whose record names no user-level code
        return 50;
    }
    std::uint32_t Delete(const std::string&, std::uint32_t) override {
        last_ = record_;
        return 1;
    }
    bool Broken() const override { return false; }
    std::string Suffix() const override { return "o=quorvane"; }
    std::string LastDiagnostic() const override { return last_; }

  private:
    // last_ starts empty and follows the latest write, so a record shows up only after a refusal.
    std::string record_, last_;
};

TEST(ClientErrorRecord, ARefusedWriteKeepsItsStatusAndTellsTheDirectorysCode) {
    struct Case {
        const char* record;
        std::uint32_t code;
    };
    // The first record has a user-level entry, the second only an application one. The status of
    // the Delete is 1 for both; only the code differs.
    for (const Case& c : {Case{"60664,0,,,#", 60664u}, Case{"54770,1,,,#", 0u}}) {
        SCOPED_TRACE(c.record);
        // The lambda refers to this round's c, so it has to be replaced before the round ends.
        LDAPClientConnector previous =
            SetLDAPClientConnector([&](std::unique_ptr<LDAPClientConnection>* connection) -> std::uint32_t {
                *connection = std::make_unique<RefusingConnection>(c.record);
                return 0;
            });
        {
            // The block ends the client's life before the connector is put back, so its connection
            // is out of use when the pool is emptied.
            CLDAPClient client;
            ASSERT_EQ(client.Connect(), 0u);
            EXPECT_EQ(client.LastDirectoryCode(), 0u);
            // The caller sees the directory's result 1, not the code from the record.
            EXPECT_EQ(client.Delete(u"userid=1", 1), 1u);
            EXPECT_EQ(client.LastDirectoryCode(), c.code);
            // A write that succeeds clears it.
            const char16_t* attrs[] = {u"a", nullptr};
            const char16_t* values[] = {u"1", nullptr};
            EXPECT_EQ(client.Add(u"a=1", attrs, values, 1), 0u);
            EXPECT_EQ(client.LastDirectoryCode(), 0u);
        }
        // Also empties the pool, so no later test can be handed a refusing connection.
        SetLDAPClientConnector(previous);
        LDAPClientDrainPool();
    }
}

}  // namespace
