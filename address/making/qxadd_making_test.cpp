/*
 * Checks how addresses are made from directory records and how native addresses are validated,
 * using a fake directory and one opened handle. The fixture fills the fake with entries at
 * location 12; the tests then call the exported functions and compare status, type and the whole
 * address text. Ids, extension numbers and list kinds from the fixture return inside the expected
 * strings, so a change to that data must be carried into the tables. Some tests replace or add
 * entries between calls, which makes the order of those steps matter.
 */
#include "address/making/qxadd_making.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "address/making/located_fixture.h"
#include "address/making/qxadd_delivery.h"
#include "directory/client/ldap_client_connection.h"
#include "directory/client/ldap_client_fake.h"
#include "platform/text/text.h"

namespace {

using qx::address::testing::LocatedTest;
using qx::text::ToUtf8;

void Set(char16_t* field, std::size_t units, const char16_t* text) {
    qx::text::CopyBounded(field, units, text);
}

constexpr char kUser[] = "01000000020000000300000004000000";
// The sixteen bytes of kUser in dashed form. The first three groups are read low byte first, so
// 01000000 becomes 00000001 and 0200 becomes 0002; the last two keep byte order, so 0300 stays
// 0300.
constexpr char kUserUuid[] = "00000001-0002-0000-0300-000004000000";

// Location 12 has the short name North. The directory holds a user with
// mailbox 100, a shared list 300 (sdlid 7), a broadcast entry 500 and a
// telephone-only user of extension 4200 at 12, and the handle user's list 5.
class Making : public LocatedTest {
  protected:
    void SetUp() override {
        LocatedTest::SetUp();
        Open();
        // This text comes back as "|lNorth" in the made addresses, and it is what validation adds
        // to n@12.
        Set(Loc(u"12")->LocSN, kQXadd_CodeChars, u"North");
        // Extension 4100 belongs to a user who also has a mailbox, which is why i4100@12 passes in
        // mode 0 but is refused in mode 1.
        User("100", "8", kUser,
             {{"surname", {"Smith"}}, {"givenname", {"Ann"}}, {"userextensiondn", {"4100"}}});
        // The mailbox number is 300, but mailboxid 7 is the link to the sdlid=7 entry put below;
        // the two numbers must not be mixed up.
        User("300", "256", "0A000000000000000000000000000000",
             {{"entryname", {"Team"}}, {"mailboxid", {"7"}}});
        User("500", "512", "0B000000000000000000000000000000", {{"entryname", {"All"}}});
        // 4200 is the second of two extension values, so accepting i4200@12 depends on a match
        // that is not limited to the first value.
        User("600", "64", "0C000000000000000000000000000000",
             {{"userextensiondn", {"4300", "4200"}},
              {"userdnautologon", {"0", "1"}},
              {"usercallbackdn", {"5554200"}}});
        // Kind 0 with no member attribute is the starting state; tests that need another kind or
        // members put this entry again under the same name.
        fake.Put("sdlid=7,o=quorvane",
                 {{"objectclass", {"SHAREDDISTRLIST"}}, {"sdlid", {"7"}}, {"sdltype", {"0"}}});
        // The member text holds two entries parted by a carriage return, in step with
        // numberofmembers 2, which shows up as "|c2" when d5 is rewritten.
        fake.Put(std::string("pdlid=5,userid=") + kUser + ",o=quorvane",
                 {{"objectclass", {"PERSONALDISTRLIST"}},
                  {"pdlid", {"5"}},
                  {"userid", {kUser}},
                  {"pdlname", {"Friends"}},
                  {"spokennamerecorded", {"1"}},
                  {"numberofmembers", {"2"}},
                  {"memberslist", {"m1@12\rm2@12"}}});
        LDAPClientDrainPool();
    }
    void TearDown() override {
        // Draining comes before the count, so a connection kept only for reuse is not mistaken for
        // one that a call failed to give back.
        LDAPClientDrainPool();
        EXPECT_EQ(fake.OpenConnections(), 0);
        LocatedTest::TearDown();
    }
    // Puts one entry of customer 1 at location 12, with "more" appended to the common attributes.
    // The id is also the entry's name, so each user needs an id of its own.
    void User(const std::string& mailbox, const std::string& type, const std::string& id,
              LDAPClientFake::Attributes more) {
        LDAPClientFake::Attributes a = {{"objectclass", {"QUORVANEENTRY", "QUORVANEUSER"}},
                                        {"customerid", {"1"}},
                                        {"locationid", {"12"}},
                                        {"usermailboxnum", {mailbox}},
                                        {"usermbxnumnopfx", {mailbox}},
                                        {"entrytype", {type}},
                                        {"userid", {id}}};
        for (auto& m : more) a.push_back(std::move(m));
        fake.Put("userid=" + id + ",o=quorvane", std::move(a));
    }
    // Builds a record with the same id bytes as kUser. Both surname and entry name are set, so the
    // expected text shows which one a type uses: "|s" for m and i, "|t" for b and c. The given
    // name stays empty, hence no "|g" in these addresses.
    static QXadd_tDirRecord Record(std::uint32_t entry_type, const char16_t* location,
                                   const char16_t* mailbox) {
        QXadd_tDirRecord r{};
        const std::uint8_t id[16] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0};
        std::memcpy(r.user_id, id, 16);
        r.customer_id = 1;
        r.entry_type = entry_type;
        Set(r.location, std::size(r.location), location);
        Set(r.mailbox, std::size(r.mailbox), mailbox);
        Set(r.surname, std::size(r.surname), u"Smith");
        Set(r.entry_name, std::size(r.entry_name), u"Team");
        r.mailbox_id = 7;
        return r;
    }
    LDAPClientFake fake;
};

