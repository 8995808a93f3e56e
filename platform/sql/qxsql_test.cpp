// Tests of the SQL classes on a fresh SQLite file per test.
#include "platform/sql/qxsql.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/sql/internal/sql_engine.h"
#include "platform/sql/internal/sqlite_mutex.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

// Later tests rest on these rows. The users get UserID 1 to 4 in insert order, three of them for
// customer 1 and one for customer 2, and '100' stands under both customers because uniqueness
// covers the pair (CustID, MailboxNum). A further row or column here shifts the expected key 5,
// the counts of 3 and 4 and the six columns asserted for QXUser.
const char* kSchema = R"(
CREATE TABLE QXCustomer (CustID INTEGER PRIMARY KEY, Name VARCHAR(32) COLLATE NOCASE NOT NULL);
CREATE TABLE QXUser (
  UserID INTEGER PRIMARY KEY AUTOINCREMENT,
  CustID INTEGER NOT NULL REFERENCES QXCustomer(CustID),
  MailboxNum VARCHAR(16) COLLATE NOCASE NOT NULL,
  Surname VARCHAR(64) COLLATE NOCASE,
  Fid BINARY(16),
  Age INTEGER CONSTRAINT ck_user_age CHECK (Age IS NULL OR Age >= 0));
CREATE UNIQUE INDEX ux_user_mailbox ON QXUser(CustID, MailboxNum);
CREATE TRIGGER tr_no_root BEFORE DELETE ON QXUser WHEN old.MailboxNum = '0'
  BEGIN SELECT RAISE(ABORT, 'the root mailbox stays'); END;
INSERT INTO QXCustomer VALUES (1, 'First'), (2, 'Second');
INSERT INTO QXUser (CustID, MailboxNum, Surname) VALUES (1, '100', 'Adams'), (1, '200', 'baker'),
  (2, '100', 'Clark'), (1, '0', 'Root');
)";

// GoogleTest builds a new fixture object for each test, so sql_ starts unconnected each time. The
// directory name joins process id and test name, which keeps test processes running side by side
// out of each other's files.
class SqlTest : public ::testing::Test {
  protected:
    // The order matters: the file is made and filled through plain SQLite and closed before
    // InitPath, which refuses a path that does not exist. A failed ASSERT here ends SetUp, and
    // GoogleTest then skips the test body.
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("qxsql_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died earlier may have left a directory under the same process id. Without
        // this removal the CREATE TABLE statements would meet its tables and fail.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        path_ = (dir_ / "tarn.db").string();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        ASSERT_EQ(sqlite3_exec(db, kSchema, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        sqlite3_close(db);
        ASSERT_EQ(sql_.InitPath(path_), 0);
    }
    // This runs before the members are destroyed, so sql_ may still hold the database open while
    // its files are unlinked. POSIX allows that.
    void TearDown() override { fs::remove_all(dir_); }

    // Rows of QXUser in the file, read past the library.
    int RawUserCount() {
        // A separate plain connection sees committed rows and nothing else. Tests rely on this to
        // tell a write that is still inside a transaction from one that has landed.
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_stmt* s = nullptr;
        // The -1 stays when opening, preparing or stepping fails, so a failed read cannot pass for
        // any expected count.
        int n = -1;
        if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM QXUser", -1, &s, nullptr) == SQLITE_OK &&
            sqlite3_step(s) == SQLITE_ROW)
            n = sqlite3_column_int(s, 0);
        // The statement must be finalized before the close, because sqlite3_close refuses a
        // connection with live statements. Finalizing the null pointer left by a failed prepare
        // does nothing.
        sqlite3_finalize(s);
        sqlite3_close(db);
        return n;
    }

    fs::path dir_;
    std::string path_;
    // Connected in SetUp. Statements take its address, so the tests keep them as locals that end
    // before the fixture does.
    CQXSQL sql_;
};

// The return code of GetDataStr is dropped, so this suits columns known to hold a value. Tests
// that must tell NULL or a missing row from empty text call GetDataStr themselves and look at the
// code.
std::string Str(const CQXSQLResultStr& r, int i) {
    std::u16string w;
    r.GetDataStr(i, w);
    return ToUtf8(w);
}

TEST_F(SqlTest, InitRefusesMissingFileSecondInitAndBadNames) {
    CQXSQL other;
    EXPECT_EQ(other.InitPath((dir_ / "nosuch.db").string()), QXldap_SQL_eLoginFail);
    EXPECT_FALSE(other.IsConnected());
    EXPECT_EQ(sql_.InitPath(path_), QXldap_SQL_eInitAlready);
    CQXSQL named;
    // The name is refused as an invalid argument, not as a failed login, so the path-like text is
    // told apart from a database that cannot be opened.
    EXPECT_EQ(named.Init(u"../etc/passwd", u"LDAPLogical", true), QXldap_SQL_eInvalidArg);
    // A file that is not a database is refused at once.
    std::string junk = (dir_ / "junk.db").string();
    // SQLite opens such a file without complaint and notices the wrong header at the first real
    // access. The refusal expected below therefore needs InitPath to go as far as reading the
    // file.
    FILE* f = std::fopen(junk.c_str(), "w");
    std::fputs("this is not a database file, not even close to one........", f);
    std::fclose(f);
    // The same object already failed in Init above. Getting eLoginFail here and not eInitAlready
    // shows that a failed start does not count as initialised, so a caller may try again.
    EXPECT_EQ(named.InitPath(junk), QXldap_SQL_eLoginFail);
}

TEST_F(SqlTest, SearchOrdersRowsAndComparesTextWithoutCase) {
    // The second argument makes each write commit by itself; with false, changes wait for
    // Transact. The third is the isolation level that GetIsolationLevel returns.
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"MailboxNum");
    cols.Pushback(u"Surname");
    CQXSQLResultStr r;
    std::u16string cond = u"CustID=1 AND Surname<>";
    // With its fourth argument true FormatValue adds to the text already in cond, giving
    // Surname<>'ROOT'. The column is declared NOCASE, so this excludes the stored 'Root' and
    // leaves Adams and baker of customer 1.
    ASSERT_EQ(CQXSQLStmt::FormatValue(kSqlTypeVarChar, u"ROOT", true, true, cond), 0);
    // A successful Search already stands on the first row, so values are read before the first
    // NextRow. Calling NextRow first would skip baker.
    ASSERT_EQ(st.Search(u"QXUser", cols, cond.c_str(), false, u"Surname DESC", r, nullptr), 0);
    EXPECT_EQ(Str(r, 0), "200");
    EXPECT_EQ(Str(r, 1), "baker");
    ASSERT_EQ(r.NextRow(), 0);
    EXPECT_EQ(Str(r, 1), "Adams");
    EXPECT_EQ(r.NextRow(), QXldap_SQL_eNoData);
    // Stepping past the end again gives the same answer, so a loop that asks once too often does
    // no harm.
    EXPECT_EQ(r.NextRow(), QXldap_SQL_eNoData);
    EXPECT_EQ(r.GetColumnName(1), u"Surname");
}

TEST_F(SqlTest, JoinReadsColumnsOfBothTablesByIndexAndName) {
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrList users, customers;
    users.Pushback(u"MailboxNum");
    customers.Pushback(u"Name");
    const char16_t* tables[] = {u"QXUser", u"QXCustomer"};
    const CQXSQLStmt::CAttrList* lists[] = {&users, &customers};
    CQXSQLResultStr r;
    // Mailbox 100 exists under both customers, so the join gives two rows, and the order by
    // customer name puts First before Second. Result columns are numbered through the lists in
    // turn: MailboxNum is 0 and Name is 1.
    ASSERT_EQ(st.Search(2, tables, lists, u"QXUser.CustID=QXCustomer.CustID AND QXUser.MailboxNum='100'",
                        false, u"QXCustomer.Name", r, nullptr),
              0);
    std::u16string name;
    // Looking up by table and column name spares the caller that numbering, and tells apart
    // columns of the same name in two tables.
    ASSERT_EQ(r.GetDataStr(u"QXCustomer", u"Name", name), 0);
    EXPECT_EQ(name, u"First");
    ASSERT_EQ(r.NextRow(), 0);
    EXPECT_EQ(Str(r, 1), "Second");
    EXPECT_EQ(r.NextRow(), QXldap_SQL_eNoData);
}

