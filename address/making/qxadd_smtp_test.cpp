#include "address/making/qxadd_smtp.h"

#include <gtest/gtest.h>

#include <string>

#include "address/making/located_fixture.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_dial.h"
#include "directory/client/ldap_client_connection.h"
#include "directory/client/ldap_client_fake.h"
#include "platform/text/text.h"

namespace {

using qx::address::testing::LocatedTest;
using qx::text::ToUtf8;

void Set(char16_t* field, std::size_t units, const char16_t* text) {
    qx::text::CopyBounded(field, units, text);
}

// The handle's user {1, 2, 3, 4} as the directory and the addresses write it.
constexpr char kOwner[] = "01000000020000000300000004000000";
constexpr char16_t kOwnerUuid[] = u"00000001-0002-0000-0300-000004000000";

// SMTP prefixes 55 (overlap 0) at 12 and 67 (overlap 1) at 30, which is an
// SMTP location; broadcast mailboxes 77 and 78, network broadcast prefix 88.
class Mapping : public LocatedTest {
  protected:
    void SetUp() override {
        LocatedTest::SetUp();
        dir.codes = {{u"12", u"55", kQXadd_CodeSmtp, 0}, {u"30", u"67", kQXadd_CodeSmtp, 1}};
        Open();
        sys = const_cast<QXadd_tSystemInfoRec*>(QXadd_SystemInfo(ctx));
        Set(sys->BcastMbox, kQXadd_CodeChars, u"77");
        Set(sys->GRBcastMbox, kQXadd_CodeChars, u"78");
        Set(sys->NetwkBcastPfx, kQXadd_CodeChars, u"88");
        Loc(u"30")->Protocol = kQXadd_ProtocolSMTP;
        fake.Put(std::string("userid=") + kOwner + ",o=quorvane", {{"objectclass", {"QUORVANEUSER"}},
                                                                   {"userid", {kOwner}},
                                                                   {"customerid", {"1"}},
                                                                   {"usermbxnumnopfx", {"100"}},
                                                                   {"locationid", {"12"}}});
        LDAPClientDrainPool();
    }
    void TearDown() override {
        LDAPClientDrainPool();
        EXPECT_EQ(fake.OpenConnections(), 0);
        LocatedTest::TearDown();
    }
    struct Out {
        QXadd_tStatus rc;
        std::string local, host;
    };
    Out Smtp(const std::u16string& address) {
        std::uint32_t type = 0;
        char16_t host[kQXadd_AddressUnits] = u"junk", local[kQXadd_AddressUnits] = u"junk";
        const QXadd_tStatus rc = QXadd_AddressToSMTP(handle, address.c_str(), &type, host, local);
        return {rc, ToUtf8(local), ToUtf8(host)};
    }
    Out Imap(const std::u16string& address, std::uint32_t fax = 0, QXadd_tHandle* h = nullptr) {
        std::uint32_t type = 0;
        char16_t host[kQXadd_AddressUnits] = u"junk", local[kQXadd_AddressUnits] = u"junk";
        const QXadd_tStatus rc =
            QXadd_AddressToIMAP(h != nullptr ? h : handle, address.c_str(), fax, &type, local, host);
        return {rc, ToUtf8(local), ToUtf8(host)};
    }
    QXadd_tSystemInfoRec* sys = nullptr;
    LDAPClientFake fake;
};

TEST_F(Mapping, SmtpForms) {
    struct Case {
        const char16_t* address;
        Out want;
    } cases[] = {
        {u"ejoe@example.com", {0, "joe", "example.com"}},   {u"s@12", {0, "Postmaster", "local.example"}},
        {u"m100@12", {0, "55100", "local.example"}},        {u"c78@30", {0, "678", "other.example"}},
        {u"m88@30", {QXadd_eINSUFFICIENT_DATA, "", ""}},    {u"o@30", {0, "bcast.67", "other.example"}},
        {u"n@12", {0, "netwidebcast.55", "local.example"}}, {u"z@12", {0, "grbcast", "local.example"}},
        {u"b1@12", {0, "lbcast", "local.example"}},         {u"m100@20", {QXadd_eINSUFFICIENT_DATA, "", ""}},
        {u"m100@31", {QXadd_eUNDEFINED_LOCATION, "", ""}},  {u"m100", {QXadd_eINVALID_ADDRESS, "", ""}},
        {u"m@12", {QXadd_eINVALID_ADDRESS, "", ""}},        {u"a1@4567", {QXadd_eINSUFFICIENT_DATA, "", ""}},
        {u"d5@12", {QXadd_eINSUFFICIENT_DATA, "", ""}},     {u"i555@12", {QXadd_eINSUFFICIENT_DATA, "", ""}},
        {u"x555", {QXadd_eINSUFFICIENT_DATA, "", ""}},      {u"u", {QXadd_eINSUFFICIENT_DATA, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.address));
        const Out o = Smtp(c.address);
        EXPECT_EQ(o.rc, c.want.rc);
        EXPECT_EQ(o.local, c.want.local);
        EXPECT_EQ(o.host, c.want.host);
    }
    Set(sys->PostmasterName, kQXadd_NameChars, u"pm");
    EXPECT_EQ(Smtp(u"s@12").local, "pm");
}

TEST_F(Mapping, ImapForms) {
    Loc(u"12")->AdrCodeType = kQXadd_CodeMbox;
    Set(Loc(u"12")->AdrCode, kQXadd_CodeChars, u"12");
    struct Case {
        const char* name;
        std::u16string address;
        std::uint32_t fax;
        Out want;
    } cases[] = {
        {"i voice", u"i555@30", 0, {0, "VOICE=555", "local.example"}},
        {"i fax", u"i555@30", 1, {0, "FAX=555", "local.example"}},
        {"x fax bit 1", u"x555", 2, {0, "FAX=555", "local.example"}},
        {"x other bits", u"x555", 4, {0, "VOICE=555", "local.example"}},
        {"a", u"a123@4567", 0, {0, "AMIS=123/SAN=4567", "local.example"}},
        {"e local", u"ejoe@local.example", 0, {0, "joe", "local.example"}},
        {"e other", u"ejoe@example.com", 0, {0, "VPIM=joe/example.com", "local.example"}},
        {"s", u"s@12", 0, {0, "Postmaster", "local.example"}},
        {"u", u"u", 0, {0, "Unknown", "local.example"}},
        {"n", u"n@12", 0, {0, "X-DRAVIK-NET=88", "local.example"}},
        {"n unknown", u"n@31", 0, {QXadd_eINSUFFICIENT_DATA, "X-DRAVIK-NET=", ""}},
        {"m with SMTP prefix", u"m100@12", 0, {0, "55100", "local.example"}},
        {"m remote without code",
         u"m100@30",
         0,
         {QXadd_eINSUFFICIENT_DATA, "X-DRAVIK-NET=100", "local.example"}},
        {"m unknown", u"m100@31", 0, {QXadd_eUNDEFINED_LOCATION, "X-DRAVIK-NET=100", ""}},
        {"o same location", u"o@12", 0, {0, "X-DRAVIK-NET=8812", "local.example"}},
        {"d of the user", u"d5@12|u" + std::u16string(kOwnerUuid), 0, {0, "55100/DL=5", "local.example"}},
        {"d of another user",
         u"d5@12|u00000009-0002-0000-0300-000004000000",
         0,
         {QXadd_eINVALID_ADDRESS, "X-DRAVIK-NET=5", ""}},
        {"d remote",
         u"d5@30|u" + std::u16string(kOwnerUuid),
         0,
         {QXadd_eINVALID_ADDRESS, "X-DRAVIK-NET=5", ""}},
        {"m without mailbox", u"m@12", 0, {QXadd_eINVALID_ADDRESS, "", ""}},
        {"no type", u"q1@12", 0, {QXadd_eINVALID_ADDRESS, "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Out o = Imap(c.address, c.fax);
        EXPECT_EQ(o.rc, c.want.rc);
        EXPECT_EQ(o.local, c.want.local);
        EXPECT_EQ(o.host, c.want.host);
    }
    // With a mailbox prefix the remote mailbox is keyed through it.
    Loc(u"30")->AdrCodeType = kQXadd_CodeMbox;
    Set(Loc(u"30")->AdrCode, kQXadd_CodeChars, u"30");
    const Out o = Imap(u"m100@30");
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.local, "X-DRAVIK-NET=30100");
    QXadd_tHandle* nobody = nullptr;
    ASSERT_EQ(QXadd_OpenHandle(u"12", 1, 0, 0, 0, 0, &nobody), 0u);
    EXPECT_EQ(Imap(u"d5@12|u" + std::u16string(kOwnerUuid), 0, nobody).rc, QXadd_eSET_UUID);
    QXadd_CloseHandle(&nobody);
}

TEST_F(Mapping, FormsThatDoNotFitAreRefusedWhole) {
    // 1 + 300 + 1 + 209 = 511 characters of address; "VPIM=" + 300 + "/" + 209 is 515.
    const std::u16string address = u"e" + std::u16string(300, u'a') + u"@" + std::u16string(209, u'b');
    Out o = Imap(address);
    EXPECT_EQ(o.rc, QXadd_eBUFFER_SIZE);
    EXPECT_EQ(o.local, "");
    EXPECT_EQ(o.host, "");
    const std::u16string fits = u"e" + std::u16string(300, u'a') + u"@" + std::u16string(205, u'b');
    o = Imap(fits);
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.local.size(), 511u);
    // An SMTP prefix of 30 digits before a long mailbox.
    // The location's own prefix (5, overlap 1) does not fit the mailbox; the
    // directory's only code, 30 digits without overlap, does.
    dir.codes = {{u"12", std::u16string(30, u'9'), kQXadd_CodeSmtp, 0}};
    auto* smtp = const_cast<QXadd_tSMTPRec*>(QXadd_SMTPRecord(ctx, Loc(u"12")->SMTPLocIndex));
    Set(smtp->SMTP_pfx, kQXadd_CodeChars, u"5");
    smtp->Overlap = 1;
    o = Smtp(u"m" + std::u16string(481, u'1') + u"@12");
    EXPECT_EQ(o.rc, 0u);
    EXPECT_EQ(o.local, std::string(30, '9') + std::string(481, '1'));
    o = Smtp(u"m" + std::u16string(490, u'1') + u"@12");
    EXPECT_EQ(o.rc, QXadd_eBUFFER_SIZE);
    EXPECT_EQ(o.local, "");
    EXPECT_EQ(o.host, "");
}

TEST_F(Mapping, KeypadStrings) {
    Loc(u"12")->AdrCodeType = kQXadd_CodeMbox;
    Set(Loc(u"12")->AdrCode, kQXadd_CodeChars, u"12");
    struct Case {
        const char16_t* address;
        QXadd_tStatus rc;
        const char* keypad;
    } cases[] = {
        {u"a1@4567", 0, "4567"},
        {u"ejoe@x.com", 0, "joe@x.com"},
        {u"d5@12", 0, "5"},
        {u"x555", 0, "555"},
        {u"u12@34", QXadd_eTYPE_NOT_MATCH, "12"},
        {u"s@12", QXadd_eTYPE_NOT_MATCH, ""},
        {u"b1@12", 0, "77"},
        {u"z1@12", 0, "78"},
        {u"n@12", 0, "88"},
        {u"b1@31", QXadd_eUNDEFINED_LOCATION, ""},
        {u"b1", QXadd_eINVALID_ADDRESS, ""},
        {u"m100@12", 0, "100"},
        {u"m100@30", QXadd_eDIAL_PLAN, "100"},
        {u"i555@30", 0, "555"},
        {u"o@12", 0, "8812"},
        {u"m@12", QXadd_eINVALID_ADDRESS, ""},
        {u"", QXadd_eINVALID_ADDRESS, ""},
        {u"q1@2", QXadd_eINVALID_ADDRESS, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.address));
        std::uint32_t type = 0;
        char16_t keypad[kQXadd_AddressUnits] = u"junk";
        EXPECT_EQ(QXadd_MakeKeypadString(handle, c.address, &type, keypad), c.rc);
        EXPECT_EQ(ToUtf8(keypad), c.keypad);
    }
    Loc(u"30")->AdrCodeType = kQXadd_CodeMbox;
    Set(Loc(u"30")->AdrCode, kQXadd_CodeChars, u"30");
    std::uint32_t type = 0;
    char16_t keypad[kQXadd_AddressUnits];
    EXPECT_EQ(QXadd_MakeKeypadString(handle, u"m100@30", &type, keypad), 0u);
    EXPECT_EQ(ToUtf8(keypad), "30100");
    EXPECT_EQ(type, QXadd_ctMailbox);
    EXPECT_EQ(QXadd_MakeKeypadString(nullptr, u"m1@12", &type, keypad), QXadd_eINVALID_HANDLE);
    EXPECT_EQ(QXadd_MakeKeypadString(handle, nullptr, &type, keypad), QXadd_eBAD_PARAMETER);
}

}  // namespace
