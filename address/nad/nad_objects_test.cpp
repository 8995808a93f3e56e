/*
 * Checks the mutex wrappers against real named mutexes in a temporary root, including the log
 * texts of their failures. Handles are compared by behaviour: two of them name one mutex if the
 * owning thread can take it through both.
 */
#include "address/nad/nad_objects.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_root.h"

namespace {

// Gives the whole event log as one string, empty when there is no log file yet.
std::string Events(const qx::testing::TempRoot& root) {
    std::ifstream in(root.path() / "log" / "events.log");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(NadObjects, OpenCreateAndCloseNamedMutexes) {
    qx::testing::TempRoot root;
    HANDLE a = nullptr, b = nullptr, c = nullptr;
    EXPECT_EQ(ObjOpenMutex(u"QxNadObj", &a), QXadd_eObjSEM_NOT_FOUND);
    EXPECT_EQ(Events(root).find("ObjOpenMutex"), std::string::npos) << "a missing mutex is no fault";
    ASSERT_EQ(ObjOpenOrCreateMutex(u"QxNadObj", &a), 0u);
    ASSERT_EQ(ObjOpenMutex(u"QxNadObj", &b), 0u);
    ASSERT_EQ(ObjCreateMutex(u"QxNadObj", &c), 0u) << "an existing one is opened";
    ASSERT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // A mutex can be taken again by the thread that owns it, and each successful wait needs its
    // own release, hence the two below.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "the same mutex, and this thread owns it";
    EXPECT_TRUE(ReleaseMutex(b));
    EXPECT_TRUE(ReleaseMutex(a));
    for (HANDLE* h : {&a, &b, &c}) {
        EXPECT_EQ(ObjCloseMutex(h), 0u);
        EXPECT_EQ(*h, nullptr);
    }
    // A made-up value that no call here returned, to force the close to fail.
    HANDLE bad = reinterpret_cast<HANDLE>(0x4321);
    EXPECT_EQ(ObjCloseMutex(&bad), QXadd_eFAILED);
    EXPECT_EQ(bad, nullptr);
    const std::u16string too_long(300, u'x');
    EXPECT_EQ(ObjCreateMutex(too_long.c_str(), &a), QXadd_eFAILED);
    EXPECT_EQ(ObjOpenMutex(too_long.c_str(), &a), QXadd_eFAILED);
    const std::string log = Events(root);
    for (const char* text :
         {"ObjCloseMutex - Error during CloseHandle", "ObjCreateMutex - Error during CreateMutex",
          "ObjOpenMutex - Error during OpenMutex"})
        EXPECT_NE(log.find(text), std::string::npos) << text;
}

TEST(NadObjects, TheNumberedSetIsMadeWholeOrNotAtAll) {
    qx::testing::TempRoot root;
    HANDLE set[20] = {};
    ASSERT_EQ(ObjOpenNADSem(u"QxNadSet", 20, set), 0u);
    for (HANDLE h : set) EXPECT_NE(h, nullptr);
    HANDLE fifth = nullptr;
    // Numbers start at 1, so this name belongs to set[4].
    ASSERT_EQ(ObjOpenMutex(u"QxNadSet5", &fifth), 0u) << "named base + number";
    ObjCloseMutex(&fifth);
    EXPECT_EQ(ObjCloseSem(set, 20), 0u);
    for (HANDLE h : set) EXPECT_EQ(h, nullptr);

    // A base whose tenth name is too long: the nine made are closed again.
    const std::u16string base(259, u'y');
    // With 259 units, the numbers 1 to 9 give names of 260, which are still accepted; "10" gives
    // 261 and fails.
    EXPECT_EQ(ObjOpenNADSem(base.c_str(), 20, set), QXadd_eFAILED);
    for (HANDLE h : set) EXPECT_EQ(h, nullptr);
    HANDLE first = nullptr;
    // Cleared slots alone don't prove a close. The name is gone only when its last handle is
    // closed, so not finding it shows that the rollback did so.
    EXPECT_EQ(ObjOpenMutex((base + u"1").c_str(), &first), QXadd_eObjSEM_NOT_FOUND);

    HANDLE mixed[2] = {nullptr, nullptr};
    ASSERT_EQ(ObjCreateMutex(u"QxNadOne", &mixed[0]), 0u);
    // The bad handle stands beside a good one to show that a failed close still clears both slots.
    mixed[1] = reinterpret_cast<HANDLE>(0x4321);
    EXPECT_EQ(ObjCloseSem(mixed, 2), QXadd_eFAILED);
    EXPECT_EQ(mixed[0], nullptr);
    EXPECT_EQ(mixed[1], nullptr);
    EXPECT_NE(Events(root).find("ObjCloseSem - Error during CloseHandle"), std::string::npos);
}

}  // namespace
