// Tests of the attribute lists: declared order, superiors, grouping by table,
// name resolution and the cursor.
#include "directory/backend/schemamap/attr_list.h"

#include <gtest/gtest.h>

#include <thread>

#include "directory/backend/schemamap/schema_map_test_util.h"

namespace {

using qx::test::Compile;
using qx::test::kSmallSchema;
using qx::test::MapFile;

// Each test compiles the small schema into a file of its own and loads it, so "user_" is looked up
// afresh every time.
class AttrListTest : public ::testing::Test {
  protected:
    void SetUp() override {
        file_.Write(Compile(kSmallSchema));
        map_ = std::make_unique<CQXldapSchemaMap>();
        ASSERT_TRUE(CQXldapSchemaMap::IsLoaded());
        ASSERT_EQ(map_->FindClass("QUORVANEUSER", &user_), 0);
    }
    // Unloads the map, after which "user_" must not be used.
    void TearDown() override { map_.reset(); }

    MapFile file_;
    std::unique_ptr<CQXldapSchemaMap> map_;
    const tSchemaMapClass* user_ = nullptr;
};

std::vector<std::string> Names(const CQXldapAttrTableList::Group& g) {
    std::vector<std::string> out;
    for (const auto* a : g) out.push_back(a->GetName());
    return out;
}

// The class's own attributes come first, in name order, followed by those of its superiors. "cn"
// stands twice because collecting does not drop an inherited attribute of the same name.
TEST_F(AttrListTest, CollectGroupsTheClassAndItsSuperiorsByTable) {
    CQXldapAttrTableList list;
    user_->CollectAttributes(list);
    ASSERT_EQ(list.GroupCount(), 2);
    EXPECT_EQ(Names(list.Groups()[0]),
              (std::vector<std::string>{"aardvark", "cn", "usermailboxnum", "cn", "sn"}));
    // "cosid" lies in another table and so opens the second group.
    EXPECT_EQ(Names(list.Groups()[1]), (std::vector<std::string>{"cosid"}));
}

TEST_F(AttrListTest, ResolveWithAndWithoutTheIgnoreFlag) {
    const char* names[] = {"cn", "nosuch", "sn", nullptr};
    CQXldapAttrTableList ignoring;
    // "nosuch" is skipped and the walk goes on to "sn".
    EXPECT_TRUE(user_->ResolveAttributes(names, ignoring, true));
    ASSERT_EQ(ignoring.GroupCount(), 1);
    EXPECT_EQ(Names(ignoring.Groups()[0]), (std::vector<std::string>{"cn", "sn"}));

    CQXldapAttrTableList strict;
    const char* missing = nullptr;
    // Without the flag the walk stops at "nosuch". What was added before stays in the list, so
    // "cn" is there and "sn" is not.
    EXPECT_FALSE(user_->ResolveAttributes(names, strict, false, &missing));
    EXPECT_STREQ(missing, "nosuch");
    ASSERT_EQ(strict.GroupCount(), 1);
    EXPECT_EQ(Names(strict.Groups()[0]), (std::vector<std::string>{"cn"}));

    CQXldapAttrTableList twice;
    const char* dup[] = {"cn", "cn", nullptr};
    // Naming an attribute twice is no error and yields two entries.
    EXPECT_TRUE(user_->ResolveAttributes(dup, twice, false));
    EXPECT_EQ(twice.Groups()[0].size(), 2u);
}

TEST_F(AttrListTest, CursorWalksWrapsAndFinds) {
    CQXldapAttrTableList list;
    const char* names[] = {"usermailboxnum", "sn", "aardvark", nullptr};
    ASSERT_TRUE(user_->ResolveAttributes(names, list, false));
    const auto& g = list.Groups()[0];
    // Runs the same expectations both ways, since sorting may change how FindByName searches but
    // not the order of the walk.
    for (bool sorted : {false, true}) {
        SCOPED_TRACE(sorted);
        CQXldapAttributeCursor cur(g, sorted);
        EXPECT_STREQ(cur.Current()->GetName(), "usermailboxnum");
        EXPECT_EQ(cur.Next(), 0);
        EXPECT_EQ(cur.Next(), 0);
        EXPECT_STREQ(cur.Current()->GetName(), "aardvark");
        // The third step leaves the last of three attributes, reports the end and puts the cursor
        // back on the first.
        EXPECT_EQ(cur.Next(), QXldap_MAP_eOUT_OF_RANGE);
        EXPECT_STREQ(cur.Current()->GetName(), "usermailboxnum");
        EXPECT_EQ(cur.StorageKind(), kStorageSql);
        EXPECT_EQ(std::u16string(SchemaMapColumnName(cur.GetColumnRef())), u"MailboxNum");
        ASSERT_NE(cur.FindByName("SN"), nullptr);
        EXPECT_STREQ(cur.FindByName("Aardvark")->GetName(), "aardvark");
        // The class has "cosid", but it was not asked for and is therefore not in this group.
        EXPECT_EQ(cur.FindByName("cosid"), nullptr);
    }
}

// Several threads may build the list at the same time, but one is published and all must receive
// that same address. Each thread writes its own element of "got", so the vector needs no lock.
TEST_F(AttrListTest, ThreadsAskingAtOnceGetOnePublishedList) {
    constexpr int kThreads = 8;
    std::vector<const std::vector<const tSchemaMapAttr*>*> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] { got[static_cast<std::size_t>(t)] = &map_->GetClassAttributes(user_); });
    for (auto& th : threads) th.join();
    for (const auto* p : got) EXPECT_EQ(p, got[0]);
    // Counts the class's own attributes only: aardvark, cn, cosid and usermailboxnum. Those of
    // superiors are not in this list.
    EXPECT_EQ(got[0]->size(), 4u);
}

}  // namespace