// A left-joined table keeps the rows it has no match for, its columns NULL,
// wherever it stands in the list; literals of its condition and of the WHERE
// condition each reach their own place.
TEST_F(SqlTest, ALeftJoinKeepsRowsWithoutAMatch) {
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrList users, customers;
    users.Pushback(u"Surname");
    customers.Pushback(u"Name");
    // NOCASE lets 'first' match the stored 'First', so customer 1 joins and customer 2 does not.
    // Clark must then stay with a NULL name. If this text were applied as a WHERE condition
    // instead, Clark's row would vanish.
    const char16_t* on = u"QXUser.CustID=QXCustomer.CustID AND QXCustomer.Name='first'";
    // outer runs parallel to tables: null marks a plain table, a text marks a left-joined one and
    // is its join condition. The two cases swap the tables, so the result column of the surname
    // moves from 0 to 1 and that of the customer name from 1 to 0.
    struct Case {
        const char* name;
        const char16_t* tables[2];
        const CQXSQLStmt::CAttrList* lists[2];
        const char16_t* outer[2];
        int surname, customer;  // result columns
    } cases[] = {
        {"outer table second", {u"QXUser", u"QXCustomer"}, {&users, &customers}, {nullptr, on}, 0, 1},
        {"outer table first", {u"QXCustomer", u"QXUser"}, {&customers, &users}, {on, nullptr}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CQXSQLResultStr r;
        // The join condition holds the literal 'first' and the WHERE condition the literal '100'.
        // Were they exchanged when handed to the engine, neither Adams nor Clark would be found.
        ASSERT_EQ(st.Search(2, c.tables, c.lists, c.outer, u"QXUser.MailboxNum='100'", false,
                            u"QXUser.Surname", r, nullptr),
                  0);
        std::u16string name;
        EXPECT_EQ(Str(r, c.surname), "Adams");
        EXPECT_EQ(Str(r, c.customer), "First");
        ASSERT_EQ(r.NextRow(), 0);
        EXPECT_EQ(Str(r, c.surname), "Clark");
        EXPECT_EQ(r.GetDataStr(c.customer, name), QXldap_SQL_eNullData) << "no match: NULL";
        EXPECT_EQ(r.NextRow(), QXldap_SQL_eNoData);
    }
    // Without a plain table there is nothing to join to.
    const char16_t* tables[] = {u"QXUser", u"QXCustomer"};
    const CQXSQLStmt::CAttrList* lists[] = {&users, &customers};
    // With a condition for both tables no row source is left to start from, so the call is refused
    // before any result is given.
    const char16_t* both[] = {on, on};
    CQXSQLResultStr r;
    EXPECT_EQ(st.Search(2, tables, lists, both, nullptr, false, nullptr, r, nullptr), QXldap_SQL_eInvalidArg);
}

TEST_F(SqlTest, NoRowIs54754AndCountCounts) {
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"UserID");
    CQXSQLResultStr r;
    CQXSQLErr err;
    // An empty result is reported by Search itself. The result object may still be asked
    // afterwards, and it answers eNoData to stepping and to reading alike.
    EXPECT_EQ(st.Search(u"QXUser", cols, u"MailboxNum='999'", r, &err), QXldap_SQL_eNoData);
    EXPECT_EQ(r.NextRow(), QXldap_SQL_eNoData);
    std::u16string out;
    EXPECT_EQ(r.GetDataStr(0, out), QXldap_SQL_eNoData);
    unsigned long n = 0;
    // The count arrives in n while the return value stays a plain status. Customer 1 owns three of
    // the four users; the null condition further down counts the whole table.
    ASSERT_EQ(st.Count(u"QXUser", u"CustID=1", n, nullptr), 0);
    EXPECT_EQ(n, 3u);
    ASSERT_EQ(st.Count(u"QXUser", nullptr, n, nullptr), 0);
    EXPECT_EQ(n, 4u);
}

TEST_F(SqlTest, InsertReturnsGeneratedKeyAndStoresBinaryFromHex) {
    CQXSQLStmt st(&sql_, true, 1);
    CQXSQLStmt::CAttrValueList v;
    v.Pushback(u"CustID", std::int32_t{2});
    v.Pushback(u"MailboxNum", u"300");
    // Eight hexadecimal digits become four stored bytes. Read back as text they come out in upper
    // case, so 00FF10ab returns as 00FF10AB.
    v.Pushback(u"Fid", u"00FF10ab");
    long long key = 0;
    ASSERT_EQ(st.Insert(u"QXUser", v, key, nullptr), 0);
    // The four schema rows took the keys 1 to 4, so AUTOINCREMENT gives 5.
    EXPECT_EQ(key, 5);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"Fid");
    cols.Pushback(u"Surname");
    CQXSQLResultObM r;
    std::u16string cond = u"UserID=" + qx::text::FormatInt(key);
    ASSERT_EQ(st.Search(u"QXUser", cols, cond.c_str(), r, nullptr), 0);
    EXPECT_EQ(Str(r, 0), "00FF10AB");
    std::size_t len = 0;
    // The raw read gives the bytes themselves and their number, not the text form: length 4 with
    // 0xFF at index 1, where the text would have the character '0'.
    const auto* raw = static_cast<const unsigned char*>(r.GetRawData(0, &len));
    ASSERT_EQ(len, 4u);
    EXPECT_EQ(raw[1], 0xFF);
    std::u16string s;
    // Surname was not among the inserted values, so it is NULL. That has a code of its own and is
    // not passed off as an empty text.
    EXPECT_EQ(r.GetDataStr(1, s), QXldap_SQL_eNullData);
    // A binary column refuses text that is not hexadecimal.
    CQXSQLStmt::CAttrValueList bad;
    bad.Pushback(u"CustID", std::int32_t{2});
    bad.Pushback(u"MailboxNum", u"301");
    bad.Pushback(u"Fid", u"zz");
    EXPECT_EQ(st.Insert(u"QXUser", bad, nullptr), QXldap_SQL_eInvalidAttrValue);
}

// A write that finds the database full fails as an internal error, and the
// thread that ran it can tell that cause apart from every other failure.
TEST_F(SqlTest, AFullDatabaseIsToldApartOnTheThreadThatHitIt) {
    // "full": the statement's connection may not grow the file (the limit
    // holds for that connection only, so the insert runs on the same one).
    auto insert = [&](const char* mailbox, std::size_t surname_chars, bool full) {
        CQXSQLStmt st(&sql_, true, 0);
        if (full && st.Exec("PRAGMA max_page_count=1") != 0) return -1L;  // the file's present size
        CQXSQLStmt::CAttrValueList v;
        v.Pushback(u"CustID", std::int32_t{2});
        v.Pushback(u"MailboxNum", FromUtf8(mailbox).c_str());
        v.Pushback(u"Surname", std::u16string(surname_chars, u's').c_str());
        CQXSQLErr err;
        long rc = st.Insert(u"QXUser", v, &err);
        // The connection goes back to the pool and may serve a later statement. Left frozen, it
        // would make the final insert of mailbox 402 fail as well.
        if (full) st.Exec("PRAGMA max_page_count=1073741823");
        return rc;
    };
    EXPECT_FALSE(qx::sql::TakeDiskFull());
    // Customer 2 already has mailbox 100, so this insert fails for a reason unrelated to space. It
    // shows that a failed write alone does not raise the mark.
    EXPECT_EQ(insert("100", 1, false), QXldap_SQL_DBInt_eIndexNotUnique);
    EXPECT_FALSE(qx::sql::TakeDiskFull()) << "a refused row is no full disk";
    bool seen_there = false;
    long code_there = 0;
    // The mark is read inside the thread that ran the insert, since it belongs to that thread. The
    // join below makes code_there and seen_there safe to read without a lock.
    std::thread other([&] {
        code_there = insert("400", 20000, true);
        seen_there = qx::sql::TakeDiskFull();
    });
    other.join();
    EXPECT_EQ(code_there, QXldap_SQL_eSQLInternal);
    EXPECT_TRUE(seen_there);
    EXPECT_FALSE(qx::sql::TakeDiskFull()) << "another thread's failure is not this one's";
    EXPECT_EQ(insert("401", 20000, true), QXldap_SQL_eSQLInternal);
    EXPECT_TRUE(qx::sql::TakeDiskFull());
    EXPECT_FALSE(qx::sql::TakeDiskFull()) << "taken once";
    // The refused inserts left nothing behind: the four schema rows are still the whole table.
    EXPECT_EQ(RawUserCount(), 4);
    EXPECT_EQ(insert("402", 20000, false), 0) << "with room again the write goes through";
}

