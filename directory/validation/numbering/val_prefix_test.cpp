#include "directory/validation/numbering/val_prefix.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "directory/validation/numbering/numbering_fixture.h"
#include "platform/text/text.h"

namespace {

using qx::text::FromUtf8;
using qx::text::ToUtf8;

class ValPrefixTest : public qx::test::NumberingDb {
  protected:
    struct Got {
        long code;
        std::string value, owner;
        int overlap;
    };
    Got Run(const std::string& candidate, std::uint32_t flags, const std::string& location = "") {
        CQXSQLStmt stmt(&sql_, false, 0);
        CQXValPrefix p(&sql_, &stmt, FromUtf8(candidate), FromUtf8(location), flags, u"1");
        long code = p.Check();
        return {code, ToUtf8(p.GetConflictValue()), ToUtf8(p.GetConflictOwner()), p.GetOverlap()};
    }
};

struct Case {
    const char* name;
    const char* rows;  // SQL run before the check
    const char* candidate;
    std::uint32_t flags;
    const char* location;
    long want;
    const char* value;
    const char* owner;
};

const Case kCases[] = {
    // The three overlap directions, on the AMIS prefix of the customer.
    {"stored prefix leads", "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '5')", "55", 0, "", 60624, "5",
     "2"},
    {"candidate leads", "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '55')", "5", 0, "", 60624, "55",
     "2"},
    {"equal", "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '55')", "55", 0, "", 60624, "55", "2"},
    {"apart", "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '55')", "56", 0, "", 0, "", ""},
    // Flag 1: the AMIS prefix itself is not compared with itself, still with the rest.
    {"amis skips itself", "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '55')", "55", 1, "", 0, "", ""},
    {"amis meets smtp",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '55'); INSERT OR REPLACE INTO QXSMTPDelivery VALUES "
     "(1, '551')",
     "55", 1, "", 60625, "551", "2"},
    {"amis meets dtt", "INSERT INTO QXPrefixes VALUES (1, '', '7', '', '', '')", "71", 1, "", 60627, "7",
     "2"},
    {"name search", "UPDATE QXCustProf SET NameSearchPfx = '44' WHERE CustID = 1", "4", 0, "", 60626, "44",
     "2"},
    {"name search skipped by 4", "UPDATE QXCustProf SET NameSearchPfx = '44' WHERE CustID = 1", "4", 4, "", 0,
     "", ""},
    {"dtt fifth prefix", "INSERT INTO QXPrefixes VALUES (1, '1', '2', '3', '4', '85')", "8", 0, "", 60627,
     "85", "2"},
    {"dtt skipped for a dtt prefix", "INSERT INTO QXPrefixes VALUES (1, '1', '2', '3', '4', '85')", "8", 8,
     "", 0, "", ""},
    // Dialing-translation prefixes.
    {"long distance before international",
     "INSERT INTO QXDialTranDefaults (CustID, LocalPrefix, LongDistancePrefix, InternationalPrefix, "
     "UnknownDNType) VALUES (1, '', '0', '00', 1)",
     "0", 0, "", 60674, "0", "2"},
    {"4096 only equal international",
     "INSERT INTO QXDialTranDefaults (CustID, LocalPrefix, LongDistancePrefix, InternationalPrefix, "
     "UnknownDNType) VALUES (1, '', '', '00', 1)",
     "0", 4096, "", 0, "", ""},
    {"4096 equal international",
     "INSERT INTO QXDialTranDefaults (CustID, LocalPrefix, LongDistancePrefix, InternationalPrefix, "
     "UnknownDNType) VALUES (1, '', '', '00', 1)",
     "00", 4096, "", 60675, "00", "2"},
    {"8192 only equal long distance",
     "INSERT INTO QXDialTranDefaults (CustID, LocalPrefix, LongDistancePrefix, InternationalPrefix, "
     "UnknownDNType) VALUES (1, '', '0', '', 1)",
     "00", 8192, "", 0, "", ""},
    {"8192 equal long distance",
     "INSERT INTO QXDialTranDefaults (CustID, LocalPrefix, LongDistancePrefix, InternationalPrefix, "
     "UnknownDNType) VALUES (1, '9', '0', '', 1)",
     "0", 8192, "", 60674, "0", "2"},
    {"local prefix",
     "INSERT INTO QXDialTranDefaults (CustID, LocalPrefix, LongDistancePrefix, InternationalPrefix, "
     "UnknownDNType) VALUES (1, '9', '', '', 1)",
     "912", 0, "", 60673, "9", "2"},
    {"local skipped by 2048",
     "INSERT INTO QXDialTranDefaults (CustID, LocalPrefix, LongDistancePrefix, InternationalPrefix, "
     "UnknownDNType) VALUES (1, '9', '', '', 1)",
     "912", 2048, "", 0, "", ""},
    // ESN access codes: both codes of each location.
    {"second access code",
     "INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1, ESN_AccessCode2) VALUES "
     "(5, 3, '71', '62')",
     "6", 0, "", 60628, "62", "5"},
    {"access code skipped by 16",
     "INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode2) VALUES (5, 3, '62')", "6", 16, "", 0,
     "", ""},
    {"access code leads on to location code",
     "INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1) VALUES (5, 3, '6');"
     "INSERT INTO QXCodes (Location, Type, Code) VALUES (5, 2, '33')",
     "6331234", 8, "", 60629, "33", "5"},
    {"access code leads on, no location code",
     "INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1) VALUES (5, 3, '6');"
     "INSERT INTO QXCodes (Location, Type, Code) VALUES (5, 2, '44')",
     "6331234", 8, "", 0, "", ""},
    {"access code without lead-on flag",
     "INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1) VALUES (5, 3, '6')", "6331234", 0x40,
     "", 60628, "6", "5"},
    {"location codes on their own at 0",
     "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (5, 2, '33', 1)", "3", 0, "", 60629, "33",
     "5"},
    {"location codes not at 8", "INSERT INTO QXCodes (Location, Type, Code) VALUES (5, 2, '33')", "3", 8, "",
     0, "", ""},
    // CDP steering codes and mailbox prefixes.
    {"cdp code", "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (5, 1, '42', 2)", "4211", 0, "",
     60630, "42", "5"},
    {"cdp full overlap at own location",
     "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (5, 1, '42', 2)", "4211", 0x10000, "5", 0,
     "", ""},
    {"cdp full overlap elsewhere",
     "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (5, 1, '42', 2)", "4211", 0x10000, "6",
     60630, "42", "5"},
    {"cdp partial overlap at own location",
     "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (5, 1, '42', 1)", "4211", 0x10000, "5",
     60630, "42", "5"},
    {"mailbox prefix", "INSERT INTO QXCodes (Location, Type, Code) VALUES (7, 4, '88')", "8812", 0, "", 60631,
     "88", "7"},
    {"network checks skipped by 32", "INSERT INTO QXCodes (Location, Type, Code) VALUES (7, 4, '88')", "8812",
     32, "", 0, "", ""},
    {"broadcast", "UPDATE QXCustProf SET ntwrkbdcstnum = '777' WHERE CustID = 1", "77", 0, "", 60660, "777",
     "2"},
    {"broadcast skipped by 0x400", "UPDATE QXCustProf SET ntwrkbdcstnum = '777' WHERE CustID = 1", "77",
     0x400, "", 0, "", ""},
    // The modes.
    {"no check at all", "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '5')", "5", 0x40000, "", 0, "", ""},
    {"smtp mode integrated", "INSERT INTO QXCodes (Location, Type, Code) VALUES (5, 8, '31')", "3", 0x100, "",
     60633, "31", "5"},
    {"smtp mode open", "INSERT INTO QXSMTPServer (FQDN, Prefix) VALUES ('mail.example', '32')", "321", 0x200,
     "", 60632, "32", "mail.example"},
    {"smtp mode ignores amis", "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '5')", "5", 0x100, "", 0, "",
     ""},
    // Wildcards of the code search are plain characters.
    {"percent is no wildcard", "INSERT INTO QXCodes (Location, Type, Code) VALUES (7, 4, '8_1')", "8%", 0, "",
     0, "", ""},
};