TEST_F(Making, AddressesOfDirectoryRecords) {
    const std::string u = std::string("|u") + kUserUuid + "|i1";
    struct Case {
        const char* name;
        // Entry types and requested address types are separate number sets: 64 here is a
        // telephone-only entry, while 64 in "requested" asks for an m address.
        std::uint32_t entry_type;
        const char16_t* location;
        const char16_t* callback;
        std::uint32_t auto_logon;
        std::uint32_t requested;
        // A nonzero status can still come with an address. Entry type 64 without a callback number
        // gives m100@12 and type m, whereas 512 requested as m leaves type 0 and an empty text.
        QXadd_tStatus rc;
        std::uint32_t type;
        std::string address;
    } cases[] = {
        {"1024 as its own type", 1024, u"12", u"", 0, 2048, 0, QXadd_ctMailbox,
         "m100@12|sSmith|lNorth|a0" + u},
        {"8 as i without callback", 8, u"12", u"", 0, 128, QXadd_eTYPE_NOT_MATCH, 0, ""},
        {"8 as i with callback", 8, u"12", u"5551234", 1, 128, 0, QXadd_ctDialPlanDN,
         "i5551234@12|sSmith|lNorth|a1" + u},
        {"64 without callback: fallback", 64, u"12", u"", 0, 2048, QXadd_eTYPE_NOT_MATCH, QXadd_ctMailbox,
         "m100@12"},
        {"64 without callback, location not in the data", 64, u"31", u"", 0, 2048, QXadd_eTYPE_NOT_MATCH,
         QXadd_ctMailbox, "m100@31"},
        {"512 as b", 512, u"12", u"", 0, 8, 0, QXadd_ctBroadcast, "b100@12|tTeam|lNorth|a0" + u},
        {"512 as m", 512, u"12", u"", 0, 64, QXadd_eTYPE_NOT_MATCH, 0, ""},
        {"another entry type", 99, u"12", u"", 0, 2048, QXadd_eTYPE_NOT_MATCH, 0, ""},
        {"no location", 8, u"", u"", 0, 2048, QXadd_eNO_LOCATION, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXadd_tDirRecord r = Record(c.entry_type, c.location, u"100");
        Set(r.callback_dn, std::size(r.callback_dn), c.callback);
        r.dn_auto_logon = c.auto_logon;
        // Junk text and type 99 go in, so rows expecting an empty address and type 0 prove that
        // the outputs are reset on failure too.
        QXadd_tAddress address[kQXadd_AddressUnits] = u"junk";
        std::uint32_t type = 99;
        EXPECT_EQ(QXadd_MakeAddressFromDR(handle, &r, c.requested, address, &type), c.rc);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ToUtf8(address), c.address);
    }
    QXadd_tAddress address[kQXadd_AddressUnits];
    std::uint32_t type = 0;
    // Handle and record are both null here, which fixes the order of the checks: the handle is
    // tested first.
    EXPECT_EQ(QXadd_MakeAddressFromDR(nullptr, nullptr, 2048, address, &type), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_MakeAddressFromDR(handle, nullptr, 2048, address, &type), QXadd_eBAD_PARAMETER);
}

