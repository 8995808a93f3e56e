// The password login on a root with its seeded test user: the rules for
// unknown users, disabled logons, wrong, stored and over-long passwords, and
// expiry; and the password writer.
#include "directory/backend/context/pwd_login.h"

#include <gtest/gtest.h>

#include <string>

#include "directory/backend/context/context_test_root.h"
#include "directory/backend/crypt/qxcrypt.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace {

using qx::context::testing::kSeedPassword;
using qx::context::testing::RootFixture;

std::time_t g_now = 0;
std::time_t TestClock() {
    return g_now;
}

struct Outcome {
    long rc = -1;
    bool expired = false, expiring = false, partner = false;
    long seconds = 0;
};

class PwdLogin : public RootFixture {
  protected:
    void TearDown() override {
        SetPwdLoginClock(nullptr);
        RootFixture::TearDown();
    }
    Outcome Login(const std::u16string& mailbox, const std::u16string& location,
                  const std::u16string& password) {
        CQXSQLStmt stmt(sql_.get(), true, 0);
        CQXPwdLogin login;
        login.Init(mailbox, location, &stmt);
        Outcome o;
        bool event = true;
        o.rc = login.LdapLogin(password, &o.expired, &o.expiring, &o.seconds, &event, &o.partner, false);
        EXPECT_FALSE(event);
        return o;
    }
    std::u16string pass_ = qx::text::FromUtf8(kSeedPassword);
};

TEST_F(PwdLogin, RefusesUnknownUsersWrongAndOverlongPasswords) {
    struct Case {
        const char* name;
        std::u16string mailbox, location, password;
        long want;
    } cases[] = {
        {"right", u"1000", u"1", pass_, 0},
        {"wrong", u"1000", u"1", u"Seed-Pass-43", kPwdInvalidPassword},
        {"prefix", u"1000", u"1", pass_.substr(0, 5), kPwdInvalidPassword},
        {"longer", u"1000", u"1", pass_ + u"x", kPwdInvalidPassword},
        {"past the hash limit", u"1000", u"1", pass_ + std::u16string(300, u'x'), kPwdInvalidPassword},
        {"empty", u"1000", u"1", u"", kPwdInvalidPassword},
        {"other location", u"1000", u"2", pass_, kPwdInvalidUserId},
        {"unknown mailbox", u"1001", u"1", pass_, kPwdInvalidUserId},
        {"location not a number", u"1000", u"1 OR 1=1", pass_, kPwdInvalidUserId},
        {"quote in mailbox", u"1000' OR '1'='1", u"1", pass_, kPwdInvalidUserId},
        {"no password stored", u"9998", u"1", pass_, kPwdInvalidPassword},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Login(c.mailbox, c.location, c.password);
        EXPECT_EQ(o.rc, c.want);
        EXPECT_EQ(o.partner, c.want == 0);
        EXPECT_FALSE(o.expired);
    }
}

TEST_F(PwdLogin, ADisabledLogonIsRefusedBeforeThePasswordIsLookedAt) {
    Exec("UPDATE QXMBoxUser SET LogonDisabled = 1 WHERE MailboxNum = '1000'");
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, kPwdLogonDisabled);
    EXPECT_EQ(Login(u"1000", u"1", u"wrong").rc, kPwdLogonDisabled);
}

TEST_F(PwdLogin, ExpiryFollowsTheForceFlagAndTheCustomersDays) {
    g_now = 2'000'000'000;
    SetPwdLoginClock(&TestClock);
    Exec("UPDATE QXMBoxUser SET ForcePasswordChange = 1 WHERE MailboxNum = '1000'");
    Outcome o = Login(u"1000", u"1", pass_);
    EXPECT_EQ(o.rc, kPwdExpired);
    EXPECT_TRUE(o.expired);
    EXPECT_EQ(Login(u"1000", u"1", u"wrong").rc, kPwdInvalidPassword);  // expiry never skips the check

    Exec("UPDATE QXMBoxUser SET ForcePasswordChange = 0, PasswdLastChanged = " +
         std::to_string(g_now - 8 * 86400) + " WHERE MailboxNum = '1000'");
    Exec("UPDATE QXCustProf SET PsswdExpiryCount = 10, PsswdExpiryAlarmCount = 2");
    o = Login(u"1000", u"1", pass_);
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(o.expiring);
    EXPECT_EQ(o.seconds, 2 * 86400);
    Exec("UPDATE QXCustProf SET PsswdExpiryAlarmCount = 1");
    o = Login(u"1000", u"1", pass_);
    EXPECT_EQ(o.rc, 0);
    EXPECT_FALSE(o.expiring);
    g_now += 2 * 86400 + 1;
    o = Login(u"1000", u"1", pass_);
    EXPECT_EQ(o.rc, kPwdExpired);
    EXPECT_FALSE(o.expiring);
    Exec("UPDATE QXCustProf SET PsswdExpiryCount = 0");  // 0 days: never expires
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, 0);
}

