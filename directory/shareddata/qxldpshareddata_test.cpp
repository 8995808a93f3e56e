/*
 * Exercises the shared data calls from one process and from children, each test under its own
 * TempRoot so that it starts from empty state. RunInChild plays the second process: what is
 * checked in the child comes back as its return value, mostly 0 for success. State passes between
 * the processes through the shared memory alone, so a value lasts only while some process is
 * attached; several tests therefore make a call in the parent first. Slot numbers and generated
 * ids are compared exactly or by order, which relies on that fresh start.
 */
#include "directory/shareddata/qxldpshareddata.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/base/fatal.h"
#include "platform/win/shared_memory.h"
#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

// Starts from a null pointer so that GetLdapSuffix allocates a copy, which is freed here.
// EXPECT_EQ binds "s" by reference, so the comparison sees the pointer after the call has filled
// it. "<null>" keeps a failed allocation apart from an unset suffix, which reads as "".
std::string Suffix() {
    char* s = nullptr;
    EXPECT_EQ(GetLdapSuffix(&s), s);
    std::string out = s ? s : "<null>";
    std::free(s);
    return out;
}

TEST(SharedData, SuffixIsSharedWithAnotherProcess) {
    TempRoot root;
    EXPECT_FALSE(IsLdapSuffixInitialized());
    EXPECT_EQ(Suffix(), "");
    // We are attached, so what the child sets stays after it has gone.
    EXPECT_EQ(
        qx::testing::RunInChild([] { return IsLdapSuffixInitialized() ? 1 : SetLdapSuffix("o=quorvane"); }),
        0);
    EXPECT_TRUE(IsLdapSuffixInitialized());
    // The child's set moved the generation from 0 to 1, so the parent reads the text under the
    // shared lock and remembers generation 1.
    EXPECT_EQ(Suffix(), "o=quorvane");

    EXPECT_EQ(qx::testing::RunInChild([] {
                  char* s = nullptr;
                  GetLdapSuffix(&s);
                  int rc = IsLdapSuffixInitialized() && s && std::strcmp(s, "o=quorvane") == 0 ? 0 : 1;
                  std::free(s);
                  if (rc == 0) rc = SetLdapSuffix("o=renamed,c=de");
                  return rc;
              }),
              0);
    // The second child made it generation 2; the parent's copy is of generation 1, so it is not
    // used and the new text is read.
    EXPECT_EQ(Suffix(), "o=renamed,c=de") << "the running server takes a new suffix";
}

// A server that gives up (a configuration it cannot run with) leaves the
// shared data as its orderly stop would: with no other process attached, the
// refused writes it set are gone with it, at once.
TEST(SharedData, AFatalEndDetachesTheSharedData) {
    TempRoot root;
    const std::string file = "/dev/shm" + qx::win::SharedObjectName("shm", "qxldpshareddata");
    // The parent has made no shared data call under this root, so the child is the only process
    // attached when it ends.
    EXPECT_EQ(qx::testing::RunInChild([] {
                  SetPreventLdapAction(true, 1, 53);
                  if (!IsLdapActionPrevented(1, nullptr)) return 1;
                  qx::FatalExit(1);
              }),
              1);
    EXPECT_FALSE(std::filesystem::exists(file)) << file;
    EXPECT_EQ(qx::testing::RunInChild([] { return IsLdapActionPrevented(1, nullptr) ? 1 : 0; }), 0);
}

TEST(SharedData, SuffixArgumentsAndLimits) {
    TempRoot root;
    EXPECT_EQ(SetLdapSuffix(nullptr), 1);
    // 1024 characters leave no room for the terminator and are refused before anything is written;
    // 1023, tried below, is the longest that fits.
    EXPECT_EQ(SetLdapSuffix(std::string(kMaxLdapSuffixBytes, 'o').c_str()), 1);
    EXPECT_FALSE(IsLdapSuffixInitialized());
    std::string longest(kMaxLdapSuffixBytes - 1, 'x');
    EXPECT_EQ(SetLdapSuffix(longest.c_str()), 0);
    EXPECT_EQ(Suffix(), longest);

    char keep[] = "mine";
    char* given = keep;
    EXPECT_EQ(GetLdapSuffix(&given), keep) << "a filled pointer is left alone";
    EXPECT_EQ(GetLdapSuffix(nullptr), nullptr);
}

TEST(SharedData, RefusedActionsAcrossProcesses) {
    TempRoot root;
    // 7 is a marker: an action that is not refused must leave the caller's variable untouched.
    unsigned long error = 7;
    EXPECT_FALSE(IsLdapActionPrevented(1, &error));
    EXPECT_EQ(error, 7u);
    // The front end sets the refusal; a back end in another process sees it.
    SetPreventLdapAction(true, 1, 60657);
    SetPreventLdapAction(true, 2, 60657);
    EXPECT_EQ(qx::testing::RunInChild([] {
                  unsigned long e = 0;
                  bool add = IsLdapActionPrevented(1, &e) && e == 60657;
                  bool del = !IsLdapActionPrevented(3, &e);
                  SetPreventLdapAction(false, 2, 0);  // another process clears one kind
                  return add && del ? 0 : 1;
              }),
              0);
    EXPECT_TRUE(IsLdapActionPrevented(1, &error));
    EXPECT_EQ(error, 60657u);
    EXPECT_FALSE(IsLdapActionPrevented(2, &error));
    EXPECT_TRUE(IsLdapActionPrevented(1, nullptr));

    struct Case {
        const char* name;
        int kind;
    };
    // The kind indexes an array of four entries directly, so values outside 1 to 3 must be turned
    // away before the access, by the setter and the reader alike.
    for (const Case& c : {Case{"zero", 0}, Case{"four", 4}, Case{"negative", -1}}) {
        SCOPED_TRACE(c.name);
        SetPreventLdapAction(true, c.kind, 1);
        EXPECT_FALSE(IsLdapActionPrevented(c.kind, &error));
    }
}

