#include "directory/protocol/backends/param_block.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

int ThrownBy(const std::function<void()>& f) {
    try {
        f();
    } catch (int code) {
        return code;
    }
    return 0;
}

TEST(ParamBlock, OutOfRangeAndUnsetSlotsThrowTheirCodes) {
    clParamBlock block(kRequestSlotCount);
    int value = 7;
    struct Case {
        const char* name;
        std::function<void()> call;
        int want;
    } cases[] = {
        {"set slot 33", [&] { block.Set(33, &value); }, kParamSetOutOfRange},
        {"set slot -1", [&] { block.Set(-1, &value); }, kParamSetOutOfRange},
        {"get slot 33", [&] { block.Get(33); }, kParamNotSet},
        {"get slot -1", [&] { block.Get(-1); }, kParamNotSet},
        {"get unset slot 32", [&] { block.Get(kSlotExtra); }, kParamNotSet},
        {"get unset slot 0", [&] { block.Get(0); }, kParamNotSet},
        {"int of unset slot", [&] { block.GetInt(kSlotScope); }, kParamNotSet},
        {"set slot 32", [&] { block.Set(kSlotExtra, &value); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ThrownBy(c.call), c.want);
    }
}

TEST(ParamBlock, ASlotSetToNoneIsSetAndReadsBack) {
    clParamBlock block(kRequestSlotCount);
    int scope = 2;
    block.Set(kSlotContext, nullptr);
    block.Set(kSlotScope, &scope);
    EXPECT_TRUE(block.IsSet(kSlotContext));
    EXPECT_EQ(block.Get(kSlotContext), nullptr);
    EXPECT_EQ(block.GetInt(kSlotScope), 2);
    EXPECT_EQ(block.GetPtr<int>(kSlotScope), &scope);
    block.Set(kSlotScope, nullptr);  // set again: the last value wins
    EXPECT_EQ(block.GetInt(kSlotScope), 0);
    EXPECT_FALSE(block.IsSet(kSlotDn));
    EXPECT_FALSE(block.IsSet(kRequestSlotCount));
    EXPECT_EQ(block.GetCount(), kRequestSlotCount);
}

TEST(ParamBlock, AnEmptyBlockRefusesEverySlot) {
    clParamBlock block(0);
    EXPECT_EQ(ThrownBy([&] { block.Set(0, nullptr); }), kParamSetOutOfRange);
    EXPECT_EQ(ThrownBy([&] { block.Get(0); }), kParamNotSet);
}

}  // namespace
