// The location user update on the directory's own schema: every user row is
// written anew (so the network addresses follow the codes), with a pause
// after every 100 rows; restart, stop and failure.
#include "directory/objectclass/location/location_user_update.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "directory/objectclass/location/netw_location.h"
#include "directory/validation/numbering/numbering_fixture.h"

namespace {

// Runs the updater against a real SQLite file holding one location with 250 users, where a trigger
// logs each update of a user's LocationID in the table Writes. The tests submit location 5, wait
// for the worker or stop it, and then count the logged rows through a separate connection. The
// pause hook replaces the two-second wait and gives the tests a fixed point between rows 100 and
// 101 at which to interfere. The last test needs no database and compares lists of network codes.
class LocationUpdateTest : public qx::test::NumberingDb {
  protected:
    void SetUp() override {
        NumberingDb::SetUp();
        // SQLite fires an UPDATE OF trigger whenever the column is assigned, even with the same
        // value, so rewriting LocationID 5 as 5 is still logged.
        Exec(
            "INSERT INTO QXMsgLocation (Location, ServerId, ESN_AccessCode1, LocationName) VALUES "
            "(5, 3, '6', 'Remote');"
            "INSERT INTO QXLocation (LocationID, CustID, Name) VALUES (5, 1, 'Remote');"
            "CREATE TABLE Writes (n INTEGER);"
            "CREATE TRIGGER tr_count AFTER UPDATE OF LocationID ON QXMBoxUser BEGIN "
            "INSERT INTO Writes VALUES (new.MailboxID); END;");
        std::string users = "BEGIN;";
        // User i gets mailbox number 4000 + i and MailboxID 100 + i, so the ids run from 100 to
        // 349.
        for (int i = 0; i < kUsers; ++i)
            users +=
                "INSERT INTO QXMBoxUser (UserID, CustID, LocationID, MailboxNum, UserType, MailboxID) "
                "VALUES (randomblob(16), 1, 5, '" +
                std::to_string(4000 + i) + "', 8, " + std::to_string(100 + i) + ");";
        Exec(users + "COMMIT; DELETE FROM Writes;");
        // The updater takes ownership of its connection, so it gets a second one on the same file
        // instead of the fixture's sql_.
        auto own = std::make_unique<CQXSQL>();
        ASSERT_EQ(own->InitPath(path_), 0);
        updater_ = std::make_unique<CQXLocationUserUpdater>(std::move(own));
    }
    void TearDown() override {
        // Destroying the updater joins its worker, so no update is running when the base fixture
        // tears down.
        updater_.reset();
        NumberingDb::TearDown();
    }
    // Reads through a fresh connection, which sees only committed rows. A result of -1 means the
    // query failed or gave no row.
    long Scalar(const std::string& sql) {
        CQXSQLStmt st(&sql_, true, 0);
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"v");
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* s = nullptr;
        long v = -1;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            v = sqlite3_column_int(s, 0);
        sqlite3_finalize(s);
        sqlite3_close(db);
        return v;
    }
    // Returns an empty string for a failed query, a missing row or a NULL column alike.
    std::string Text(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* s = nullptr;
        std::string v;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            v = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        sqlite3_close(db);
        return v;
    }

    static constexpr int kUsers = 250;
    std::unique_ptr<CQXLocationUserUpdater> updater_;
};

TEST_F(LocationUpdateTest, EveryUserIsRewrittenWithTwoPausesAndNewAddresses) {
    Exec(
        "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (5, 2, '33', 0), (5, 1, '40', 2), "
        "(5, 4, '9', 0)");
    // Atomic because the hook runs on the worker thread while the test reads the count.
    std::atomic<int> pauses{0};
    updater_->SetPauseForTest([&](int ms) {
        EXPECT_EQ(ms, 2000);
        ++pauses;
        return true;
    });
    ASSERT_EQ(updater_->Submit(u"5"), 0);
    ASSERT_TRUE(updater_->WaitIdle(20000));
    EXPECT_EQ(pauses.load(), 2);
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Writes"), kUsers);
    EXPECT_EQ(Scalar("SELECT COUNT(DISTINCT n) FROM Writes"), kUsers);
    // Access code 6, code 33 and mailbox 4000 give 6334000. Code 40 with overlap 2 shares the
    // first two digits of 4000, so that address stays 4000; code 9 gives 94000.
    EXPECT_EQ(Text("SELECT ESNMailAddress FROM QXMBoxUser WHERE MailboxID = 100"), "6334000");
    EXPECT_EQ(Text("SELECT CDPMailAddress FROM QXMBoxUser WHERE MailboxID = 100"), "4000");
    EXPECT_EQ(Text("SELECT MbxPfxMailAddress FROM QXMBoxUser WHERE MailboxID = 100"), "94000");
    EXPECT_EQ(updater_->UpdatesRun(), 1);
}

