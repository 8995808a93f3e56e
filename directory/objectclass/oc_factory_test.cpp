/*
 * Checks the handler factory from the outside: Make asks the back end's CQXBeOcFactory for a
 * handler, which reaches OcFrameworkMake through the installation done by a static object. The
 * choice of row is read from the trace line, and the type of the handler from dynamic_cast. The
 * creator table and the run mode are globals that outlive a test, so a test that changes one puts
 * it back before it ends.
 */
#include "directory/objectclass/oc_factory.h"

#include <gtest/gtest.h>

#include <memory>

#include "directory/objectclass/attributes/oc_test_schema.h"
#include "directory/objectclass/oc_test_util.h"

namespace {

using qx::test::OcTestClass;
using qx::test::OcTestMap;

// As the run mode, 0 makes OcIsServer() false, which is the in-process library.
int NotServer() {
    return 0;
}

// The constructor runs during static initialisation, before the first test, so no test has to
// install the framework itself.
struct Installed {
    Installed() { InstallOcFramework(); }
} g_installed;

// No SQL connection is passed, so handlers from here suit only checks that need no database. The
// caller owns the result.
std::unique_ptr<CQXBeOcInterface> Make(int index) {
    return std::unique_ptr<CQXBeOcInterface>(CQXBeOcFactory(OcTestClass(index), OcTestMap(), nullptr));
}

// Every factory row by index, and the storage-kind rule for indexes without a row.
TEST(HandlerFactory, EveryRowAndTheStorageKindRule) {
    struct Case {
        int index;
        const char* name;
    } cases[] = {
        {1, "CQXBeOcApp"},
        {2, "CQXBeOcAppProfile"},
        {22, "CQXBeOcUser"},
        {23, "CQXBeOcUser"},
        {25, "CQXBeOcUserTemplate"},
        {26, "CQXBeOcCOS"},
        {28, "CQXBeOcCustomPrompt"},
        {30, "CQXBeOcEMailAccount"},
        {31, "CQXBeOcEMailServer"},
        {66, "CQXBeOcNetwDelivProfile"},
        {67, "CQXBeOcNetwLocation"},
        {68, "CQXBeOcNetwSrv"},
        {69, "CQXBeOcNetwSrvConnection"},
        {73, "CQXBeOcOutcalling"},
        {74, "CQXBeOcPersonalDL"},
        {76, "CQXBeOcRestrictionPermission"},
        {77, "CQXBeOcSecurityProf"},
        {78, "CQXBeOcSDLheader"},
        {83, "CQXBeOcSysCustProf"},
        {85, "CQXBeOcSysServiceProf"},
        {88, "CQXBeOcAbPDLEntry"},
        {89, "CQXBeOcAbBDLEntry"},
        {90, "CQXBeOcAbSDLEntry"},
        {91, "CQXBeOcAbUserSDLEntry"},
        {92, "CQXBeOcAbUserSDLEntry"},
        {94, "CQXBeOcDialTranslation"},
        {95, "CQXBeOcAppMMFSFile"},
        {96, "CQXBeOcAppMMFSRecord"},
        {98, "CQXBeOcQVMSpecialUser"},
        {102, "CQXBeOcAbUserSDLEntry"},
        {104, "CQXBeOcNotifRecovery"},
        {105, "CQXBeOcMyQVPersonalDL"},
        {108, "CQXBeOcMsgRule"},
        {110, "CQXBeOcDirSyncDefault"},
        {111, "CQXBeOcDirSyncServer"},
        {114, "CQXBeOcDirSyncJob"},
        {115, "CQXBeOcDirSyncDefault"},
        {116, "CQXBeOcMsgRule"},
        {117, "CQXBeOcDirSyncControlTask"},
        {124, "CQXBeOcAbGABEntry"},
        {125, "CQXBeOcNetwGABsrv"},
        {126, "CQXBeOcVFProfile"},
        {128, "CQXBeOcRNTarget"},
        // No row: by storage kind.
        {3, "CQXBeOcDB"},
        {4, "CQXBeOcREG"},
        {5, "CQXBeOcAudioConf"},
        {127, "CQXBeOcDB"},
        {55, "CQXBeOcREG"},
        {129, "CQXBeOcREG"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        // Constructed before Make so that the factory's line lands in this capture, and anew for
        // each case so that lines of earlier cases cannot satisfy the check.
        qx::test::TraceCapture trace;
        auto h = Make(c.index);
        ASSERT_NE(h, nullptr);
        EXPECT_TRUE(trace.Has("CQXBeOcFactory: OC" + std::to_string(c.index) + " -> " + c.name));
    }
    // Index 117 keeps its row although its kind word says 2.
    EXPECT_EQ(OcTestClass(117)->GetStorageKind(), 2);
}

TEST(HandlerFactory, KindZeroHasNoHandler) {
    // Three ways to reach the kind rule: 0 is below the range, 6 is inside it but has no row, and
    // 130 is above it. With kind 0 none of them finds a row.
    for (int index : {0, 6, 130}) {
        SCOPED_TRACE(index);
        qx::test::TraceCapture trace;
        EXPECT_EQ(Make(index), nullptr);
        EXPECT_TRUE(trace.Has("CQXBeOcFactory: Unsupported class OC" + std::to_string(index)));
    }
}

TEST(HandlerFactory, InProcessRowsCreateNothing) {
    SetOcIsServer(&NotServer);
    // These are the indexes whose rows have in_process false. EXPECT is used in both loops so that
    // a failure still reaches the call that restores the run mode.
    for (int index : {1, 88, 89, 90, 91, 92, 95, 96, 102, 105, 124, 125}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(Make(index), nullptr);
    }
    // Four of these have rows that serve both modes; 3 has no row and comes through the SQL kind
    // row, where the flag is not tested.
    for (int index : {22, 23, 28, 3, 117}) {
        SCOPED_TRACE(index);
        EXPECT_NE(Make(index), nullptr);
    }
    // Null restores bei_IsServer, and index 124 can then be made again.
    SetOcIsServer(nullptr);
    EXPECT_NE(Make(124), nullptr);
}

TEST(HandlerFactory, PlaceholdersAnswer53AndSqlClassesGetTheDbHandler) {
    auto h = Make(26);
    ASSERT_NE(h, nullptr);
    // A placeholder accepts the start of an operation with 0; only the operation itself is
    // refused.
    EXPECT_EQ(h->OperationInit(kOcOpSearch), 0);
    EXPECT_EQ(h->Search(nullptr, nullptr, -1, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr),
              53);
    EXPECT_EQ(h->Add(nullptr, nullptr, nullptr, nullptr, 0), 53);
    EXPECT_EQ(h->Modify(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 53);
    EXPECT_EQ(h->Delete(nullptr, nullptr, nullptr, nullptr, 0), 53);
    auto db = Make(3);
    // The cast has to be dynamic: CQXBeOcInterface is a virtual base, and C++ does not allow
    // static_cast down from one.
    auto* as_db = dynamic_cast<CQXBeOcDB*>(db.get());
    ASSERT_NE(as_db, nullptr);
    // The class and map can only have come from Init, so this shows that the back end's factory
    // initialised the handler.
    EXPECT_EQ(as_db->GetClass(), OcTestClass(3));
    EXPECT_EQ(as_db->GetSchemaMap(), OcTestMap());
}

// Switches add off in Init as a mark: the flag starts true, so finding it false later proves that
// this override ran.
struct CosHandler : CQXBeOcDB {
    static inline int made = 0;
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* c) override {
        CQXBeOcDB::Init(cls, map, c);
        EnableAdd(false);
        return 0;
    }
};

CQXBeOcInterface* NewCos() {
    ++CosHandler::made;
    return new CosHandler();
}

TEST(HandlerFactory, ARegisteredCreatorServesItsRow) {
    EXPECT_EQ(RegisterOcCreator("CQXBeOcCOS", &NewCos), 1);
    EXPECT_EQ(RegisterOcCreator("CQXBeOcUser", &NewCos), 2);  // both user rows
    EXPECT_EQ(RegisterOcCreator("CQXBeOcNothing", &NewCos), 0);
    auto h = Make(26);
    auto* cos = dynamic_cast<CosHandler*>(h.get());
    ASSERT_NE(cos, nullptr);
    EXPECT_FALSE(cos->IsAddEnabled());  // Init ran
    EXPECT_TRUE(cos->IsModifyEnabled());
    // The temporary handler lives to the end of the full expression, so the pointer is still valid
    // while it is compared.
    EXPECT_NE(dynamic_cast<CosHandler*>(Make(22).get()), nullptr);
    // Null puts the placeholders back. A creator left on index 26 would break the test that
    // expects 53 from it.
    RegisterOcCreator("CQXBeOcCOS", nullptr);
    RegisterOcCreator("CQXBeOcUser", nullptr);
    EXPECT_EQ(dynamic_cast<CosHandler*>(Make(26).get()), nullptr);
}

}  // namespace