TEST(SharedData, EachRootHasItsOwn) {
    TempRoot a;
    ASSERT_EQ(SetLdapSuffix("o=a"), 0);
    {
        TempRoot b;
        // This call finds QX_ROOT differing from the attached root, detaches the data of "a" and
        // opens that of "b".
        EXPECT_FALSE(IsLdapSuffixInitialized());
    }
    ::setenv("QX_ROOT", a.path().c_str(), 1);
    // Switching back opens the first root's data afresh: it went when we left it.
    EXPECT_FALSE(IsLdapSuffixInitialized());
}

}  // namespace

namespace {

TEST(SharedData, ContextIdsAreUniqueAndRegisteredForEveryProcess) {
    TempRoot root;
    // The counter of fresh data starts at 1: "a" is 1, "b" is 2 and the child below draws 3.
    int a = GenerateCtxtID();
    int b = GenerateCtxtID();
    EXPECT_GT(a, 0);
    EXPECT_GT(b, a);
    std::string ida = std::to_string(a);
    EXPECT_FALSE(GetCtxtID(ida.c_str()));
    int slot = AddCtxtID(ida.c_str(), true, 3);
    EXPECT_EQ(slot, 1);
    EXPECT_EQ(AddCtxtID(ida.c_str(), true, 3), slot) << "registered once";
    // Another process sees the id, adds its own with a fresh number, and leaves it behind.
    int child_id = 0;
    // The child works on its own copy of memory, so assigning child_id there would not reach the
    // parent; the pipe carries the number back.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(qx::testing::RunInChild([&] {
                  int n = GenerateCtxtID();
                  std::string id = std::to_string(n);
                  bool ok = GetCtxtID(std::to_string(a).c_str()) && AddCtxtID(id.c_str(), false, 0) == 2 &&
                            write(fds[1], &n, sizeof n) == sizeof n;
                  return ok ? 0 : 1;
              }),
              0);
    ASSERT_EQ(read(fds[0], &child_id, sizeof child_id), static_cast<ssize_t>(sizeof child_id));
    close(fds[0]);
    close(fds[1]);
    EXPECT_GT(child_id, b);
    EXPECT_TRUE(GetCtxtID(std::to_string(child_id).c_str()));
    DeleteCtxtID(ida.c_str());
    EXPECT_FALSE(GetCtxtID(ida.c_str()));
    // Deleting cleared the first slot, and the search for a free one starts at the front, so the
    // id gets index 1 although the child's id still holds index 2.
    EXPECT_EQ(AddCtxtID(ida.c_str(), false, 0), 1) << "the freed slot is taken again";

    EXPECT_EQ(AddCtxtID(nullptr, false, 0), 0);
    EXPECT_EQ(AddCtxtID("", false, 0), 0);
    EXPECT_EQ(AddCtxtID(std::string(kMaxCtxtIdBytes, '1').c_str(), false, 0), 0);
}

TEST(SharedData, FullContextRegistryRefuses) {
    TempRoot root;
    for (unsigned i = 0; i < kMaxCtxtIds; ++i) {
        ASSERT_EQ(AddCtxtID(("id" + std::to_string(i)).c_str(), false, 0), static_cast<int>(i + 1));
    }
    EXPECT_EQ(AddCtxtID("one-too-many", false, 0), 0);
    DeleteCtxtID("id7");
    // "id7" was the eighth id added, so its slot has index 8, the only free one.
    EXPECT_EQ(AddCtxtID("one-too-many", false, 0), 8);
}

TEST(SharedData, AuditingTimeAndLocalClientId) {
    TempRoot root;
    EXPECT_EQ(GetCtxtLastAuditingTime(), 0);
    SetCtxtLastAuditingTime(1700000000);
    EXPECT_EQ(qx::testing::RunInChild([] { return GetCtxtLastAuditingTime() == 1700000000 ? 0 : 1; }), 0);

    int& mine = GetLocalClientCtxtID();
    EXPECT_GT(mine, 0);
    EXPECT_EQ(&GetLocalClientCtxtID(), &mine);
    EXPECT_EQ(GetLocalClientCtxtID(), mine);
    // Copies the value, because "mine" refers to the variable that the child's call overwrites
    // with its new id; compared through the reference, the two would be equal.
    int parent = mine;
    EXPECT_EQ(qx::testing::RunInChild([parent] {
                  return GetLocalClientCtxtID() != parent && GetLocalClientCtxtID() > 0 ? 0 : 1;
              }),
              0);
}

}  // namespace
