// The password changes on a root with its seeded test user: the rules, the
// user's own change with its old password, the five-deep history, resets,
// stored forms, and that a change is part of the caller's transaction.
#include "directory/backend/context/pwd_change.h"

#include <gtest/gtest.h>

#include <string>

#include "directory/backend/context/context_test_root.h"
#include "directory/backend/context/pwd_login.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"

namespace {

using qx::context::testing::kSeedPassword;
using qx::context::testing::RootFixture;

// Runs CQXPwdChange against a real database row and checks the outcome through CQXPwdLogin, so
// that what one class writes is proved to be what the other accepts. SetUp puts the seed password
// back before each test. Own performs a user's change and commits it, while Login makes a bind
// attempt for mailbox 1000. Tests that need control of the transaction or of an administrator's
// call build their own statement.
class PwdChange : public RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // Every test starts from the seed password with an empty history.
        CQXSQLStmt stmt(sql_.get(), true, 1);
        CQXPwdChange reset(SeedUserId(), &stmt);
        ASSERT_EQ(reset.AdminPasswordReset(seed_), 0);
        // The reset has just pushed the former password into the history. Clearing the hash
        // columns is enough to empty it, since Load treats an entry without a hash as absent
        // whatever its salt or key columns hold.
        Exec(
            "UPDATE QXMBoxUser SET OldPsswd1 = NULL, OldPsswd2 = NULL, OldPsswd3 = NULL, OldPsswd4 = NULL,"
            " OldPsswd5 = NULL WHERE MailboxNum = '1000'");
    }
    long Login(const std::u16string& password) {
        CQXSQLStmt stmt(sql_.get(), true, 0);
        CQXPwdLogin login;
        login.Init(u"1000", u"1", &stmt);
        bool expired = false, expiring = false, event = false, partner = false;
        long left = 0;
        return login.LdapLogin(password, &expired, &expiring, &left, &event, &partner, false);
    }
    long Own(const std::u16string& old_password, const std::u16string& new_password) {
        CQXSQLStmt stmt(sql_.get(), false, 1);
        CQXPwdChange change(SeedUserId(), &stmt);
        long rc = change.PasswordChange(old_password, new_password);
        // The statement is opened with false, so the change lasts only once Transact(0) commits
        // it. A refused change is not committed.
        if (rc == 0) EXPECT_EQ(stmt.Transact(0), 0);
        return rc;
    }
    std::u16string seed_ = qx::text::FromUtf8(kSeedPassword);
};

// The 16-digit case passes because its run breaks where 9 is followed by 0, so it tests the length
// limit alone.
TEST(PwdRules, ChosenPasswordsFollowTheRules) {
    struct Case {
        std::u16string password;
        long want;
    } cases[] = {
        {u"", kPwdChangeInvalid},
        {u"12345678901234567", kPwdTooLong},
        {u"1234567890123457", 0},  // 16: the longest
        {u"482", kPwdTooShort},
        {u"4821", 0},
        {u"1000", kPwdSameAsMailbox},
        {u"7777", kPwdSameDigits},
        {u"3456", kPwdConsecutiveDigits},
        {u"98765", kPwdConsecutiveDigits},
        {u"13579", 0},
        {u"aaaa", 0},  // the digit rules are about digits
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckPasswordRules(c.password, u"1000"), c.want) << qx::text::ToUtf8(c.password);
}

TEST_F(PwdChange, TheOwnChangeNeedsTheOldPasswordAndANewOne) {
    EXPECT_EQ(Own(u"wrong-old", u"4821"), kPwdInvalidOld);
    EXPECT_EQ(Own(seed_, seed_), kPwdSameAsOld);
    EXPECT_EQ(Own(seed_, u"3456"), kPwdConsecutiveDigits);
    // The three refused attempts above must have left the stored password alone.
    EXPECT_EQ(Login(seed_), 0);
    // With the flag set a correct login would be answered as expired, so the successful login
    // after the change also depends on the flag being cleared.
    Exec("UPDATE QXMBoxUser SET ForcePasswordChange = 1 WHERE MailboxNum = '1000'");
    ASSERT_EQ(Own(seed_, u"4821"), 0);
    EXPECT_EQ(Login(u"4821"), 0) << "the new password is the one a bind checks";
    EXPECT_EQ(Login(seed_), kPwdInvalidPassword);
    EXPECT_EQ(Scalar("SELECT ForcePasswordChange FROM QXMBoxUser WHERE MailboxNum = '1000'"), "0");
    // Only the hash and its salt are stored.
    EXPECT_EQ(Scalar("SELECT length(MBoxPsswd) || '/' || length(MBoxPsswdSalt) FROM QXMBoxUser"
                     " WHERE MailboxNum = '1000'"),
              "32/8");
}