TEST_F(ValPrefixTest, EveryCheckInItsOrderWithItsFlags) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Exec(
            "DELETE FROM QXAMISDelivery; DELETE FROM QXSMTPDelivery; DELETE FROM QXPrefixes;"
            "DELETE FROM QXDialTranDefaults; DELETE FROM QXCodes; DELETE FROM QXSMTPServer;"
            "DELETE FROM QXMsgLocation WHERE Location NOT IN (1, 2);"
            "UPDATE QXCustProf SET NameSearchPfx = NULL, ntwrkbdcstnum = '';");
        Exec(c.rows);
        Got got = Run(c.candidate, c.flags, c.location);
        EXPECT_EQ(got.code, c.want);
        EXPECT_EQ(got.value, c.value);
        EXPECT_EQ(got.owner, c.owner);
    }
}

TEST_F(ValPrefixTest, RemoteResolutionGivesLocalPartAndOwner) {
    Location(5, 3, "6");
    Code(5, kCodeESN, "33");
    Got got = Run("6331234", kPfxResolveRemote);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.value, "1234");
    EXPECT_EQ(got.owner, "5");

    // An overlap keeps that many characters of the code in the local part.
    Exec("UPDATE QXCodes SET Overlap = 1");
    got = Run("6331234", kPfxResolveRemote);
    EXPECT_EQ(got.value, "31234");
    EXPECT_EQ(got.overlap, 1);
}