TEST_F(SqlTest, ModifyAndDeleteActOnRowsMatchingEveryKey) {
    CQXSQLStmt st(&sql_, true, 1);
    CQXSQLStmt::CAttrValueList keys, values;
    keys.Pushback(u"CustID", std::int32_t{1});
    keys.Pushback(u"MailboxNum", u"100");
    values.Pushback(u"Surname", u"Adler");
    long rows = 0;
    // Keys are joined with AND, so customer 1's mailbox 100 changes and customer 2's mailbox of
    // the same number is left alone. That is why one row is reported and not two.
    ASSERT_EQ(st.Modify(u"QXUser", keys, values, rows, nullptr), 0);
    EXPECT_EQ(rows, 1);
    // An excluded key: every customer-1 row but mailbox 0.
    CQXSQLStmt::CAttrValueList others;
    others.Pushback(u"CustID", std::int32_t{1});
    // Customer 1 has the mailboxes 100, 200 and 0. Excluding 0 leaves two rows to change.
    others.PushbackExclude(u"MailboxNum", u"0");
    CQXSQLStmt::CAttrValueList age;
    age.Pushback(u"Age", std::int32_t{7});
    ASSERT_EQ(st.Modify(u"QXUser", others, age, rows, nullptr), 0);
    EXPECT_EQ(rows, 2);
    CQXSQLStmt::CAttrValueList none;
    none.Pushback(u"MailboxNum", u"999");
    // Matching no row is an error for Modify and Delete, not a success with zero rows. The row
    // count is set as well: it held 2 from the call before and must read 0 after the failed
    // delete.
    EXPECT_EQ(st.Modify(u"QXUser", none, values, rows, nullptr), QXldap_SQL_eNotFound);
    EXPECT_EQ(st.Delete(u"QXUser", none, rows, nullptr), QXldap_SQL_eNotFound);
    EXPECT_EQ(rows, 0);
    ASSERT_EQ(st.Delete(u"QXUser", keys, rows, nullptr), 0);
    EXPECT_EQ(rows, 1);
    CQXSQLStmt::CAttrValueList empty;
    // An empty key list would mean a DELETE without a condition. It is refused as an invalid
    // argument, so a caller that forgot its keys cannot empty the table.
    EXPECT_EQ(st.Delete(u"QXUser", empty, rows, nullptr), QXldap_SQL_eInvalidArg);
    EXPECT_EQ(RawUserCount(), 3);
}

TEST_F(SqlTest, TransactionCommitsRollsBackAndRollsBackWhenDropped) {
    // The statement comes in by reference because the transaction belongs to it. A statement made
    // inside the lambda would drop its insert on return.
    auto add = [&](CQXSQLStmt& st, const char16_t* mbx) {
        CQXSQLStmt::CAttrValueList v;
        v.Pushback(u"CustID", std::int32_t{1});
        v.Pushback(u"MailboxNum", mbx);
        return st.Insert(u"QXUser", v, nullptr);
    };
    {
        // With auto-commit off the first write opens a transaction that lasts across calls on this
        // statement. Transact(0) commits it and Transact(1) rolls it back.
        CQXSQLStmt st(&sql_, false, 1);
        ASSERT_EQ(add(st, u"501"), 0);
        ASSERT_EQ(add(st, u"502"), 0);
        EXPECT_EQ(RawUserCount(), 4);  // not visible before the commit
        ASSERT_EQ(st.Transact(0), 0);
    }
    EXPECT_EQ(RawUserCount(), 6);
    {
        CQXSQLStmt st(&sql_, false, 1);
        ASSERT_EQ(add(st, u"503"), 0);
        ASSERT_EQ(st.Transact(1), 0);
        EXPECT_EQ(st.Transact(0), 0);  // nothing open
    }
    EXPECT_EQ(RawUserCount(), 6);
    {
        // No Transact follows, so the end of this scope is what undoes 504. The count is taken
        // after the closing brace for that reason.
        CQXSQLStmt st(&sql_, false, 1);
        ASSERT_EQ(add(st, u"504"), 0);
    }
    EXPECT_EQ(RawUserCount(), 6);
}

TEST_F(SqlTest, IntegrityErrorsNameConstraintTableAndColumn) {
    // A null mailbox stores NULL, and an age of 0 means that Age is left out. column and
    // constraint are the texts expected at positions 0 and 2; position 1 is the table in all four
    // cases.
    struct Case {
        const char* name;
        const char16_t* mailbox;
        long cust;
        long age;
        long want;
        const char* column;
        const char* constraint;
    };
    const Case kCases[] = {
        {"not null", nullptr, 1, 0, QXldap_SQL_DBInt_eColumnCannotBeNull, "MailboxNum", ""},
        {"unique index", u"100", 1, 0, QXldap_SQL_DBInt_eIndexNotUnique, "CustID", "ux_user_mailbox"},
        // A foreign key names itself first (here its role: the parent's name), its column third.
        {"foreign key", u"900", 9, 0, QXldap_SQL_DBInt_eInvalidForeignKey, "QXCustomer", "CustID"},
        {"check", u"901", 1, -5, QXldap_SQL_DBInt_eInvalidColumnValue, "", "ck_user_age"},
    };
    CQXSQLStmt st(&sql_, true, 1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        CQXSQLStmt::CAttrValueList v;
        v.Pushback(u"CustID", c.cust);
        v.Pushback(u"MailboxNum", c.mailbox);
        // Leaving Age out keeps it NULL, which the check constraint accepts. The first three cases
        // can then fail for their own reason alone, while -5 trips the check.
        if (c.age) v.Pushback(u"Age", c.age);
        CQXSQLErr err;
        EXPECT_EQ(st.Insert(u"QXUser", v, &err), c.want);
        EXPECT_EQ(err.Code(), c.want);
        // Fatal on purpose: the lines below index the texts 0 to 2, which must exist first.
        ASSERT_GE(err.TextCount(), 3);
        EXPECT_EQ(err.GetText(0), c.column);
        EXPECT_EQ(err.GetText(1), "QXUser");
        EXPECT_EQ(err.GetText(2), c.constraint);
    }
    // A primary key taken twice.
    CQXSQLStmt::CAttrValueList pk;
    pk.Pushback(u"CustID", std::int32_t{1});
    pk.Pushback(u"Name", u"again");
    CQXSQLErr err;
    // Customer 1 is in the schema already. A clash on the primary key has its own code, apart from
    // the one for a unique index such as ux_user_mailbox.
    EXPECT_EQ(st.Insert(u"QXCustomer", pk, &err), QXldap_SQL_DBInt_ePrimaryKeyNotUnique);
    EXPECT_EQ(err.GetText(0), "CustID");
    EXPECT_EQ(err.GetText(1), "QXCustomer");
    // A parent that children still name.
    CQXSQLStmt::CAttrValueList parent;
    parent.Pushback(u"CustID", std::int32_t{2});
    long rows = 0;
    // Clark still refers to customer 2. SQLite by default enforces foreign keys only on
    // connections that switch them on, so without that step the delete would succeed.
    EXPECT_EQ(st.Delete(u"QXCustomer", parent, rows, &err), QXldap_SQL_DBInt_ePrimaryKeyValueRef);
    EXPECT_EQ(err.GetText(0), "QXCustomer");
    EXPECT_EQ(err.GetText(1), "QXUser");  // the table that holds the key
    EXPECT_EQ(err.GetText(2), "CustID");
    // A trigger's own refusal.
    CQXSQLStmt::CAttrValueList root;
    root.Pushback(u"MailboxNum", u"0");
    // The trigger raises its message through RAISE(ABORT). The message is searched for within text
    // 3 and not compared whole, so text around it does not matter.
    EXPECT_EQ(st.Delete(u"QXUser", root, rows, &err), QXldap_SQL_DBInt_eUserDefinedException);
    EXPECT_NE(err.GetText(3).find("the root mailbox stays"), std::string::npos);
    EXPECT_EQ(RawUserCount(), 4);
}

