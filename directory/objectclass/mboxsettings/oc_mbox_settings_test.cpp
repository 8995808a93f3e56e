// The mailbox-settings classes on the generic test schema: each row makes its
// class, the switched-off operations answer 53, the search conditions each
// class appends, the template's entry types and the code counts of a list on a
// schema that lacks them. The classes on the real schema: mbox_settings_e2e_test.py.
#include "directory/objectclass/mboxsettings/oc_mbox_settings.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "directory/backend/error_str.h"
#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/generic/oc_attr_list.h"
#include "directory/objectclass/oc_factory.h"
#include "directory/validation/val_test_util.h"
#include "platform/text/text.h"

namespace {

using qx::test::ErrEntry;
using qx::test::GenericClass;
using qx::test::GenericMap;
using qx::text::ToUtf8;

// Drives the six handlers through the factory and calls most of their hooks directly instead of
// sending whole requests. SetUp registers the classes and TearDown clears their names again, so
// one test's registration does not reach the next. A test picks a schema row by its index, gets an
// owned handler from Make and narrows it with As to the class it needs. Expected results sit in
// tables of cases, and SCOPED_TRACE says which case failed.
class MboxSettingsTest : public qx::test::GenericTest {
  protected:
    // The base fixture comes first, then the framework, then the classes under test. The assertion
    // is fatal, so a registration that does not return 6 stops the test before its body runs on a
    // half-filled registry.
    void SetUp() override {
        GenericTest::SetUp();
        InstallOcFramework();
        ASSERT_EQ(RegisterOcMboxSettingsClasses(), 6);
    }
    // Undoes the registration by storing a null creator under each name. A class added to
    // RegisterOcMboxSettingsClasses needs its name here too, besides the new count in SetUp.
    void TearDown() override {
        for (const char* n : {"CQXBeOcUserTemplate", "CQXBeOcCOS", "CQXBeOcOutcalling", "CQXBeOcSDLheader",
                              "CQXBeOcSecurityProf", "CQXBeOcRestrictionPermission"})
            RegisterOcCreator(n, nullptr);
        GenericTest::TearDown();
    }
    // The factory returns a raw pointer and the unique_ptr takes ownership. The handler is built
    // on the fixture's own sql_, so it should not outlive the test.
    std::unique_ptr<CQXBeOcInterface> Make(int index) {
        return std::unique_ptr<CQXBeOcInterface>(CQXBeOcFactory(GenericClass(index), GenericMap(), &sql_));
    }
    // The classes derive virtually from CQXBeOcDB, and static_cast cannot go down through a
    // virtual base, hence dynamic_cast. It gives null when the handler is of another class, and
    // the unique_ptr keeps ownership.
    template <class T>
    T* As(const std::unique_ptr<CQXBeOcInterface>& h) {
        return dynamic_cast<T*>(h.get());
    }
};

TEST_F(MboxSettingsTest, EachRowMakesItsClassAndOnlyModifyAndSearchOfTwoOfThem) {
    struct Case {
        int index;
        const char* name;
        bool add_and_delete;
    } const kCases[] = {
        {25, "CQXBeOcUserTemplate", true},  {26, "CQXBeOcCOS", true},
        {73, "CQXBeOcOutcalling", false},   {76, "CQXBeOcRestrictionPermission", true},
        {77, "CQXBeOcSecurityProf", false}, {78, "CQXBeOcSDLheader", true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto h = Make(c.index);
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(OcFactoryClassName(GenericClass(c.index)), c.name);
        auto* base = As<CQXBeOcDB>(h);
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->IsAddEnabled(), c.add_and_delete);
        EXPECT_EQ(base->IsDeleteEnabled(), c.add_and_delete);
        EXPECT_TRUE(base->IsModifyEnabled());
        // The null arguments show that a switched-off operation is refused before it needs its
        // entry or connection data.
        if (!c.add_and_delete) {
            CQXldpErrorStr rec;
            EXPECT_EQ(h->Add(nullptr, nullptr, nullptr, &rec, 0), 53);
            EXPECT_EQ(h->Delete(nullptr, nullptr, nullptr, &rec, 0), 53);
        }
    }
    // The temporary handler lives until the end of the full expression, so the pointer from As is
    // still valid when DeleteAnyway runs.
    EXPECT_TRUE(As<CQXBeOcDB>(Make(25))->DeleteAnyway()) << "a template deletes without the class's mark";
    EXPECT_FALSE(As<CQXBeOcDB>(Make(26))->DeleteAnyway());
}

TEST_F(MboxSettingsTest, EachClassAppendsItsFixedConditions) {
    // The list matches tables by name; the records stand in for attributes.
    static const tSchemaMapAttr kFirst{}, kSecond{}, kThird{};
    // The outer parentheses keep the four OR terms together once a filter or a join is attached
    // with AND.
    const std::u16string kTypes =
        u"((QXMBoxUser.UserType=1) OR (QXMBoxUser.UserType=2) OR (QXMBoxUser.UserType=4) OR "
        u"(QXMBoxUser.UserType=4096))";
    struct Case {
        const char* name;
        int index;
        std::vector<const char16_t*> tables;
        std::u16string where, want;
    } const kCases[] = {
        {"templates of one table", 25, {u"QXMBoxUser"}, u"", kTypes},
        {"templates after the filter",
         25,
         {u"QXMBoxUser"},
         u"(QXMBoxUser.LastName='A')",
         u"(QXMBoxUser.LastName='A') AND " + kTypes},
        {"templates joined with their class",
         25,
         {u"QXMBoxUser", u"QXCOS"},
         u"",
         kTypes + u" AND (QXMBoxUser.CosID=QXCOS.CosID)"},
        {"templates with another table", 25, {u"QXMBoxUser", u"QXOther"}, u"", kTypes},
        {"classes of service", 26, {u"QXCOS"}, u"(CosID=3)", u"(CosID=3) AND (CosID!=-1)"},
        {"outcalling of one table", 73, {u"QXDTTDelivery"}, u"", u""},
        {"outcalling with fax delivery",
         73,
         {u"QXDTTDelivery", u"QXFaxDelivery"},
         u"",
         u"(QXDTTDelivery.CustID=QXFaxDelivery.CustID)"},
        {"outcalling over three tables",
         73,
         {u"QXDTTDelivery", u"QXPrefixes", u"QXFaxDelivery"},
         u"(x)",
         u"(x) AND (QXDTTDelivery.CustID=QXFaxDelivery.CustID) AND (QXDTTDelivery.CustID=QXPrefixes.CustID)"},
        {"list headers", 78, {u"QXMBoxUser"}, u"", u"(QXMBoxUser.CustID!=-1) AND (QXMBoxUser.UserType=256)"},
    };
    // The three-table case lists QXPrefixes before QXFaxDelivery yet expects the fax join first,
    // so the order of the joins comes from the class and not from the column list.
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        auto h = Make(c.index);
        auto* db = As<CQXBeOcDB>(h);
        ASSERT_NE(db, nullptr);
        CQXBeOcHelperAttrList list;
        list.Init(nullptr, false, false);
        // Each column entry gets a record with its own address. Three records are enough because
        // no case names more than three tables.
        const tSchemaMapAttr* records[] = {&kFirst, &kSecond, &kThird};
        for (std::size_t i = 0; i < c.tables.size(); ++i)
            ASSERT_GE(list.AddColumnEntry(records[i], c.tables[i], u"Col", false, false, false, nullptr), 0);
        std::u16string where = c.where;
        // The condition string is both input and output: the hook appends to what the filter has
        // already put there.
        EXPECT_EQ(db->AddSearchCondition_v(&list, where), 0);
        EXPECT_EQ(ToUtf8(where), ToUtf8(c.want));
    }
}

