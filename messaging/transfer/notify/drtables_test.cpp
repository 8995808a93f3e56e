// The delivery-method and delivery-status tables of the notifications.
#include <gtest/gtest.h>

#include "messaging/transfer/notify/qxmta_drtables.h"
#include "messaging/transfer/transfer_fixture.h"

namespace {

TEST(DRTables, DeliveryMethodsToSchedulerClassesAndListKinds) {
    struct Case {
        std::uint32_t method;
        int converts;
        std::uint32_t scheduler;
        std::uint32_t kind;
    } cases[] = {
        {0, 0, 0, 4},  {1, 0, 0, 4},  {2, 1, 2, 4},  {3, 0, 0, 4},  {4, 1, 4, 5},          {5, 1, 6, 5},
        {6, 1, 6, 5},  {7, 1, 7, 5},  {8, 1, 7, 5},  {9, 1, 7, 5},  {10, 1, 11, 5},        {11, 1, 11, 5},
        {12, 0, 0, 4}, {13, 0, 0, 4}, {14, 1, 3, 4}, {15, 0, 0, 4}, {0xFFFFFFFF, 0, 0, 4},
    };
    qx::transfer::testing::MonitoredRoot root;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        std::uint32_t scheduler = 77, kind = 77;
        EXPECT_EQ(ConvertDeliveryMethod2Scheduler(c.method, &scheduler), c.converts);
        if (c.converts) {
            EXPECT_EQ(scheduler, c.scheduler);
        }
        GetOrigListType(c.method, &kind);
        EXPECT_EQ(kind, c.kind);
    }
    // The methods outside 2 to 14 are reported by the kind lookup, 12 and 13 too.
    std::size_t reports = 0;
    for (const std::string& e : root.Events())
        if (e.find("GetOrigListType") != std::string::npos) ++reports;
    EXPECT_EQ(reports, 6u);
}

TEST(DRTables, DeliveryStatusesToSubtypes) {
    struct Case {
        std::uint32_t status;
        int due;
        std::uint32_t subtype;
    } cases[] = {
        {1, 0, 1},   {2, 0, 1},   {42, 0, 1},  {43, 0, 1},    {4, 1, 6},   {5, 1, 22},  {15, 1, 22},
        {21, 1, 22}, {6, 1, 23},  {8, 1, 26},  {14, 1, 25},   {16, 1, 5},  {17, 1, 9},  {47, 1, 9},
        {18, 1, 31}, {19, 1, 32}, {20, 1, 27}, {37, 1, 27},   {22, 1, 3},  {23, 1, 14}, {30, 1, 14},
        {39, 1, 14}, {41, 1, 14}, {24, 1, 30}, {40, 1, 30},   {25, 1, 16}, {26, 1, 16}, {27, 1, 4},
        {31, 1, 4},  {28, 1, 10}, {29, 1, 11}, {32, 1, 11},   {33, 1, 35}, {34, 1, 12}, {35, 1, 18},
        {36, 1, 29}, {38, 1, 15}, {44, 1, 37}, {45, 1, 2},    {48, 1, 28}, {0, 1, 1},   {3, 1, 1},
        {7, 1, 1},   {46, 1, 1},  {49, 1, 1},  {55515, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        std::uint32_t subtype = 99;
        EXPECT_EQ(ConvertDeliveryStatus2DRSubtype(c.status, &subtype), c.due);
        EXPECT_EQ(subtype, c.subtype);
    }
    struct TextCase {
        const char16_t* text;
        int due;
        std::uint32_t subtype;
    } texts[] = {
        {u"33", 1, 35}, {u"42", 0, 1}, {u" 4", 1, 6},   {u"43x", 0, 1},
        {u"abc", 1, 1}, {u"", 1, 1},   {nullptr, 1, 1}, {u"99999999999999", 1, 1},
    };
    for (const TextCase& c : texts) {
        std::uint32_t subtype = 99;
        EXPECT_EQ(ConvertDeliveryStatusText2DRSubtype(c.text, &subtype), c.due);
        EXPECT_EQ(subtype, c.subtype);
    }
}

}  // namespace
