// The network delivery profile's rules as tables on the directory's own
// schema: mailbox 7123 of customer 1 at location 1, the profile's new values
// already stored (the rules run after the update).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "directory/validation/network/network_test_schema.h"
#include "directory/validation/network/val_network.h"
#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/numbering/val_prefix.h"
#include "directory/validation/val_test_util.h"
#include "platform/text/text.h"

namespace {

using qx::test::ErrEntry;
using qx::text::FromUtf8;

class NetwDelivProfTest : public qx::test::NumberingDb {
  protected:
    void SetUp() override {
        NumberingDb::SetUp();
        Exec("UPDATE QXMsgLocation SET LocationName = 'Home' WHERE Location = 1;");
        Reset();
    }
    void Reset() {
        Exec(
            "DELETE FROM QXAMISDelivery; DELETE FROM QXSMTPDelivery; DELETE FROM QXMBoxUser WHERE MailboxID "
            "IN (100, 101);");
        Mailbox(100, "7123");
    }
    // Fills "map" from "spec": attributes split by ';', values by '|'.
    static void Fill(CQXBeAttributeMap& map, const std::string& spec) {
        qx::test::FillAttributes(map, qx::test::NetworkTestClass(66), spec);
    }
    CQXBeOcValNetwDelivProf& Make(const std::string& request, const std::string& entry) {
        request_ = std::make_unique<CQXBeAttributeMap>();
        entry_ = std::make_unique<CQXBeAttributeMap>();
        cached_ = std::make_unique<CQXBeAttributeMap>();
        Fill(*request_, request);
        Fill(*entry_, entry);
        err_ = std::make_unique<CQXldpErrorStr>();
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, true, 0);
        val_ = std::make_unique<CQXBeOcValNetwDelivProf>(qx::test::NetworkTestClass(66), nullptr, &sql_,
                                                         err_.get(), stmt_.get(), entry_.get(),
                                                         request_.get(), cached_.get(), false);
        return *val_;
    }
    // The rules' own entries: those at the user level.
    std::vector<ErrEntry> UserErrors() {
        std::vector<ErrEntry> out;
        for (const ErrEntry& e : qx::test::Entries(*err_))
            if (e.level == 0) out.push_back(e);
        return out;
    }
    std::string Events() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::unique_ptr<CQXBeAttributeMap> request_, entry_, cached_;
    std::unique_ptr<CQXldpErrorStr> err_;
    std::unique_ptr<CQXSQLStmt> stmt_;
    std::unique_ptr<CQXBeOcValNetwDelivProf> val_;
};

TEST(NetwDelivProfAccessNumber, CountryAreaAndNumberEachHaveTheirForm) {
    const struct {
        const char* value;
        bool valid;
    } kCases[] = {
        {"1#613#555#", true},
        {"0##555#", true},
        {"1##555#", true},  // the area code may be empty
        {"1234#12345678#123456789012345#", true},
        {"0##12345678901234#", true},
        {"0#613#555#", false},  // country code 0 takes no area code
        {"0##123456789012345#", false},
        {"1#613#555", false},  // no closing "#"
        {"1613555", false},
        {"1#613", false},
        {"000#613#555#", false},
        {"#613#555#", false},
        {"12345#1#2#", false},
        {"1#123456789#5#", false},
        {"1#613#1234567890123456#", false},
        {"1#613#555#9", false},  // text after the closing "#"
        {"1#613#555##", false},
        {"1a#613#555#", false},
        {"1#6-3#555#", false},
        {"1#613#5 5#", false},
        {"0##5x#", false},
    };
    for (const auto& c : kCases)
        EXPECT_EQ(CQXBeOcValNetwDelivProf::IsValidAccessNumber(FromUtf8(c.value)), c.valid) << c.value;
}

struct Case {
    const char* name;
    const char* setup;  // SQL after the fixture's rows
    const char* request;
    const char* entry;
    long want;
    std::vector<ErrEntry> entries;
    const char* event;  // text of the one event written, or none
};

// Both prefixes stored, each leading a mailbox number.
const char* const kTwoPrefixes =
    "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '71'); INSERT OR REPLACE INTO QXSMTPDelivery VALUES "
    "(1, '66');"
    "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, CosID, MailboxID)"
    " VALUES (randomblob(16), 1, 1, '6601', 8, 1, 101)";

