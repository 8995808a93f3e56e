// The password login on a root with its seeded test user: the rules for
// unknown users, disabled logons, wrong, stored and over-long passwords,
// expiry and the login counters; and the password writer.
#include "directory/backend/context/pwd_login.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "directory/backend/context/context_test_root.h"
#include "directory/backend/crypt/qxcrypt.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace {

using qx::context::testing::kSeedPassword;
using qx::context::testing::RootFixture;

// The time TestClock returns. It is a global because a PwdLoginClock is a bare function pointer
// and can carry no state of its own. Nothing guards it, so change it only between logins.
std::time_t g_now = 0;
std::time_t TestClock() {
    return g_now;
}

// What one LdapLogin call reported. rc starts at -1, which is none of the login's codes, so a
// result that was never set cannot pass for success.
struct Outcome {
    long rc = -1;
    bool expired = false, expiring = false, partner = false, event = false;
    long seconds = 0;
};

class PwdLogin : public RootFixture {
  protected:
    // The clock seam outlives the test that pinned it, so it is reset here; otherwise the next
    // test would log in at a frozen time.
    void TearDown() override {
        SetPwdLoginClock(nullptr);
        RootFixture::TearDown();
    }
    // Runs a whole login on a new statement and a new CQXPwdLogin. Because Init looks the user up
    // afresh, changes made with Exec between two calls take effect in the second.
    Outcome Login(const std::u16string& mailbox, const std::u16string& location,
                  const std::u16string& password) {
        CQXSQLStmt stmt(sql_.get(), true, 0);
        CQXPwdLogin login;
        login.Init(mailbox, location, &stmt);
        Outcome o;
        o.event = true;  // the login must set every flag it reports
        o.rc = login.LdapLogin(password, &o.expired, &o.expiring, &o.seconds, &o.event, &o.partner, false);
        return o;
    }
    std::u16string pass_ = qx::text::FromUtf8(kSeedPassword);

    // The seeded user's "BadLogonCounts|LogonStatus|TimeLastLogon".
    static std::string Counters() {
        // In SQL, joining text with NULL gives NULL, so ifnull is needed for a user who has never
        // logged on: two failures and no logon read as "2|0|", with nothing after the last bar.
        return Scalar(
            "SELECT BadLogonCounts || '|' || LogonStatus || '|' || ifnull(TimeLastLogon, '') FROM QXMBoxUser "
            "WHERE MailboxNum = '1000'");
    }
};

TEST_F(PwdLogin, RefusesUnknownUsersWrongAndOverlongPasswords) {
    // "prefix" and "longer" catch a comparison that stops at the shorter text. The 300 added
    // characters take 600 bytes in UTF-16, far past the 80-byte limit, and must count as a wrong
    // password, not as a crypt failure. The two cases holding SQL text would widen the search
    // condition if their values went into it unescaped.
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
        {"no password stored", u"9998", u"2", pass_, kPwdInvalidPassword},  // the broadcast user
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome o = Login(c.mailbox, c.location, c.password);
        EXPECT_EQ(o.rc, c.want);
        // This holds because "right" runs first, while the failure count is still 0. An accepted
        // case placed after a wrong password would end a run of failures and set the event flag
        // instead of the partner flag.
        EXPECT_EQ(o.partner, c.want == 0);
        EXPECT_FALSE(o.expired);
    }
}

TEST_F(PwdLogin, ADisabledLogonIsRefusedBeforeThePasswordIsLookedAt) {
    Exec("UPDATE QXMBoxUser SET LogonDisabled = 1 WHERE MailboxNum = '1000'");
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, kPwdLogonDisabled);
    // The wrong password must give the same code as the right one; kPwdInvalidPassword here would
    // mean that the check ran before the flag was read.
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

    // Changed 8 days ago with 10 days allowed leaves 2 days, or 172800 seconds. An alarm of 2 days
    // reports that, and the alarm of 1 day set further down does not.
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
    // Two days and one second more make the password 10 days and one second old, just past the
    // limit. The result turns to expired, and the warning is no longer given.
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
    // Four digits cannot be a user id, which has 32. Init returns nothing, so the failed lookup
    // shows only in the results of the later calls.
    nobody.Init(u"0123", &stmt);
    EXPECT_EQ(nobody.LdapLogin(pass_, &expired, &expiring, &seconds, &event, &partner, true),
              kPwdInvalidUserId);
    EXPECT_EQ(nobody.GetBasicProperties(&id, &second, &location, &mailbox_id, &admin), kPwdInvalidUserId);
    // The earlier successful call left the seeded user's id in these variables and admin at true,
    // so the checks prove that the outputs are cleared, not merely left alone.
    EXPECT_TRUE(id.empty());
    EXPECT_FALSE(admin);
}

