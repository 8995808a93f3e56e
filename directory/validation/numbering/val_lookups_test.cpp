// The lookups every class validator shares, on the directory's own schema.
#include <gtest/gtest.h>

#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/numbering/val_prefix.h"
#include "directory/validation/val_base.h"
#include "directory/validation/val_test_util.h"
#include "platform/text/text.h"

namespace {

using qx::test::Entries;
using qx::test::ErrEntry;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

class ValLookupsTest : public qx::test::NumberingDb {
  protected:
    void SetUp() override {
        NumberingDb::SetUp();
        cls_ = qx::test::NumberingClass(67);
        entry_.SetObjectClass(cls_);
        request_.SetObjectClass(cls_);
        cached_.SetObjectClass(cls_);
        stmt_ = std::make_unique<CQXSQLStmt>(&sql_, true, 0);
        val_ = std::make_unique<CQXBeOcValDb>(cls_, qx::test::NumberingMap(), &sql_, &err_, stmt_.get(),
                                              &entry_, &request_, &cached_, false);
    }
    struct Conflict {
        long code;
        std::string id, number, location;
    };
    Conflict Find(std::uint32_t flags, const std::string& number, bool exact, const std::string& own = "") {
        std::u16string id = FromUtf8(own), num, loc;
        long code = val_->FindMailboxConflict(flags, 1, u"", FromUtf8(number), exact, id, num, loc);
        return {code, ToUtf8(id), ToUtf8(num), ToUtf8(loc)};
    }

    const tSchemaMapClass* cls_ = nullptr;
    CQXldpErrorStr err_;
    CQXBeAttributeMap entry_, request_, cached_;
    std::unique_ptr<CQXSQLStmt> stmt_;
    std::unique_ptr<CQXBeOcValDb> val_;
};

TEST_F(ValLookupsTest, PrefixConflictOnTheSecondValueNamesAttributeValueAndLocation) {
    Location(5, 3);
    Code(5, kCodeMbxPfx, "88");
    request_.AddAttribute("mbxpfx", u"71", cls_);
    request_.GetAttribute("mbxpfx")->AddValue(u"881");
    const CQXBeAttribute* attr = request_.GetAttribute("mbxpfx");
    std::u16string value, owner;
    EXPECT_EQ(val_->CheckPrefixConflict(u"1", 0x40, attr, 0, value, owner, u""), 0);
    EXPECT_EQ(val_->CheckPrefixConflict(u"1", 0x40, attr, 1, value, owner, u""), 60690);
    EXPECT_EQ(ToUtf8(value), "88");
    EXPECT_EQ(ToUtf8(owner), "5");
    auto e = Entries(err_);
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], (ErrEntry{60631, 0, "mbxpfx", "88", "Loc5"}));

    // Without a location row the id stands in for the name.
    Exec("DELETE FROM QXMsgLocation WHERE Location = 5");
    CQXldpErrorStr err2;
    CQXBeOcValDb v2(cls_, qx::test::NumberingMap(), &sql_, &err2, stmt_.get(), &entry_, &request_, &cached_,
                    false);
    EXPECT_EQ(v2.CheckPrefixConflict(u"1", 0x40, attr, 1, value, owner, u""), 60690);
    EXPECT_EQ(Entries(err2).back(), (ErrEntry{60631, 0, "mbxpfx", "88", "5"}));
}

TEST_F(ValLookupsTest, PrefixConflictRefusesMissingValuesPositionsAndCustomer) {
    request_.AddAttribute("mbxpfx", u"", cls_);
    request_.AddAttribute("esncode", u"5", cls_);
    std::u16string v, o;
    EXPECT_EQ(val_->CheckPrefixConflict(u"1", 0, request_.GetAttribute("mbxpfx"), 0, v, o, u""), 60697);
    EXPECT_EQ(val_->CheckPrefixConflict(u"1", 0, request_.GetAttribute("esncode"), 1, v, o, u""), 60694);
    EXPECT_EQ(val_->CheckPrefixConflict(u"", 0, request_.GetAttribute("esncode"), 0, v, o, u""), 60697);
    EXPECT_EQ(val_->CheckPrefixConflict(nullptr, 0, request_.GetAttribute("esncode"), v, o), 60697);
    auto e = Entries(err_);
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0], (ErrEntry{60605, 0, "mbxpfx", "", ""}));
    EXPECT_EQ(e[1], (ErrEntry{60694, 0, "esncode", "", ""}));
    EXPECT_EQ(e[2], (ErrEntry{60605, 0, "customerid", "", ""}));
    EXPECT_EQ(e[3], (ErrEntry{60605, 0, "customerid", "", ""}));
}

