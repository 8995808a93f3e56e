// Keys in single-line edits, as the terminal hands them on: the edit's own
// caret moves, typing, Backspace, Delete and limit; read-only edits and those
// whose keys the dialog takes; and the tab expansion the terminal shows.
#include <gtest/gtest.h>

#include "platform/ui/backend.h"
#include "platform/ui/scripted_backend.h"
#include "platform/ui/ui.h"

namespace qx::ui {
namespace {

constexpr int kTemplate = 9901;
constexpr int kPlain = 10, kReadOnly = 11, kOwn = 12;

void RegisterEditTemplate() {
    DialogTemplate t;
    t.id = kTemplate;
    t.cx = 200, t.cy = 80;
    t.controls = {{kPlain, ControlKind::kEdit, 8, 8, 100, 12, WS_BORDER | WS_TABSTOP, u""},
                  {kReadOnly, ControlKind::kEdit, 8, 24, 60, 12, ES_READONLY | WS_VSCROLL, u""},
                  {kOwn, ControlKind::kEdit, 8, 40, 100, 12, WS_BORDER, u""},
                  {IDOK, ControlKind::kButton, 8, 60, 40, 12, BS_DEFPUSHBUTTON, u"OK"}};
    RegisterTemplate(t);
}

// Records what reaches the handlers; the edit whose keys it takes upper-cases
// letters into its text itself.
class EditDialog : public CDialog {
  public:
    EditDialog() : CDialog(kTemplate) {}
    bool OnInitDialog() override {
        SetDlgItemTextW(kPlain, initial);
        LimitText(kPlain, limit);
        SetDlgItemTextW(kReadOnly, u"fixed");
        TakeEditKeys(kOwn);
        return true;
    }
    bool OnEditKey(int id, UINT vk) override {
        keys.push_back({id, vk});
        return id == kPlain && swallow_plain_keys;
    }
    void OnChar(int id, char16_t c) override {
        chars.push_back({id, c});
        if (id == kOwn && c >= u'a' && c <= u'z') {
            std::u16string text = GetDlgItemTextW(kOwn) + static_cast<char16_t>(c - u'a' + u'A');
            SetDlgItemTextW(kOwn, text);
        }
    }
    void OnEditFocus(int id) override { focused.push_back(id); }
    void OnNotify(int id, UINT code) override {
        if (code == EN_CHANGE) changes.push_back(GetDlgItemTextW(id));
    }
    void OnOK() override {
        plain = GetDlgItemTextW(kPlain);
        (void)GetEditSel(kPlain, &sel_start, &sel_end);
        EndDialog(IDOK);
    }

    std::u16string initial;
    size_t limit = 0;
    bool swallow_plain_keys = false;
    std::vector<std::pair<int, UINT>> keys;
    std::vector<std::pair<int, char16_t>> chars;
    std::vector<int> focused;
    std::vector<std::u16string> changes;
    std::u16string plain;
    size_t sel_start = 99, sel_end = 99;
};

class EditKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        RegisterEditTemplate();
        SetBackendForTest(&script_);
    }
    void TearDown() override { SetBackendForTest(nullptr); }
    ScriptedBackend script_;
};

TEST_F(EditKeys, ThePlainEditMovesItsCaretTypesAndDeletes) {
    struct Step {
        unsigned vk;
        std::u16string typed;
    };
    struct Case {
        const char* name;
        std::u16string initial;
        size_t limit;
        std::vector<Step> steps;
        std::u16string want;
        size_t want_caret;
        size_t want_changes;
        int want_beeps;
    };
    const Case cases[] = {
        {"typing goes on at the end of the initial text", u"ab", 0, {{0, u"c"}}, u"abc", 3, 1, 0},
        {"Left then a character inserts before the last",
         u"ab",
         0,
         {{VK_LEFT, {}}, {0, u"X"}},
         u"aXb",
         2,
         1,
         0},
        {"Home, Delete takes the first", u"abc", 0, {{VK_HOME, {}}, {VK_DELETE, {}}}, u"bc", 0, 1, 0},
        {"Backspace at the start changes nothing",
         u"ab",
         0,
         {{VK_HOME, {}}, {VK_BACK, u"\b"}},
         u"ab",
         0,
         0,
         0},
        {"Delete at the end changes nothing", u"ab", 0, {{VK_DELETE, {}}}, u"ab", 2, 0, 0},
        {"Backspace takes the character before the caret",
         u"abc",
         0,
         {{VK_LEFT, {}}, {VK_BACK, u"\b"}},
         u"ac",
         1,
         1,
         0},
        {"Right stops at the end, End and Home move",
         u"ab",
         0,
         {{VK_RIGHT, {}}, {VK_HOME, {}}, {VK_RIGHT, {}}, {0, u"-"}, {VK_END, {}}, {0, u"+"}},
         u"a-b+",
         4,
         2,
         0},
        {"a full edit refuses the character with a beep", u"abc", 3, {{0, u"d"}}, u"abc", 3, 0, 1},
        {"a full edit still takes Backspace and then a character",
         u"abc",
         3,
         {{VK_BACK, u"\b"}, {0, u"z"}},
         u"abz",
         3,
         2,
         0},
        {"control characters other than Backspace are dropped", u"a", 0, {{0, u"\x01"}}, u"a", 1, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedBackend script;
        SetBackendForTest(&script);
        EditDialog d;
        d.initial = c.initial;
        d.limit = c.limit;
        for (const Step& s : c.steps) script.Key(kPlain, s.vk, s.typed);
        script.Enter();
        ASSERT_EQ(d.DoModal(), IDOK);
        EXPECT_EQ(d.plain, c.want);
        EXPECT_EQ(d.sel_start, c.want_caret);
        EXPECT_EQ(d.sel_end, c.want_caret);
        EXPECT_EQ(d.changes.size(), c.want_changes);
        EXPECT_EQ(script.beeps(), c.want_beeps);
    }
    SetBackendForTest(&script_);
}

TEST_F(EditKeys, TheDialogSeesEveryKeyFirstAndMaySkipTheEditsOwnHandling) {
    EditDialog d;
    d.initial = u"ab";
    d.swallow_plain_keys = true;
    script_.Key(kPlain, VK_HOME);    // handled: the caret stays at the end
    script_.Key(kPlain, VK_DELETE);  // handled: nothing deleted
    script_.Key(kPlain, 0, u"c");    // no key: the character goes in all the same
    script_.Enter();
    ASSERT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.plain, u"abc");
    EXPECT_EQ(d.keys, (std::vector<std::pair<int, UINT>>{{kPlain, VK_HOME}, {kPlain, VK_DELETE}}));
    EXPECT_TRUE(d.chars.empty());
}

