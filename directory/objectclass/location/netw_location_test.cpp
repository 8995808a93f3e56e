// The location handler's hooks on the number-space database: the codes read
// before and after, the time-zone check, the "legacylocationid" default and
// the update handed to the commit only when the code set changed.
#include "directory/objectclass/location/netw_location.h"

#include <gtest/gtest.h>

#include "directory/validation/numbering/numbering_fixture.h"
#include "directory/validation/val_test_util.h"

namespace {

using qx::test::Entries;
using qx::test::ErrEntry;

class NetwLocationHooksTest : public qx::test::NumberingDb {
  protected:
    void SetUp() override {
        NumberingDb::SetUp();
        Exec(
            "INSERT INTO QXMsgLocation (Location, ServerId, LocationName, TimeZoneIndex) VALUES (5, 3, 'R', "
            "'3');"
            "INSERT INTO QXCodes (Location, Type, Code, Overlap) VALUES (5, 4, '71', 0), (5, 4, '72', 0)");
    }
    // A handler for one modify of location "id" with the request "attrs".
    std::unique_ptr<CQXBeOcNetwLocation> Handler(
        const char* id, std::vector<std::pair<std::string, std::vector<std::string>>> attrs) {
        auto h = std::make_unique<CQXBeOcNetwLocation>();
        h->Init(qx::test::NumberingClass(67), qx::test::NumberingMap(), &sql_);
        h->OperationInit(2);
        h->SetErrorRecord(&err_);
        h->EntryAttribs().AddAttribute("locationid", qx::text::FromUtf8(id).c_str(),
                                       qx::test::NumberingClass(67));
        for (auto& [name, values] : attrs)
            h->RequestAttribs().AddAttribute(name, values, qx::test::NumberingClass(67));
        return h;
    }
    CQXldpErrorStr err_;
};

TEST_F(NetwLocationHooksTest, OnlyAChangedCodeSetHandsAnUpdateToTheCommit) {
    struct Case {
        const char* name;
        std::vector<std::string> codes;
        std::size_t actions;
    } cases[] = {
        {"same codes, other order", {"72", "71"}, 0},
        {"one code changed", {"71", "73"}, 1},
        {"one code removed", {"71"}, 1},
        {"one code added", {"71", "72", "74"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto h = Handler("5", {{"mbxpfx", c.codes}});
        ASSERT_EQ(h->ExtraOpsBeforeSQLmodify_v(), 0);
        EXPECT_EQ(h->old_network_codes_.size(), 2u);
        ASSERT_EQ(h->ExtraOpsAfterSQLmodify_v(), 0);
        EXPECT_EQ(h->new_network_codes_.size(), c.codes.size());
        EXPECT_EQ(h->PostCommitCount(), c.actions);
        h->Statement()->Transact(1);  // nothing of the case stays
    }
}

TEST_F(NetwLocationHooksTest, TimeZoneIndexChangeIsNoticed) {
    // Each handler's write transaction ends before the next one begins.
    struct Case {
        const char* id;
        std::vector<std::pair<std::string, std::vector<std::string>>> attrs;
        long want;
        bool changed;
    } cases[] = {
        {"5", {{"timezoneindex", {"3"}}}, 0, false},
        {"5", {{"timezoneindex", {"4"}}}, 0, true},
        {"5", {}, 0, false},
        {"9", {{"timezoneindex", {"4"}}}, 60610, false},  // no row to compare with
    };
    for (const auto& c : cases) {
        auto h = Handler(c.id, c.attrs);
        EXPECT_EQ(h->ExtraOpsBeforeSQLmodify_v(), c.want);
        EXPECT_EQ(h->time_zone_changed_, c.changed);
        h->Statement()->Transact(1);
    }
    EXPECT_EQ(Entries(err_).back(),
              (ErrEntry{60610, 0, "Could not define Time Zone index for location", "", ""}));
}

TEST_F(NetwLocationHooksTest, AnAddWithoutLegacyIdStoresMinusOne) {
    auto h = Handler("8", {{"locationid", {"8"}}});
    EXPECT_EQ(h->ExtraOpsBeforeSQLadd_v(), 0);
    ASSERT_NE(h->RequestAttribs().GetAttribute("legacylocationid"), nullptr);
    EXPECT_EQ(h->RequestAttribs().GetAttribute("legacylocationid")->GetValue(), u"-1");
    // Without codes nothing changed, so no update follows the add.
    EXPECT_EQ(h->ExtraOpsAfterSQLadd_v(), 0);
    EXPECT_EQ(h->PostCommitCount(), 0u);
}

}  // namespace
