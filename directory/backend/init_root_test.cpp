// scripts/init-root makes a root whose schema map maps and whose database
// answers through the SQL classes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "directory/backend/be_cache.h"
#include "directory/backend/schemamap/schema_map.h"

namespace {

namespace fs = std::filesystem;

// The test runs the real script in a child process and then opens the resulting root in this
// process, so script and classes must agree on the layout.
TEST(InitRoot, FreshRootHasSchemaMapAndDatabase) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // roots.
    fs::path root = fs::temp_directory_path() / ("initroot_" + std::to_string(::getpid()));
    // A leftover root would make the first run fail, since the script refuses one that exists.
    fs::remove_all(root);
    std::string cmd =
        "QX_BIN=" QX_BINARY_DIR "/bin " QX_SOURCE_DIR "/scripts/init-root " + root.string() + " >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // A second run refuses to touch the root.
    EXPECT_NE(std::system((cmd + " 2>/dev/null").c_str()), 0);
    ::setenv("QX_ROOT", root.c_str(), 1);
    {
        // These objects live in an inner scope so that they are destroyed while QX_ROOT is still
        // set and the root still on disk.
        CQXldapSchemaMap map;
        ASSERT_TRUE(CQXldapSchemaMap::IsLoaded()) << CQXldapSchemaMap::LoadStatus().message();
        EXPECT_EQ(CQXldapSchemaMap::ClassCount(), 138);
        CQXSQL sql;
        ASSERT_EQ(sql.Init(u"tarn", u"LDAPLogical", true), 0);
        ASSERT_EQ(CQXBeCache::Init(&sql, nullptr), 0);
        std::u16string mbx;
        EXPECT_EQ(GetBeCache()->GetBroadcastMailbox(mbx), 0);
        EXPECT_EQ(mbx, u"9998");
        // The cache was given the address of sql, so it goes before sql leaves scope.
        CQXBeCache::Destroy();
        CQXSQL missing;
        EXPECT_EQ(missing.Init(u"nosuch", u"LDAPLogical", true), QXldap_SQL_eLoginFail);
    }
    ::unsetenv("QX_ROOT");
    fs::remove_all(root);
}

}  // namespace
