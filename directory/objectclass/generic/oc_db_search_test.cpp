// The table-mapped search on the fixture: entries, DNs, side-table values,
// limits, controls and the client cache.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <new>
#include <string_view>

#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/generic/oc_search_seam.h"
#include "directory/protocol/backends/bei_entry.h"
#include "directory/protocol/backends/ldap_request.h"
#include "directory/protocol/controls/ldap_control_sort.h"
#include "directory/protocol/controls/ldap_control_vlv.h"
#include "directory/validation/val_test_util.h"

namespace {

using qx::test::Entries;
using qx::test::GenericClass;
using qx::test::GenericMap;

struct Sent {
    std::string dn;
    std::map<std::string, std::vector<std::string>> attrs;
};
std::vector<Sent>* g_sent = nullptr;

int Record(clLdapRequest*, clBeiEntry& entry) {
    Sent s;
    s.dn = entry.GetDn() ? entry.GetDn() : "";
    for (SdAttribute* a = entry.GetFirstAttr(); a; a = a->next)
        for (SdValueNode* v = a->first; v; v = v->next) s.attrs[a->type].push_back(v->value->bv_val);
    g_sent->push_back(s);
    return 0;
}

class SearchTest : public qx::test::GenericTest {
  protected:
    void SetUp() override {
        GenericTest::SetUp();
        g_sent = &sent_;
        SetOcSendEntry(&Record);
        request_.SetBackendBase("o=tarn");
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_exec(db,
                     "INSERT INTO QXFix (FixID, Name) VALUES (3, 'three'), (4, 'a,b'), (5, 'five');"
                     "INSERT INTO QXFixVal (FixID, Val, Kind) VALUES (1, 'red', 'V'), (1, 'green', 'V'),"
                     " (1, 'tagged', 'T'), (2, 'blue', 'V');",
                     nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    void TearDown() override {
        SetOcSendEntry(nullptr);
        g_sent = nullptr;
        GenericTest::TearDown();
    }
    int Run(int index, std::vector<const char*> attrs, int size_limit = -1, CQXldpCtrlVlvReq* vlv = nullptr,
            CQXldpCtrlSortReq* sort = nullptr) {
        CQXBeOcDB h;
        return RunOn(h, index, std::move(attrs), size_limit, vlv, sort);
    }
    int RunOn(CQXBeOcDB& h, int index, std::vector<const char*> attrs, int size_limit = -1,
              CQXldpCtrlVlvReq* vlv = nullptr, CQXldpCtrlSortReq* sort = nullptr) {
        sent_.clear();
        EXPECT_EQ(h.Init(GenericClass(index), GenericMap(), &sql_), 0);
        EXPECT_EQ(h.OperationInit(kOcOpSearch), 0);
        attrs.push_back(nullptr);
        int count = 0;
        clBeiFilter holder(filter_);
        int rc = h.Search(&request_, nullptr, size_limit, -1,
                          attrs.size() > 1 ? const_cast<char**>(attrs.data()) : nullptr,
                          filter_ ? &holder : nullptr, nullptr, vlv, sort, nullptr, &rec_, &count);
        EXPECT_EQ(count, static_cast<int>(sent_.size()));
        return rc;
    }
    // The entry sent with "dn" (an empty one when none was).
    const Sent& ByDn(const std::string& dn) {
        static const Sent kNone;
        for (const Sent& s : sent_)
            if (s.dn == dn) return s;
        return kNone;
    }
    void Sql(const char* statement) {
        sqlite3* db = nullptr;
        sqlite3_open(path_.c_str(), &db);
        sqlite3_exec(db, statement, nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    std::vector<std::string> Dns() const {
        std::vector<std::string> out;
        for (const Sent& s : sent_) out.push_back(s.dn);
        return out;
    }
    SdFilter* filter_ = nullptr;
    qx::test::Nodes n_;
    clLdapRequest request_;
    CQXldpErrorStr rec_;
    SdCtrlErrorRecord ctrl_;
    std::vector<Sent> sent_;
};

TEST_F(SearchTest, EveryRowBecomesAnEntryWithItsDnAndValues) {
    ASSERT_EQ(Run(qx::test::kFix, {"fixname", "fixval"}), 0);
    ASSERT_EQ(sent_.size(), 5u);
    Sent one = ByDn("fixid=1,o=tarn"), two = ByDn("fixid=2,o=tarn"), three = ByDn("fixid=3,o=tarn");
    EXPECT_EQ(one.attrs["fixname"], (std::vector<std::string>{"one"}));
    // One attribute, its values in the side-table search's order (here the key index's).
    EXPECT_EQ(one.attrs["fixval"], (std::vector<std::string>{"green", "red"}));
    EXPECT_EQ(two.attrs["fixval"], (std::vector<std::string>{"blue"}));
    EXPECT_EQ(three.attrs["fixname"], (std::vector<std::string>{"three"}));
    EXPECT_EQ(three.attrs.count("fixval"), 0u);
    EXPECT_EQ(one.attrs.count("fixid"), 0u) << "naming columns are selected, not returned";
}

TEST_F(SearchTest, LimitsAndControls) {
    EXPECT_EQ(Run(qx::test::kFix, {"fixname"}, 2), 4);
    EXPECT_EQ(sent_.size(), 2u);

    auto vlv = CQXldpCtrlVlvReq::CreateByOffset(nullptr, 1, 0, 10, 1, 0);
    ASSERT_TRUE(vlv);
    EXPECT_EQ(Run(qx::test::kFix, {"fixname"}, -1, vlv.get()), 12);
    EXPECT_TRUE(sent_.empty());

    CQXldpSortKeyList desc;
    desc.Add("fixname", nullptr, 1);
    auto sort = CQXldpCtrlSortReq::Create(&ctrl_, 1, &desc);
    ASSERT_TRUE(sort);
    ASSERT_EQ(Run(qx::test::kFix, {"fixname"}, -1, nullptr, sort.get()), 0);
    ASSERT_EQ(sent_.size(), 5u);
    EXPECT_EQ(sent_.front().attrs["fixname"][0], "two");
    EXPECT_EQ(sent_.back().attrs["fixname"][0], "a,b");

    CQXldpSortKeyList unknown;
    unknown.Add("nosuch", nullptr, 0);
    auto critical = CQXldpCtrlSortReq::Create(&ctrl_, 1, &unknown);
    auto plain = CQXldpCtrlSortReq::Create(&ctrl_, 0, &unknown);
    EXPECT_EQ(Run(qx::test::kFix, {"fixname"}, -1, nullptr, critical.get()), 12);
    EXPECT_EQ(Run(qx::test::kFix, {"fixname"}, -1, nullptr, plain.get()), 0);
    EXPECT_EQ(sent_.size(), 5u);
}

TEST_F(SearchTest, TheClientCacheServesUnlessSorted) {
    // A row the cache has not seen: the cache answers without it, the database with it.
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    sqlite3_exec(db, "INSERT INTO QXHolidays (HolidayID, Name) VALUES (2, 'Behind the cache');", nullptr,
                 nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(Run(qx::test::kHoliday, {"holidayname"}), 0);
    EXPECT_EQ(sent_.size(), 1u) << "served from the cache";
    EXPECT_EQ(sent_[0].dn, "holidayid=1,o=tarn") << "the naming key names it";

    CQXldpSortKeyList keys;
    keys.Add("holidayname", nullptr, 0);
    auto sort = CQXldpCtrlSortReq::Create(&ctrl_, 0, &keys);
    ASSERT_EQ(Run(qx::test::kHoliday, {"holidayname"}, -1, nullptr, sort.get()), 0);
    EXPECT_EQ(sent_.size(), 2u) << "sorted: from the database";

    request_.SetSearchFlag(0);
    ASSERT_EQ(Run(qx::test::kHoliday, {"holidayname"}), 0);
    EXPECT_EQ(sent_.size(), 2u) << "the request's cache flag cleared";
}

TEST_F(SearchTest, FilterAttributesOnTablesNotSelectedAreJoined) {
    using V = std::vector<std::string>;
    // A side table only in the filter joins by its key and fixed condition; the
    // entry whose two values both match comes back once.
    filter_ = n_.Set(kFilterOr,
                     {n_.Ava(kFilterEquality, "fixval", "red"), n_.Ava(kFilterEquality, "fixval", "green")});
    ASSERT_EQ(Run(qx::test::kFix, {"fixname"}), 0);
    EXPECT_EQ(Dns(), V{"fixid=1,o=tarn"});
    EXPECT_EQ(ByDn("fixid=1,o=tarn").attrs.at("fixname"), V{"one"});

    // The fixed condition holds in the join: a value of another kind matches nothing.
    filter_ = n_.Ava(kFilterEquality, "fixval", "tagged");
    ASSERT_EQ(Run(qx::test::kFix, {"fixname"}), 0);
    EXPECT_TRUE(sent_.empty());

    // A main-table filter with only side-table attributes requested.
    filter_ = n_.Ava(kFilterEquality, "fixname", "one");
    ASSERT_EQ(Run(qx::test::kFix, {"fixval"}), 0);
    ASSERT_EQ(Dns(), V{"fixid=1,o=tarn"});
    EXPECT_EQ(sent_[0].attrs["fixval"], (V{"green", "red"}));

    // A filter attribute the class lacks answers 16 also inside an or.
    filter_ = n_.Set(kFilterOr,
                     {n_.Ava(kFilterEquality, "fixname", "one"), n_.Ava(kFilterEquality, "nosuch", "x")});
    EXPECT_EQ(Run(qx::test::kFix, {"fixname"}), 16);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(SearchTest, SortingWithDistinctRowsSelectsTheSortColumnWithoutReturningIt) {
    using V = std::vector<std::string>;
    filter_ = n_.Set(kFilterOr,
                     {n_.Ava(kFilterEquality, "fixval", "red"), n_.Ava(kFilterEquality, "fixval", "blue")});
    CQXldpSortKeyList desc;
    desc.Add("fixname", nullptr, 1);
    auto sort = CQXldpCtrlSortReq::Create(&ctrl_, 1, &desc);
    ASSERT_TRUE(sort);
    ASSERT_EQ(Run(qx::test::kFix, {"fixval"}, -1, nullptr, sort.get()), 0);
    EXPECT_EQ(Dns(), (V{"fixid=2,o=tarn", "fixid=1,o=tarn"}));
    EXPECT_EQ(sent_[0].attrs.count("fixname"), 0u);
}

TEST_F(SearchTest, SideTableListsUseTheClientCacheWhenTheRequestAllows) {
    using V = std::vector<std::string>;
    ASSERT_EQ(Run(qx::test::kHoliday, {"holidayname", "holidayprof"}), 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].attrs["holidayprof"], V{"1"});

    // The row goes behind the cache's back: the cache still answers it, the database does not.
    Sql("DELETE FROM QXCustProf");
    ASSERT_EQ(Run(qx::test::kHoliday, {"holidayname", "holidayprof"}), 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].attrs["holidayprof"], V{"1"}) << "served by the client cache";
    request_.SetSearchFlag(0);
    ASSERT_EQ(Run(qx::test::kHoliday, {"holidayname", "holidayprof"}), 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].attrs.count("holidayprof"), 0u) << "from the database";
}

}  // namespace

namespace {

// Two attributes of one column ("fixsyntax" and "custprofid" both read CustProf)
// each get the row's value: the second once took the first one's place.
TEST_F(SearchTest, TwoAttributesOnOneColumnAreBothReturned) {
    Sql("UPDATE QXFix SET CustProf = 7 WHERE FixID = 1");
    ASSERT_EQ(Run(qx::test::kFix, {"fixsyntax", "custprofid"}), 0) << rec_.Text();
    const Sent& one = ByDn("fixid=1,o=tarn");
    ASSERT_EQ(one.attrs.count("fixsyntax"), 1u);
    EXPECT_EQ(one.attrs.at("fixsyntax"), std::vector<std::string>{"7"});
    ASSERT_EQ(one.attrs.count("custprofid"), 1u);
    EXPECT_EQ(one.attrs.at("custprofid"), std::vector<std::string>{"7"});
}

// A handler whose readability hook hides "fixname" when told to, as a hook
// that depends on the bound user does.
class Picky : public CQXBeOcDB {
  public:
    explicit Picky(bool hide) : hide_(hide) {}
    bool IsAttribReadable_v(const tSchemaMapAttr* attr) override {
        if (hide_ && attr && std::string_view(attr->GetName()) == "fixname") return false;
        return CQXBeOcDB::IsAttribReadable_v(attr);
    }

  private:
    bool hide_;
};

// The attribute names of entry "fixid=3" (its values joined by '|').
std::string Third(const std::vector<Sent>& sent) {
    std::string out;
    for (const Sent& s : sent) {
        if (s.dn != "fixid=3,o=tarn") continue;
        for (const auto& [name, values] : s.attrs) {
            out += out.empty() ? "" : " ";
            out += name + "=";
            for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "|" : "") + values[i];
        }
    }
    return out;
}

TEST_F(SearchTest, RepeatedRequestsAnswerAsTheFirstForEachReaderAndRequest) {
    Sql("UPDATE QXFix SET CustProf = 7, PwdKey = 2 WHERE FixID = 3");
    struct Round {
        int handler;  // 0 plain, 1 hiding fixname
        std::vector<const char*> attrs;
        const char* third;
    };
    const std::vector<Round> rounds = {
        {0, {"fixname"}, "fixname=three"},
        {1, {"fixname"}, ""},
        {0, {"fixname"}, "fixname=three"},
        {1, {"fixname", "custprofid"}, "custprofid=7"},
        {0, {"fixname", "custprofid"}, "custprofid=7 fixname=three"},
        {0, {"custprofid", "fixname"}, "custprofid=7 fixname=three"},
        {0, {"FIXNAME"}, "fixname=three"},
        {0, {"fixname", "nosuchattribute"}, "fixname=three"},
        {0, {"fixname", "fixval"}, "fixname=three"},
        {1, {"fixname", "fixval"}, ""},
        {0, {"fixname", "custprofid", "fixpwdkey"}, "custprofid=7 fixname=three fixpwdkey=2"},
        {0, {"fixname", "custprofid"}, "custprofid=7 fixname=three"},
        {1, {"fixname"}, ""},
    };
    // Twice through, so that every request meets the lists its thread kept.
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < rounds.size(); ++i) {
            SCOPED_TRACE("pass " + std::to_string(pass) + " round " + std::to_string(i));
            Picky h(rounds[i].handler == 1);
            ASSERT_EQ(RunOn(h, qx::test::kFix, rounds[i].attrs), 0);
            EXPECT_EQ(sent_.size(), 5u);
            EXPECT_EQ(Third(sent_), rounds[i].third);
        }
    }
    // A change of the rows is read again: only the request's shape is kept.
    Sql("UPDATE QXFix SET Name = 'drei' WHERE FixID = 3");
    ASSERT_EQ(Run(qx::test::kFix, {"fixname"}), 0);
    EXPECT_EQ(Third(sent_), "fixname=drei");
}

TEST_F(SearchTest, AReloadedSchemaMapIsReadAfresh) {
    ASSERT_EQ(Run(qx::test::kFix, {"fixname"}), 0);
    ASSERT_EQ(Third(sent_), "fixname=three");
    const std::string path = SchemaMapPath();
    auto write = [&](const std::string& source) {
        auto bytes = qx::test::Compile(source);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    auto reload = [] {
        { CQXldapSchemaMap unload; }  // a handle's end unloads the map
        // A handle that is never ended loads it again and keeps it loaded.
        alignas(CQXldapSchemaMap) static unsigned char keeper[sizeof(CQXldapSchemaMap)];
        new (keeper) CQXldapSchemaMap();
    };
    // The same map, but "fixname" on another column of the same table.
    std::string source = qx::test::GenericSchemaSource();
    const std::string from = "attr fixname table=1 column=Name\n";
    ASSERT_NE(source.find(from), std::string::npos);
    source.replace(source.find(from), from.size(), "attr fixname table=1 column=FixID\n");
    write(source);
    ASSERT_NO_FATAL_FAILURE(reload());
    ASSERT_TRUE(CQXldapSchemaMap::IsLoaded());
    ASSERT_EQ(Run(qx::test::kFix, {"fixname"}), 0);
    EXPECT_EQ(Third(sent_), "fixname=3");
    write(qx::test::GenericSchemaSource());
    reload();
    ASSERT_EQ(Run(qx::test::kFix, {"fixname"}), 0);
    EXPECT_EQ(Third(sent_), "fixname=three");
}

}  // namespace
