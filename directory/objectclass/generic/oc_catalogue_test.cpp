// Every catalogue class is made by the factory for its rows, with its own Init.
#include "directory/objectclass/generic/oc_catalogue.h"

#include "directory/objectclass/generic/oc_attr_list.h"

#include <gtest/gtest.h>

#include <typeinfo>

#include "directory/objectclass/generic/generic_fixture.h"
#include "directory/objectclass/oc_factory.h"

namespace {

using qx::test::GenericClass;
using qx::test::GenericMap;

// Checks that the factory makes the right handler for each schema row tested and that the handlers
// behave as their class demands. The fixture registers the framework and the catalogue before a
// test runs, and Make then builds a handler from a class index through the same factory call. The
// tests look at the dynamic type, the switched-off operations and the search condition of the
// service profile.
class CatalogueTest : public qx::test::GenericTest {
  protected:
    void SetUp() override {
        GenericTest::SetUp();
        InstallOcFramework();
        ASSERT_GE(RegisterOcCatalogue(), 4);
    }
    std::unique_ptr<CQXBeOcInterface> Make(int index) {
        return std::unique_ptr<CQXBeOcInterface>(CQXBeOcFactory(GenericClass(index), GenericMap(), &sql_));
    }
};

// The cast also accepts derived classes: a service profile would pass as CQXBeOcDB too. The
// comparison with OcFactoryClassName in the test below pins the exact class. A null handler gives
// false.
template <class T>
bool Is(const std::unique_ptr<CQXBeOcInterface>& h) {
    return dynamic_cast<T*>(h.get()) != nullptr;
}

// The kFix row expects plain CQXBeOcDB, a name that RegisterOcCatalogue does not list, so it also
// covers classes served from elsewhere.
TEST_F(CatalogueTest, EachRowMakesItsClass) {
    struct Case {
        int index;
        bool (*is)(const std::unique_ptr<CQXBeOcInterface>&);
        const char* name;
    } const kCases[] = {
        {67, &Is<CQXBeOcNetwLocation>, "CQXBeOcNetwLocation"},
        {74, &Is<CQXBeOcPersonalDL>, "CQXBeOcPersonalDL"},
        {83, &Is<CQXBeOcSysCustProf>, "CQXBeOcSysCustProf"},
        {85, &Is<CQXBeOcSysServiceProf>, "CQXBeOcSysServiceProf"},
        {105, &Is<CQXBeOcMyQVPersonalDL>, "CQXBeOcMyQVPersonalDL"},
        {qx::test::kFix, &Is<CQXBeOcDB>, "CQXBeOcDB"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        auto h = Make(c.index);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(c.is(h));
        EXPECT_STREQ(OcFactoryClassName(GenericClass(c.index)), c.name);
    }
}

// The operations are called with null arguments on purpose: a switched-off one has to answer
// before it reads them. Enabled operations are checked by their flag alone and never called.
TEST_F(CatalogueTest, SwitchedOffOperationsAnswer53) {
    struct Case {
        int index;
        bool add, modify, del;
    } const kCases[] = {
        {83, false, true, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.index);
        auto h = Make(c.index);
        auto* base = dynamic_cast<CQXBeOcDefault*>(h.get());
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(base->IsAddEnabled(), c.add);
        EXPECT_EQ(base->IsModifyEnabled(), c.modify);
        EXPECT_EQ(base->IsDeleteEnabled(), c.del);
        CQXldpErrorStr rec;
        if (!c.add) {
            EXPECT_EQ(h->Add(nullptr, nullptr, nullptr, &rec, 0), 53);
        }
        if (!c.del) {
            EXPECT_EQ(h->Delete(nullptr, nullptr, nullptr, &rec, 0), 53);
        }
        if (!c.modify) {
            EXPECT_EQ(h->Modify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &rec, 0), 53);
        }
    }
}

// The schema class of this row lacks the attribute, so the lookup in Init must leave the pointer
// null.
TEST_F(CatalogueTest, OwnInitSetsItsFlags) {
    auto p = Make(85);
    EXPECT_EQ(dynamic_cast<CQXBeOcSysServiceProf*>(p.get())->supported_version_, nullptr);
}

TEST_F(CatalogueTest, TheServiceProfileReadsItsOwnServiceRecordForTheVersion) {
    auto p = Make(85);
    auto* prof = dynamic_cast<CQXBeOcSysServiceProf*>(p.get());
    ASSERT_NE(prof, nullptr);
    // The list matches attributes by their record; two records of our own stand in.
    static const tSchemaMapAttr kVersion{}, kName{};
    const tSchemaMapAttr* version = &kVersion;
    const tSchemaMapAttr* name = &kName;
    const std::u16string filter = u"(KWServiceRecord.ServiceName = 'X')";
    const std::u16string kOwn = u"((KWServiceRecord.ServiceName = 'KTRZ'))";
    struct Case {
        const char* name;
        bool class_has_it;
        const tSchemaMapAttr* first_table;
        const tSchemaMapAttr* second_table;
        bool replaced;
    } const kCases[] = {
        {"version requested in the first table", true, version, nullptr, true},
        {"another attribute only", true, name, nullptr, false},
        {"version only in a later table", true, name, version, false},
        {"class without the attribute", false, version, nullptr, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        // Written directly because the row's own class has no such attribute; this lets one
        // handler play both kinds of class.
        prof->supported_version_ = c.class_has_it ? version : nullptr;
        CQXBeOcHelperAttrList list;
        list.Init(nullptr, false, false);
        // The first column added brings its table to place 0, the one place the hook looks at.
        ASSERT_GE(list.AddColumnEntry(c.first_table, u"KWServiceRecord", u"VersionID", false, false, false,
                                      nullptr),
                  0);
        // The second table gets place 1. In the third case the version stands there while table 0
        // holds the other attribute, so the filter must stay.
        if (c.second_table) {
            ASSERT_GE(list.AddColumnEntry(c.second_table, u"KWOther", u"Name", false, false, false, nullptr),
                      0);
        }
        std::u16string where = filter;
        EXPECT_EQ(prof->AddSearchCondition_v(&list, where), 0);
        EXPECT_EQ(where, c.replaced ? kOwn : filter);
    }
    // Neither an empty list nor a null one may touch the condition, even though the handler may
    // still hold a pointer from the last case.
    std::u16string where = filter;
    CQXBeOcHelperAttrList empty;
    empty.Init(nullptr, false, false);
    EXPECT_EQ(prof->AddSearchCondition_v(&empty, where), 0);
    EXPECT_EQ(prof->AddSearchCondition_v(nullptr, where), 0);
    EXPECT_EQ(where, filter);
}

}  // namespace