TEST_F(ValLookupsTest, MailboxConflictsByDirectionTypeAndOwnRow) {
    Exec("UPDATE QXMsgLocation SET LocationName = 'Home' WHERE Location = 1");
    Mailbox(20, "41");
    Conflict c = Find(8, "4100", false);
    EXPECT_EQ(c.code, 60622);
    EXPECT_EQ(c.number, "41");
    EXPECT_EQ(c.location, "Home");
    EXPECT_EQ(c.id, "20");
    EXPECT_EQ(Find(8, "4100", true).code, 0);  // exact: only '4100' would conflict
    Mailbox(21, "4100");
    EXPECT_EQ(Find(8, "4100", true).number, "4100");
    EXPECT_EQ(Find(8, "4100", true, "21").code, 0);  // the entry's own row

    struct TypeCase {
        int type;
        long want;
    } types[] = {{256, 60619}, {128, 60620}, {512, 60621}, {16384, 60621}, {1024, 60622}};
    for (const auto& t : types) {
        SCOPED_TRACE(t.type);
        Exec("DELETE FROM QXMBoxUser WHERE MailboxNum LIKE '6%'");
        Mailbox(30, "600", t.type);
        EXPECT_EQ(Find(8, "600", true).code, t.want);
    }
    // Type 1024 counts for the exact search only; types 16 and 32 for their flags.
    EXPECT_EQ(Find(8, "60", false).code, 0);
    Exec("DELETE FROM QXMBoxUser WHERE MailboxNum LIKE '6%'");
    Mailbox(31, "600", 16);
    EXPECT_EQ(Find(8, "600", true).code, 0);
    EXPECT_EQ(Find(0x10, "600", true).code, 60622);
    // "010101" never conflicts in a prefix search.
    Mailbox(32, "010101");
    EXPECT_EQ(Find(8, "0101", false).code, 0);
}

TEST_F(ValLookupsTest, BuiltInMailbox15NeverConflictsWithEntry10) {
    // The seeded GR broadcast mailbox (id 15) takes the number.
    Exec("UPDATE QXMBoxUser SET MailboxNum = '700' WHERE MailboxID = 15 AND UserType = 16384");
    EXPECT_EQ(Find(8, "700", true, "10").code, 0);
    EXPECT_EQ(Find(8, "700", true, "11").code, 60621);
}

TEST_F(ValLookupsTest, RplRestrictionAndLongerPermission) {
    // A list holds a code once: restricted or permitted (the table's key).
    Exec(
        "INSERT INTO QXRPList (RPLId) VALUES (3), (4);"
        "INSERT INTO QXRPCodes VALUES (3, '9', 1), (3, '91', 0), (4, '9', 1), (4, '912', 1)");
    struct C {
        const char* number;
        long rpl;
        long want;
        const char* code;
    } cases[] = {
        {"9123", 3, 0, ""}, {"923", 3, 60646, "9"}, {"923", 4, 60646, "9"}, {"*9,1#2", 4, 60646, "9"},
        {"*,#", 3, 0, ""},  {"8", 3, 0, ""},        {"9", 5, 0, ""},  // no codes: passes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.number);
        std::u16string code;
        EXPECT_EQ(val_->CheckRPLRestriction(FromUtf8(c.number), c.rpl, code), c.want);
        EXPECT_EQ(ToUtf8(code), c.code);
    }
}

TEST_F(ValLookupsTest, ClassOfServiceAndSwitchReads) {
    Exec(
        "UPDATE QXCOS SET CustRevertRPL = 3, FaxPrintingRPL = 4, RNRPL = 5, WirelessEMailMWICap = 1 WHERE "
        "CosID = 1;"
        "INSERT INTO KWATSPSwitch VALUES (7, 12, 3)");
    std::int32_t a = 0, b = 0, c = 0;
    EXPECT_EQ(val_->GetCOSRPLs(1, a, b, c), 0);
    EXPECT_EQ(a * 100 + b * 10 + c, 345);
    EXPECT_EQ(val_->GetCOSRPLs(99, a, b, c), 60691);
    bool cap = false;
    EXPECT_EQ(val_->GetWirelessMWICap(1, cap), 0);
    EXPECT_TRUE(cap);
    EXPECT_EQ(val_->GetWirelessMWICap(99, cap), 60610);  // no row: the no-data translation

    entry_.AddAttribute("locationid", u"1", cls_);  // any bound attribute works as a holder
    std::int32_t type = 0;
    EXPECT_EQ(val_->GetSwitchType(type, true), 60691);  // no switch id
    EXPECT_EQ(Entries(err_).back(), (ErrEntry{60600, 0, "atspswitchid", "", ""}));
}

TEST_F(ValLookupsTest, LocationNameAndCustomer) {
    Location(5, 3);
    CQXSQLStmt stmt(&sql_, true, 0);
    std::u16string name;
    EXPECT_EQ(CQXBeOcValDb::GetLocationName(u"5", &stmt, nullptr, name), 0);
    EXPECT_EQ(ToUtf8(name), "Loc5");
    EXPECT_EQ(CQXBeOcValDb::GetLocationName(u"", &stmt, nullptr, name), 60605);
    EXPECT_EQ(ToUtf8(name), "NULL");
    EXPECT_EQ(CQXBeOcValDb::GetLocationName(u"6", &stmt, nullptr, name), 60600);
    EXPECT_EQ(ToUtf8(name), "6");
    std::u16string text;
    long id = 0;
    EXPECT_EQ(CQXBeOcValDb::GetLocalCustomerIdText(text), 0);
    EXPECT_EQ(CQXBeOcValDb::GetLocalCustomerId(id), 0);
    EXPECT_EQ(ToUtf8(text), "1");
    EXPECT_EQ(id, 1);
}

}  // namespace