const Case kCases[] = {
    {"access number well formed", "", "amissan=1#613#555#", "netwdelivprofid=1", 0, {}, nullptr},
    {"access number empty is not checked", "", "amissan=", "netwdelivprofid=1", 0, {}, nullptr},
    {"access number malformed",
     "",
     "amissan=0#613#555#",
     "netwdelivprofid=1",
     60692,
     {{60606, 0, "amissan", "", ""}},
     nullptr},
    {"malformed access number stops the prefix rules",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '71')",
     "amissan=1#613#555;amispfx=71",
     "netwdelivprofid=1",
     60692,
     {{60606, 0, "amissan", "", ""}},
     nullptr},
    {"AMIS prefix free",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '55')",
     "amispfx=55",
     "netwdelivprofid=1",
     0,
     {},
     nullptr},
    {"AMIS prefix leads a mailbox number",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '71')",
     "amispfx=71",
     "netwdelivprofid=1",
     60690,
     {{60622, 0, "amispfx", "7123", "Home"}},
     nullptr},
    {"AMIS prefix led by a mailbox number",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '712345')",
     "amispfx=712345",
     "",  // no profile id: the local customer
     60690,
     {{60622, 0, "amispfx", "7123", "Home"}},
     nullptr},
    {"AMIS prefix of a carried-over entry keeps its mailbox conflict",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '71')",
     "amispfx=71;existingentry=1",
     "netwdelivprofid=1",
     0,
     {{60622, 0, "amispfx", "7123", "Home"}},
     "AMIS Prefix 71 allowed, conflicts with mailbox 7123 in location Home"},
    {"AMIS prefix against the SMTP prefix",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '551'); INSERT OR REPLACE INTO QXSMTPDelivery VALUES "
     "(1, '55')",
     "amispfx=551",
     "netwdelivprofid=1",
     60690,
     {{60625, 0, "amispfx", "55", "Prime"}},
     nullptr},
    {"AMIS prefix of a carried-over entry keeps its prefix conflict",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '551'); INSERT OR REPLACE INTO QXSMTPDelivery VALUES "
     "(1, '55')",
     "amispfx=551;existingentry=1",
     "netwdelivprofid=1",
     0,
     {{60625, 0, "amispfx", "55", "Prime"}},
     "AMIS Prefix 551 allowed, conflicts with prefix 55 in location Prime"},
    {"another customer's mailbox is no conflict",
     "UPDATE QXMBoxUser SET CustID = 2 WHERE MailboxID = 100; INSERT OR REPLACE INTO QXAMISDelivery VALUES "
     "(1, '71')",
     "amispfx=71",
     "netwdelivprofid=1",
     0,
     {},
     nullptr},
    {"SMTP prefix free",
     "INSERT OR REPLACE INTO QXSMTPDelivery VALUES (1, '66')",
     "smtppfx=66",
     "netwdelivprofid=1",
     0,
     {},
     nullptr},
    {"SMTP prefix leads a mailbox number, carried over or not",
     "INSERT OR REPLACE INTO QXSMTPDelivery VALUES (1, '712')",
     "smtppfx=712;existingentry=1",
     "netwdelivprofid=1",
     60690,
     {{60622, 0, "smtppfx", "7123", "Home"}},
     nullptr},
    {"SMTP prefix against the AMIS prefix",
     "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '88'); INSERT OR REPLACE INTO QXSMTPDelivery VALUES "
     "(1, '88')",
     "smtppfx=88",
     "netwdelivprofid=1",
     60690,
     {{60624, 0, "smtppfx", "88", "Prime"}},
     nullptr},
    {"SMTP prefix without the profile id",
     "INSERT OR REPLACE INTO QXSMTPDelivery VALUES (1, '66')",
     "smtppfx=66",
     "",
     60697,
     {{60605, 0, "customerid", "", ""}},
     nullptr},
    {"an AMIS conflict stops the SMTP rule",
     kTwoPrefixes,
     "amispfx=71;smtppfx=66",
     "netwdelivprofid=1",
     60690,
     {{60622, 0, "amispfx", "7123", "Home"}},
     nullptr},
    {"a carried-over AMIS conflict goes on to the SMTP rule",
     kTwoPrefixes,
     "amispfx=71;smtppfx=66;existingentry=1",
     "netwdelivprofid=1",
     60690,
     {{60622, 0, "amispfx", "7123", "Home"}, {60622, 0, "smtppfx", "6601", "Home"}},
     "AMIS Prefix 71 allowed, conflicts with mailbox 7123 in location Home"},
    {"empty prefixes are not checked", "", "amispfx=;smtppfx=", "", 0, {}, nullptr},
    {"without either prefix nothing is looked up", "", "generaldeliverymbxnum=7", "", 0, {}, nullptr},
};

