// Tests of the schema entries on a root made by scripts/init-root.
#include "directory/backend/schema_search.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace {

namespace fs = std::filesystem;

// The root is made once and shared by the tests of the suite, but each test loads the schema map
// and opens the database anew.
class SchemaSearchTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // The process id keeps test programs that run at the same time out of each other's root.
        root_ = fs::temp_directory_path() / ("schemasearch_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        std::string cmd = "QX_BIN=" QX_BINARY_DIR "/bin " QX_SOURCE_DIR "/scripts/init-root " +
                          root_.string() + " >/dev/null";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    void SetUp() override {
        ::setenv("QX_ROOT", root_.c_str(), 1);
        // The constructor loads the map file at once, so QX_ROOT has to be set before this line.
        map_ = std::make_unique<CQXldapSchemaMap>();
        ASSERT_TRUE(CQXldapSchemaMap::IsLoaded());
        ASSERT_EQ(sql_.Init(u"tarn", u"LDAPLogical", true), 0);
    }
    void TearDown() override {
        // Destroying the map object unloads the file, so the next test starts with a fresh load.
        map_.reset();
        ::unsetenv("QX_ROOT");
    }

    static inline fs::path root_;
    std::unique_ptr<CQXldapSchemaMap> map_;
    CQXSQL sql_;
};

// Finds the first attribute of that exact name. The pointer leads into "e" and ends when the entry
// is built again.
const std::vector<std::string>* Values(const SchemaEntry& e, const std::string& name) {
    for (const auto& [n, v] : e.attrs)
        if (n == name) return &v;
    return nullptr;
}

TEST_F(SchemaSearchTest, EveryClassThenTop) {
    SchemaEntry e;
    ASSERT_EQ(BuildSchemaEntry(&sql_, *map_, "cn=schema", "*", &e), 0);
    EXPECT_EQ(e.dn, "cn=schema");
    ASSERT_EQ(e.attrs.size(), 1u);
    const auto& v = e.attrs[0].second;
    ASSERT_EQ(v.size(), 139u);  // classes 0 to 137, then top
    // Classes are listed in index order, so position 23 is class 23.
    EXPECT_EQ(v[23], "QUORVANEUSER");
    EXPECT_EQ(v.back(), "top");
}

TEST_F(SchemaSearchTest, SqlClassDescribesItsColumns) {
    SchemaEntry e;
    ASSERT_EQ(BuildSchemaEntry(&sql_, *map_, "cn=schema", "QUORVANEUSER", &e), 0);
    EXPECT_EQ(e.dn, "objectclass=QUORVANEUSER,cn=schema");
    const auto* mbx = Values(e, "usermailboxnum");
    ASSERT_NE(mbx, nullptr);
    // The three values are the column's type, its size and its type text, in that order.
    EXPECT_EQ(*mbx, (std::vector<std::string>{"12", "16", "VARCHAR(16)"}));
    const auto* cos = Values(e, "usercosid");
    ASSERT_NE(cos, nullptr);
    EXPECT_EQ((*cos)[0], "4");
    // Shows that the walk goes on past the first table's group.
    ASSERT_NE(Values(e, "cosname"), nullptr);  // the second table's group
    const auto* uid = Values(e, "userid");
    ASSERT_NE(uid, nullptr);
    EXPECT_EQ((*uid)[0], "-2");
}

TEST_F(SchemaSearchTest, RegistryAndConferenceClassesGiveTheirConstraintFields) {
    SchemaEntry e;
    ASSERT_EQ(BuildSchemaEntry(&sql_, *map_, "cn=schema", "LDAPSERVERSETTINGS", &e), 0);
    EXPECT_EQ(*Values(e, "idletimeout"), (std::vector<std::string>{"4", "10", "600", "10"}));
    EXPECT_EQ(*Values(e, "sslrequired"), (std::vector<std::string>{"1", "3", "Yes", "No"}));
    ASSERT_EQ(BuildSchemaEntry(&sql_, *map_, "cn=schema", "AUDIOCONFERENCE", &e), 0);
    // With nothing behind the second field, just two values remain.
    EXPECT_EQ(*Values(e, "conferenceid"), (std::vector<std::string>{"4", "4"}));
    EXPECT_EQ(*Values(e, "confname"), (std::vector<std::string>{"1", "64"}));
}

TEST_F(SchemaSearchTest, OtherDnsUnknownClassesAndPlaceholders) {
    SchemaEntry e;
    EXPECT_EQ(BuildSchemaEntry(&sql_, *map_, "cn=other", "*", &e), 32);
    EXPECT_EQ(BuildSchemaEntry(&sql_, *map_, "cn=schema", "NOSUCHCLASS", &e), 32);
    // A known class without attributes has no groups to walk, so it succeeds with an empty entry;
    // an unknown class gives 32.
    ASSERT_EQ(BuildSchemaEntry(&sql_, *map_, "cn=schema", "RESERVED003", &e), 0);
    EXPECT_TRUE(e.attrs.empty());
}

TEST(SchemaSearchSyntax, LettersToSqlTypes) {
    // std::pair deduces pointers from the literals, so texts of different lengths still form one
    // list type. The last two rows fail the length test, not the letter test.
    for (auto [in, want] : {std::pair{u"A", u"1"}, std::pair{u"B", u"-2"}, std::pair{u"C", u"1"},
                            std::pair{u"X", u"1"}, std::pair{u"I", u"4"}, std::pair{u"S", u"5"},
                            std::pair{u"Z", u"0"}, std::pair{u"", u"0"}, std::pair{u"II", u"0"}}) {
        EXPECT_EQ(SyntaxLetterToSQLTypeText(in), want);
    }
}

}  // namespace