TEST_F(Making, SharedListsByKindAndMembers) {
    const std::string tail = std::string("|u") + kUserUuid + "|i1";
    struct Case {
        const char* name;
        std::string sdltype;
        std::vector<std::string> members;
        // A list of kind 0 without members still succeeds, but with type 0 and an address that
        // ends after "|a0", without "|c", "|u" and "|i". Kind 1 gets the full form even without
        // members.
        std::uint32_t type;
        std::string address;
    } cases[] = {
        {"no members", "0", {}, 0, "c100@12|tTeam|lNorth|a0"},
        {"members", "0", {"m1@12", "m2@12"}, QXadd_ctSharedList, "c100@12|tTeam|lNorth|a0|c0" + tail},
        {"another kind", "1", {}, QXadd_ctSharedList, "c100@12|tTeam|lNorth|a0|c1" + tail},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LDAPClientFake::Attributes a = {
            {"objectclass", {"SHAREDDISTRLIST"}}, {"sdlid", {"7"}}, {"sdltype", {c.sdltype}}};
        // An empty list is shown by leaving the attribute out, not by an attribute without values.
        if (!c.members.empty()) a.push_back({"sdlmemberid", c.members});
        fake.Put("sdlid=7,o=quorvane", a);
        QXadd_tDirRecord r = Record(256, u"12", u"100");
        QXadd_tAddress address[kQXadd_AddressUnits];
        std::uint32_t type = 99;
        EXPECT_EQ(QXadd_MakeAddressFromDR(handle, &r, 2048, address, &type), 0u);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ToUtf8(address), c.address);
    }
    // With no pooled connection left, the next call must connect first, which makes the search the
    // second counted operation.
    LDAPClientDrainPool();
    fake.FailAt(2);  // connect, then the search
    QXadd_tDirRecord r = Record(256, u"12", u"100");
    QXadd_tAddress address[kQXadd_AddressUnits];
    std::uint32_t type = 0;
    EXPECT_EQ(QXadd_MakeAddressFromDR(handle, &r, 16, address, &type), QXadd_eFAILED);
    EXPECT_NE(Events().find("MakeaddressfromDR - LDAP search failed for CDL"), std::string::npos);
}