TEST_F(NetwDelivProfTest, AfterTheUpdateTheRulesRunInTheirOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Reset();
        Exec(std::string(c.setup) + ";");
        const std::string before = Events();
        EXPECT_EQ(Make(c.request, c.entry).OnAfterModify(), c.want);
        EXPECT_EQ(UserErrors(), c.entries);
        const std::string events = Events().substr(before.size());
        if (c.event == nullptr) {
            EXPECT_EQ(events.find("AMIS Prefix"), std::string::npos) << events;
        } else {
            EXPECT_NE(events.find(c.event), std::string::npos) << events;
        }
    }
}

TEST_F(NetwDelivProfTest, OpenSMTPPrefixesMeetOnlyTheSMTPPrefixes) {
    Exec(
        "INSERT INTO QXSMTPServer (SMTPServerId, FQDN, Prefix) VALUES (1, 'mail.peer', '44');"
        "INSERT OR REPLACE INTO QXAMISDelivery VALUES (1, '33');");
    Code(1, kCodeSMTP, "66");
    CQXBeOcValNetwDelivProf& v = Make("opensmtppfx=33|441|66|7123;opensmtpfqdn=a|b|c|d", "netwdelivprofid=1");
    const CQXBeAttribute* pfx = request_->GetAttribute("opensmtppfx");
    const CQXBeAttribute* fqdn = request_->GetAttribute("opensmtpfqdn");
    EXPECT_EQ(v.ValidateExtra(0, pfx, fqdn), 0);  // AMIS prefix and mailboxes are not its concern
    EXPECT_EQ(v.ValidateExtra(3, pfx, fqdn), 0);
    EXPECT_EQ(v.ValidateExtra(1, pfx, fqdn), 60690);
    EXPECT_EQ(v.ValidateExtra(2, pfx, fqdn), 60690);
    const auto e = UserErrors();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].code, 60632);
    EXPECT_EQ(e[0].attribute, "opensmtppfx");
    EXPECT_EQ(e[0].text1, "44");
    EXPECT_EQ(e[1], (ErrEntry{60633, 0, "opensmtppfx", "66", "Home"}));
    // A position past the values and a profile without its id fail without inserting.
    EXPECT_EQ(v.ValidateExtra(4, pfx, fqdn), 60690);
    CQXBeOcValNetwDelivProf& w = Make("opensmtppfx=33", "");
    EXPECT_EQ(w.ValidateExtra(0, request_->GetAttribute("opensmtppfx"), nullptr), 60690);
    EXPECT_EQ(UserErrors(), (std::vector<ErrEntry>{{60605, 0, "customerid", "", ""}}));
}

TEST_F(NetwDelivProfTest, DeliveryIntervalErrorsGetTheirCodes) {
    const struct {
        long db_error;
        bool known;
        long code;
        const char* attr;
    } kCases[] = {
        {99000, true, 60750, ""},
        {99001, true, 60751, ""},
        {99002, true, 60752, "amisopeneconomystaletime"},
        {99003, false, 54776, "left"},
        {99999, false, 54776, "left"},
    };
    CQXBeOcValNetwDelivProf& v = Make("", "");
    for (const auto& c : kCases) {
        long code = 54776;
        std::string attr = "left", out1 = "x", out2 = "y";
        EXPECT_EQ(v.TranslateDBError(code, c.db_error, attr, out1, out2), c.known) << c.db_error;
        EXPECT_EQ(code, c.code) << c.db_error;
        EXPECT_EQ(attr, c.attr) << c.db_error;
        if (c.known) {
            EXPECT_EQ(out1 + out2, "") << c.db_error;
        }
    }
}

}  // namespace
