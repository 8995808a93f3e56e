// The text page (the validator on Next and on replayed entries, the entry up
// to the first ")") and the query page (pairing the lists, the buttons, the
// recorded index).
#include <algorithm>
#include <map>

#include "setup/wizard/command_protocol.h"
#include "setup/wizard/wizard_test_support.h"
#include "setup/wizard_pages/query_dialog.h"
#include "setup/wizard_pages/text_dialog.h"

namespace qx::wizard {
namespace {

using testing::WizardTest;

// Validators of a test package: what they were asked, and their verdict.
std::vector<std::u16string> g_asked;
std::u16string g_refuse;  // the entry the validator refuses; "*" refuses all

int Judge(const char16_t* text, const char16_t* packageFolder, TarnMessageBoxFn messageBox) {
    g_asked.emplace_back(text);
    EXPECT_EQ(qx::text::ToUtf8(packageFolder), "C:\\pkg");
    EXPECT_EQ(messageBox, &WizardMessageBox);
    return g_refuse == u"*" || (!g_refuse.empty() && g_refuse == text) ? 0 : 1;
}

class TextPage : public WizardTest {
  protected:
    void SetUp() override {
        WizardTest::SetUp();
        g_asked.clear();
        g_refuse.clear();
    }
    TarnStatus Draw(const char16_t* initial, char16_t* out, std::uint32_t limit = 8) {
        return host_.pfnDrawTextDialog(u"Key", u"Enter the key", u"Key:", initial, limit, out, &Judge, 7,
                                       u"C:\\h.hlp", 1, &host_);
    }
    static std::u16string Prefix(const char16_t* initial, std::uint32_t limit = 8) {
        return TextLogPrefix(u"Key", u"Enter the key", u"Key:", initial, limit, 7, u"C:\\h.hlp");
    }
};

TEST_F(TextPage, PrefixHoldsAnEmptyFieldForAnAbsentInitialText) {
    EXPECT_EQ(U8(Prefix(nullptr)), "DrawTextDialog(Key,Enter the key,Key:,,8,7,C:\\h.hlp,");
    EXPECT_EQ(U8(Prefix(u"AB")), "DrawTextDialog(Key,Enter the key,Key:,AB,8,7,C:\\h.hlp,");
}

TEST_F(TextPage, NextTable) {
    struct Case {
        const char* name;
        const char16_t* initial;
        std::vector<std::u16string> typed;  // each followed by Next
        const char16_t* refuse;
        const char16_t* field;  // the edit's text when shown
        const char16_t* want;
    } cases[] = {
        {"absent initial text: an empty field", nullptr, {u"abc"}, u"", u"", u"abc"},
        {"blanks stay", u"x", {u"  a b  "}, u"", u"x", u"  a b  "},
        {"a refused entry keeps the page", u"", {u"bad", u"good"}, u"bad", u"", u"good"},
        {"an entry with a parenthesis is recorded whole", nullptr, {u"a)b"}, u"", u"", u"a)b"},
        {"past the limit is cut", nullptr, {u"123456789"}, u"", u"", u"12345678"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        g_asked.clear();
        g_refuse = c.refuse;
        for (const auto& t : c.typed) {
            script_.Type(kTextEdit, t);
            script_.Press(kNextButton);
        }
        char16_t out[16] = u"old";
        EXPECT_EQ(Draw(c.initial, out), 0u);
        EXPECT_EQ(U8(out), U8(c.want));
        ASSERT_EQ(ShownIds(), std::vector<int>{kTextTemplate});
        EXPECT_EQ(U8(script_.shown()[0].texts.at(kTextEdit)), U8(c.field));
        EXPECT_EQ(U8(script_.shown()[0].texts.at(kTextPrompt)), "Enter the key");
        EXPECT_EQ(U8(script_.shown()[0].texts.at(kTextLabel)), "Key:");
        EXPECT_EQ(g_asked.size(), c.typed.size()) << "the validator judges every Next";
        EXPECT_EQ(U8(SiteLog()), U8(Prefix(c.initial) + c.want + u")\r\n"));
    }
}

TEST_F(TextPage, AValidatorThatAlwaysRefusesKeepsThePageUntilBack) {
    g_refuse = u"*";
    script_.Type(kTextEdit, u"one");
    script_.Press(kNextButton);
    script_.Press(kNextButton);
    script_.Press(kBackButton);
    char16_t out[16] = u"old";
    EXPECT_EQ(Draw(u"i", out), 41929u);
    EXPECT_EQ(U8(out), "old");
    EXPECT_EQ(g_asked, (std::vector<std::u16string>{u"one", u"one"}));
    EXPECT_EQ(U8(SiteLog()), "DrawTextDialog>BACK\r\n");
}

TEST_F(TextPage, ReplayTable) {
    struct Case {
        const char* name;
        std::vector<std::u16string> remainders;  // each a pending line after the prefix
        const char16_t* refuse;
        const char16_t* want;  // null: none fits, the page is shown
    } cases[] = {
        {"the part before the first parenthesis", {u"a)b)"}, u"", u"a"},
        {"an entry the validator now refuses is passed over", {u"old)", u"new)"}, u"old", u"new"},
        {"too long for the limit", {u"123456789)", u"ok)"}, u"", u"ok"},
        {"an empty entry", {u")"}, u"", u""},
        {"only refused entries", {u"old)"}, u"old", nullptr},
        {"no parenthesis", {u"abc"}, u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        g_refuse = c.refuse;
        std::vector<std::u16string> lines;
        for (const auto& r : c.remainders) lines.push_back(Prefix(u"i") + r);
        Pending(lines);
        if (!c.want) {
            script_.Type(kTextEdit, u"typed");
            script_.Press(kNextButton);
        }
        char16_t out[16] = u"old";
        EXPECT_EQ(Draw(u"i", out), 0u);
        EXPECT_EQ(U8(out), U8(c.want ? c.want : u"typed"));
        EXPECT_EQ(script_.shown().empty(), c.want != nullptr);
    }
}

TEST_F(TextPage, RefusedArgumentsAndSilentMiss) {
    char16_t out[16] = u"old";
    struct Case {
        const char* name;
        const char16_t *title, *prompt, *label, *initial, *help;
        std::uint32_t limit;
        bool buffer;
        TarnTextValidatorFn validator;
    } cases[] = {
        {"limit 0", u"t", u"p", u"l", nullptr, u"h", 0, true, &Judge},
        {"null title", nullptr, u"p", u"l", nullptr, u"h", 4, true, &Judge},
        {"null prompt", u"t", nullptr, u"l", nullptr, u"h", 4, true, &Judge},
        {"null label", u"t", u"p", nullptr, nullptr, u"h", 4, true, &Judge},
        {"null help file", u"t", u"p", u"l", nullptr, nullptr, 4, true, &Judge},
        {"null buffer", u"t", u"p", u"l", nullptr, u"h", 4, false, &Judge},
        {"null validator", u"t", u"p", u"l", nullptr, u"h", 4, true, nullptr},
        {"line feed in the initial text", u"t", u"p", u"l", u"a\nb", u"h", 4, true, &Judge},
        {"carriage return in the prompt", u"t", u"p\r", u"l", nullptr, u"h", 4, true, &Judge},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DrawTextDialog(c.title, c.prompt, c.label, c.initial, c.limit, c.buffer ? out : nullptr,
                                 c.validator, 0, c.help, 1, &host_),
                  41981u);
    }
    EXPECT_TRUE(script_.shown().empty());
    Silent();
    Answers({Prefix(nullptr, 9) + u"x)"});
    EXPECT_EQ(Draw(nullptr, out), 41982u);
    EXPECT_EQ(U8(out), "old");
    EXPECT_EQ(U8(SetupLog()), "DrawTextDialog(Key,Enter the key,...) fails\r\n");
}

class QueryPage : public WizardTest {};

TEST_F(QueryPage, ParseTable) {
    struct Case {
        const char* name;
        const char16_t *choices, *descriptions;
        TarnStatus want;
        std::vector<QueryChoice> pairs;
    } cases[] = {
        {"two pairs", u"A\tB", u"first\tsecond", 0, {{u"first", u"A"}, {u"second", u"B"}}},
        {"trailing TAB on both", u"A\tB\t", u"first\tsecond\t", 0, {{u"first", u"A"}, {u"second", u"B"}}},
        {"trailing TAB on the choices only", u"A\tB\t", u"first\tsecond", 41981, {}},
        {"trailing TAB on the descriptions only", u"A\tB", u"first\tsecond\t", 41981, {}},
        {"an empty description", u"A\tB", u"\tsecond", 0, {{u"", u"A"}, {u"second", u"B"}}},
        {"an empty choice in the middle", u"A\t\tC", u"a\tb\tc", 41981, {}},
        {"an empty first choice", u"\tB", u"a\tb", 41981, {}},
        {"four choices",
         u"A\tB\tC\tD",
         u"a\tb\tc\td",
         0,
         {{u"a", u"A"}, {u"b", u"B"}, {u"c", u"C"}, {u"d", u"D"}}},
        {"five choices", u"A\tB\tC\tD\tE", u"a\tb\tc\td\te", 41981, {}},
        {"five with trailing TABs", u"A\tB\tC\tD\tE\t", u"a\tb\tc\td\te\t", 41981, {}},
        {"one choice, no description", u"A", u"", 0, {{u"", u"A"}}},
        {"no choice", u"", u"", 41981, {}},
        {"a lone TAB pair", u"\t", u"\t", 41981, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<QueryChoice> out{{u"keep", u"keep"}};
        EXPECT_EQ(ParseQueryChoices(c.choices, c.descriptions, &out), c.want);
        if (c.want == 0) {
            EXPECT_EQ(out, c.pairs);
        }
    }
}

TEST_F(QueryPage, ButtonsAndNextTable) {
    struct Case {
        const char* name;
        const char16_t *choices, *descriptions, *initial;
        int pick;  // -1: leave the initial selection
        int shown_checked;
        const char16_t* want;
        int index;
    } cases[] = {
        {"Next on the second button", u"A\tB", u"first\tsecond", u"A", 1, 0, u"B", 1},
        {"the initial choice is selected first", u"A\tB\tC", u"a\tb\tc", u"C", -1, 2, u"C", 2},
        {"an initial choice that matches none: the first", u"A\tB", u"a\tb", u"Z", -1, 0, u"A", 0},
        {"the initial choice matches exactly", u"A\tB", u"a\tb", u"b", -1, 0, u"A", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        if (c.pick >= 0) script_.Check(kQueryFirstButton + c.pick, 1);
        script_.Press(kNextButton);
        char16_t buffer[32] = {};
        std::char_traits<char16_t>::copy(buffer, c.choices, std::char_traits<char16_t>::length(c.choices));
        EXPECT_EQ(host_.pfnDrawQueryDialog(u"Mode", u"Pick one", buffer, c.descriptions, c.initial, 3, u"h",
                                           1, &host_),
                  0u);
        EXPECT_EQ(U8(buffer), U8(c.want));
        ASSERT_EQ(ShownIds(), std::vector<int>{kQueryTemplate});
        EXPECT_EQ(U8(script_.shown()[0].texts.at(kQueryPrompt)), "Pick one");
        EXPECT_EQ(U8(SiteLog()),
                  U8(QueryLogPrefix(u"Mode", u"Pick one", c.choices, c.descriptions, c.initial, 3, u"h") +
                     qx::text::FormatInt(c.index) + u")\r\n"));
    }
}

TEST_F(QueryPage, OnlyAsManyButtonsAsChoicesShow) {
    struct Probe : CQueryDlg {
        using CQueryDlg::CQueryDlg;
        bool OnInitDialog() override {
            bool ok = CQueryDlg::OnInitDialog();
            for (const auto& c : controls()) {
                if (c.visible) visible.push_back(c.templ.id);
                texts[c.templ.id] = c.text;
                checks[c.templ.id] = c.check;
            }
            EndDialog(0);
            return ok;
        }
        std::vector<int> visible;
        std::map<int, std::u16string> texts;
        std::map<int, int> checks;
    };
    std::vector<QueryChoice> list;
    ASSERT_EQ(ParseQueryChoices(u"A\tB", u"first\t", &list), 0u);
    Probe page(&host_, u"T", u"P", u"A\tB", u"first\t", u"B", list, 0, u"h", 1);
    EXPECT_EQ(page.DoModal(), 0);
    auto shown = [&](int id) { return std::count(page.visible.begin(), page.visible.end(), id) == 1; };
    EXPECT_TRUE(shown(1021) && shown(1022) && shown(1025) && shown(1026));
    EXPECT_FALSE(shown(1023) || shown(1024) || shown(1027) || shown(1028));
    EXPECT_EQ(U8(page.texts[1021]), "A");
    EXPECT_EQ(U8(page.texts[1022]), "B");
    EXPECT_EQ(U8(page.texts[1025]), "first");
    EXPECT_EQ(U8(page.texts[1026]), "") << "an empty description is an empty static";
    EXPECT_EQ(page.checks[1021], 0);
    EXPECT_EQ(page.checks[1022], 1);
}

TEST_F(QueryPage, NoButtonCheckedShows41982AndStays) {
    script_.Check(kQueryFirstButton, 0);
    script_.Press(kNextButton);
    script_.AnswerBox(IDOK);
    script_.Check(kQueryFirstButton + 1, 1);
    script_.Press(kNextButton);
    char16_t buffer[8] = u"A\tB";
    EXPECT_EQ(DrawQueryDialog(u"T", u"P", buffer, u"a\tb", u"A", 0, u"h", 1, &host_), 0u);
    EXPECT_EQ(U8(buffer), "B");
    EXPECT_EQ(Boxes(), std::vector<std::u16string>{u"Setup has encountered an internal error"});
}

TEST_F(QueryPage, ReplayedIndexTable) {
    struct Case {
        const char16_t* remainder;
        const char16_t* want;  // null: passed over
    } cases[] = {
        {u"1)", u"B"},    {u"0)", u"A"},   {u"2)", nullptr}, {u"-1)", nullptr},
        {u"x)", nullptr}, {u")", nullptr}, {u"1", nullptr},  {u"99999999999999999999)", nullptr},
    };
    const std::u16string prefix = QueryLogPrefix(u"T", u"P", u"A\tB", u"a\tb", u"A", 0, u"h");
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.remainder));
        Fresh();
        Pending({prefix + c.remainder});
        if (!c.want) script_.Press(kExitButton), script_.Press(qx::setup::kExitSetupButton);
        char16_t buffer[8] = u"A\tB";
        EXPECT_EQ(DrawQueryDialog(u"T", u"P", buffer, u"a\tb", u"A", 0, u"h", 1, &host_),
                  c.want ? 0u : 41930u);
        EXPECT_EQ(U8(buffer), U8(c.want ? c.want : u"A\tB"));
    }
}

TEST_F(QueryPage, RefusedArgumentsAndSilentMiss) {
    struct Case {
        const char* name;
        const char16_t *title, *choices, *descriptions, *initial, *help;
    } cases[] = {
        {"null title", nullptr, u"A\tB", u"a\tb", u"A", u"h"},
        {"null choices", u"T", nullptr, u"a\tb", u"A", u"h"},
        {"null descriptions", u"T", u"A\tB", nullptr, u"A", u"h"},
        {"null initial choice", u"T", u"A\tB", u"a\tb", nullptr, u"h"},
        {"null help file", u"T", u"A\tB", u"a\tb", u"A", nullptr},
        {"line feed in a choice", u"T", u"A\n\tB", u"a\tb", u"A", u"h"},
        {"lists that do not pair", u"T", u"A\tB\t", u"a\tb", u"A", u"h"},
        {"five choices", u"T", u"A\tB\tC\tD\tE", u"a\tb\tc\td\te", u"A", u"h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string buffer = c.choices ? c.choices : u"";
        EXPECT_EQ(DrawQueryDialog(c.title, u"P", c.choices ? buffer.data() : nullptr, c.descriptions,
                                  c.initial, 0, c.help, 1, &host_),
                  41981u);
    }
    EXPECT_TRUE(script_.shown().empty());
    Silent();
    char16_t buffer[8] = u"A\tB";
    EXPECT_EQ(DrawQueryDialog(u"Mode", u"P", buffer, u"a\tb", u"A", 0, u"h", 1, &host_), 0u);
    EXPECT_EQ(U8(buffer), "A\tB") << "the choice list is untouched";
    EXPECT_EQ(U8(SetupLog()), "DrawQueryDialog(Mode,...) fails\r\n");
}

}  // namespace
}  // namespace qx::wizard
