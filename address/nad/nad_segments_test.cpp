/*
 * Covers versioned segment names, creating and mapping a named segment, and the life of the names
 * table across processes. The name cases are pure string work. The other two tests run under a
 * TempRoot and touch shared memory, the last one through nested child processes so that the
 * table's holders really end.
 */
#include "address/nad/nad_segments.h"

#include <gtest/gtest.h>

#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// The cases sit at the edges of the version range: a bare base name composes to version 1 and its
// next name is version 1 too, 998 steps to 999, and 999 goes on to 101.
TEST(SegmentNames, VersionsComposeAndFollowEachOther) {
    struct Case {
        const char16_t* current;
        const char16_t* composed;  // null: refused with 55503
        const char16_t* next;
    } cases[] = {
        {u"QXadd_TxTree", u"QXadd_TxTree1", u"QXadd_TxTree1"},
        {u"QXadd_TxTree7", u"QXadd_TxTree7", u"QXadd_TxTree8"},
        {u"QXadd_TxTree998", u"QXadd_TxTree998", u"QXadd_TxTree999"},
        {u"QXadd_TxTree999", u"QXadd_TxTree999", u"QXadd_TxTree101"},
        {u"QXadd_TxTreeX", nullptr, nullptr},
        {u"QXadd_TxTree1a", nullptr, nullptr},
        {u"QXadd_LocInfo3", nullptr, nullptr},
        {u"", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qx::text::ToUtf8(c.current));
        std::uint32_t version = 0;
        std::u16string composed, next;
        QXadd_tStatus rc = ComposeSegmentName(c.current, u"QXadd_TxTree", &version, &composed);
        QXadd_tStatus rn = NextSegmentName(c.current, u"QXadd_TxTree", &next);
        if (c.composed == nullptr) {
            EXPECT_EQ(rc, QXadd_eBAD_PARAMETER);
            EXPECT_EQ(rn, QXadd_eBAD_PARAMETER);
            continue;
        }
        ASSERT_EQ(rc, 0u);
        ASSERT_EQ(rn, 0u);
        EXPECT_EQ(composed, c.composed);
        EXPECT_EQ(next, c.next);
        // The base QXadd_TxTree is 12 characters long, so what follows in the composed name is the
        // version: "998" for QXadd_TxTree998.
        EXPECT_EQ(qx::text::FormatUInt(version), composed.substr(12));
    }
}

TEST(SegmentNames, AMissingSegmentIsNotLoadedAndAnExistingOneIsMappedInsteadOfMade) {
    qx::testing::TempRoot root;
    QXadd_tSegmentDesc desc;
    EXPECT_EQ(GetFolder("GetFolder", u"QXadd_LocInfo1", 16 + 260, &desc), QXadd_eNOT_LOADED);
    EXPECT_EQ(desc.address(), nullptr);

    QXadd_tSegmentDesc first, second;
    bool created = false;
    ASSERT_EQ(CreateSegment("BuildFolder", u"QXadd_LocInfo1", 16 + 260, &first, &created), 0u);
    EXPECT_TRUE(created);
    // A mark left through the first mapping: reading 1 back through second and desc shows that
    // they map the same memory. The variable first stays mapped meanwhile, as a segment goes with
    // its last user.
    FolderHeader(first)->TotalRows = 1;
    ASSERT_EQ(CreateSegment("BuildFolder", u"QXadd_LocInfo1", 16 + 260, &second, &created), 0u);
    EXPECT_FALSE(created);
    EXPECT_EQ(FolderHeader(second)->TotalRows, 1u);
    ASSERT_EQ(GetFolder("GetFolder", u"QXadd_LocInfo1", 16 + 260, &desc), 0u);
    EXPECT_EQ(FolderHeader(desc)->TotalRows, 1u);
    // A size other than the one it was made with is no mapping of it.
    EXPECT_EQ(GetFolder("GetFolder", u"QXadd_LocInfo1", 16 + 520, &desc), QXadd_eFAILED);
}

}  // namespace

namespace {

// The names table lives as long as a process holds it: once every process has
// ended, the next one starts from the base names again.
TEST(SegmentNames, AStartAfterEveryProcessEndedBeginsFromTheBaseNames) {
    qx::testing::TempRoot root;
    // The parent must not hold the table itself, or the slot name set in the child would outlive
    // the child.
    qx::address::testing::ResetProcessContext();
    int rc = qx::testing::RunInChild([] {
        std::unique_ptr<QXadd_tNADContext> c;
        if (QXadd_OpenContext(&c) != 0) return 1;
        c->SetSlot(kQXadd_LocTree, u"QXadd_LocTree5", 124 + 16);
        // A second process sees the change while this one holds the table.
        int seen = qx::testing::RunInChild([] {
            std::unique_ptr<QXadd_tNADContext> other;
            if (QXadd_OpenContext(&other) != 0) return 1;
            return other->SlotName(kQXadd_LocTree) == u"QXadd_LocTree5" ? 0 : 2;
        });
        // Moved up by 10 to keep the two processes' failures apart: 12 means the inner child saw
        // another name.
        return seen == 0 ? 0 : 10 + seen;
    });
    ASSERT_EQ(rc, 0);
    std::unique_ptr<QXadd_tNADContext> fresh;
    ASSERT_EQ(QXadd_OpenContext(&fresh), 0u);
    for (std::size_t slot = 0; slot < kQXadd_Segments; ++slot) {
        EXPECT_EQ(fresh->SlotName(slot), QXadd_BaseName(slot));
        EXPECT_EQ(fresh->SlotBytes(slot), 0u);
    }
}

}  // namespace