TEST_F(PwdChange, TheLastFivePasswordsCannotComeBack) {
    const std::u16string chain[] = {u"5821", u"5822", u"5824", u"5828", u"5836", u"5852"};
    std::u16string current = seed_;
    // Six changes fill the five history places and push the seed out: 5852 ends up current, with
    // 5836, 5828, 5824, 5822 and 5821 behind it.
    for (const auto& next : chain) {
        ASSERT_EQ(Own(current, next), 0) << qx::text::ToUtf8(next);
        current = next;
    }
    // The current one and the five before it are refused; the seed, six back, is free again.
    EXPECT_EQ(Own(current, u"5822"), kPwdRecycled);
    EXPECT_EQ(Own(current, u"5828"), kPwdRecycled);
    // 5821 sits in the oldest place, so this is the edge of the history.
    EXPECT_EQ(Own(current, u"5821"), kPwdRecycled);
    {
        CQXSQLStmt stmt(sql_.get(), true, 1);
        CQXPwdChange admin(SeedUserId(), &stmt);
        // An administrator's change is held to the same history; 5836 is its newest entry.
        EXPECT_EQ(admin.AdminPasswordChange(u"5836"), kPwdRecycled);
    }
    ASSERT_EQ(Own(current, seed_), 0);
    EXPECT_EQ(Login(seed_), 0);
}

TEST_F(PwdChange, AChangeIsPartOfTheCallersTransaction) {
    const std::string before = Scalar("SELECT hex(MBoxPsswd) FROM QXMBoxUser WHERE MailboxNum = '1000'");
    {
        CQXSQLStmt stmt(sql_.get(), false, 1);
        CQXPwdChange change(SeedUserId(), &stmt);
        ASSERT_EQ(change.PasswordChange(seed_, u"4821"), 0);
        // Transact(1) rolls back, where Own passes 0 to commit. The row must then show the hash it
        // had before.
        ASSERT_EQ(stmt.Transact(1), 0);
    }
    EXPECT_EQ(Scalar("SELECT hex(MBoxPsswd) FROM QXMBoxUser WHERE MailboxNum = '1000'"), before);
    EXPECT_EQ(Login(seed_), 0);
}

TEST_F(PwdChange, ResetsSkipTheRulesButNotTheLengthAndUnknownUsersAreRefused) {
    CQXSQLStmt stmt(sql_.get(), true, 1);
    CQXPwdChange admin(SeedUserId(), &stmt);
    EXPECT_EQ(admin.AdminPasswordReset(u"1000"), 0);  // a default of an empty prefix: the mailbox number
    EXPECT_EQ(Login(u"1000"), 0);
    EXPECT_EQ(admin.AdminPasswordReset(std::u16string(17, u'4')), kPwdTooLong);
    // 1000 is also the current password by now, so this shows that the rules answer before the
    // history does. It also reuses an object that has already written once.
    EXPECT_EQ(admin.AdminPasswordChange(u"1000"), kPwdSameAsMailbox);
    // Well formed but matching no row, so the refusal comes from the search.
    CQXPwdChange nobody(u"0123456789ABCDEF0123456789ABCDEF", &stmt);
    EXPECT_EQ(nobody.AdminPasswordReset(u"4821"), kPwdChangeInvalidUser);
    // Refused for its length before any condition is sent to the database.
    CQXPwdChange bad(u"' OR 1=1 --", &stmt);
    EXPECT_EQ(bad.AdminPasswordReset(u"4821"), kPwdChangeInvalidUser);
}

TEST_F(PwdChange, ANewUsersPasswordAndAStoredFormMoveIntoTheRow) {
    CQXSQLStmt stmt(sql_.get(), true, 1);
    CQXPwdChange fresh(&stmt);
    std::u16string hash, salt, version, key;
    // The same object serves a chosen password, which meets the digit rule, and below a generated
    // one equal to its mailbox number, which is let through.
    EXPECT_EQ(fresh.EncryptAndIsPasswordValid(u"7777", u"2000", u"1", hash, salt, version, key, false),
              kPwdSameDigits);
    EXPECT_EQ(fresh.EncryptAndIsPasswordValid(std::u16string(17, u'1'), u"2000", u"1", hash, salt, version,
                                              key, true),
              kPwdTooLong);
    ASSERT_EQ(fresh.EncryptAndIsPasswordValid(u"2000", u"2000", u"1", hash, salt, version, key, true), 0);
    // Hex doubles the sizes: 32 bytes of hash give 64 characters and 8 bytes of salt give 16.
    EXPECT_EQ(hash.size(), 64u);
    EXPECT_EQ(salt.size(), 16u);
    EXPECT_EQ(version, u"2");
    // The stored form given back later (a restore) is what the bind checks.
    CQXPwdChange restore(SeedUserId(), &stmt);
    // The hash was made for mailbox 2000 and is stored for mailbox 1000. The login still succeeds
    // because the mailbox number is no part of the hash.
    ASSERT_EQ(restore.EncrPasswordChange(salt, hash, key, version, u"1700000000"), 0);
    EXPECT_EQ(Login(u"2000"), 0);
    EXPECT_EQ(Scalar("SELECT PasswdLastChanged FROM QXMBoxUser WHERE MailboxNum = '1000'"), "1700000000");
    // "zz" is not hex, so the call fails before anything is written.
    EXPECT_EQ(restore.EncrPasswordChange(u"zz", hash, key, version, u""), kPwdChangeInvalid);
}

}  // namespace