// Keys are named as declared, or by role: the parent's name, then "001", "002"
// for further keys of one table to the same parent, in declaration order.
TEST(SqlForeignKeyNames, DeclaredAndRoleNamesOnRealViolations) {
    qx::testing::TempRoot root;
    std::string path = (root.path() / "fk.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // Four column-level keys point to QXRPList. DesktopRpl has position 0 and gets the bare parent
    // name, and RnRpl gets 001. FaxRpl carries its own name but still uses up a position, so
    // ExtRpl becomes 003, not 002. DialRpl's key is declared after all of them, as a table
    // constraint. KWTenant is counted separately.
    const char* ddl =
        "CREATE TABLE QXRPList (RplID INTEGER PRIMARY KEY);"
        "CREATE TABLE KWTenant (CustID INTEGER PRIMARY KEY);"
        "INSERT INTO QXRPList VALUES (1); INSERT INTO KWTenant VALUES (1);"
        "CREATE TABLE QXCOS (CosID INTEGER PRIMARY KEY,"
        " CustID INTEGER REFERENCES KWTenant(CustID),"
        " DesktopRpl INTEGER REFERENCES QXRPList(RplID),"
        " RnRpl INTEGER REFERENCES QXRPList(RplID),"
        " FaxRpl INTEGER CONSTRAINT \"Fax Key\" REFERENCES QXRPList(RplID),"
        " DialRpl INTEGER,"
        " ExtRpl INTEGER REFERENCES QXRPList(RplID),"
        " CONSTRAINT QXDialing FOREIGN KEY (DialRpl) REFERENCES QXRPList(RplID));"
        "INSERT INTO QXCOS VALUES (7, 1, 1, 1, 1, 1, 1);";
    ASSERT_EQ(sqlite3_exec(db, ddl, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    CQXSQL sql;
    ASSERT_EQ(sql.InitPath(path), 0);
    struct Case {
        const char16_t* column;
        const char* want;
    } const kCases[] = {
        {u"CustID", "KWTenant"}, {u"DesktopRpl", "QXRPList"}, {u"RnRpl", "QXRPList001"},
        {u"FaxRpl", "Fax Key"},  {u"DialRpl", "QXDialing"},   {u"ExtRpl", "QXRPList003"},
    };
    CQXSQLStmt st(&sql, true, 1);
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.want);
        CQXSQLStmt::CAttrValueList keys, values;
        keys.Pushback(u"CosID", std::int32_t{7});
        // No parent row has the value 99, while the other keys of row 7 stay valid, so one key
        // alone is broken. The failed update leaves the row as it was, ready for the next case.
        values.Pushback(c.column, std::int32_t{99});
        long rows = 0;
        CQXSQLErr err;
        ASSERT_EQ(st.Modify(u"QXCOS", keys, values, rows, &err), QXldap_SQL_DBInt_eInvalidForeignKey);
        EXPECT_EQ(err.GetText(0), c.want);
        EXPECT_EQ(err.GetText(1), "QXCOS");
        EXPECT_TRUE(qx::text::EqualsNoCase(std::string_view(err.GetText(2)), qx::text::ToUtf8(c.column)));
    }
    // A parent row still named: the first key whose children name it.
    CQXSQLStmt::CAttrValueList tenant;
    tenant.Pushback(u"CustID", std::int32_t{1});
    long rows = 0;
    CQXSQLErr err;
    // Row 7 of QXCOS still names tenant 1. For a refused delete the texts run parent table, child
    // table, child column.
    ASSERT_EQ(st.Delete(u"KWTenant", tenant, rows, &err), QXldap_SQL_DBInt_ePrimaryKeyValueRef);
    EXPECT_EQ(err.GetText(0), "KWTenant");
    EXPECT_EQ(err.GetText(1), "QXCOS");
    EXPECT_EQ(err.GetText(2), "CustID");
}

// Values that would end a literal, comment out the rest, start a second
// statement or hide text behind a NUL: each is stored and found as itself.
// An index on expressions is named by the engine itself; its violation carries that name.
TEST(SqlUniqueIndexNames, AnIndexOnExpressionsIsNamedInText2) {
    qx::testing::TempRoot root;
    std::string path = (root.path() / "expr.db").string();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // A unique index on Lim itself would accept any number of NULLs, since SQL treats them as
    // distinct. IFNULL turns each into -1, so the stored row and the new one, which leaves Lim
    // unset, collide on the same value.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE QXCOS (CosID INTEGER PRIMARY KEY, Lim INTEGER);"
                           "CREATE UNIQUE INDEX COSProperty ON QXCOS(IFNULL(Lim, -1));"
                           "INSERT INTO QXCOS VALUES (1, NULL);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    CQXSQL sql;
    ASSERT_EQ(sql.InitPath(path), 0);
    CQXSQLStmt st(&sql, true, 1);
    CQXSQLStmt::CAttrValueList row;
    row.Pushback(u"CosID", std::int32_t{2});
    CQXSQLErr err;
    ASSERT_EQ(st.Insert(u"QXCOS", row, &err), QXldap_SQL_DBInt_eIndexNotUnique) << "two unset limits meet";
    EXPECT_EQ(err.GetText(2), "COSProperty");
    EXPECT_EQ(err.GetText(1), "QXCOS");
}

TEST_F(SqlTest, HostileValuesCannotChangeAStatement) {
    // The last value is built with an explicit length of 15: three letters, the NUL and eleven
    // characters after it. Without the length the constructor would stop at the NUL.
    const std::u16string kValues[] = {
        u"O'Brien",
        u"x' OR '1'='1",
        u"a'; DROP TABLE QXUser; --",
        u"-- comment",
        u"''''",
        u"back\\slash",
        std::u16string(u"nul\0' OR 1=1 --", 15),
    };
    CQXSQLStmt st(&sql_, true, 1);
    int n = 0;
    for (const auto& value : kValues) {
        SCOPED_TRACE(ToUtf8(value));
        // The mailboxes h0, h1 and so on keep the rows apart, so the unique index cannot interfere
        // and the search below can tell which row it found.
        std::u16string mbx = u"h" + qx::text::FormatInt(n++);
        CQXSQLStmt::CAttrValueList v;
        v.Pushback(u"CustID", std::int32_t{2});
        v.Pushback(u"MailboxNum", mbx.c_str());
        v.Pushback(u"Surname", value.c_str());
        ASSERT_EQ(st.Insert(u"QXUser", v, nullptr), 0);
        std::u16string cond = u"Surname=";
        // The quoting doubles inner quotes, so O'Brien becomes 'O''Brien'. If x' OR '1'='1 went in
        // as it is, the condition would be true for other rows too, and the checks for the right
        // mailbox and for a single row would fail.
        ASSERT_EQ(CQXSQLStmt::FormatValue(kSqlTypeVarChar, value, true, true, cond), 0);
        CQXSQLStmt::CAttrList cols;
        cols.Pushback(u"MailboxNum");
        CQXSQLResultStr r;
        ASSERT_EQ(st.Search(u"QXUser", cols, cond.c_str(), r, nullptr), 0);
        EXPECT_EQ(Str(r, 0), ToUtf8(mbx));
        EXPECT_EQ(r.NextRow(), QXldap_SQL_eNoData);
    }
    EXPECT_EQ(RawUserCount(), 4 + n);
    // A condition that tries to run a second statement is refused whole.
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"UserID");
    CQXSQLResultStr r;
    // The first half, 1=1, is valid by itself, so running just that part would look like a
    // success. The error code and the unchanged row count together show that neither half was
    // accepted.
    EXPECT_EQ(st.Search(u"QXUser", cols, u"1=1; DELETE FROM QXUser", r, nullptr), QXldap_SQL_eInvalidArg);
    EXPECT_EQ(RawUserCount(), 4 + n);
}

TEST_F(SqlTest, NamesThatAreNotPlainIdentifiersAreRefused) {
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"UserID");
    CQXSQLResultStr r;
    // Table names, column names and the sort order become part of the statement text and cannot be
    // quoted like values, so each is checked and has its own error code.
    EXPECT_EQ(st.Search(u"QXUser; DROP TABLE QXUser", cols, nullptr, r, nullptr), QXldap_SQL_eInvalidTable);
    CQXSQLStmt::CAttrList bad;
    bad.Pushback(u"UserID\" FROM QXCustomer --");
    EXPECT_EQ(st.Search(u"QXUser", bad, nullptr, r, nullptr), QXldap_SQL_eInvalidColumn);
    EXPECT_EQ(st.Search(u"QXUser", cols, nullptr, false, u"UserID; DROP", r, nullptr),
              QXldap_SQL_eInvalidArg);
    CQXSQLStmt::CAttrList missing;
    missing.Pushback(u"NoSuchColumn");
    // This name is well formed but not a column of the table. The caller gets the same code as for
    // a malformed name, and the same holds for the unknown table below.
    EXPECT_EQ(st.Search(u"QXUser", missing, nullptr, r, nullptr), QXldap_SQL_eInvalidColumn);
    EXPECT_EQ(st.Search(u"NoSuchTable", cols, nullptr, r, nullptr), QXldap_SQL_eInvalidTable);
}