// Types must match exactly and are not tested as bits: 4097 is 4096 + 1, both accepted alone, and
// is still refused. 256 is the user type of a list header.
TEST_F(MboxSettingsTest, TemplatesTakeOnlyTheirFourEntryTypes) {
    struct Case {
        long type;
        long want;
    } const kCases[] = {{1, 0},     {2, 0},     {4, 0},       {4096, 0},
                        {8, 60690}, {0, 60690}, {256, 60690}, {4097, 60690}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.type);
        auto h = Make(25);
        auto* t = As<CQXBeOcUserTemplate>(h);
        CQXldpErrorStr rec;
        t->SetErrorRecord(&rec);
        EXPECT_EQ(t->CheckEntryType(c.type), c.want);
        const auto entries = qx::test::Entries(rec);
        if (c.want == 0) {
            EXPECT_TRUE(entries.empty());
        } else {
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0], (ErrEntry{60606, 0, "entrytype", "", ""}));
        }
    }
}

// The generic schema has neither count attribute. An add needs both, so it stops at the first,
// "numpermcodes", while a modify that carries no codes returns 0 without looking for them.
TEST_F(MboxSettingsTest, AListWhoseSchemaLacksItsCountsFailsEveryAddWith60611) {
    auto h = Make(76);
    auto* rpl = As<CQXBeOcRestrictionPermission>(h);
    ASSERT_NE(rpl, nullptr);
    CQXldpErrorStr rec;
    rpl->SetErrorRecord(&rec);
    EXPECT_EQ(rpl->SetCodeCounts(true), 60611) << "an add writes both counts";
    EXPECT_EQ(qx::test::Entries(rec).at(0), (ErrEntry{60611, 0, "numpermcodes", "", ""}));
    EXPECT_EQ(rpl->SetCodeCounts(false), 0) << "a modify without codes writes none";
    EXPECT_TRUE(rpl->TableValues().empty());
}

}  // namespace