TEST_F(PwdLogin, AnEncryptedPasswordWithoutSaltIsCheckedByDecryption) {
    const std::u16string text = u"9876";
    unsigned char plain[8];
    // Lays the text out as UTF-16 with the low byte first, so '9' becomes 39 00 and four
    // characters fill the 8 bytes. The fixed zero high byte is right only for characters below
    // 256.
    for (std::size_t i = 0; i < text.size(); ++i) {
        plain[2 * i] = static_cast<unsigned char>(text[i]);
        plain[2 * i + 1] = 0;
    }
    unsigned char out[kCryptWorkBytes];
    // len goes in as the room in the buffer and comes back as the length of the encrypted value,
    // which bounds the loop below.
    unsigned long len = sizeof out, version = 0;
    long key = 0;
    ASSERT_EQ(CQXBeCrypt::GetCrypt()->EncryptPassword(plain, 8, out, &len, &key, &version), 0);
    std::string hex;
    static const char kHex[] = "0123456789ABCDEF";
    // Writes the high four bits first, so the byte 3A becomes "3A", as the X'...' blob literal
    // needs.
    for (unsigned long i = 0; i < len; ++i) hex += {kHex[out[i] >> 4], kHex[out[i] & 15]};
    Exec(
        "INSERT OR IGNORE INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, CosID, MailboxID) "
        "VALUES (randomblob(16), 1, 1, '2000', 1, 2000)");
    // The NULL salt is what makes the login decrypt instead of hash. The key id and version
    // returned by EncryptPassword are stored beside the value because the login needs them to read
    // it back.
    Exec("UPDATE QXMBoxUser SET MBoxPsswd = X'" + hex +
         "', MBoxPsswdSalt = NULL, MBoxPsswdKeyID = " + std::to_string(key) +
         ", MBoxPsswdVersion = " + std::to_string(version) + " WHERE MailboxNum = '2000'");
    EXPECT_EQ(Login(u"2000", u"1", text).rc, 0);
    EXPECT_EQ(Login(u"2000", u"1", u"9875").rc, kPwdInvalidPassword);
    // The stored text is a prefix of this one, so the check has to compare lengths as well as
    // characters.
    EXPECT_EQ(Login(u"2000", u"1", u"98765").rc, kPwdInvalidPassword);
}

TEST_F(PwdLogin, WithoutTheCryptInstanceTheLoginFailsAndNothingMatches) {
    // Even the right password must end in kPwdFailed now. The instance is shared by the process,
    // so it has to be created again before the test ends, or later logins would fail too.
    CQXBeCrypt::Destroy();
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, kPwdFailed);
    ASSERT_EQ(CQXBeCrypt::Create(), 0);
}