TEST(SqlFormatValue, LiteralsOfEachType) {
    // quote says whether character values get surrounding quotes. Without them inner quotes are
    // still doubled, so a'b gives a''b and the caller can place the piece inside a literal of its
    // own, such as a pattern ending in %.
    struct Case {
        int type;
        std::u16string in;
        bool quote;
        long want;
        std::u16string out;
    };
    const Case kCases[] = {
        {kSqlTypeVarChar, u"abc", true, 0, u"'abc'"},
        {kSqlTypeChar, u"it's", true, 0, u"'it''s'"},
        {kSqlTypeVarChar, u"ab%", false, 0, u"ab%"},
        {kSqlTypeVarChar, u"a'b", false, 0, u"a''b"},
        {kSqlTypeInteger, u"-42", false, 0, u"-42"},
        {kSqlTypeSmallInt, u" 7 ", false, 0, u"7"},
        {kSqlTypeInteger, u"1 OR 1=1", false, QXldap_SQL_eInvalidAttrValue, u"keep"},
        {kSqlTypeInteger, u"", false, QXldap_SQL_eInvalidAttrValue, u"keep"},
        {kSqlTypeBinary, u"0x00ff", false, 0, u"X'00FF'"},
        {kSqlTypeBinary, u"ABC", false, QXldap_SQL_eInvalidAttrValue, u"keep"},
        {kSqlTypeBinary, u"'00'", false, QXldap_SQL_eInvalidAttrValue, u"keep"},
        {99, u"x", false, QXldap_SQL_eInvalidDataType, u"keep"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(ToUtf8(c.in));
        // The preset text shows two rules at once: with the third argument false a good value
        // replaces what was there, and a refused value leaves it untouched. Thus " 7 " gives 7,
        // while ABC, an odd number of hexadecimal digits, leaves keep.
        std::u16string out = u"keep";
        EXPECT_EQ(CQXSQLStmt::FormatValue(c.type, c.in, false, c.quote, out), c.want);
        EXPECT_EQ(out, c.out);
    }
    std::u16string cond = u"a=";
    EXPECT_EQ(CQXSQLStmt::FormatValue(kSqlTypeVarChar, u"x", true, true, cond), 0);
    EXPECT_EQ(cond, u"a='x'");
}

TEST_F(SqlTest, TableInfoDescribesColumns) {
    CQXSQLTable t(&sql_);
    // The failed Init does not spoil the object; the same one is initialised with a real table on
    // the next call.
    EXPECT_EQ(t.Init(u"NoSuch"), QXldap_SQL_eInvalidTable);
    ASSERT_EQ(t.Init(u"QXUser"), 0);
    CQXSQLTable::ColumnInfoRec info;
    // Columns are found whatever the case of the name, as SQLite itself treats identifiers. The
    // size 16 is the length declared in VARCHAR(16).
    ASSERT_TRUE(t.ColumnInfo(u"mailboxnum", info));
    EXPECT_EQ(info.type, kSqlTypeVarChar);
    EXPECT_EQ(info.size, 16);
    ASSERT_TRUE(t.ColumnInfo(u"Fid", info));
    EXPECT_EQ(info.type, kSqlTypeBinary);
    ASSERT_TRUE(t.ColumnInfo(u"CustID", info));
    EXPECT_EQ(info.type, kSqlTypeInteger);
    EXPECT_FALSE(t.ColumnInfo(u"nosuch", info));
}

// A table's description is kept per connection once read; a table that did not exist
// is not remembered as missing, so one that another process makes later is found.
TEST_F(SqlTest, TableInfoOfATableMadeLaterIsFoundAndRepeatedReadsAgree) {
    // This asks for the table while it is missing, which is the moment at which a negative answer
    // could wrongly be kept. After the failure the object describes no columns.
    CQXSQLTable before(&sql_);
    EXPECT_EQ(before.Init(u"QXLater"), QXldap_SQL_eInvalidTable);
    EXPECT_EQ(before.ColumnCount(), 0);
    CQXSQLTable::ColumnInfoRec info;
    EXPECT_FALSE(before.ColumnInfo(u"LaterID", info));

    // A plain connection makes the table behind the library's back, as another process would.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE QXLater (LaterID INTEGER PRIMARY KEY, Label VARCHAR(12))",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    // The first round has to read the table and the later ones can be served from what was kept,
    // so all must agree. The lookups use another case than the declaration, while ColumnName
    // returns the names as declared.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        CQXSQLTable t(&sql_);
        ASSERT_EQ(t.Init(u"qxlater"), 0);
        ASSERT_EQ(t.ColumnCount(), 2);
        EXPECT_EQ(t.ColumnName(0), u"LaterID");
        EXPECT_EQ(t.ColumnName(1), u"Label");
        ASSERT_TRUE(t.ColumnInfo(u"LABEL", info));
        EXPECT_EQ(info.type, kSqlTypeVarChar);
        EXPECT_EQ(info.size, 12);
        EXPECT_EQ(info.text, u"VARCHAR(12)");
    }
}

// Descriptions are remembered per database: two files whose tables share a name
// but not their columns each describe their own, on one thread and on others,
// and a database opened again after its table was made anew reads it afresh.
TEST_F(SqlTest, TableInfoOfEachDatabaseIsItsOwn) {
    const std::string other = (dir_ / "other.db").string();
    auto make = [](const std::string& path, const char* ddl) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        ASSERT_EQ(sqlite3_exec(db, ddl, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    };
    make(other, "CREATE TABLE QXUser (UserID INTEGER PRIMARY KEY, Nick VARCHAR(5))");
    // Held by pointer so that it can be destroyed and made again on the same file further down.
    auto second = std::make_unique<CQXSQL>();
    ASSERT_EQ(second->InitPath(other), 0);
    auto check = [](CQXSQL* sql, int columns, const char16_t* has, const char16_t* lacks) {
        CQXSQLTable t(sql);
        ASSERT_EQ(t.Init(u"QXUser"), 0);
        EXPECT_EQ(t.ColumnCount(), columns);
        CQXSQLTable::ColumnInfoRec info;
        EXPECT_TRUE(t.ColumnInfo(has, info)) << ToUtf8(has);
        EXPECT_FALSE(t.ColumnInfo(lacks, info)) << ToUtf8(lacks);
    };
    // Alternating between the databases makes each lookup follow one for the other QXUser. A
    // description kept by table name alone would give six columns where two are expected.
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        check(&sql_, 6, u"Surname", u"Nick");
        check(second.get(), 2, u"Nick", u"Surname");
    }
    // The other thread asks in the opposite order, so its first lookup is for the second database.
    // Joining at once means the two objects are not used from both threads at the same time.
    std::thread([&] {
        check(second.get(), 2, u"Nick", u"Surname");
        check(&sql_, 6, u"Surname", u"Nick");
    }).join();

    // The object goes before its table is remade. The new one may come to lie at the same address,
    // so descriptions remembered by address alone would still show two columns where three are now
    // expected.
    second.reset();
    make(other,
         "DROP TABLE QXUser; CREATE TABLE QXUser (UserID INTEGER PRIMARY KEY, Nick VARCHAR(5), Age INTEGER)");
    second = std::make_unique<CQXSQL>();
    ASSERT_EQ(second->InitPath(other), 0);
    check(second.get(), 3, u"Age", u"Surname");
    check(&sql_, 6, u"Surname", u"Nick");
}

TEST_F(SqlTest, ResultMapFillsBuffersPerRow) {
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"CustID");
    cols.Pushback(u"Surname");
    CQXSQLResultMap r;
    std::int32_t cust = 0;
    // Sizes are given in bytes. Four char16_t units hold three characters and the terminator, so
    // Clark is cut to Cla.
    char16_t name[4] = {};
    // The size must be set before the slots: it fixes which indexes Set accepts, here 0 and 1, and
    // index 2 is refused.
    r.SetMapSize(2);
    ASSERT_TRUE(r.Set(0, &cust, sizeof cust, kSqlTypeInteger));
    ASSERT_TRUE(r.Set(1, name, sizeof name, kSqlTypeVarChar));
    EXPECT_FALSE(r.Set(2, name, sizeof name, kSqlTypeVarChar));
    // Search fills the bound buffers for the first row, and NextRow overwrites them for the next.
    // A value needed later must be copied before stepping on.
    ASSERT_EQ(st.Search(u"QXUser", cols, u"MailboxNum='100'", false, u"CustID DESC", r, nullptr), 0);
    EXPECT_EQ(cust, 2);
    EXPECT_EQ(std::u16string(name), u"Cla");  // cut to fit with its terminator
    // The cut text does not make Search fail, so a caller that cares about truncation has to ask
    // LastFill after the row was filled.
    EXPECT_EQ(r.LastFill(), QXldap_SQL_eBufferSizeTooSmall);
    ASSERT_EQ(r.NextRow(), 0);
    EXPECT_EQ(cust, 1);
}

// Statements of different threads keep their own transactions.
TEST_F(SqlTest, ConcurrentTransactionsDoNotMix) {
    constexpr int kThreads = 4, kRows = 20;
    std::vector<std::thread> threads;
    // Sized before the threads start and indexed by thread number, so each thread writes its own
    // element and no lock is needed. The totals are read after the joins.
    std::vector<long> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRows; ++i) {
                CQXSQLStmt st(&sql_, false, 1);
                CQXSQLStmt::CAttrValueList v;
                // Thread numbers are spread 100 apart and each thread uses 20 mailboxes, for
                // example 1000 to 1019 and 1100 to 1119. The unique index therefore cannot cause a
                // failure that looks like mixed transactions.
                std::u16string mbx = qx::text::FormatInt(1000 + t * 100 + i);
                v.Pushback(u"CustID", std::int32_t{1});
                v.Pushback(u"MailboxNum", mbx.c_str());
                long code = st.Insert(u"QXUser", v, nullptr);
                // Odd threads roll back: their rows must never appear.
                if (code == 0) code = st.Transact(t % 2);
                if (code) ++failures[static_cast<std::size_t>(t)];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (long f : failures) EXPECT_EQ(f, 0);
    // Threads 0 and 2 commit 20 rows each and threads 1 and 3 roll theirs back, so 4 + 20 * 2 = 44
    // rows remain.
    EXPECT_EQ(RawUserCount(), 4 + kRows * (kThreads / 2));
}

