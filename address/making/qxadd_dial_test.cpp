/*
 * Checks how mailbox numbers, network numbers and whole addresses become strings that can be
 * dialled, from the prime location 12 and from location 30. Dial writes the dialling prefixes and
 * two location records straight into the open context, so an expected string can be worked out by
 * hand from those values. DialAddress adds a fake directory with two users, which the address
 * tests search. Its SetUp and TearDown wrap those of its base, so the base opens first and closes
 * last. Several tests are tables whose rows share one context, with a trace that names the failing
 * row.
 */
#include "address/making/qxadd_dial.h"

#include <gtest/gtest.h>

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

// Prefixes: local 9, national 1, international 011, country 1, area 613. The
// prime 12 is an ESN location with access code 6; 30 has no dial plan and the
// dialing prefix 63.
class Dial : public LocatedTest {
  protected:
    void SetUp() override {
        LocatedTest::SetUp();
        Open();
        // The record comes back const, and the cast lets the test write the prefixes into the very
        // context that the tested functions read. It needs Open() to have run, since ctx is passed
        // here.
        sys = const_cast<QXadd_tSystemInfoRec*>(QXadd_SystemInfo(ctx));
        ASSERT_NE(sys, nullptr);
        Set(sys->Local, kQXadd_CodeChars, u"9");
        Set(sys->National, kQXadd_CodeChars, u"1");
        Set(sys->International, kQXadd_CodeChars, u"011");
        Set(sys->LocalCountryCode, kQXadd_CodeChars, u"1");
        Set(sys->LocalAreaCode, kQXadd_CodeChars, u"613");
        QXadd_tLocationRec* prime = Loc(u"12");
        prime->DialPlan = kQXadd_DialPlanEsn;
        Set(prime->ESN_AC1, kQXadd_EsnAcChars, u"6");
        // With MBoxMatchDN set, a mailbox number can serve as a phone number; with 0,
        // QXadd_MBoxToNetworkDN gives QXadd_eINSUFFICIENT_DATA.
        prime->MBoxMatchDN = 1;
        QXadd_tLocationRec* other = Loc(u"30");
        other->DialPlan = 0;
        Set(other->DialPfx, kQXadd_CodeChars, u"63");
        other->DialPfxType = 0;
        other->MBoxMatchDN = 1;
    }
    void TearDown() override {
        // Stays null in a test that never called At30(). It is closed before the base class tears
        // down what the handle was opened on.
        if (at30 != nullptr) QXadd_CloseHandle(&at30);
        LocatedTest::TearDown();
    }
    QXadd_tHandle* At30() {
        if (at30 == nullptr) {
            // EXPECT and not ASSERT, because ASSERT returns without a value and this method has to
            // return a handle. The handle is opened on first use and shared by later calls in the
            // same test.
            EXPECT_EQ(QXadd_OpenHandle(u"30", 1, 1, 2, 3, 4, &at30), 0u);
        }
        return at30;
    }
    QXadd_tSystemInfoRec* sys = nullptr;
    QXadd_tHandle* at30 = nullptr;
};

TEST(MatchDialPrefix, StarsAreSkippedAndAShortNumberMatches) {
    struct Case {
        const char16_t* number;
        const char16_t* prefix;
        std::uint16_t covered;
    } cases[] = {
        {u"9*12", u"91", 3}, {u"9", u"91", 1}, {u"8", u"91", 0}, {u"9123", u"91", 2},
        {u"*9", u"9", 2},    {u"", u"91", 0},  {u"91", u"", 0},  {u"92", u"91", 0},
    };
    // The result counts characters of the number, stars included: "9*12" against "91" uses up 9, *
    // and 1, which is 3. A number that ends inside the prefix still matches with what it has, so
    // "9" gives 1, but a differing digit gives 0 even after a good start, as in "92".
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.number) + " / " + ToUtf8(c.prefix));
        EXPECT_EQ(MatchDialPrefix(c.number, c.prefix), c.covered);
    }
    EXPECT_EQ(MatchDialPrefix(nullptr, u"9"), 0);
}