TEST_F(ValPrefixTest, RemoteResolutionOfALocalLocationFailsAtOnce) {
    // Location 5 belongs to the local server (2): an access code matched, so
    // the CDP codes that would resolve the number are never tried.
    Location(5, 2, "6");
    Code(5, kCodeESN, "33");
    Code(8, kCodeCDP, "63");
    Location(8, 3);
    EXPECT_EQ(Run("6331234", kPfxResolveRemote).code, 60606);
}

TEST_F(ValPrefixTest, RemoteResolutionFallsBackToCdpAndMailboxPrefixes) {
    Location(8, 3);
    Code(8, kCodeCDP, "63", 0);
    Got got = Run("631234", kPfxResolveRemote);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.value, "1234");
    EXPECT_EQ(got.owner, "8");

    Exec("DELETE FROM QXCodes");
    Location(9, 4);
    Code(9, kCodeMbxPfx, "5", 1);
    got = Run("5123", kPfxResolveRemote);
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.value, "123");  // a mailbox prefix keeps no overlap: the whole prefix goes
    EXPECT_EQ(got.owner, "9");

    // A local location's codes never resolve.
    Exec("DELETE FROM QXCodes");
    Code(1, kCodeMbxPfx, "5");
    EXPECT_EQ(Run("5123", kPfxResolveRemote).code, 60606);
}

TEST_F(ValPrefixTest, CompareClassifiesEachDirection) {
    using O = CQXValPrefix::Overlap;
    EXPECT_EQ(CQXValPrefix::Compare(u"55", u"5"), O::kStoredLeads);
    EXPECT_EQ(CQXValPrefix::Compare(u"5", u"55"), O::kCandidateLeads);
    EXPECT_EQ(CQXValPrefix::Compare(u"55", u"55"), O::kEqual);
    EXPECT_EQ(CQXValPrefix::Compare(u"56", u"55"), O::kNone);
    EXPECT_EQ(CQXValPrefix::Compare(u"", u"5"), O::kNone);
    EXPECT_EQ(CQXValPrefix::Compare(u"5", u""), O::kNone);
    EXPECT_EQ(CQXValPrefix::Compare(u"6331", u"33", 1), O::kStoredLeads);
}

TEST_F(ValPrefixTest, WithoutConnectionTheConstructorThrows) {
    EXPECT_THROW(CQXValPrefix(nullptr, nullptr, u"1", u"", 0, u"1"), std::invalid_argument);
}

TEST_F(ValPrefixTest, AFailingSearchEnds60691) {
    Exec("DROP TABLE QXSMTPDelivery");
    EXPECT_EQ(Run("5", 0).code, 60691);
}

TEST_F(ValPrefixTest, QuotesInTheCandidateStayInsideTheLiteral) {
    Code(7, kCodeMbxPfx, "88");
    EXPECT_EQ(Run("8' OR '1'='1", 0).code, 0);
    EXPECT_EQ(Run("88'", 0).code, 60631);
}

}  // namespace
