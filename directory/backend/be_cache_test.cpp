// Tests of the back-end cache on a database made from the shipped schema.
#include "directory/backend/be_cache.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// Gives each test its own database file, filled from the schema script, and clears the
// process-wide cache and factory afterwards so that no state reaches the next test.
class BeCacheTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart; the file is removed
        // first in case an earlier run left one.
        path_ = (fs::temp_directory_path() / ("becache_" + std::to_string(::getpid()) + ".db")).string();
        fs::remove(path_);
        std::ifstream in(QX_SOURCE_DIR "/data/db/tarn.sql");
        std::ostringstream sql;
        sql << in.rdbuf();
        Exec(sql.str());
        ASSERT_EQ(sql_.InitPath(path_), 0);
    }
    void TearDown() override {
        // Comes first because the cache borrows sql_, which is destroyed with the fixture after
        // TearDown.
        CQXBeCache::Destroy();
        SetClientCacheFactory(nullptr);
        fs::remove(path_);
        // SQLite keeps these two side files next to a database in write-ahead mode.
        fs::remove(path_ + "-wal");
        fs::remove(path_ + "-shm");
    }
    // Works through a connection of its own, so a test can change the database without the cache
    // noticing.
    void Exec(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
        char* msg = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
        sqlite3_close(db);
    }

    std::string path_;
    CQXSQL sql_;
};

TEST_F(BeCacheTest, LocalServerComesFromTheSeedRowsAndOnlyCustomerOne) {
    EXPECT_EQ(GetBeCache(), nullptr);
    // A null start is allowed: no client cache is made, and the local server is read at once.
    ASSERT_EQ(CQXBeCache::Init(&sql_, nullptr), 0);
    CQXBeCache* c = GetBeCache();
    ASSERT_NE(c, nullptr);
    std::u16string id, prime;
    ASSERT_EQ(c->GetLocalServerW(u"1", id, prime), 0);
    EXPECT_EQ(id, u"2");
    EXPECT_EQ(prime, u"2");
    // "01" and "1 " would pass as the number 1, so they show that the text itself is compared.
    for (const char16_t* bad : {u"01", u"1 ", u"2", u""})
        EXPECT_EQ(c->GetLocalServerW(bad, id, prime), 60600);
    EXPECT_EQ(c->GetLocalServerW(nullptr, id, prime), 60600);
    EXPECT_EQ(c->GetLocalServer(2, id, prime), 60600);
    // The seed's FQDN column is empty: the computer's name stands in.
    std::u16string fqdn;
    ASSERT_EQ(c->GetLocalFQDN(fqdn), 0);
    EXPECT_EQ(fqdn, CQXBeCache::GetComputerName(true));
    EXPECT_FALSE(fqdn.empty());
}

TEST_F(BeCacheTest, BroadcastValuesAreReadOnceAndSettersBeforeTheReadAreReplaced) {
    ASSERT_EQ(CQXBeCache::Init(&sql_, nullptr), 0);
    CQXBeCache* c = GetBeCache();
    // The setter stores the text but does not mark it as read, so the first get still queries and
    // 9998 replaces 1234.
    c->SetBroadcastMailbox(u"1234");  // before the first read: the database wins
    std::u16string v;
    ASSERT_EQ(c->GetBroadcastMailbox(v), 0);
    EXPECT_EQ(v, u"9998");
    ASSERT_EQ(c->GetGRBroadcastMailbox(v), 0);
    EXPECT_EQ(v, u"9996");
    // After the read only the setter changes it; the database is not read again.
    Exec("UPDATE QXMBoxUser SET MailboxNum='7777' WHERE UserType=512");
    ASSERT_EQ(c->GetBroadcastMailbox(v), 0);
    EXPECT_EQ(v, u"9998");
    c->SetBroadcastMailbox(u"5555");
    ASSERT_EQ(c->GetBroadcastMailbox(v), 0);
    EXPECT_EQ(v, u"5555");
    ASSERT_EQ(c->GetNetwBdcstPfx(1, v), 0);
    // An empty prefix comes with status 0, so it is a value and not an error.
    EXPECT_EQ(v, u"");
    EXPECT_EQ(c->GetNetwBdcstPfx(3, v), 60600);
    // Init has already read the local server, so no later read replaces this name.
    c->SetLocalFQDN(u"dir.example.test");
    ASSERT_EQ(c->GetLocalFQDN(v), 0);
    EXPECT_EQ(v, u"dir.example.test");
}