TEST_F(PwdLogin, ThePasswordWriterStoresASaltedHashAndRefusesWhatItCannotStore) {
    CQXCrypt* crypt = CQXBeCrypt::GetCrypt();
    std::string before =
        Scalar("SELECT hex(MBoxPsswd) || hex(MBoxPsswdSalt) FROM QXMBoxUser WHERE MailboxNum='1000'");
    // 41 characters make 82 bytes in UTF-16, the first length past the 80-byte limit; 40
    // characters would just fit.
    EXPECT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1000", u"1", std::u16string(41, u'a'), 5),
              kPwdInvalidPassword);
    EXPECT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1000", u"1", u"", 5), kPwdInvalidPassword);
    EXPECT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1777", u"1", u"x", 5), kPwdInvalidUserId);
    EXPECT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1000", u"x", u"x", 5), kPwdInvalidUserId);
    // None of the four refusals above may have touched the stored hash or salt.
    EXPECT_EQ(before,
              Scalar("SELECT hex(MBoxPsswd) || hex(MBoxPsswdSalt) FROM QXMBoxUser WHERE MailboxNum='1000'"));

    ASSERT_EQ(SetMailboxPassword(sql_.get(), crypt, u"1000", u"1", pass_, 5), 0);
    std::string after =
        Scalar("SELECT hex(MBoxPsswd) || hex(MBoxPsswdSalt) FROM QXMBoxUser WHERE MailboxNum='1000'");
    EXPECT_NE(before, after);  // a fresh salt every time
    // hex prints two characters for each byte, so 32 bytes of hash and 8 of salt give 80.
    EXPECT_EQ(after.size(), 2u * (32 + 8));
    EXPECT_EQ(Scalar("SELECT PasswdLastChanged FROM QXMBoxUser WHERE MailboxNum='1000'"), "5");
    // The clock is not pinned here and the password is stamped 5 seconds after the start of 1970,
    // so this result needs a seeded customer whose passwords do not expire.
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, 0);
}

TEST_F(PwdLogin, FailedPasswordsCountAndTheNextLogonResetsThemAndStampsItsTime) {
    g_now = 1'900'000'000;
    SetPwdLoginClock(&TestClock);
    // The steps form one sequence: each expected counter text builds on the steps before it, so
    // their order matters.
    struct Step {
        const char* name;
        std::u16string password;
        long want_rc;
        bool want_event;
        const char* want_counters;
    } steps[] = {
        {"first logon", pass_, 0, false, "0|1|1900000000"},
        {"wrong", u"wrong", kPwdInvalidPassword, false, "1|1|1900000000"},
        {"empty", u"", kPwdInvalidPassword, false, "2|1|1900000000"},
        {"past the hash limit", pass_ + std::u16string(300, u'x'), kPwdInvalidPassword, false,
         "3|1|1900000000"},
        {"right after failures", pass_, 0, true, "0|1|1900000060"},
        {"right again", pass_, 0, false, "0|1|1900000120"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        Outcome o = Login(u"1000", u"1", s.password);
        EXPECT_EQ(o.rc, s.want_rc);
        EXPECT_EQ(o.event, s.want_event);
        EXPECT_EQ(o.partner, s.want_rc == 0 && !s.want_event);  // the partner hears of a logon once
        EXPECT_EQ(Counters(), s.want_counters);
        // The clock moves only after an accepted login. Three failures therefore leave the stamp
        // at 1900000000, and the next two logons write 1900000060 and 1900000120, which shows
        // which logon wrote the time.
        if (s.want_rc == 0) g_now += 60;
    }
}

TEST_F(PwdLogin, OnlyAWrongPasswordCountsAndAnExpiredOneStillLogsOn) {
    g_now = 1'900'000'000;
    SetPwdLoginClock(&TestClock);
    // Starting at 2 makes both a wrong increase and a wrong reset visible in the check after the
    // refused logins.
    Exec("UPDATE QXMBoxUser SET BadLogonCounts = 2 WHERE MailboxNum = '1000'");
    EXPECT_EQ(Login(u"1000", u"2", u"wrong").rc, kPwdInvalidUserId);  // another location's user: none
    Exec("UPDATE QXMBoxUser SET LogonDisabled = 1 WHERE MailboxNum = '1000'");
    EXPECT_EQ(Login(u"1000", u"1", u"wrong").rc, kPwdLogonDisabled);
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, kPwdLogonDisabled);
    Exec("UPDATE QXMBoxUser SET LogonDisabled = 0 WHERE MailboxNum = '1000'");
    CQXBeCrypt::Destroy();
    EXPECT_EQ(Login(u"1000", u"1", pass_).rc, kPwdFailed);
    ASSERT_EQ(CQXBeCrypt::Create(), 0);
    EXPECT_EQ(Counters(), "2|0|");

    // The password was right: the logon counts even though it must be changed.
    Exec("UPDATE QXMBoxUser SET ForcePasswordChange = 1 WHERE MailboxNum = '1000'");
    Outcome o = Login(u"1000", u"1", pass_);
    EXPECT_EQ(o.rc, kPwdExpired);
    EXPECT_TRUE(o.event);
    EXPECT_EQ(Counters(), "0|1|1900000000");
}