// Readers on their own connections beside a writer, all through SQLite's mutexes
// (adaptive ones here): each read sees whole transactions, never fewer rows than
// before, and the last sees every row.
TEST_F(SqlTest, ReadersBesideAWriterSeeWholeTransactions) {
    // A precondition of the test: if SQLite were running on other mutexes, the load below would
    // prove nothing about the adaptive ones.
    ASSERT_TRUE(qx::sql::internal::AdaptiveMutexesInUse());
    constexpr int kReaders = 8, kTransactions = 300;
    std::atomic<bool> writing{true};
    std::vector<long> faults(kReaders, 0);
    std::vector<std::thread> readers;
    for (int t = 0; t < kReaders; ++t) {
        readers.emplace_back([&, t] {
            unsigned long last = 0;
            auto read_once = [&] {
                // A new statement for each read lets go of the view of the one before, so the
                // count can move forward.
                CQXSQLStmt st(&sql_, false, 0);
                unsigned long n = 0;
                // The writer adds two rows per transaction to the four of the schema, so n - 4
                // must be even; a count of 5 would be half a transaction. A count below the
                // previous one would mean that a committed row went missing again.
                if (st.Count(u"QXUser", nullptr, n, nullptr) != 0 || n < last || (n - 4) % 2 != 0)
                    ++faults[static_cast<std::size_t>(t)];
                last = n;
            };
            while (writing.load()) read_once();
            // The flag is cleared after the last commit, so this read starts when all is written
            // and must find 4 + 2 * 300 = 604 rows. The loop's last read may have begun earlier.
            read_once();
            if (last != 4 + 2 * kTransactions) ++faults[static_cast<std::size_t>(t)];
        });
    }
    long write_failures = 0;
    for (int i = 0; i < kTransactions; ++i) {
        CQXSQLStmt st(&sql_, false, 1);
        long code = 0;
        for (int k = 0; k < 2 && code == 0; ++k) {  // two rows per transaction
            CQXSQLStmt::CAttrValueList v;
            // Transaction i uses the mailboxes 5000 + 2i and the one after it, from 5000 up to
            // 5599, so no two inserts clash.
            std::u16string mbx = qx::text::FormatInt(5000 + 2 * i + k);
            v.Pushback(u"CustID", std::int32_t{1});
            v.Pushback(u"MailboxNum", mbx.c_str());
            code = st.Insert(u"QXUser", v, nullptr);
        }
        if (code == 0) code = st.Transact(0);
        if (code) ++write_failures;
    }
    writing = false;
    for (auto& th : readers) th.join();
    EXPECT_EQ(write_failures, 0);
    for (int t = 0; t < kReaders; ++t) EXPECT_EQ(faults[static_cast<std::size_t>(t)], 0) << "reader " << t;
    EXPECT_EQ(RawUserCount(), 4 + 2 * kTransactions);
}

TEST_F(SqlTest, GetIntegerFillsIntAndLongAndRefusesWhatDoesNotFit) {
    CQXSQLStmt st(&sql_, true, 0);
    // Exec takes several statements in one text. T is a character column, so '-7' and 'x' let the
    // test read numbers out of text.
    ASSERT_EQ(st.Exec("CREATE TABLE QXNum (N INTEGER, T VARCHAR(16));"
                      "INSERT INTO QXNum VALUES (42, '-7'), (4294967296, 'x');"),
              0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"N");
    cols.Pushback(u"T");
    CQXSQLResultObM r;
    ASSERT_EQ(st.Search(u"QXNum", cols, nullptr, false, u"N", r, nullptr), 0);
    int i = 0;
    long l = 0;
    EXPECT_EQ(r.GetInteger(0, i), 0);
    EXPECT_EQ(i, 42);
    EXPECT_EQ(r.GetInteger(1, l), 0);
    EXPECT_EQ(l, -7);
    ASSERT_EQ(r.NextRow(), 0);
    // The preset 5 shows that a refused read leaves the target alone. 4294967296 is 2 to the power
    // 32, too large for a 32-bit int and fine for the 64-bit long read below.
    i = 5;
    EXPECT_EQ(r.GetInteger(0, i), QXldap_SQL_eBufferTypeMismatch);  // beyond an int
    EXPECT_EQ(i, 5);
    EXPECT_EQ(r.GetInteger(0, l), 0);
    EXPECT_EQ(l, 4294967296L);
    EXPECT_EQ(r.GetInteger(1, l), QXldap_SQL_eBufferTypeMismatch);
    // An index beyond the two columns is a different mistake from a value that does not fit, and
    // has its own code. After the last row, eNoData is given even for a valid column.
    EXPECT_EQ(r.GetInteger(7, i), QXldap_SQL_eInvalidColumn);
    ASSERT_EQ(r.NextRow(), QXldap_SQL_eNoData);
    EXPECT_EQ(r.GetInteger(0, l), QXldap_SQL_eNoData);
}

// Every call takes a null error object, failing or not.
TEST_F(SqlTest, EveryCallTakesANullErrorObject) {
    // Auto-commit is off, so all writes below share one transaction. The Transact(1) near the end
    // takes them back together, which returns the count to four.
    CQXSQLStmt st(&sql_, false, 1);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"MailboxNum");
    CQXSQLResultStr r;
    EXPECT_EQ(st.Search(u"QXUser", cols, u"MailboxNum='100'", r, nullptr), 0);
    EXPECT_EQ(st.Search(u"QXUser", cols, u"MailboxNum='nobody'", r, nullptr), QXldap_SQL_eNoData);
    EXPECT_EQ(st.Search(u"QX User", cols, nullptr, r, nullptr), QXldap_SQL_eInvalidTable);
    const char16_t* tables[] = {u"QXUser", u"QXCustomer"};
    CQXSQLStmt::CAttrList names;
    names.Pushback(u"Name");
    const CQXSQLStmt::CAttrList* lists[] = {&cols, &names};
    EXPECT_EQ(st.Search(2, tables, lists, u"QXUser.CustID=QXCustomer.CustID", r, nullptr), 0);
    EXPECT_EQ(st.Search(2, tables, lists, u"QXUser.CustID=QXCustomer.CustID", true, u"QXUser.MailboxNum", r,
                        nullptr),
              0);
    unsigned long n = 0;
    EXPECT_EQ(st.Count(u"QXUser", nullptr, n, nullptr), 0);
    EXPECT_EQ(n, 4u);
    CQXSQLStmt::CAttrValueList v, dup, keys, set;
    v.Pushback(u"CustID", std::int32_t{1});
    v.Pushback(u"MailboxNum", u"700");
    EXPECT_EQ(st.Insert(u"QXUser", v, nullptr), 0);
    // The refused duplicate undoes its own insert and not the transaction. The first row 700 is
    // still there for the Modify and the Delete that follow.
    EXPECT_EQ(st.Insert(u"QXUser", v, nullptr), QXldap_SQL_DBInt_eIndexNotUnique);
    long long key = 0;
    dup.Pushback(u"CustID", std::int32_t{9});
    dup.Pushback(u"MailboxNum", u"701");
    EXPECT_EQ(st.Insert(u"QXUser", dup, key, nullptr), QXldap_SQL_DBInt_eInvalidForeignKey);
    keys.Pushback(u"MailboxNum", u"700");
    set.Pushback(u"Surname", u"Seven");
    long rows = 0;
    EXPECT_EQ(st.Modify(u"QXUser", keys, set, rows, nullptr), 0);
    EXPECT_EQ(st.Delete(u"QXUser", keys, rows, nullptr), 0);
    EXPECT_EQ(st.Delete(u"QXUser", keys, rows, nullptr), QXldap_SQL_eNotFound);
    EXPECT_EQ(st.Transact(1), 0);
    EXPECT_EQ(RawUserCount(), 4);
}

TEST_F(SqlTest, IsolationLevelIsSwitchedAndRestored) {
    CQXSQLStmt st(&sql_, false, 1);
    const int saved = st.GetIsolationLevel();
    EXPECT_EQ(saved, 1);
    // The level changes on a live statement. A caller can lower it for one read and put the saved
    // value back, as done here.
    st.SetIsolationLevel(0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"MailboxNum");
    CQXSQLResultStr r;
    EXPECT_EQ(st.Search(u"QXUser", cols, u"MailboxNum='200'", r, nullptr), 0);
    EXPECT_EQ(st.GetIsolationLevel(), 0);
    st.SetIsolationLevel(saved);
    EXPECT_EQ(st.GetIsolationLevel(), 1);
}

