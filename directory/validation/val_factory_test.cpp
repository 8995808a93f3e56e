/*
 * Checks which validator the factory picks for an object-class index, first with no creators
 * registered and then with a test creator installed. Both the name lookup and the dynamic type of
 * the created object are compared, since the two differ while a row has no creator. Registration
 * changes a table shared by the whole process, so the second test puts its rows back at the end.
 */
#include "directory/validation/val_factory.h"

#include <gtest/gtest.h>

#include <memory>

#include "directory/validation/val_test_util.h"

namespace {

using qx::test::OcTestClass;

// A distinct type that dynamic_cast can tell from the plain CQXBeOcValDb. It forwards the flag
// from the arguments, so IsInternal shows what the factory passed on.
struct Recorded : CQXBeOcValDb {
    explicit Recorded(const ValArgs& a)
        : CQXBeOcValDb(a.cls, a.map, a.connection, a.err, a.stmt, a.entry, a.request, a.cached, a.internal) {}
};

CQXBeOcValBaseClass* MakeRecorded(const ValArgs& a) {
    return new Recorded(a);
}

TEST(ValidatorFactory, RowsAndStorageKinds) {
    struct Case {
        int index;
        const char* name;
        // Tells the two plain validators apart where no row matches: 6 falls between rows and 129
        // lies past the last one.
        bool is_db;
    } cases[] = {
        {5, "CQXBeOcValAppServiceProfile", true},
        {23, "CQXBeOcValUser", true},
        {32, "CQXBeOcValFaultServer", true},
        {33, "CQXBeOcValFaultServer", true},
        {110, "CQXBeOcValDirSync", true},
        {113, "CQXBeOcValDirSync", true},
        {115, "CQXBeOcValDirSync", true},
        {127, "CQXBeOcValVF", true},
        {3, "CQXBeOcValDb", true},
        {4, "CQXBeOcValBaseClass", false},
        {6, "CQXBeOcValBaseClass", false},
        {129, "CQXBeOcValBaseClass", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        const tSchemaMapClass* cls = OcTestClass(c.index);
        EXPECT_STREQ(ValFactoryClassName(cls), c.name);
        // The flag is passed as true so that the check below proves it is dropped, even for index
        // 23, whose row takes it.
        std::unique_ptr<CQXBeOcValBaseClass> v(CQXBeOcValFactory(cls, qx::test::OcTestMap(), nullptr, nullptr,
                                                                 nullptr, nullptr, nullptr, nullptr, true));
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(dynamic_cast<CQXBeOcValDb*>(v.get()) != nullptr, c.is_db);
        EXPECT_FALSE(v->IsInternal());  // placeholders never take the flag
    }
}

TEST(ValidatorFactory, RegisteredCreatorsServeTheirRowsWithTheInternalFlagWhereTaken) {
    EXPECT_EQ(RegisterValCreator("CQXBeOcValMsgRule", &MakeRecorded), 2);
    EXPECT_EQ(RegisterValCreator("CQXBeOcValCOS", &MakeRecorded), 1);
    EXPECT_EQ(RegisterValCreator("NoSuchValidator", &MakeRecorded), 0);
    std::unique_ptr<CQXBeOcValBaseClass> rule(CQXBeOcValFactory(OcTestClass(116), nullptr, nullptr, nullptr,
                                                                nullptr, nullptr, nullptr, nullptr, true));
    ASSERT_NE(dynamic_cast<Recorded*>(rule.get()), nullptr);
    EXPECT_TRUE(rule->IsInternal());
    std::unique_ptr<CQXBeOcValBaseClass> cos(CQXBeOcValFactory(OcTestClass(26), nullptr, nullptr, nullptr,
                                                               nullptr, nullptr, nullptr, nullptr, true));
    ASSERT_NE(dynamic_cast<Recorded*>(cos.get()), nullptr);
    // The row for index 26 does not take the flag, so the same call with true yields false here.
    EXPECT_FALSE(cos->IsInternal());
    // The other test in this file expects unregistered rows, so the creators must not outlive this
    // one.
    RegisterValCreator("CQXBeOcValMsgRule", nullptr);
    RegisterValCreator("CQXBeOcValCOS", nullptr);
}

}  // namespace