TEST_F(BeCacheTest, AFailedReadIsRetriedAndTheFqdnStillFallsBack) {
    // Without this table the join fails while the rest of the database stays usable.
    Exec("ALTER TABLE QXGeneralDelivery RENAME TO QXGeneralDeliveryAway");
    // Init reports the failed read but has created the cache by then, so GetBeCache can be used
    // below.
    EXPECT_NE(CQXBeCache::Init(&sql_, nullptr), 0);
    CQXBeCache* c = GetBeCache();
    std::u16string id, prime, fqdn;
    // The exact code shows that this call queried again, as the failed read in Init left the value
    // unread.
    EXPECT_EQ(c->GetLocalServer(1, id, prime), QXldap_SQL_eInvalidTable);
    EXPECT_NE(c->GetLocalFQDN(fqdn), 0);
    EXPECT_EQ(fqdn, CQXBeCache::GetComputerName(true));
    Exec("ALTER TABLE QXGeneralDeliveryAway RENAME TO QXGeneralDelivery");
    // Works without another Init: the flag is still false, so the get itself repeats the query.
    ASSERT_EQ(c->GetLocalServer(1, id, prime), 0);
    EXPECT_EQ(id, u"2");
    // A second start reuses the cache and reads nothing again.
    EXPECT_EQ(CQXBeCache::Init(&sql_, nullptr), 0);
    EXPECT_EQ(GetBeCache(), c);
}

// The cache creates the object through the factory, so the test steers and watches it through
// static members. These outlive a test, so a test that depends on them sets them first.
class FakeClientCache : public Cldapcltcache {
  public:
    static inline int loads = 0;
    static inline unsigned answer = 0;
    static inline bool server_mode = false;
    unsigned Load(CQXSQLStmt* stmt, bool server) override {
        ++loads;
        server_mode = server;
        // 99 tells a missing or invalid statement apart from the answer the test chose.
        return stmt && stmt->IsValid() ? answer : 99;
    }
};

TEST_F(BeCacheTest, ClientCacheLoadsAtMostOnceAndAFailureStaysUnloaded) {
    SetClientCacheFactory(
        []() -> std::unique_ptr<Cldapcltcache> { return std::make_unique<FakeClientCache>(); });
    FakeClientCache::loads = 0;
    FakeClientCache::answer = 5;
    CQXBeCacheStart start{true, true};
    // The load answers 5, yet Init returns 0: its status comes from reading the local server only.
    ASSERT_EQ(CQXBeCache::Init(&sql_, &start), 0);
    CQXBeCache* c = GetBeCache();
    ASSERT_NE(c->GetClientCache(), nullptr);
    EXPECT_FALSE(c->ClientCacheLoaded());
    EXPECT_EQ(FakeClientCache::loads, 1);
    FakeClientCache::answer = 0;
    // The second Init loads again because the first load failed; the third finds the flag set, so
    // the count stays at 2.
    ASSERT_EQ(CQXBeCache::Init(&sql_, &start), 0);
    EXPECT_TRUE(c->ClientCacheLoaded());
    EXPECT_TRUE(FakeClientCache::server_mode);
    ASSERT_EQ(CQXBeCache::Init(&sql_, &start), 0);
    EXPECT_EQ(FakeClientCache::loads, 2);
}

// The factory is installed, so the missing client cache can only come from use_client_cache being
// false.
TEST_F(BeCacheTest, NoClientCacheUnlessTheProcessUsesOne) {
    SetClientCacheFactory(
        []() -> std::unique_ptr<Cldapcltcache> { return std::make_unique<FakeClientCache>(); });
    CQXBeCacheStart start{false, true};
    ASSERT_EQ(CQXBeCache::Init(&sql_, &start), 0);
    EXPECT_EQ(GetBeCache()->GetClientCache(), nullptr);
}

TEST(BeCacheComputerName, ShortAndQualifiedNames) {
    std::u16string plain = CQXBeCache::GetComputerName(false);
    std::u16string full = CQXBeCache::GetComputerName(true);
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.find(u'.'), std::u16string::npos);
    // Searching backwards from position 0 can match only there, so this checks that the full name
    // begins with the short one.
    EXPECT_EQ(full.rfind(plain, 0), 0u);
}

}  // namespace