// Reads of an operation's statement hold no lock until it writes: another
// statement's write commits beside them at once, and once the operation
// writes it still reads and commits its own change.
TEST_F(SqlTest, ReadsOfAnOpenStatementHoldNoLockUntilItWrites) {
    CQXSQLStmt op(&sql_, false, 1);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"MailboxNum");
    {
        // (A result that is still open keeps what it read, as any cursor does.)
        CQXSQLResultStr first;
        ASSERT_EQ(op.Search(u"QXUser", cols, u"MailboxNum='100'", first, nullptr), 0);
    }
    CQXSQLResultStr r;
    {
        // A class's own auto-commit write beside the open operation.
        CQXSQLStmt own(&sql_, true, 1);
        CQXSQLStmt::CAttrValueList v;
        v.Pushback(u"CustID", std::int32_t{1});
        v.Pushback(u"MailboxNum", u"801");
        EXPECT_EQ(own.Insert(u"QXUser", v, nullptr), 0);
    }
    EXPECT_EQ(RawUserCount(), 5);
    // The operation now sees that row, writes, and its write stays its own until the commit.
    ASSERT_EQ(op.Search(u"QXUser", cols, u"MailboxNum='801'", r, nullptr), 0);
    CQXSQLStmt::CAttrValueList v;
    v.Pushback(u"CustID", std::int32_t{1});
    v.Pushback(u"MailboxNum", u"802");
    // The operation has read twice before this first write, and another statement has committed in
    // between. The insert must still succeed, on top of row 801.
    ASSERT_EQ(op.Insert(u"QXUser", v, nullptr), 0);
    ASSERT_EQ(op.Search(u"QXUser", cols, u"MailboxNum='802'", r, nullptr), 0);
    EXPECT_EQ(RawUserCount(), 5);
    // A reader beside the open write does not wait for it.
    CQXSQLStmt reader(&sql_, true, 0);
    // The count is 5: the four schema rows and the committed 801. The open insert of 802 is
    // visible to op alone until its Transact(0).
    unsigned long n = 0;
    EXPECT_EQ(reader.Count(u"QXUser", nullptr, n, nullptr), 0);
    EXPECT_EQ(n, 5u);
    ASSERT_EQ(op.Transact(0), 0);
    EXPECT_EQ(RawUserCount(), 6);
}

// A read-then-write at repeatable read holds the writer lock from its read:
// concurrent increments of one counter are never lost.
TEST_F(SqlTest, RepeatableReadStatementsLockAtTheirFirstRead) {
    constexpr int kThreads = 4, kEach = 10;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kEach; ++i) {
                CQXSQLStmt st(&sql_, false, kSqlIsolationSerializable);
                CQXSQLStmt::CAttrList cols;
                cols.Pushback(u"Age");
                CQXSQLResultObM r;
                // Age is NULL in the schema, so the first increment starts from this 0 and writes
                // 1.
                long long age = 0;
                if (st.Search(u"QXUser", cols, u"MailboxNum='200'", r, nullptr) == 0) r.GetInteger(0, age);
                CQXSQLStmt::CAttrValueList keys, values;
                keys.Pushback(u"MailboxNum", u"200");
                values.Pushback(u"Age", static_cast<long>(age + 1));
                long rows = 0;
                // Two threads that both read 7 would both write 8 and lose a step. Failures are
                // not counted here, but each would leave the final sum below 4 * 10 = 40.
                if (st.Modify(u"QXUser", keys, values, rows, nullptr) == 0) st.Transact(0);
            }
        });
    }
    for (auto& th : threads) th.join();
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"Age");
    CQXSQLResultObM r;
    ASSERT_EQ(st.Search(u"QXUser", cols, u"MailboxNum='200'", r, nullptr), 0);
    long long age = 0;
    ASSERT_EQ(r.GetInteger(0, age), 0);
    EXPECT_EQ(age, kThreads * kEach);
}

// One search shape as a test runs it: the tables, their column lists, the
// condition, and the first row's values and column names it must give.
struct ShapeCase {
    std::vector<std::u16string> tables;
    // Runs parallel to tables: list t names the columns wanted from table t. An empty inner list
    // joins the table without reading from it, which is allowed as long as another list names a
    // column.
    std::vector<std::vector<std::u16string>> columns;
    bool distinct;
    std::u16string condition;
    std::vector<std::string> first_row;  // empty: the search must fail with "code"
    long code = 0;
    int rows = 1;
};

std::vector<ShapeCase> ShapeCases() {
    // Mailbox 200 exists once, under customer 1, so every join that uses this condition and
    // succeeds gives exactly one row.
    const std::u16string join = u"QXUser.CustID=QXCustomer.CustID AND QXUser.MailboxNum='200'";
    std::vector<ShapeCase> cases = {
        {{u"QXUser"}, {{u"MailboxNum"}}, false, u"Surname='Clark'", {"100"}},
        {{u"QXUser"}, {{u"Surname"}}, false, u"Surname='Clark'", {"Clark"}},
        {{u"QXUser"}, {{u"surname"}}, false, u"Surname='Clark'", {"Clark"}},
        {{u"QXUser"}, {{u"MailboxNum", u"Surname"}}, false, u"Surname='baker'", {"200", "baker"}},
        {{u"QXUser"}, {{u"Surname", u"MailboxNum"}}, false, u"Surname='baker'", {"baker", "200"}},
        {{u"QXUser"}, {{u"Surname", u"MailboxNum"}}, true, u"Surname='baker'", {"baker", "200"}},
        {{u"QXUser"}, {{u"CustID"}}, false, u"CustID=1", {"1"}, 0, 3},
        {{u"QXUser"}, {{u"CustID"}}, true, u"CustID=1", {"1"}, 0, 1},
        {{u"QXUser", u"QXCustomer"}, {{u"MailboxNum"}, {u"Name"}}, false, join, {"200", "First"}},
        {{u"QXUser", u"QXCustomer"}, {{u"MailboxNum", u"Surname"}, {}}, false, join, {"200", "baker"}},
        {{u"QXUser", u"QXCustomer"}, {{}, {u"Name"}}, false, join, {"First"}},
        {{u"QXCustomer", u"QXUser"}, {{u"Name"}, {u"MailboxNum"}}, false, join, {"First", "200"}},
        // The names of the join above run together in one list are no column of QXUser.
        {{u"QXUser"},
         {{u"MailboxNum", u"", u"QXCustomer", u"Name"}},
         false,
         u"",
         {},
         QXldap_SQL_eInvalidColumn},
        {{u"QXUser"}, {{u"MailboxNum", u"Name"}}, false, u"", {}, QXldap_SQL_eInvalidColumn},
        {{u"QXUser", u"QXCustomer"}, {{}, {}}, false, join, {}, QXldap_SQL_eInvalidArg},
        {{u"QXUser", u"QXCustomer;"},
         {{u"MailboxNum"}, {u"Name"}},
         false,
         join,
         {},
         QXldap_SQL_eInvalidTable},
    };
    // More shapes than a thread keeps, so that kept ones are pushed out and made again.
    for (int i = 0; i < 20; ++i) {
        // One to four copies of MailboxNum and a last column make lists of two to five names. For
        // i = 5 the row is 100, 100, Adams. The pattern repeats after 12, so i = 12 asks for the
        // same shape as i = 0 and meets it again among the others.
        std::vector<std::u16string> cols(static_cast<std::size_t>(i % 4 + 1), u"MailboxNum");
        cols.push_back(i % 2 ? u"Surname" : u"CustID");
        std::vector<std::string> row(cols.size() - 1, "100");
        row.push_back(i % 2 ? "Adams" : "1");
        cases.push_back({{u"QXUser"}, {cols}, i % 3 == 0, u"Surname='Adams'", row});
    }
    return cases;
}

// Runs "c" on "st"; a failure message, or "" when it answered as it must.
std::string RunShape(CQXSQLStmt& st, const ShapeCase& c) {
    std::vector<const char16_t*> tables;
    // Sized at once and never grown, because the addresses of its elements are passed to Search.
    // Growing it while the pointers are collected would leave them dangling.
    std::vector<CQXSQLStmt::CAttrList> lists(c.columns.size());
    std::vector<const CQXSQLStmt::CAttrList*> pointers;
    for (std::size_t t = 0; t < c.tables.size(); ++t) {
        tables.push_back(c.tables[t].c_str());
        for (const std::u16string& col : c.columns[t]) lists[t].Pushback(col);
        pointers.push_back(&lists[t]);
    }
    CQXSQLResultStr r;
    long rc = st.Search(static_cast<int>(tables.size()), tables.data(), pointers.data(),
                        c.condition.empty() ? nullptr : c.condition.c_str(), c.distinct, nullptr, r, nullptr);
    // Cases that expect failure end here, so the checks below can rely on a first row.
    if (c.first_row.empty()) return rc == c.code ? "" : "code " + std::to_string(rc);
    if (rc != 0) return "code " + std::to_string(rc);
    if (r.GetColumnCount() != static_cast<int>(c.first_row.size()))
        return "columns " + std::to_string(r.GetColumnCount());
    int i = 0;
    for (std::size_t t = 0; t < c.columns.size(); ++t) {
        for (const std::u16string& col : c.columns[t]) {
            // The name must come back as it was asked for: the case that asks for surname expects
            // that spelling, although the table declares Surname. A shape shared between the two
            // spellings would fail here.
            if (r.GetColumnName(i) != col) return "name of column " + std::to_string(i);
            if (Str(r, i) != c.first_row[static_cast<std::size_t>(i)]) return "value " + Str(r, i);
            ++i;
        }
    }
    // Starts at 1 because Search already stands on the first row.
    int rows = 1;
    while (r.NextRow() == 0) ++rows;
    return rows == c.rows ? "" : "rows " + std::to_string(rows);
}

