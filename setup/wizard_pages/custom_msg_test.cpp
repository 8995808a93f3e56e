// The custom dialog (silent list only, nothing consumed) and the message page
// (TAB pieces as lines, exact-line replay).
#include "setup/wizard/list_dialog.h"
#include "setup/wizard/wizard_test_support.h"
#include "setup/wizard_pages/custom_dialog.h"
#include "setup/wizard_pages/msg_dialog.h"

namespace qx::wizard {
namespace {

using testing::WizardTest;

class CustomDialogTest : public WizardTest {};

// Runs each case on a silent host and checks the status, the buffer, both logs and the list. The
// just-fitting line has 17 characters, so size 18 takes it and size 17 gives 41900. The case-blind
// row gets the line back in its own spelling, not in that of the key.
TEST_F(CustomDialogTest, SilentLookupTable) {
    struct Case {
        const char* name;
        int number;
        std::vector<std::u16string> answers;
        int size;
        TarnStatus want;
        const char16_t* line;  // copied line (0) or null
    } cases[] = {
        {"first line of dialog 3",
         3,
         {u"DrawListDialog(x)", u"CustomDialog3(a,b)", u"CustomDialog3(c)"},
         64,
         0,
         u"CustomDialog3(a,b)"},
        {"case-blind", 3, {u"customdialog3(A)"}, 64, 0, u"customdialog3(A)"},
        {"dialog 1 is not dialog 12", 1, {u"CustomDialog12(a)"}, 64, 41982, nullptr},
        {"dialog 12 found beside dialog 1",
         12,
         {u"CustomDialog1(a)", u"CustomDialog12(b)"},
         64,
         0,
         u"CustomDialog12(b)"},
        {"negative number", -2, {u"CustomDialog-2(z)"}, 64, 0, u"CustomDialog-2(z)"},
        {"no parenthesis is no line", 3, {u"CustomDialog3"}, 64, 41982, nullptr},
        {"a line that just fits", 3, {u"CustomDialog3(ab)"}, 18, 0, u"CustomDialog3(ab)"},
        {"a line as long as the buffer", 3, {u"CustomDialog3(ab)"}, 17, 41900, nullptr},
        {"empty list", 3, {}, 64, 41982, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before Silent and Answers: it deletes the answer list and fills the host
        // record again with the parent window. It also empties the logs, so the failure line
        // checked below is this case's own.
        Fresh();
        Silent();
        Answers(c.answers);
        // The "#" filling makes any write visible when the buffer is compared with its copy, and
        // the zero at the end keeps it a terminated string.
        std::u16string buffer(static_cast<size_t>(c.size), u'#');
        buffer.back() = 0;
        const std::u16string before = buffer;
        // The first call goes through the host entry, the repeat below calls the function
        // directly; both must find the same line.
        EXPECT_EQ(host_.pfnCustomDialog(c.number, buffer.data(), c.size, &host_), c.want);
        if (c.line) {
            EXPECT_EQ(U8(buffer.c_str()), U8(c.line));
            // Nothing consumed: the same line again.
            std::u16string again(static_cast<size_t>(c.size), u'\0');
            EXPECT_EQ(CustomDialog(c.number, again.data(), c.size, &host_), 0u);
            EXPECT_EQ(U8(again.c_str()), U8(c.line));
            EXPECT_EQ(SetupLog(), u"");
        } else {
            EXPECT_EQ(buffer, before) << "nothing copied";
            // The key already ends with "(", so adding "...) fails" gives "CustomDialog3(...)
            // fails" for dialog 3.
            EXPECT_EQ(U8(SetupLog()), U8(CustomDialogKey(c.number) + u"...) fails\r\n"));
        }
        EXPECT_EQ(*host_.dialogList, c.answers) << "the list is left as it was";
        EXPECT_EQ(SiteLog(), u"");
    }
}

TEST_F(CustomDialogTest, InteractiveNoListBadBufferAndNoHost) {
    Answers({u"CustomDialog5(yes)"});
    char16_t buffer[32] = u"keep";
    // The list holds a matching line, but the host still has its parent window, so the lookup is
    // refused before the list is read.
    EXPECT_EQ(CustomDialog(5, buffer, 32, &host_), 41982u) << "a window never answers";
    EXPECT_EQ(U8(buffer), "keep");
    EXPECT_TRUE(script_.shown().empty());
    Silent();
    delete host_.dialogList;
    // TearDown deletes dialogList again, so the pointer must be null after this delete.
    host_.dialogList = nullptr;
    EXPECT_EQ(CustomDialog(5, buffer, 32, &host_), 41982u) << "no list";
    EXPECT_EQ(U8(SetupLog()), "CustomDialog5(...) fails\r\nCustomDialog5(...) fails\r\n");
    // Refused buffers return at once, without a line.
    EXPECT_EQ(CustomDialog(5, nullptr, 32, &host_), 41981u);
    EXPECT_EQ(CustomDialog(5, buffer, 0, &host_), 41981u);
    EXPECT_EQ(CustomDialog(5, buffer, -1, &host_), 41981u);
    // A null host gives 41982 like the other lookup failures, but there is no log to write to, so
    // the two earlier lines remain the only ones.
    EXPECT_EQ(CustomDialog(5, buffer, 32, nullptr), 41982u);
    EXPECT_EQ(U8(SetupLog()), "CustomDialog5(...) fails\r\nCustomDialog5(...) fails\r\n");
    // Without a setupcore log nothing is written and nothing breaks.
    host_.setupLog = INVALID_HANDLE_VALUE;
    EXPECT_EQ(CustomDialog(5, buffer, 32, &host_), 41982u);
}

class MsgPage : public WizardTest {
  protected:
    // Draws through the host entry with fixed texts. Help context 5 is the number before the help
    // file in the expected records.
    TarnStatus Draw(const char16_t* message, std::uint32_t help = 5) {
        return host_.pfnDrawMsgDialog(u"Notes", u"Read this", u"Findings", message, help, u"C:\\h.hlp", 1,
                                      &host_);
    }
};

// Each TAB piece ends with CR LF, empty pieces included: "a", "", "b" and "" from the last case
// make four lines, and an empty message is one empty piece and so one line.
TEST_F(MsgPage, TabPiecesShowAsLinesAndNextRecordsTheLine) {
    struct Case {
        const char16_t* message;
        const char16_t* box;
    } cases[] = {
        {u"one\ttwo\tthree", u"one\r\ntwo\r\nthree\r\n"},
        {u"single", u"single\r\n"},
        {u"", u"\r\n"},
        {u"a\t\tb\t", u"a\r\n\r\nb\r\n\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(U8(c.message));
        Fresh();
        script_.Press(kNextButton);
        EXPECT_EQ(Draw(c.message), 0u);
        // The message page is drawn on the list page's template, which is why its description and
        // label are read under the list control ids below.
        ASSERT_EQ(ShownIds(), std::vector<int>{kListTemplate});
        const auto& page = script_.shown()[0];
        EXPECT_EQ(U8(page.texts.at(kMsgTextBox)), U8(c.box));
        EXPECT_EQ(U8(page.caption), "Notes");
        EXPECT_EQ(U8(page.texts.at(kListDescription)), "Read this");
        EXPECT_EQ(U8(page.texts.at(kListLabel)), "Findings");
        // The record keeps the message with its TABs as passed, not the CR LF form shown in the
        // box.
        EXPECT_EQ(U8(SiteLog()), U8(std::u16string(u"DrawMsgDialog(Notes,Read this,Findings,") + c.message +
                                    u",5,C:\\h.hlp)\r\n"));
    }
}

TEST_F(MsgPage, TheBoxIsAReadOnlyMultiLineEdit) {
    // Reads the text box's kind and style from inside the page, since the controls are reached
    // through the page's own controls(). It ends itself during initialisation, so no script step
    // is needed.
    struct Probe : CMsgDlg {
        using CMsgDlg::CMsgDlg;
        bool OnInitDialog() override {
            // The base runs first so that the page is fully set up before its controls are
            // inspected.
            bool ok = CMsgDlg::OnInitDialog();
            for (const auto& c : controls())
                if (c.templ.id == kMsgTextBox) {
                    kind = c.templ.kind;
                    style = c.templ.style;
                }
            EndDialog(0);
            return ok;
        }
        // Starts as a kind the test does not expect, so a missing text box fails the check instead
        // of passing by default.
        qx::ui::ControlKind kind = qx::ui::ControlKind::kStatic;
        DWORD style = 0;
    } page(&host_, u"T", u"D", u"L", u"a\tb", 0, u"h", 1);
    EXPECT_EQ(page.DoModal(), 0);
    EXPECT_EQ(page.kind, qx::ui::ControlKind::kEdit);
    const DWORD want = ES_READONLY | ES_MULTILINE | WS_VSCROLL | WS_BORDER;
    // Compares only the wanted bits; the control may carry other styles.
    EXPECT_EQ(page.style & want, want);
}

// A record is one line of the site log, so texts with a line feed or carriage return are refused,
// as are null ones. The cases need no Fresh between them: the checks after the loop show that none
// opened a page or wrote a record.
TEST_F(MsgPage, RefusedTextsGive41981) {
    const char16_t* good = u"x";
    struct Case {
        const char* name;
        const char16_t *title, *description, *label, *message, *help;
    } cases[] = {
        {"line feed in the message", good, good, good, u"one\ntwo", good},
        {"carriage return in the message", good, good, good, u"one\rtwo", good},
        {"null title", nullptr, good, good, good, good},
        {"null description", good, nullptr, good, good, good},
        {"line feed in the label", good, good, u"l\n", good, good},
        {"null message", good, good, good, nullptr, good},
        {"null help file", good, good, good, good, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DrawMsgDialog(c.title, c.description, c.label, c.message, 0, c.help, 1, &host_), 41981u);
    }
    EXPECT_TRUE(script_.shown().empty());
    EXPECT_EQ(SiteLog(), u"");
}

// A hit skips the page, a miss shows it. The comparison covers the whole line but ignores case:
// context 50 does not pass for 5, and neither one character more nor a missing parenthesis is
// accepted.
TEST_F(MsgPage, OnlyTheExactLineReplays) {
    const std::u16string line = u"DrawMsgDialog(Notes,Read this,Findings,a\tb,5,C:\\h.hlp)";
    struct Case {
        const char* name;
        std::vector<std::u16string> pending;
        bool hit;
    } cases[] = {
        {"the exact line", {u"CheckPoint(1)", line, u"after"}, true},
        {"another case", {qx::text::ToUpper(line)}, true},
        {"another help context", {u"DrawMsgDialog(Notes,Read this,Findings,a\tb,50,C:\\h.hlp)"}, false},
        {"a line that only begins with it", {line + u"x"}, false},
        {"a line with more after the parenthesis", {line + u")"}, false},
        {"the line without its parenthesis", {line.substr(0, line.size() - 1)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Pending(c.pending);
        // Only a miss opens a page that needs a button.
        if (!c.hit) script_.Press(kNextButton);
        EXPECT_EQ(Draw(u"a\tb"), 0u);
        EXPECT_EQ(script_.shown().empty(), c.hit);
        if (c.hit) {
            std::u16string copied;
            // Builds the expected log: the pending lines up to and including the hit, without
            // "after". The hit is recognised by its length because the upper-case variant differs
            // in text but not in size.
            for (const auto& l : c.pending) {
                copied += l + u"\r\n";
                if (l.size() == line.size()) break;
            }
            EXPECT_EQ(U8(SiteLog()), U8(copied)) << "the lines up to the hit go into the log";
        } else {
            EXPECT_EQ(U8(SiteLog()), U8(line + u"\r\n")) << "the page recorded its own line";
            // A miss leaves the pending lines as they were, for a later command to match.
            EXPECT_EQ(*module_.pending, c.pending);
        }
    }
}

TEST_F(MsgPage, SilentRuns) {
    Silent();
    // The answer has help context 6 while the call passes 5, so it does not match and the command
    // fails without a window. The failure line names only the title.
    Answers({u"DrawMsgDialog(Notes,Read this,Findings,a\tb,6,C:\\h.hlp)"});
    EXPECT_EQ(Draw(u"a\tb"), 41982u);
    EXPECT_EQ(U8(SetupLog()), "DrawMsgDialog(Notes,...) fails\r\n");
    EXPECT_EQ(SiteLog(), u"");
    const std::u16string line = u"DrawMsgDialog(Notes,Read this,Findings,a\tb,5,C:\\h.hlp)";
    Answers({u"skipped", line, u"after"});
    EXPECT_EQ(Draw(u"a\tb"), 0u);
    // Unlike the replay, which copies the lines before the hit too, a silent run logs only the
    // matching line. "skipped" is dropped from the list with it, and "after" stays.
    EXPECT_EQ(U8(SiteLog()), U8(line + u"\r\n"));
    EXPECT_EQ(*host_.dialogList, LogLineList{u"after"});
    EXPECT_TRUE(script_.shown().empty());
}

TEST_F(MsgPage, BackExitAndABrokenLog) {
    script_.Press(kBackButton);
    EXPECT_EQ(Draw(u"m"), 41929u);
    EXPECT_EQ(U8(SiteLog()), "DrawMsgDialog>BACK\r\n");
    // Clears the Back record and the shown windows, so the box count below belongs to the failed
    // write alone.
    Fresh();
    BreakSiteLog();
    script_.Press(kNextButton);
    script_.AnswerBox(IDOK);
    EXPECT_EQ(Draw(u"m"), 41988u);
    // Stops the test here when no box was shown, since the next line reads the first one.
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_NE(U8(Boxes()[0]).find("PEP: Sample"), std::string::npos);
}

}  // namespace
}  // namespace qx::wizard
