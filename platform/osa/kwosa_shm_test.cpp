/*
 * Walks one segment name through its whole life: missing, created, refused to a second creator,
 * mapped by a child process, released and created again. The steps build on each other, because
 * the later checks rely on the bytes written and the handle obtained earlier.
 */
#include "platform/osa/kwosa_shm.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/temp_root.h"

namespace {

using qx::testing::TempRoot;

TEST(KWosaSharedMem, ResultsOfAllocGetAndFree) {
    TempRoot root;
    void* a = nullptr;
    KWosa_tShmHandle h = nullptr;
    EXPECT_EQ(KWosa_MemGetSharedMem(u"seg1", KWosa_kShmFlags, &a, &h), KWosa_eSHM_NOT_FOUND);
    EXPECT_EQ(h, nullptr);
    ASSERT_EQ(KWosa_MemAllocSharedMem(u"seg1", KWosa_kShmFlags, 4096, &a, &h), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(KWosa_MemSharedSize(h), 4096u);
    const unsigned char zeros[4096] = {};
    EXPECT_EQ(std::memcmp(a, zeros, sizeof(zeros)), 0) << "a new segment is zeroed";
    // Four bytes take the terminating zero along, so the child can compare the content as a
    // string.
    std::memcpy(a, "abc", 4);

    // A non-null start value shows that the failing call itself clears the address.
    void* a2 = reinterpret_cast<void*>(1);
    KWosa_tShmHandle h2 = nullptr;
    EXPECT_EQ(KWosa_MemAllocSharedMem(u"seg1", KWosa_kShmFlags, 4096, &a2, &h2), KWosa_eSHM_EXISTS);
    EXPECT_EQ(a2, nullptr);
    EXPECT_EQ(KWosa_MemAllocSharedMem(u"seg1", KWosa_kShmFlags, 100, &a2, &h2), KWosa_eSHM_EXISTS)
        << "another size is still the same name";
    EXPECT_EQ(KWosa_MemAllocSharedMem(u"seg2", KWosa_kShmFlags, 0, &a2, &h2), KWosa_eMEM_NO_MEMORY);
    // This asks for 2^40 bytes, which is over the size limit, so it is refused before a segment is
    // opened.
    EXPECT_EQ(KWosa_MemAllocSharedMem(u"seg2", KWosa_kShmFlags, std::size_t{1} << 40, &a2, &h2),
              KWosa_eMEM_NO_MEMORY);

    // Another process maps it at its size and sees what this one wrote.
    int rc = qx::testing::RunInChild([] {
        void* x = nullptr;
        KWosa_tShmHandle hx = nullptr;
        // The child has no handle from the parent and finds the segment by name alone. Its exit
        // code names the step that failed: 1 for mapping, 2 for size or content, 3 for the
        // release.
        if (KWosa_MemGetSharedMem(u"seg1", KWosa_kShmFlags, &x, &hx) != 0) return 1;
        if (KWosa_MemSharedSize(hx) != 4096 || std::strcmp(static_cast<char*>(x), "abc") != 0) return 2;
        return KWosa_MemSharedFree(x, hx) == 0 ? 0 : 3;
    });
    EXPECT_EQ(rc, 0);

    EXPECT_EQ(KWosa_MemSharedFree(nullptr, nullptr), KWosa_eSHM_NOT_MAPPED);
    // The refused call must leave the mapping alone, or the correct release after it would fail.
    EXPECT_EQ(KWosa_MemSharedFree(static_cast<char*>(a) + 1, h), KWosa_eSHM_NOT_MAPPED);
    EXPECT_EQ(KWosa_MemSharedFree(a, h), 0);
    // The last release ends it: the name is free for a new, zeroed segment.
    EXPECT_EQ(KWosa_MemGetSharedMem(u"seg1", KWosa_kShmFlags, &a, &h), KWosa_eSHM_NOT_FOUND);
    ASSERT_EQ(KWosa_MemAllocSharedMem(u"seg1", KWosa_kShmFlags, 100, &a, &h), 0);
    EXPECT_EQ(static_cast<char*>(a)[0], 0);
    EXPECT_EQ(KWosa_MemSharedFree(a, h), 0);
}

}  // namespace