TEST_F(SqlTest, EverySearchShapeGivesItsOwnColumnsWhenRepeatedAndMixed) {
    CQXSQLStmt st(&sql_, true, 0);
    const std::vector<ShapeCase> cases = ShapeCases();
    // Three rounds: the first builds each shape, the later ones meet kept and pushed-out ones.
    for (int round = 0; round < 3; ++round)
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(RunShape(st, cases[i]), "") << "round " << round << " case " << i;
    // One shape asked again and again between failing ones of the same table.
    for (int i = 0; i < 5; ++i) {
        // These indexes depend on the order in ShapeCases: 12 is the list with an empty name,
        // which must fail, and 0 is the plain search for MailboxNum. Inserting a case before them
        // changes what is tested.
        EXPECT_EQ(RunShape(st, cases[12]), "");
        EXPECT_EQ(RunShape(st, cases[0]), "");
    }
}

TEST_F(SqlTest, ThreadsSearchingDifferentShapesAtOnceEachGetTheirOwn) {
    const std::vector<ShapeCase> cases = ShapeCases();
    constexpr int kThreads = 4;
    // One text per thread, written by that thread alone and read after the joins. A thread stops
    // at its first fault, which is the one reported.
    std::vector<std::string> faults(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            CQXSQLStmt st(&sql_, true, 0);
            for (int round = 0; round < 30 && faults[static_cast<std::size_t>(t)].empty(); ++round) {
                // Each thread walks the cases from another start.
                for (std::size_t k = 0; k < cases.size(); ++k) {
                    // The offset of 7 per thread starts the threads at cases 0, 7, 14 and 21, so
                    // they ask for different shapes at the same moment.
                    std::size_t i = (k + static_cast<std::size_t>(t) * 7) % cases.size();
                    std::string why = RunShape(st, cases[i]);
                    if (!why.empty()) {
                        faults[static_cast<std::size_t>(t)] = "case " + std::to_string(i) + ": " + why;
                        break;
                    }
                }
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[static_cast<std::size_t>(t)], "") << "thread " << t;
}

TEST_F(SqlTest, NarrowReadsGiveTheUtf8OfTheWideOnesForEveryKindOfValue) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    // Texts of every UTF-8 length, malformed ones written by another program
    // (a lone continuation byte, a cut sequence, an overlong form, a surrogate,
    // a code beyond U+10FFFF, an inner NUL), numbers, a blob and NULL.
    const char* rows =
        "CREATE TABLE Mixed (N INTEGER PRIMARY KEY, V);"
        "INSERT INTO Mixed VALUES (1, 'plain'), (2, ''), (3, 'caf' || char(233)), (4, char(20013, 25991)),"
        " (5, char(128512) || 'x'), (6, CAST(X'41802042' AS TEXT)), (7, CAST(X'41E282' AS TEXT)),"
        " (8, CAST(X'C0AF' AS TEXT)), (9, CAST(X'EDA080' AS TEXT)), (10, CAST(X'F4908080' AS TEXT)),"
        " (11, CAST(X'610062' AS TEXT)), (12, -9223372036854775808), (13, 9223372036854775807), (14, 0),"
        " (15, 2.5), (16, X'00FF10'), (17, NULL), (18, CAST(X'F0908080E0A080C280' AS TEXT)),"
        " (19, CAST(X'E08080' AS TEXT)), (20, CAST(X'FF' AS TEXT)), (21, CAST(X'F4' AS TEXT));";
    ASSERT_EQ(sqlite3_exec(db, rows, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    CQXSQLStmt st(&sql_, true, 0);
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"N");
    cols.Pushback(u"V");
    // Each way on a search of its own: a value read one way is converted in place.
    auto read = [&](bool narrow_first) {
        std::vector<std::pair<long, std::string>> out;
        CQXSQLResultStr r;
        EXPECT_EQ(st.Search(u"Mixed", cols, nullptr, false, u"N", r, nullptr), 0);
        do {
            // The preset text must be gone afterwards even in the NULL row, since the wide text it
            // is compared with starts out empty there.
            std::string narrow = "left over";
            std::u16string wide;
            long rc = narrow_first ? r.GetDataStrA(1, narrow) : r.GetDataStr(1, wide);
            out.emplace_back(rc, narrow_first ? narrow : ToUtf8(wide));
            std::string number;
            EXPECT_EQ(r.GetDataStrA(0, number), 0);
            // out has just grown by one, so its size is the row's N. This checks that no row is
            // skipped and that an integer column can be read as narrow text.
            EXPECT_EQ(number, std::to_string(out.size()));
        } while (r.NextRow() == 0);
        return out;
    };
    const auto narrow = read(true), wide = read(false);
    ASSERT_EQ(narrow.size(), 21u);
    ASSERT_EQ(wide.size(), 21u);
    for (std::size_t i = 0; i < narrow.size(); ++i) {
        // The two ways are held to each other, not to fixed texts: malformed bytes must be treated
        // alike, and the code for NULL must agree too.
        EXPECT_EQ(narrow[i].first, wide[i].first) << "row " << i + 1;
        EXPECT_EQ(narrow[i].second, wide[i].second) << "row " << i + 1;
    }
    CQXSQLResultStr r;
    ASSERT_EQ(st.Search(u"Mixed", cols, u"N = 99", r, nullptr), QXldap_SQL_eNoData);
    std::string out = "kept?";
    EXPECT_EQ(r.GetDataStrA(1, out), QXldap_SQL_eNoData);
    // With no row to read, the output is cleared as well, so old text cannot be taken for a value.
    EXPECT_EQ(out, "");
}

// True when connection "c" made the temporary table of "Mark" (temporary
// tables belong to one connection).
bool Marked(qx::sql::Connection& c) {
    sqlite3_stmt* s = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(c.db(), "SELECT 1 FROM temp.sqlite_master WHERE name = 'leased'", -1, &s,
                           nullptr) == SQLITE_OK)
        found = sqlite3_step(s) == SQLITE_ROW;
    sqlite3_finalize(s);
    return found;
}
// IF NOT EXISTS is needed because the pool hands the same connection out again and it may carry
// the table already.
void Mark(qx::sql::Connection& c) {
    ASSERT_EQ(sqlite3_exec(c.db(), "CREATE TEMP TABLE IF NOT EXISTS leased (x)", nullptr, nullptr, nullptr),
              SQLITE_OK);
}

TEST_F(SqlTest, LeasesOfManyThreadsNeverShareAConnectionAndFewWaitIdle) {
    qx::sql::Pool* pool = sql_.GetPool();
    ASSERT_NE(pool, nullptr);
    constexpr int kThreads = 24;
    std::mutex mu;
    // The connections leased at this moment, guarded by mu. A pointer that is already in the set
    // when inserted was given to two holders at once.
    std::set<qx::sql::Connection*> held;
    // Counts both faults, a lease that failed and a connection held twice, so a single check after
    // the joins covers them.
    std::atomic<int> shared{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                // Two at once, as a search with a second statement holds them.
                auto a = pool->Lease();
                auto b = pool->Lease();
                if (!a || !b) {
                    ++shared;
                    return;
                }
                {
                    std::lock_guard<std::mutex> lock(mu);
                    if (!held.insert(a.get()).second || !held.insert(b.get()).second) ++shared;
                }
                // Done outside the lock so that the threads use their connections truly at the
                // same time.
                Mark(*a);
                Mark(*b);
                // Declared after a and b, the lock is released before they are destroyed. The
                // pointers thus leave the set before the connections return to the pool; the other
                // way round, another thread could lease one still listed and report a false clash.
                std::lock_guard<std::mutex> lock(mu);
                held.erase(a.get());
                held.erase(b.get());
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(shared.load(), 0);
    // Every connection made so far is marked; at most the idle bound of them waited.
    std::vector<std::shared_ptr<qx::sql::Connection>> now;
    int warm = 0;
    // The leases are kept in now, so the pool cannot give the same connection twice. Asking for
    // eight more than the idle bound uses up those waiting, and the rest have to be made anew,
    // without the mark.
    for (std::size_t i = 0; i < kSqlMaxIdleConnections + 8; ++i) {
        now.push_back(pool->Lease());
        ASSERT_NE(now.back(), nullptr);
        warm += Marked(*now.back());
    }
    EXPECT_GE(warm, 1);
    EXPECT_LE(warm, static_cast<int>(kSqlMaxIdleConnections));
    // Handed back from another thread, they are found again by this one.
    for (auto& c : now) Mark(*c);
    // The handing back happens on a thread that then ends. If idle connections were kept for the
    // thread that returned them, the leases below would find none with the mark.
    std::thread([&] { now.clear(); }).join();
    int again = 0;
    for (std::size_t i = 0; i < kSqlMaxIdleConnections; ++i) {
        now.push_back(pool->Lease());
        again += Marked(*now.back());
    }
    // More connections were handed back than may wait. Exactly the bound of them must have been
    // kept, and leasing that many must give marked ones alone.
    EXPECT_EQ(again, static_cast<int>(kSqlMaxIdleConnections));
}

}  // namespace