TEST_F(EditKeys, ReadOnlyAndDialogEditsGiveTheirCharactersToTheDialog) {
    EditDialog d;
    script_.Focus(kReadOnly);
    script_.Keys(kReadOnly, u"4.");
    script_.Key(kReadOnly, VK_DELETE);
    script_.Focus(kOwn);
    script_.Keys(kOwn, u"ab\b");
    script_.Key(kOwn, VK_LEFT);
    script_.Enter();
    ASSERT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.GetDlgItemTextW(kReadOnly), u"fixed");  // Delete never changes a read-only edit
    EXPECT_EQ(d.GetDlgItemTextW(kOwn), u"AB");          // only what the dialog put there
    EXPECT_EQ(d.focused, (std::vector<int>{kReadOnly, kOwn}));
    EXPECT_EQ(d.chars, (std::vector<std::pair<int, char16_t>>{
                           {kReadOnly, u'4'}, {kReadOnly, u'.'}, {kOwn, u'a'}, {kOwn, u'b'}, {kOwn, u'\b'}}));
    EXPECT_EQ(d.keys,
              (std::vector<std::pair<int, UINT>>{
                  {kReadOnly, VK_OEM_PERIOD}, {kReadOnly, VK_DELETE}, {kOwn, VK_BACK}, {kOwn, VK_LEFT}}));
    EXPECT_TRUE(d.changes.empty());  // no edit changed its own text
}

TEST_F(EditKeys, KeysForADisabledOrMissingEditGoNowhere) {
    class Disabled : public EditDialog {
        bool OnInitDialog() override {
            EditDialog::OnInitDialog();
            EnableDlgItem(kPlain, false);
            return true;
        }
    } d;
    script_.Key(kPlain, 0, u"x");
    script_.Key(4711, VK_LEFT, u"y");
    script_.Focus(kPlain);
    script_.Enter();
    ASSERT_EQ(d.DoModal(), IDOK);
    EXPECT_EQ(d.plain, u"");
    EXPECT_TRUE(d.keys.empty());
    EXPECT_TRUE(d.focused.empty());
}

TEST_F(EditKeys, SelectionsAreKeptWithinTheText) {
    EditDialog d;
    script_.Enter();
    ASSERT_EQ(d.DoModal(), IDOK);
    size_t s = 0, e = 0;
    ASSERT_TRUE(d.SetEditSel(kReadOnly, 2, 1));
    ASSERT_TRUE(d.GetEditSel(kReadOnly, &s, &e));
    EXPECT_EQ(s, 2u);
    EXPECT_EQ(e, 2u);  // an end before the start is the start
    ASSERT_TRUE(d.SetEditSel(kReadOnly, 7, 90));
    ASSERT_TRUE(d.GetEditSel(kReadOnly, &s, &e));
    EXPECT_EQ(s, 5u);
    EXPECT_EQ(e, 5u);
    EXPECT_FALSE(d.SetEditSel(4711, 0, 0));
    EXPECT_FALSE(d.SetEditTabStop(kOwn, 0));
}

TEST(ExpandTabsTest, TabsGoToTheNextStopAndColumnsFollow) {
    struct Case {
        std::u16string text;
        int cells;
        std::u16string want;
        std::vector<size_t> columns;
    };
    const Case cases[] = {
        {u"10\t.1", 3, u"10 .1", {0, 1, 2, 3, 4, 5}},
        {u"223\t.1", 3, u"223   .1", {0, 1, 2, 3, 6, 7, 8}},  // a full stop goes to the next
        {u"\t.\t.", 3, u"   .  .", {0, 3, 4, 6, 7}},
        {u"a\tb", 0, u"a       b", {0, 1, 8, 9}},
        {u"", 3, u"", {0}},
    };
    for (const Case& c : cases) {
        std::vector<size_t> columns;
        EXPECT_EQ(ExpandTabs(c.text, c.cells, &columns), c.want);
        EXPECT_EQ(columns, c.columns);
    }
}

}  // namespace
}  // namespace qx::ui