TEST_F(PwdLogin, ConcurrentFailedLoginsAreEveryOneCounted) {
    constexpr int kThreads = 4, kEach = 10;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed, and the totals are read only
    // after the joins.
    std::vector<long> wrong(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                CQXSQLStmt stmt(sql_.get(), true, 0);
                CQXPwdLogin login;
                login.Init(u"1000", u"1", &stmt);
                bool expired, expiring, event, partner;
                long seconds;
                if (login.LdapLogin(u"wrong", &expired, &expiring, &seconds, &event, &partner, false) ==
                    kPwdInvalidPassword)
                    ++wrong[t];
            }
        });
    }
    for (std::thread& t : threads) t.join();
    for (long n : wrong) EXPECT_EQ(n, kEach);
    // 4 threads with 10 attempts each must give exactly 40. If reading and writing the count were
    // not one transaction, two logins could both read 7 and both write 8, and one attempt would be
    // lost.
    EXPECT_EQ(Counters(), std::to_string(kThreads * kEach) + "|0|");
}

TEST_F(PwdLogin, ACounterThatCannotBeWrittenLeavesTheResultAsItIs) {
    Exec("UPDATE QXMBoxUser SET BadLogonCounts = 5 WHERE MailboxNum = '1000'");
    // The trigger makes each update that names BadLogonCounts fail, while reading the row still
    // works.
    Exec(
        "CREATE TRIGGER refuse_counters BEFORE UPDATE OF BadLogonCounts ON QXMBoxUser "
        "BEGIN SELECT RAISE(ABORT, 'read only'); END");
    Outcome o = Login(u"1000", u"1", pass_);
    EXPECT_EQ(o.rc, 0);
    EXPECT_TRUE(o.partner);
    EXPECT_FALSE(o.event);  // nothing was reset, so no run of failures ended
    EXPECT_EQ(Login(u"1000", u"1", u"wrong").rc, kPwdInvalidPassword);
    EXPECT_EQ(Counters(), "5|0|");  // the whole change was rolled back
    // With the trigger gone, only the missing row can stop the counter update in the part below.
    Exec("DROP TRIGGER refuse_counters");

    // The user goes between the lookup and the password check.
    Exec(
        "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, CosID, MailboxID) "
        "VALUES (randomblob(16), 1, 1, '3000', 1, 3000)");
    ASSERT_EQ(SetMailboxPassword(sql_.get(), CQXBeCrypt::GetCrypt(), u"3000", u"1", pass_, 5), 0);
    for (const std::u16string& password : {std::u16string(u"wrong"), pass_}) {
        CQXSQLStmt stmt(sql_.get(), true, 0);
        CQXPwdLogin login;
        // Init has already read the hash and salt, so the password can still be checked after the
        // row is deleted; only the counter update finds nothing to change.
        login.Init(u"3000", u"1", &stmt);
        Exec("DELETE FROM QXMBoxUser WHERE MailboxNum = '3000'");
        bool expired, expiring, event = true, partner;
        long seconds;
        EXPECT_EQ(login.LdapLogin(password, &expired, &expiring, &seconds, &event, &partner, false),
                  password == pass_ ? 0 : kPwdInvalidPassword);
        EXPECT_FALSE(event);
        // Writing the counters must not bring the deleted user back.
        EXPECT_EQ(Scalar("SELECT count(*) FROM QXMBoxUser WHERE MailboxNum = '3000'"), "0");
        // The wrong password runs first, and its pass deleted the user, so the row is made again
        // for the pass with the right one.
        if (password != pass_) {
            Exec(
                "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, CosID, MailboxID) "
                "VALUES (randomblob(16), 1, 1, '3000', 1, 3000)");
            ASSERT_EQ(SetMailboxPassword(sql_.get(), CQXBeCrypt::GetCrypt(), u"3000", u"1", pass_, 5), 0);
        }
    }
}

}  // namespace