TEST_F(PwdLogin, FindsTheUserByIdAndReportsItsBasicProperties) {
    Exec("UPDATE QXMBoxUser SET IsAdministrator = 1 WHERE MailboxNum = '1000'");
    CQXSQLStmt stmt(sql_.get(), true, 0);
    CQXPwdLogin login;
    login.Init(SeedUserId(), &stmt);
    bool expired, expiring, event, partner;
    long seconds;
    EXPECT_EQ(login.LdapLogin(pass_, &expired, &expiring, &seconds, &event, &partner, true), 0);
    std::u16string id, second, location;
    std::uint32_t mailbox_id = 0;
    bool admin = false;
    EXPECT_EQ(login.GetBasicProperties(&id, &second, &location, &mailbox_id, &admin), 0);
    EXPECT_EQ(id, SeedUserId());
    EXPECT_EQ(second, u"1000");
    EXPECT_EQ(location, u"1");
    EXPECT_EQ(mailbox_id, 1000u);
    EXPECT_TRUE(admin);
    Exec("UPDATE QXMBoxUser SET IsAdministrator = 0 WHERE MailboxNum = '1000'");

    CQXPwdLogin nobody;
    nobody.Init(u"0123", &stmt);
    EXPECT_EQ(nobody.LdapLogin(pass_, &expired, &expiring, &seconds, &event, &partner, true),
              kPwdInvalidUserId);
    EXPECT_EQ(nobody.GetBasicProperties(&id, &second, &location, &mailbox_id, &admin), kPwdInvalidUserId);
    EXPECT_TRUE(id.empty());
    EXPECT_FALSE(admin);
}

TEST_F(PwdLogin, AnEncryptedPasswordWithoutSaltIsCheckedByDecryption) {
    const std::u16string text = u"9876";
    unsigned char plain[8];
    for (std::size_t i = 0; i < text.size(); ++i) {
        plain[2 * i] = static_cast<unsigned char>(text[i]);
        plain[2 * i + 1] = 0;
    }
    unsigned char out[kCryptWorkBytes];
    unsigned long len = sizeof out, version = 0;
    long key = 0;
    ASSERT_EQ(CQXBeCrypt::GetCrypt()->EncryptPassword(plain, 8, out, &len, &key, &version), 0);
    std::string hex;
    static const char kHex[] = "0123456789ABCDEF";
    for (unsigned long i = 0; i < len; ++i) hex += {kHex[out[i] >> 4], kHex[out[i] & 15]};
    Exec(
        "INSERT OR IGNORE INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, CosID, MailboxID) "
        "VALUES (randomblob(16), 1, 1, '2000', 1, 2000)");
    Exec("UPDATE QXMBoxUser SET MBoxPsswd = X'" + hex +
         "', MBoxPsswdSalt = NULL, MBoxPsswdKeyID = " + std::to_string(key) +
         ", MBoxPsswdVersion = " + std::to_string(version) + " WHERE MailboxNum = '2000'");
    EXPECT_EQ(Login(u"2000", u"1", text).rc, 0);
    EXPECT_EQ(Login(u"2000", u"1", u"9875").rc, kPwdInvalidPassword);
    EXPECT_EQ(Login(u"2000", u"1", u"98765").rc, kPwdInvalidPassword);
}

TEST_F(PwdLogin, WithoutTheCryptInstanceTheLoginFailsAndNothingMatches) {
    CQXBeCrypt::Destroy();
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, kPwdFailed);
    ASSERT_EQ(CQXBeCrypt::Create(), 0);
}

TEST_F(PwdLogin, ThePasswordWriterStoresASaltedHashAndRefusesWhatItCannotStore) {
    CQXCrypt* crypt = CQXBeCrypt::GetCrypt();
    std::string before =
        Scalar("SELECT hex(MBoxPsswd) || hex(MBoxPsswdSalt) FROM QXMBoxUser WHERE MailboxNum='1000'");
    EXPECT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1000", u"1", std::u16string(41, u'a'), 5),
              kPwdInvalidPassword);
    EXPECT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1000", u"1", u"", 5), kPwdInvalidPassword);
    EXPECT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1777", u"1", u"x", 5), kPwdInvalidUserId);
    EXPECT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1000", u"x", u"x", 5), kPwdInvalidUserId);
    EXPECT_EQ(before,
              Scalar("SELECT hex(MBoxPsswd) || hex(MBoxPsswdSalt) FROM QXMBoxUser WHERE MailboxNum='1000'"));

    ASSERT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1000", u"1", pass_, 5), 0);
    std::string after =
        Scalar("SELECT hex(MBoxPsswd) || hex(MBoxPsswdSalt) FROM QXMBoxUser WHERE MailboxNum='1000'");
    EXPECT_NE(before, after);  // a fresh salt every time
    EXPECT_EQ(after.size(), 2u * (32 + 8));
    EXPECT_EQ(Scalar("SELECT PasswdLastChanged FROM QXMBoxUser WHERE MailboxNum='1000'"), "5");
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, 0);
}

}  // namespace