TEST_F(LocationUpdateTest, ANewerChangeOfTheSameLocationRestartsIt) {
    std::atomic<int> pauses{0};
    updater_->SetPauseForTest([&](int) {
        // The second change arrives during the first run's first pause.
        if (++pauses == 1) {
            EXPECT_EQ(updater_->Submit(u"5"), 0);
        }
        // Although the hook answers true, Pause reports false because the Submit above set
        // restart_, and the first run ends at row 100.
        return true;
    });
    ASSERT_EQ(updater_->Submit(u"5"), 0);
    ASSERT_TRUE(updater_->WaitIdle(20000));
    // 100 rows of the first run, then all 250 again.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Writes"), 100 + kUsers);
    EXPECT_EQ(updater_->UpdatesRun(), 1);
}

TEST_F(LocationUpdateTest, StopEndsTheUpdateBetweenRowsAndNothingFollows) {
    std::atomic<bool> in_pause{false};
    // The pause holds until Stop has been called, so the stop always falls between rows 100 and 101.
    updater_->SetPauseForTest([&](int) {
        in_pause = true;
        // Gives up after about 5 seconds, so a Stop that never comes cannot hang the test.
        for (int i = 0; i < 500 && !updater_->Stopping(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return true;
    });
    ASSERT_EQ(updater_->Submit(u"5"), 0);
    for (int i = 0; i < 500 && !in_pause; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(in_pause);
    std::thread stopper([&] { updater_->Stop(); });
    stopper.join();
    const long written = Scalar("SELECT COUNT(*) FROM Writes");
    EXPECT_EQ(written, 100);
    // Leaves time for a stray write to show up before the count is compared again.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Writes"), written);
    EXPECT_EQ(updater_->Submit(u"5"), 125);  // ECANCELED
}

TEST_F(LocationUpdateTest, AFailingRowRaisesEvent36210) {
    Exec(
        "CREATE TRIGGER tr_fail BEFORE UPDATE OF LocationID ON QXMBoxUser WHEN new.MailboxID = 150 "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    updater_->SetPauseForTest([](int) { return true; });
    ASSERT_EQ(updater_->Submit(u"5"), 0);
    ASSERT_TRUE(updater_->WaitIdle(20000));
    // Ids 100 to 149 are written before 150 is refused, which relies on the search returning the
    // rows in id order.
    EXPECT_EQ(Scalar("SELECT COUNT(*) FROM Writes"), 50);  // each row committed alone
    // Submit has already returned 0 when the row fails, so the test looks for the failure in the
    // event log.
    std::ifstream in(root_.path() / "log" / "events.log");
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("36210"), std::string::npos) << s.str();
    EXPECT_NE(s.str().find("CQXUSERUPDATE"), std::string::npos) << s.str();
}

TEST_F(LocationUpdateTest, BadIdsAndTheServiceWithoutUpdater) {
    EXPECT_EQ(updater_->Submit(u""), 22);
    // One character more than kMaxLocationIdChars allows.
    EXPECT_EQ(updater_->Submit(std::u16string(32, u'1')), 22);
    CQXLocationUserUpdater* former = SetLocationUserUpdater(nullptr);
    EXPECT_EQ(SubmitLocationUserUpdate(u"5"), 60610);
    SetLocationUserUpdater(updater_.get());
    updater_->SetPauseForTest([](int) { return true; });
    EXPECT_EQ(SubmitLocationUserUpdate(u"5"), 0);
    EXPECT_TRUE(updater_->WaitIdle(20000));
    // The global must stop pointing at updater_ before TearDown destroys it.
    SetLocationUserUpdater(former);
}

TEST(NetworkCodes, TheSameCodesInAnotherOrderAreNoChange) {
    using C = CQXNetworkCode;
    std::vector<C> a = {{2, u"33", u"0"}, {1, u"42", u"2"}};
    std::vector<C> b = {{1, u"42", u"2"}, {2, u"33", u"0"}};
    EXPECT_FALSE(CQXBeOcNetwLocation::CodesChanged(a, b));
    EXPECT_TRUE(CQXBeOcNetwLocation::CodesChanged({}, b));
    // Each list keeps the order of b and differs from it in one respect: the third value, the
    // first value, the code, or a missing entry.
    for (auto changed :
         {std::vector<C>{{1, u"42", u"1"}, {2, u"33", u"0"}},
          std::vector<C>{{4, u"42", u"2"}, {2, u"33", u"0"}},
          std::vector<C>{{1, u"43", u"2"}, {2, u"33", u"0"}}, std::vector<C>{{1, u"42", u"2"}}})
        EXPECT_TRUE(CQXBeOcNetwLocation::CodesChanged(a, changed));
}

}  // namespace
