// The list page: the counts, exact and multiple, empty items, the selection in
// list order.
#include "setup/wizard/list_dialog.h"
#include "setup/wizard/wizard_test_support.h"

namespace qx::wizard {
namespace {

using testing::WizardTest;
namespace ui = qx::ui;

constexpr char16_t kTooFew[] = u"Error: Too few items have been selected.";
constexpr char16_t kTooMany[] = u"Error: Too many items have been selected.";

class ListPage : public WizardTest {};

TEST_F(ListPage, ItemsAreSplitAtEveryTab) {
    EXPECT_EQ(SplitItems(u"a\t\tc"), (std::vector<std::u16string>{u"a", u"", u"c"}));
    EXPECT_EQ(SplitItems(u"\ta\t"), (std::vector<std::u16string>{u"", u"a", u""}));
    EXPECT_EQ(SplitItems(u""), (std::vector<std::u16string>{u""}));
}

TEST_F(ListPage, SelectionTable) {
    // A step: toggle (multiple) or select (single) an item, or press Next and
    // answer the message that follows (null: none).
    struct Step {
        // Index of the item, counted from 0.
        int item;  // -1: press Next
        const char16_t* box = nullptr;
    };
    // In the "at most one" row, items 0 and 2 are toggled and Next is refused; toggling 0 again
    // deselects it, and the second Next returns "c".
    struct Case {
        const char* name;
        const char16_t* items;
        std::uint32_t count;
        int exact, multiple;
        std::vector<Step> steps;  // the last Next must be accepted
        const char16_t* want;
    } cases[] = {
        {"exact two of a, empty, c: a alone is too few",
         u"a\t\tc",
         2,
         1,
         1,
         {{0}, {-1, kTooFew}, {2}, {-1}},
         u"a\tc"},
        {"at most one: two are too many", u"a\tb\tc", 1, 0, 1, {{0}, {2}, {-1, kTooMany}, {0}, {-1}}, u"c"},
        {"exact 0 accepts nothing", u"a\tb", 2, 0, 1, {{-1}}, u""},
        {"an empty item can be picked", u"a\t\tc", 1, 1, 1, {{1}, {-1}}, u""},
        {"list order, not click order", u"a\tb\tc", 3, 1, 1, {{2}, {0}, {1}, {-1}}, u"a\tb\tc"},
        {"single selection", u"a\tb\tc", 1, 1, 0, {{-1, kTooFew}, {1}, {-1}}, u"b"},
        {"single selection, another value than 0", u"a\tb", 1, 1, 3, {{0}, {-1}}, u"a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        std::vector<std::u16string> boxes;
        for (const Step& s : c.steps) {
            if (s.item < 0) {
                // The steps are only queued here; they play once DrawListDialog opens the page
                // further down.
                script_.Press(kNextButton);
            } else if (c.multiple == 1) {
                // Toggle flips an item while Select replaces the choice, so the branch follows the
                // page's own rule that only multiple 1 is multiple selection. The row with 3
                // therefore goes to Select.
                script_.Toggle(kListBox, s.item);
            } else {
                script_.Select(kListBox, s.item);
            }
            if (s.box) {
                script_.AnswerBox(IDOK);
                // Collects the expected messages in order. The whole list is compared later, so a
                // box that no step announced fails the row as well.
                boxes.push_back(s.box);
            }
        }
        // A writable copy, because the command puts its answer over the list; c.items keeps the
        // original for the expected log line.
        std::u16string buffer(64, u'\0');
        std::char_traits<char16_t>::copy(buffer.data(), c.items, std::char_traits<char16_t>::length(c.items));
        ASSERT_EQ(
            DrawListDialog(buffer.data(), c.count, c.exact, c.multiple, u"T", u"L", u"D", 0, u"h", 1, &host_),
            0u);
        EXPECT_EQ(U8(buffer.c_str()), U8(c.want));
        EXPECT_EQ(Boxes(), boxes);
        // The line carries the original items, not the answer now in the buffer. The first row
        // gives "DrawListDialog(2,1,1,a\t\tc,T,L,D,0,h,a\tc)". Comparing the whole log also shows
        // that a refused Next writes nothing.
        const std::u16string line =
            ListLogPrefix(c.items, c.count, c.exact, c.multiple, u"T", u"L", u"D", 0, u"h") + c.want +
            u")\r\n";
        EXPECT_EQ(U8(SiteLog()), U8(line));
        // Nothing left in the script means that the page did not end early, for instance on a Next
        // that should have been refused.
        EXPECT_EQ(script_.pending(), 0u);
    }
}

TEST_F(ListPage, ThePageShowsTheTextsAndTheItemsInTheirOrder) {
    // Back ends the page without a selection, giving 41929; the texts are then read from what the
    // script recorded.
    script_.Press(kBackButton);
    char16_t items[16] = u"zeta\talpha";
    ASSERT_EQ(DrawListDialog(items, 1, 0, 1, u"Pick", u"Items:", u"Choose one.", 0, u"h", 1, &host_), 41929u);
    ASSERT_EQ(ShownIds(), std::vector<int>{kListTemplate});
    const auto& page = script_.shown()[0];
    EXPECT_EQ(U8(page.caption), "Pick");
    EXPECT_EQ(U8(page.texts.at(kListLabel)), "Items:");
    EXPECT_EQ(U8(page.texts.at(kListDescription)), "Choose one.");
}

// A count that can be met opens the page, which Exit then ends with 41930; one that cannot be met
// gives 41981. Empty items count, so "a\t\tb" satisfies a count of 3.
TEST_F(ListPage, CountsTable) {
    struct Case {
        const char* name;
        const char16_t* items;
        std::uint32_t count;
        int multiple;
        TarnStatus want;
    } cases[] = {
        {"count 2 single selection", u"a\tb", 2, 0, 41981u},
        {"count 1 single selection", u"a\tb", 1, 0, 41930u},
        {"count 3 of two items", u"a\tb", 3, 1, 41981u},
        {"count 3 of three items with an empty one", u"a\t\tb", 3, 1, 41930u},
        {"count 0", u"a", 0, 1, 41981u},
        {"a huge count", u"a", 0xFFFFFFFFu, 1, 41981u},
    };
    // The huge count is compared as unsigned: one item is fewer than 4294967295, so it is refused
    // and not taken for -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Used only by the rows whose arguments are accepted.
        script_.Press(kExitButton);
        script_.Press(qx::setup::kExitSetupButton);
        std::u16string buffer(16, u'\0');
        std::char_traits<char16_t>::copy(buffer.data(), c.items, std::char_traits<char16_t>::length(c.items));
        EXPECT_EQ(DrawListDialog(buffer.data(), c.count, 1, c.multiple, u"T", u"L", u"D", 0, u"h", 1, &host_),
                  c.want);
    }
}

}  // namespace
}  // namespace qx::wizard