TEST_F(Dial, ComposingANetworkNumber) {
    struct Case {
        const char* name;
        const char16_t* from;
        const char16_t* to;
        std::uint32_t plan, pfx_type, overlap;
        const char16_t* pfx;
        const char16_t* number;
        QXadd_tStatus rc;
        const char* out;
    } cases[] = {
        {"same location", u"12", u"12", 0, 0, 0, u"63", u"4000", 0, "4000"},
        {"a local number is public", u"12", u"30", 0, 0, 0, u"63", u"9555", 0, "9555"},
        {"a national number is public", u"12", u"30", 0, 0, 0, u"63", u"1613", 0, "1613"},
        {"no dial plan: the dialing prefix", u"12", u"30", 0, 0, 0, u"63", u"4000", 0, "634000"},
        {"no dial plan, a typed prefix", u"12", u"30", 0, 2, 0, u"63", u"4000", QXadd_eINSUFFICIENT_DATA,
         "4000"},
        {"CDP steering code cut by its overlap", u"12", u"30", kQXadd_DialPlanCdp, kQXadd_CodeCdp, 1, u"44",
         u"4123", 0, "44123"},
        {"ESN both ways", u"12", u"30", kQXadd_DialPlanEsn, kQXadd_CodeEsn, 0, u"333", u"4000", 0,
         "63334000"},
        {"ESN prefix without the caller's access code", u"30", u"20", kQXadd_DialPlanEsn, kQXadd_CodeEsn, 0,
         u"333", u"4000", QXadd_eDIAL_PLAN, "4000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXadd_tLocationRec* to = Loc(c.to);
        // The rows edit the shared location record, so it is copied here and put back at the end
        // of the row; otherwise one row's plan and prefix would leak into the next.
        const QXadd_tLocationRec saved = *to;
        // The prime keeps the ESN plan and access code from SetUp; the plan and prefix columns of
        // a row that dials to 12 are not applied.
        if (std::u16string_view(c.to) != u"12") {
            to->DialPlan = c.plan;
            to->DialPfxType = static_cast<std::uint8_t>(c.pfx_type);
            to->DialPfxOverlap = static_cast<std::uint8_t>(c.overlap);
            Set(to->DialPfx, kQXadd_CodeChars, c.pfx);
        }
        std::u16string out;
        // In the ESN row the caller's access code 6, the prefix 333 and 4000 join to 63334000. In
        // the CDP row "44" and "4123" share one digit, which appears once in 44123. The rows that
        // expect an error still expect the number itself as output.
        EXPECT_EQ(ComposeNetworkDN(handle, Loc(c.from), to, c.number, &out), c.rc);
        EXPECT_EQ(ToUtf8(out), c.out);
        *to = saved;
    }
}

TEST_F(Dial, NumbersByType) {
    struct Case {
        const char* name;
        const char16_t* number;
        std::uint32_t type;
        QXadd_tStatus rc;
        const char* out;
    } cases[] = {
        {"international of this country", u"1613555", 1, 0, "9555"},
        {"international of this country, another area", u"1416555", 1, 0, "1416555"},
        {"international abroad", u"44207", 1, 0, "01144207"},
        {"national", u"613555", 2, 0, "9555"},
        {"local", u"555", 4, 0, "9555"},
        {"ESN", u"4000", 5, 0, "64000"},
        {"CDP unchanged", u"4*000", 6, 0, "4*000"},
        {"type 3 unchanged", u"4000", 3, QXadd_eBAD_PARAMETER, "4000"},
        {"not digits", u"12a", 4, QXadd_eINVALID_DN, ""},
        {"only marks", u"*#", 4, QXadd_eINVALID_DN, ""},
        {"empty", u"", 4, QXadd_eINVALID_DN, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char16_t out[kQXadd_AddressUnits] = u"";
        // For 1613555 the country code 1 and the area 613 are this system's own, so 555 is left
        // and gets the local prefix 9. For 1416555 just the country matches, so 416555 gets the
        // national prefix 1. 44207 is abroad and keeps all its digits behind 011.
        EXPECT_EQ(QXadd_MakeDNByType(handle, c.number, c.type, out), c.rc);
        EXPECT_EQ(ToUtf8(out), c.out);
    }
    char16_t out[kQXadd_AddressUnits];
    EXPECT_EQ(QXadd_MakeDNByType(nullptr, u"1", 4, out), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_MakeDNByType(handle, u"1", 4, nullptr), QXadd_eBAD_PARAMETER);
    // A result longer than 511 characters is refused, nothing written past the buffer.
    const std::u16string longest(510, u'5');
    // The local prefix 9 makes 510 digits into 511 characters, the longest result that fits; 511
    // digits would need 512 and leave the output empty.
    EXPECT_EQ(QXadd_MakeDNByType(handle, longest.c_str(), 4, out), 0u);
    EXPECT_EQ(qx::text::Length(out), 511u);
    const std::u16string over(511, u'5');
    EXPECT_EQ(QXadd_MakeDNByType(handle, over.c_str(), 4, out), QXadd_eBUFFER_SIZE);
    EXPECT_EQ(out[0], 0);
}

TEST_F(Dial, MailboxesAsNetworkNumbersAndDialStrings) {
    char16_t out[kQXadd_AddressUnits];
    EXPECT_EQ(QXadd_MBoxToNetworkDN(handle, u"4000", out), 0u);
    EXPECT_EQ(ToUtf8(out), "4000") << "at the prime location the number is the mailbox";
    EXPECT_EQ(QXadd_MBoxToNetworkDN(At30(), u"4000", out), 0u);
    EXPECT_EQ(ToUtf8(out), "634000");
    // Switched off after the successful calls above, so that the same mailbox at the same location
    // now fails.
    Loc(u"30")->MBoxMatchDN = 0;
    EXPECT_EQ(QXadd_MBoxToNetworkDN(At30(), u"4000", out), QXadd_eINSUFFICIENT_DATA);
    EXPECT_EQ(QXadd_MBoxToNetworkDN(handle, u"", out), QXadd_eBAD_PARAMETER);
    EXPECT_EQ(QXadd_MBoxToNetworkDN(nullptr, u"1", out), QXadd_eINVALID_HANDLE);

    // The star is dropped from the output, and no prefix is added to the digits 63 and 4000.
    EXPECT_EQ(QXadd_DNToDialDN(handle, u"63*4000", out), 0u);
    EXPECT_EQ(ToUtf8(out), "634000") << "from the prime location a network number is dialled as it is";
    EXPECT_EQ(QXadd_DNToDialDN(At30(), u"9555", out), 0u);
    EXPECT_EQ(ToUtf8(out), "9555") << "a public number";
    // The same handle left 9555 alone because it begins with the local prefix 9; 4000 is not
    // public, so it gets location 30's prefix 63.
    EXPECT_EQ(QXadd_DNToDialDN(At30(), u"4000", out), 0u);
    EXPECT_EQ(ToUtf8(out), "634000");
    EXPECT_EQ(QXadd_DNToDialDN(handle, u"40a", out), QXadd_eINVALID_DN);

    EXPECT_EQ(QXadd_MakeNetworkDN(handle, u"9555", out), 0u);
    EXPECT_EQ(ToUtf8(out), "9555");
    EXPECT_EQ(QXadd_MakeNetworkDN(At30(), u"4000", out), 0u);
    EXPECT_EQ(ToUtf8(out), "634000") << "no location code: the number is at the handle's location";
    EXPECT_EQ(QXadd_MakeNetworkDN(handle, u"", out), QXadd_eINVALID_DN);
}

// User A has a callback number and an extension, user B has neither, so the two show what a found
// entry yields with and without a number to dial.
class DialAddress : public Dial {
  protected:
    void SetUp() override {
        Dial::SetUp();
        fake.Put("userid=A,o=quorvane", {{"objectclass", {"QUORVANEUSER"}},
                                         {"customerid", {"1"}},
                                         {"locationid", {"12"}},
                                         {"usermailboxnum", {"100"}},
                                         {"userextensiondn", {"4100"}},
                                         {"entrytype", {"8"}},
                                         {"usercallbackdn", {"5551234"}}});
        fake.Put("userid=B,o=quorvane", {{"objectclass", {"QUORVANEUSER"}},
                                         {"customerid", {"1"}},
                                         {"locationid", {"12"}},
                                         {"usermailboxnum", {"200"}},
                                         {"entrytype", {"8"}}});
        // Empties the connection pool, so that the first call of a test has to connect again.
        // FailAt relies on this when it counts the connect as step 1 and the search as step 2.
        LDAPClientDrainPool();
    }
    void TearDown() override {
        // Drained first, so that connections kept in the pool are not counted as left open.
        LDAPClientDrainPool();
        EXPECT_EQ(fake.OpenConnections(), 0);
        Dial::TearDown();
    }
    LDAPClientFake fake;
};

TEST_F(DialAddress, DialStringsOfAddresses) {
    struct Case {
        const char16_t* address;
        QXadd_tStatus rc;
        std::uint32_t type;
        const char* dial;
        bool searches;
    } cases[] = {
        {u"x5551234", 0, QXadd_ctExternalDN, "5551234", false},
        {u"x", QXadd_eINVALID_ADDRESS, QXadd_ctExternalDN, "", false},
        {u"a123@4567", 0, QXadd_ctAMIS, "4567", false},
        {u"a123", QXadd_eINVALID_ADDRESS, QXadd_ctAMIS, "", false},
        {u"u1@12", QXadd_eINSUFFICIENT_DATA, QXadd_ctUnresolved, "", false},
        {u"ejoe@example.com", QXadd_eTYPE_NOT_MATCH, QXadd_ctSMTP, "", false},
        {u"m100@12", 0, QXadd_ctMailbox, "5551234", true},
        {u"m200@12", QXadd_eNOT_FOUND, QXadd_ctMailbox, "", true},
        {u"m300@30", 0, QXadd_ctMailbox, "63300", true},
        {u"i4100@12", 0, QXadd_ctDialPlanDN, "5551234", true},
        {u"i9555@30", 0, QXadd_ctDialPlanDN, "9555", true},
        {u"m100@99", QXadd_eUNDEFINED_LOCATION, QXadd_ctMailbox, "", false},
        {u"m@12", QXadd_eINVALID_ADDRESS, QXadd_ctMailbox, "", false},
        // Nothing that is not a number reaches a filter.
        {u"m*@12", QXadd_eINVALID_ADDRESS, QXadd_ctMailbox, "", false},
        {u"m1)(usermailboxnum=*@12", QXadd_eINVALID_ADDRESS, QXadd_ctMailbox, "", false},
        {u"m100@1*", QXadd_eINVALID_ADDRESS, QXadd_ctMailbox, "", false},
        {u"i4\\100@12", QXadd_eINVALID_ADDRESS, QXadd_ctDialPlanDN, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.address));
        // The number of searches before and after tells whether the row reached the directory.
        // Malformed numbers and the undefined location 99 have to be turned down without a search.
        const std::size_t before = fake.Searches().size();
        std::uint32_t type = 0;
        // Filled with junk so that a failing row proves the output was emptied and not just left
        // alone.
        char16_t dial[kQXadd_AddressUnits] = u"junk";
        // Mailbox 100 yields user A's callback 5551234, while mailbox 200 has an entry without one
        // and gives QXadd_eNOT_FOUND. Mailbox 300 at location 30 has no entry, so the number is
        // composed as 63 and 300.
        EXPECT_EQ(QXadd_AddressToDialDN(handle, c.address, &type, dial), c.rc);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(ToUtf8(dial), c.dial);
        EXPECT_EQ(fake.Searches().size() > before, c.searches);
    }
}

TEST_F(DialAddress, AStarInADialStringIsEscapedInTheFilter) {
    std::uint32_t type = 0;
    char16_t dial[kQXadd_AddressUnits];
    EXPECT_EQ(QXadd_AddressToDialDN(handle, u"i41*00@12", &type, dial), 0u);
    const auto searches = fake.Searches();
    ASSERT_FALSE(searches.empty());
    const std::string filter = searches.back().filter;
    // In a filter a bare star is a wildcard, and 41*00 would also match an extension such as
    // 41500. The escape \2a makes it an ordinary character.
    EXPECT_NE(filter.find("(userextensiondn=41\\2a00)"), std::string::npos) << filter;
    EXPECT_EQ(ToUtf8(dial), "41*00") << "no user: the number itself from the prime location";
}

TEST_F(DialAddress, IgnoringTheLocationComposesFromThePrime) {
    std::uint32_t type = 0;
    char16_t dial[kQXadd_AddressUnits];
    // Location 20 needs both settings for the mailbox case: the match flag to use 500 as a number,
    // and the prefix 72 to reach it.
    Loc(u"20")->MBoxMatchDN = 1;
    Set(Loc(u"20")->DialPfx, kQXadd_CodeChars, u"72");
    EXPECT_EQ(QXadd_AddressToDialDN(At30(), u"m500@20", &type, dial), 0u);
    EXPECT_EQ(ToUtf8(dial), "72500");
    // The two calls differ in the ignore flag alone. With 1 the number is composed as from the
    // prime, and with 0 as from the handle's location 30, which puts 63 in front.
    EXPECT_EQ(QXadd_AddressToDialDNWithIgnoreLoc(At30(), u"i4000@20", 1, &type, dial), 0u);
    EXPECT_EQ(ToUtf8(dial), "4000") << "the prime location dials a network number as it is";
    EXPECT_EQ(QXadd_AddressToDialDNWithIgnoreLoc(At30(), u"i4000@20", 0, &type, dial), 0u);
    EXPECT_EQ(ToUtf8(dial), "634000") << "location 30 dials through its prefix";
}

TEST_F(DialAddress, ADirectoryFailureIsReported) {
    std::uint32_t type = 0;
    char16_t dial[kQXadd_AddressUnits];
    fake.FailAt(2);  // connect, then the search
    EXPECT_EQ(QXadd_AddressToDialDN(handle, u"m100@12", &type, dial), QXadd_eFAILED);
    EXPECT_NE(Events().find("QXadd_AddressToDialDN - LDAP search failed."), std::string::npos);
    // Drained so that the next call must connect, which makes the connect the first step and the
    // one that fails.
    LDAPClientDrainPool();
    fake.FailAt(1);
    EXPECT_EQ(QXadd_AddressToDialDN(handle, u"m100@12", &type, dial), QXadd_eFAILED);
    EXPECT_NE(Events().find("QXadd_AddressToDialDN - LDAP Connect failed."), std::string::npos);
}

}  // namespace
