// The message rule's recipient address on the directory's own database: the
// network's servers, VPIM network shortcuts and the mailboxes they lead to.
#include "directory/validation/rules/val_rules.h"

#include <gtest/gtest.h>

#include "directory/validation/rules/rules_fixture.h"

namespace {

using qx::test::ErrEntry;

// Runs the message rule against a small network set up in the directory's database, so that the
// lookups work on real rows. SetUp adds a peer server, two locations, three shortcut codes and
// three mailboxes. The table-driven test sends its address forms through both the add and the
// modify check, and the later tests cover absent addresses, quoted input to the lookups and the
// translation of key errors.
class MsgRuleAddress : public qx::test::RulesDb {
  protected:
    void SetUp() override {
        RulesDb::SetUp();
        // The local server (2) and a peer (3); location 5 of the local server, 6 of the peer.
        Exec(
            "UPDATE QXMsgServer SET FQDN = 'vm.local.example' WHERE ServerID = 2;"
            "INSERT INTO QXMsgServer (ServerID, CustID, Name, FQDN) VALUES (3, 1, 'peer', 'peer.example');"
            "INSERT INTO QXMsgLocation (Location, ServerId) VALUES (5, 2), (6, 3);");
        // Arguments run location, code type, code, overlap. ResolveShortcut reads codes of type 8
        // only, and none of these three codes begins another, so the rows do not compete for an
        // address.
        Code(5, 8, "12", 0);
        Code(1, 8, "56", 1);
        Code(6, 8, "34", 0);
        // The numbers are what the shortcuts leave over: 1234567 less 12 is 34567, and 5612345
        // keeps its 6 through overlap 1 and gives 612345. Mailbox 45678 has user type 256 instead
        // of 8, so 1245678 finds it and is still refused.
        Mailbox(21, "34567", 8, 5);
        Mailbox(22, "45678", 256, 5);
        Mailbox(23, "612345", 8, 1);
    }
};

TEST_F(MsgRuleAddress, EachAddressFormIsJudgedAsTheRecipientTypeAsks) {
    struct Case {
        const char* name;
        const char* type;
        const char* address;
        long entry;  // 0: accepted
        bool internal = false;
    } const kCases[] = {
        {"no at sign", "0", "joe.example.org", kRuleNoAt},
        {"two at signs", "0", "joe@a@b", kRuleTooManyAt},
        {"at sign last: an outside address with an empty host", "0", "joe@", 0},
        {"an outside address", "0", "joe@example.org", 0},
        {"archiving to a network server, upper case", "0", "joe@PEER.EXAMPLE", kRuleMustBeOutside},
        {"local type, no network server", "1", "1234567@example.org", kRuleMustBeLocal},
        {"open VPIM", "1", "5011/peer.example@vm.local.example", 0},
        {"open VPIM to the local server", "1", "5011/VM.Local.Example@peer.example", kRuleCircularOpenVPIM},
        {"two slashes", "1", "5011/a/b@vm.local.example", kRuleTooManySlash},
        {"a letter without a slash", "1", "50a1@vm.local.example", kRuleNotNumeric},
        {"shortcut of overlap 0: mailbox 34567 at location 5", "1", "1234567@vm.local.example", 0},
        {"shortcut of overlap 1: mailbox 612345 at location 1", "1", "5612345@vm.local.example", 0},
        {"no matching shortcut", "1", "9934567@vm.local.example", kRuleNoShortcut},
        {"a mailbox of another user type", "1", "1245678@vm.local.example", kRuleMailboxNotLocal},
        {"no such mailbox", "1", "1299999@vm.local.example", kRuleMailboxNotFound},
        {"an internal request skips the mailbox", "1", "1299999@vm.local.example", 0, true},
        {"another server's location through the peer", "1", "3411111@peer.example", kRuleMustBeLocal},
        {"another server's location through the local server", "1", "3411111@VM.local.example", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto v = Make<CQXBeOcValMsgRule>(
            108, std::string("msgrecipienttype=") + c.type + ";msgrecipientaddress=" + c.address, "", "",
            c.internal);
        long rc = v->OnBeforeAdd();
        if (c.entry == 0) {
            EXPECT_EQ(rc, 0);
            // Errors()[0] is evaluated only when the expectation fails, that is when the list has
            // an entry.
            EXPECT_TRUE(Errors().empty()) << Errors()[0];
        } else {
            EXPECT_EQ(rc, kValConstraint);
            EXPECT_EQ(Errors(), (std::vector<ErrEntry>{{c.entry, 0, "msgrecipientaddress", "", ""}}));
        }
        // Make replaces the maps, error list and statement that v points to, so v's result and
        // errors have to be taken before this statement and v must not be called after it.
        EXPECT_EQ(Make<CQXBeOcValMsgRule>(
                      108, std::string("msgrecipienttype=") + c.type + ";msgrecipientaddress=" + c.address,
                      "", "", c.internal)
                      ->OnBeforeModify(),
                  rc)
            << "a modify is judged the same";
    }
}

TEST_F(MsgRuleAddress, ARequestWithoutAnAddressIsNotExamined) {
    EXPECT_EQ(Make<CQXBeOcValMsgRule>(108, "msgrecipienttype=1")->OnBeforeModify(), 0);
    EXPECT_EQ(Make<CQXBeOcValMsgRule>(108, "msgrecipienttype=1;msgrecipientaddress=")->OnBeforeModify(), 0);
    // Make starts a new error list, so this looks at the second validator's entries only.
    EXPECT_TRUE(Errors().empty());
}

TEST_F(MsgRuleAddress, AnAddressValueCannotChangeTheLookups) {
    // Quotes in the local part reach the database as a value, never as SQL.
    auto v =
        Make<CQXBeOcValMsgRule>(108, "msgrecipienttype=1;msgrecipientaddress=1' OR '1'='1@vm.local.example");
    EXPECT_EQ(v->OnBeforeAdd(), kValConstraint);
    EXPECT_EQ(Errors()[0].code, kRuleNotNumeric);
    // The digit check stops the address above before a shortcut lookup, so the lookups are called
    // directly here to give them the quoted text.
    std::u16string mailbox, location;
    EXPECT_EQ(v->ResolveShortcut(u"' OR 1=1 --", &mailbox, &location), kRuleNoShortcut);
    std::int32_t type = 0;
    EXPECT_EQ(v->GetMailboxType(u"x' OR '1'='1", u"5", &type), kRuleMailboxNotFound);
    // Mailbox 34567 does exist at location 5, so a result of not found shows that the location was
    // neither cut down to 5 nor run as a condition.
    EXPECT_EQ(v->GetMailboxType(u"34567", u"5 OR 1=1", &type), kRuleMailboxNotFound);
}

TEST_F(MsgRuleAddress, KeyErrorsNameTheMailbox) {
    auto v = Make<CQXBeOcValMsgRule>(108, "");
    struct Case {
        long in, out;
    } const kCases[] = {{54774, 60601}, {54775, 60603}};
    for (const Case& c : kCases) {
        long code = c.in;
        std::string attr, t1, t2;
        EXPECT_TRUE(v->TranslateSQLError(code, "", "", "", attr, t1, t2));
        EXPECT_EQ(code, c.out);
        EXPECT_EQ(attr, "msgrulemailboxid");
    }
    // 54771 is not one of the two key errors, and the false result tells the caller that nothing
    // was translated.
    long other = 54771;
    std::string attr, t1, t2;
    EXPECT_FALSE(v->TranslateSQLError(other, "", "", "", attr, t1, t2));
}

}  // namespace
