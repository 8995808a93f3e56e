// The wizard page base on the two command pages: button texts, Next and Back
// records, Exit with Resume or Exit Setup, greyed Back, Esc and Enter, Help,
// and a site log that cannot be written.
#include <chrono>
#include <thread>

#include "platform/win/process/process.h"
#include "platform/win/registry.h"
#include "setup/wizard/get_path_dialog.h"
#include "setup/wizard/list_dialog.h"
#include "setup/wizard/wizard_test_support.h"

namespace qx::wizard {
namespace {

using testing::kPackageName;
using testing::kParentTitle;
using testing::WizardTest;
namespace ui = qx::ui;

// Holds what Validator was last called with and the answer it gives back; the default 1 lets Next
// finish with 0.
struct Seen {
    int calls = 0;
    std::u16string folder, package_folder;
    int answer = 1;
};
Seen g_seen;

// The page takes a plain function pointer, which can carry no state, so the calls are recorded in
// g_seen. A null argument is stored as "(null)" to tell it from an empty string.
int Validator(const char16_t* folder, const char16_t* packageFolder, TarnMessageBoxFn) {
    ++g_seen.calls;
    g_seen.folder = folder ? folder : u"(null)";
    g_seen.package_folder = packageFolder ? packageFolder : u"(null)";
    return g_seen.answer;
}

class WizardPage : public WizardTest {
  protected:
    // Fresh() calls SetUp through the virtual, so g_seen also restarts for each table case.
    // folder_ and items_ are not reset and keep the last run's values.
    void SetUp() override {
        WizardTest::SetUp();
        g_seen = {};
    }
    // The buffer goes in holding C:\dest and is copied to folder_ whatever the status, so a test
    // can also see that a failed or abandoned page left it alone. Its size 16 and the help context
    // 7 reappear in the site log record.
    TarnStatus GetPath(int backEnabled = 1, const char16_t* sub = u"sub") {
        char16_t folder[16] = u"C:\\dest";
        TarnStatus s = DrawGetPathDialog(u"Where", u"One", u"Two", u"Three", folder, 16, sub, &Validator, 7,
                                         u"C:\\h.hlp", backEnabled, &host_);
        folder_ = folder;
        return s;
    }
    // The TAB-separated buffer is both the choices and the answer: toggling entries 1 and 2 turns
    // "alpha, beta, gamma" into "beta, gamma". items_ is taken on every status.
    TarnStatus List(int backEnabled = 1, std::uint32_t count = 2, int exact = 0) {
        char16_t items[32] = u"alpha\tbeta\tgamma";
        TarnStatus s = DrawListDialog(items, count, exact, 1, u"Title", u"Label", u"Desc", 5, u"C:\\h.hlp",
                                      backEnabled, &host_);
        items_ = items;
        return s;
    }
    std::u16string folder_, items_;
};

TEST_F(WizardPage, NextRecordsTheAnswerWithTheButtonTextsFromTheStringTable) {
    host_.sideBitmapPath = u"C:\\absent.bmp";  // the strip stays empty, nothing said
    script_.Press(kNextButton);
    ASSERT_EQ(GetPath(), 0u);
    EXPECT_EQ(folder_, u"C:\\dest");
    EXPECT_EQ(g_seen.calls, 1);
    EXPECT_EQ(g_seen.package_folder, u"C:\\pkg");
    EXPECT_EQ(U8(SiteLog()), "DrawGetPathDialog(Where,One,Two,Three,7,C:\\h.hlp,sub,16,C:\\dest)\r\n");
    // One window in the list also proves that the absent bitmap brought up no message box.
    ASSERT_EQ(ShownIds(), std::vector<int>{kGetPathTemplate});
    const auto& page = script_.shown()[0];
    EXPECT_EQ(page.caption, u"Where");
    const std::map<int, std::u16string> want = {
        {kNextButton, u"&Next >"},     {kBackButton, u"< &Back"},      {kExitButton, u"&Exit"},
        {kGetPathText1, u"One"},       {kGetPathText2, u"Two"},        {kGetPathText3, u"Three"},
        {kGetPathFolder, u"C:\\dest"}, {kBrowseButton, u"B&rowse..."}, {kSideStrip, u""}};
    for (const auto& [id, text] : want) EXPECT_EQ(U8(page.texts.at(id)), U8(text)) << "control " << id;
    EXPECT_FALSE(page.texts.count(kHelpButton)) << "template 126 has no Help";
    EXPECT_TRUE(page.disabled.empty());

    // Without a fixed subfolder the field stays empty in the line.
    Fresh();
    script_.Enter();  // Enter presses the default button, Next
    ASSERT_EQ(GetPath(1, nullptr), 0u);
    EXPECT_EQ(U8(SiteLog()), "DrawGetPathDialog(Where,One,Two,Three,7,C:\\h.hlp,,16,C:\\dest)\r\n");
}

TEST_F(WizardPage, BackGives41929AndItsRecord) {
    struct Case {
        const char* name;
        std::function<TarnStatus()> run;
        std::string record;
    } cases[] = {{"get-path", [&] { return GetPath(); }, "DrawGetPathDialog>BACK\r\n"},
                 {"list", [&] { return List(); }, "DrawListDialog>BACK\r\n"}};
    // The cases share folder_: the list run never sets it, so its check there still reads the
    // get-path run's value. items_ comes from the list run alone and is checked after the loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        script_.Press(kBackButton);
        EXPECT_EQ(c.run(), 41929u);
        EXPECT_EQ(U8(SiteLog()), c.record);
        EXPECT_EQ(folder_, u"C:\\dest");
    }
    EXPECT_EQ(items_, u"alpha\tbeta\tgamma");
}

TEST_F(WizardPage, ExitThenResumeReturnsToThePageWithItsEntriesIntact) {
    // Entry 1 is marked before the first Exit and entry 2 after the second Resume. Both in the
    // result show that the page kept its state while the confirmation was open.
    script_.Toggle(kListBox, 1);
    script_.Press(kExitButton);
    script_.Escape();  // on the confirmation: nothing
    script_.Press(qx::setup::kResumeButton);
    script_.Close();  // the close command asks too
    script_.Press(qx::setup::kResumeButton);
    script_.Toggle(kListBox, 2);
    script_.Press(kNextButton);
    ASSERT_EQ(List(), 0u);
    EXPECT_EQ(items_, u"beta\tgamma");
    // The list template appears once and the confirmation, 140, twice: Resume goes back to the
    // same page and does not show a new one.
    EXPECT_EQ(ShownIds(), (std::vector<int>{kListTemplate, 140, 140}));
    EXPECT_EQ(U8(SiteLog()),
              "DrawListDialog(2,0,1,alpha\tbeta\tgamma,Title,Label,Desc,5,C:\\h.hlp,beta\tgamma)\r\n");
}

TEST_F(WizardPage, ExitThenExitSetupGives41930AndRecordsNothing) {
    for (bool close : {false, true}) {
        SCOPED_TRACE(close ? "close command" : "Exit button");
        Fresh();
        if (close)
            script_.Close();
        else
            script_.Press(kExitButton);
        script_.Press(qx::setup::kExitSetupButton);
        EXPECT_EQ(GetPath(), 41930u);
        EXPECT_EQ(folder_, u"C:\\dest");
        EXPECT_EQ(SiteLog(), u"");
        // Leaving through Exit must not run the caller's validator; that belongs to Next.
        EXPECT_EQ(g_seen.calls, 0);
    }
}

// The script presses the greyed Back first. If the press worked, the page would end with 41929 and
// the toggle and Next after it would never count.
TEST_F(WizardPage, BackDisabledIsGreyedAndDoesNothing) {
    script_.Press(kBackButton);
    script_.Toggle(kListBox, 0);
    script_.Press(kNextButton);
    ASSERT_EQ(List(0), 0u);
    EXPECT_EQ(items_, u"alpha");
    ASSERT_FALSE(script_.shown().empty());
    EXPECT_EQ(script_.shown()[0].disabled, std::set<int>{kBackButton});
    EXPECT_EQ(U8(script_.shown()[0].texts.at(kHelpButton)), "&Help");
}

TEST_F(WizardPage, EscChangesNothing) {
    script_.Escape();
    script_.Escape();
    script_.Press(kNextButton);
    ASSERT_EQ(GetPath(), 0u);
    EXPECT_EQ(ShownIds(), std::vector<int>{kGetPathTemplate}) << "no confirmation, no message";
}

TEST_F(WizardPage, HelpWithoutAHelpProgramShows41989AndThePageStays) {
    script_.Press(kHelpButton);
    // The message box is modal over the page, so it needs its own answer before the script can go
    // on with the list.
    script_.AnswerBox(IDOK);
    script_.Toggle(kListBox, 0);
    script_.Press(kNextButton);
    ASSERT_EQ(List(), 0u);
    EXPECT_EQ(items_, u"alpha");
    ASSERT_EQ(Boxes(), std::vector<std::u16string>{u"Setup is not able to read file \"C:\\h.hlp\""});
    // Window 0 is the page and window 1 the message box, whose caption is the parent window's
    // text.
    EXPECT_EQ(script_.shown()[1].caption, kParentTitle);
}

TEST_F(WizardPage, HelpStartsTheMappedHelpProgramWithTheContextAndFile) {
    const std::string out = root_path() + "/help.args";
    const std::string tool = root_path() + "/help.sh";
    std::ofstream(tool) << "#!/bin/sh\necho \"$@\" > " << out << ".tmp && mv " << out << ".tmp " << out
                        << "\n";
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    // Maps the program name WINHLP32 from the help command line to the script.
    ASSERT_TRUE(
        qx::reg::SetString(qx::win::process::kProgramMapKey, u"WINHLP32", qx::text::FromUtf8(tool)).ok());
    script_.Press(kHelpButton);
    // Help leaves the page open, so the script still has to end it, here through Exit Setup.
    script_.Press(kExitButton);
    script_.Press(qx::setup::kExitSetupButton);
    ASSERT_EQ(List(), 41930u);
    EXPECT_TRUE(Boxes().empty());
    std::string got;
    // The help program is started detached and not waited for, so its output may appear after List
    // has returned.
    for (int i = 0; i < 1000 && got.empty(); ++i) {  // bounded: 10 s
        std::ifstream in(out);
        std::getline(in, got);
        if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // kHelpCommand with context 5 and the help file filled in; "$@" leaves out the program name.
    EXPECT_EQ(got, "-W PROC4 -N 5 C:\\h.hlp");
}

TEST_F(WizardPage, ASiteLogThatCannotBeWrittenGives41988WithThePackageName) {
    struct Case {
        const char* name;
        int button;
        std::function<TarnStatus()> run;
    } cases[] = {{"Next", kNextButton, [&] { return GetPath(); }},
                 {"Back", kBackButton, [&] { return GetPath(); }},
                 {"list Next", kNextButton, [&] { return List(); }}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Must follow Fresh, which opens the site log for writing again.
        BreakSiteLog();
        script_.Press(c.button);
        script_.AnswerBox(IDOK);
        EXPECT_EQ(c.run(), 41988u);
        EXPECT_EQ(folder_, u"C:\\dest") << "no answer copied";
        EXPECT_EQ(Boxes(), std::vector<std::u16string>{
                               u"Setup is not able to access the log file for component \"PEP: Sample\""});
    }
    EXPECT_EQ(items_, u"alpha\tbeta\tgamma");
}

// The arguments are texts even for %d and %u. In the second line the missing argument becomes "",
// and in the third a lone "%" at the end stays as it is.
TEST(FillText, ReplacesEachConversionInTurn) {
    EXPECT_EQ(FillText(u"a %s b %d c %u %%", {u"1", u"2", u"3"}), u"a 1 b 2 c 3 %");
    EXPECT_EQ(FillText(u"%s and %s", {u"x"}), u"x and ");
    EXPECT_EQ(FillText(u"100%", {}), u"100%");
}

}  // namespace
}  // namespace qx::wizard
