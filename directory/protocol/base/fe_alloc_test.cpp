/*
 * Checks that the allocation routines give a usable block even for zero sizes, keep contents when
 * growing, and clear pointers on free. Exhaustion is tested in a child process, since it ends the
 * process.
 */
#include "directory/protocol/base/fe_alloc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

TEST(FeAlloc, ReallocWithoutBlockAllocatesLikeMalloc) {
    char* p = static_cast<char*>(fe_realloc(nullptr, 16));
    ASSERT_NE(p, nullptr);
    std::memset(p, 'x', 16);
    p = static_cast<char*>(fe_realloc(p, 4096));
    EXPECT_EQ(p[15], 'x');  // contents kept across growth
    fe_free_ref(&p);
    EXPECT_EQ(p, nullptr);
}

TEST(FeAlloc, CallocZeroesAndZeroSizesStillGiveABlock) {
    auto* p = static_cast<unsigned char*>(fe_calloc(64, 4));
    // 64 elements of 4 bytes make the 256 bytes checked.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(p[i], 0) << i;
    fe_free_ref(&p);
    void* z = fe_malloc(0);
    EXPECT_NE(z, nullptr);
    fe_free_ref(&z);
    void* zc = fe_calloc(0, 8);
    EXPECT_NE(zc, nullptr);
    fe_free_ref(&zc);
}

TEST(FeAlloc, FreeRefToleratesNoneAndNullBlock) {
    fe_free_ref(static_cast<void**>(nullptr));
    void* none = nullptr;
    fe_free_ref(&none);
    EXPECT_EQ(none, nullptr);
}

#if defined(__SANITIZE_ADDRESS__)
// The compilers announce the address sanitizer differently, by a predefined macro or by
// __has_feature, so both are tested.
#define QX_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QX_ASAN 1
#endif
#endif

#ifndef QX_ASAN
// The sanitizer's allocator reports huge requests itself instead of failing them.
TEST(FeAllocDeathTest, ExhaustionTracesAndExitsWithStatusOne) {
    // Half the address range cannot be served, and multiplied by 4 in fe_calloc it overflows. The
    // clamped size prints without a minus sign, as the patterns require.
    const std::size_t huge = SIZE_MAX / 2;
    EXPECT_EXIT(fe_malloc(huge), ::testing::ExitedWithCode(1), "malloc of [0-9]+ bytes failed");
    EXPECT_EXIT(fe_calloc(huge, 4), ::testing::ExitedWithCode(1), "calloc of [0-9]+ elems of 4 bytes failed");
    void* small = fe_malloc(8);
    EXPECT_EXIT(fe_realloc(small, huge), ::testing::ExitedWithCode(1), "realloc of [0-9]+ bytes failed");
    // The exit happened in the child, so this process still owns the block.
    fe_free_ref(&small);
}
#endif

}  // namespace