TEST_F(Making, ValidationByTypeAndMode) {
    const std::string u = std::string("|u") + kUserUuid + "|i1";
    struct Case {
        const char* name;
        std::u16string address;
        // Mode 0 leaves a good m address as it stands, yet n@12 gains its short name even then.
        // Mode 1 refuses m300@12 because the mailbox is a list; mode 2 turns it into c300@12. An
        // unknown mailbox fails at location 12 but passes unchanged at 30.
        std::uint32_t mode;
        QXadd_tStatus rc;
        std::string after;  // empty: unchanged
    } cases[] = {
        {"a", u"a1@45*6", 0, 0, ""},
        {"a without mailbox", u"a@4", 0, QXadd_eINVALID_ADDRESS, ""},
        {"e", u"ejoe@x.example", 0, 0, ""},
        {"e without host", u"ejoe", 0, QXadd_eINVALID_ADDRESS, ""},
        {"x", u"x55*5", 0, 0, ""},
        {"x with @", u"x555@12", 0, QXadd_eINVALID_ADDRESS, ""},
        {"s", u"s@12", 0, 0, ""},
        {"s unknown", u"s@31", 0, QXadd_eINVALID_ADDRESS, ""},
        {"u", u"u", 0, 0, ""},
        {"u unknown", u"u1@31", 0, QXadd_eINVALID_ADDRESS, ""},
        {"l", u"l1@12", 0, 0, ""},
        {"l not digits", u"l1a@12", 0, QXadd_eINVALID_ADDRESS, ""},
        {"n gains the short name", u"n@12", 0, 0, "n@12|lNorth"},
        {"n with mailbox 5", u"n5@12", 0, QXadd_eINVALID_ADDRESS, ""},
        {"o", u"o0@30", 0, 0, ""},
        {"m checked", u"m100@12", 0, 0, ""},
        {"m rewritten", u"m100@12", 1, 0, "m100@12|sSmith|gAnn|lNorth|a0" + u},
        {"m unknown here", u"m999@12", 1, QXadd_eINVALID_ADDRESS, ""},
        {"m unknown elsewhere", u"m999@30", 1, 0, "m999@30"},
        {"m naming a list", u"m300@12", 1, QXadd_eINVALID_ADDRESS, ""},
        {"m naming a list, any type", u"m300@12", 2, 0,
         "c300@12|tTeam|lNorth|a0|c1|u0000000a-0000-0000-0000-000000000000|i1"},
        {"b", u"b500@12", 1, 0, "b500@12|tAll|lNorth|a0|u0000000b-0000-0000-0000-000000000000|i1"},
        {"z of a broadcast entry", u"z500@12", 1, QXadd_eINVALID_ADDRESS, ""},
        {"m with mode 3", u"m100@12", 3, QXadd_eBAD_PARAMETER, ""},
        {"i checked", u"i4100@12", 0, 0, ""},
        {"i of nobody", u"i4999@12", 1, 0, ""},
        {"i of a mailbox user", u"i4100@12", 1, QXadd_eINVALID_ADDRESS, ""},
        {"i of a telephone user", u"i4200@12", 1, 0, ""},
        {"i not digits", u"i4*00@12", 1, QXadd_eINVALID_ADDRESS, ""},
        {"d rewritten", u"d5@12|u" + qx::text::FromUtf8(kUserUuid), 1, 0,
         std::string("d5@12|tFriends|r1|c2|u") + kUserUuid},
        {"d missing", u"d6@12|u" + qx::text::FromUtf8(kUserUuid), 1, QXadd_eINVALID_ADDRESS, ""},
        {"d at another location", u"d5@30|u" + qx::text::FromUtf8(kUserUuid), 1, QXadd_eINVALID_ADDRESS, ""},
        {"d without owner", u"d5@12", 1, QXadd_eINVALID_ADDRESS, ""},
        {"no type", u"q1@12", 0, QXadd_eINVALID_ADDRESS, ""},
    };
    // Kind 1 replaces the fixture's kind 0, so that the row for m300@12 in mode 2 gets the full c
    // address with "|c1" and the id.
    fake.Put("sdlid=7,o=quorvane",
             {{"objectclass", {"SHAREDDISTRLIST"}}, {"sdlid", {"7"}}, {"sdltype", {"1"}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXadd_tAddress address[kQXadd_AddressUnits];
        Set(address, kQXadd_AddressUnits, c.address.c_str());
        EXPECT_EQ(QXadd_ValidateAddress(handle, c.mode, address), c.rc);
        // An empty "after" also covers the failing rows: a refused address must come back exactly
        // as it went in.
        EXPECT_EQ(ToUtf8(address), c.after.empty() ? ToUtf8(c.address) : c.after);
    }
    // Two users of one extension number cannot be told apart.
    User("700", "64", "0D000000000000000000000000000000", {{"userextensiondn", {"4200"}}});
    QXadd_tAddress address[kQXadd_AddressUnits] = u"i4200@12";
    EXPECT_EQ(QXadd_ValidateAddress(handle, 1, address), QXadd_eFAILED);
    EXPECT_NE(Events().find("ValidatePhoneOnNetAdr - NumMatch > 1."), std::string::npos);
    EXPECT_EQ(QXadd_ValidateAddress(nullptr, 0, address), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_ValidateAddress(handle, 0, nullptr), QXadd_eBAD_PARAMETER);
}

}  // namespace
