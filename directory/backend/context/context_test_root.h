// Test fixture of the context tests: a root made by scripts/init-root (schema,
// crypt settings, first master key and the seeded test user with a known
// password), the back end's crypt instance and an SQL connection on it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "directory/backend/crypt/be_crypt.h"
#include "platform/sql/qxsql.h"

namespace qx::context::testing {

inline constexpr char kSeedPassword[] = "Seed-Pass-42";

// The root is built once per suite and shared by its tests, while the crypt instance and the SQL
// connection are made anew for each test. Other changes a test makes to the database remain for
// the next one.
class RootFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                          ("qxctx_" + std::to_string(::getpid())));
        // Clears what an earlier suite in this process, or an old run with the same process id,
        // left at this path.
        std::filesystem::remove_all(*root_);
        std::string cmd = "QX_BIN=" QX_BINARY_DIR "/bin QX_SEED_PASSWORD=" + std::string(kSeedPassword) +
                          " " + QX_SOURCE_DIR "/scripts/init-root " + root_->string() + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*root_);
        delete root_;
    }
    void SetUp() override {
        ::setenv("QX_ROOT", root_->c_str(), 1);
        ASSERT_EQ(CQXBeCrypt::Create(), 0);
        ASSERT_NE(CQXBeCrypt::GetCrypt(), nullptr);
        sql_ = std::make_unique<CQXSQL>();
        ASSERT_EQ(sql_->Init(u"tarn", u"LDAPLogical", true), 0);
        // Puts back the logon state an earlier test may have changed, with the password dated now
        // in Unix seconds.
        Exec(
            "UPDATE QXMBoxUser SET LogonDisabled = 0, ForcePasswordChange = 0, PasswdLastChanged = "
            "strftime('%s','now'), BadLogonCounts = 0, LogonStatus = 0, TimeLastLogon = NULL "
            "WHERE MailboxNum = '1000'");
        Exec("UPDATE QXCustProf SET PsswdExpiryCount = 0, PsswdExpiryAlarmCount = 0");
    }
    void TearDown() override {
        // Torn down in the reverse order of SetUp: the connection goes before the crypt instance.
        sql_.reset();
        CQXBeCrypt::Destroy();
    }
    // Runs "sql" on the database file as an outside client would.
    static void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((*root_ / "db" / "tarn.db").c_str(), &db), SQLITE_OK);
        // Waits up to 5 seconds for a lock held by another connection, such as sql_, before giving
        // up with SQLITE_BUSY.
        sqlite3_busy_timeout(db, 5000);
        char* err = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err);
        EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "") << " in " << sql;
        sqlite3_free(err);
        sqlite3_close(db);
    }
    // Returns the first column of the first row as text. An error, no row and a NULL all give an
    // empty string, so callers cannot tell them apart.
    static std::string Scalar(const std::string& sql) {
        sqlite3* db = nullptr;
        sqlite3_open((*root_ / "db" / "tarn.db").c_str(), &db);
        sqlite3_stmt* st = nullptr;
        std::string out;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0))
            out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        // The text had to be copied into out first, since finalizing frees it; an unfinalized
        // statement would make sqlite3_close refuse.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }
    static std::u16string SeedUserId() {
        // Each byte becomes two uppercase hex digits, so 01 AB reads "01AB"; being ASCII, the
        // digits widen to UTF-16 one by one.
        std::string hex = Scalar("SELECT hex(UserID) FROM QXMBoxUser WHERE MailboxNum = '1000'");
        return std::u16string(hex.begin(), hex.end());
    }

    static std::filesystem::path* root_;
    std::unique_ptr<CQXSQL> sql_;
};

// Being inline, this definition may sit in a header that several test sources include.
inline std::filesystem::path* RootFixture::root_ = nullptr;

}  // namespace qx::context::testing
