// The get-path page: Browse with the fixed subfolder, drive paths only and the
// length limit; the validation function keeping the page; the proposed
// folder's length at the limit.
#include "setup/wizard/get_path_dialog.h"
#include "setup/wizard/wizard_test_support.h"

namespace qx::wizard {
namespace {

using testing::WizardTest;

// Shared state between a test and FakeBrowse: the test sets ok and answer before the page runs,
// and reads calls and request afterwards. It sits in a global because FolderBrowseFn is a plain
// function pointer and cannot carry state of its own.
struct Browser {
    int calls = 0;
    FolderBrowseRequest request;
    std::u16string answer;
    bool ok = true;
};
Browser g_browser;

bool FakeBrowse(qx::ui::CWnd* owner, const FolderBrowseRequest& request, std::u16string* chosen) {
    ++g_browser.calls;
    g_browser.request = request;
    EXPECT_NE(owner, nullptr) << "the page owns the browser";
    // Writes the answer only on OK, as FolderBrowseFn promises; on a cancel *chosen stays as the
    // page passed it.
    if (g_browser.ok) *chosen = g_browser.answer;
    return g_browser.ok;
}

// What Validator returns; 1 is the one value that accepts the folder.
int g_accept = 1;
int g_validations = 0;
std::u16string g_validated;
// Stands in for the package's validation function. A refusal shows one message box, so a test has
// to queue one AnswerBox after each Next that will be refused.
int Validator(const char16_t* folder, const char16_t*, TarnMessageBoxFn messageBox) {
    ++g_validations;
    g_validated = folder;
    if (g_accept != 1) {
        std::uint32_t answer = 0;
        messageBox(u"Not this folder", nullptr, MB_OK, &answer);
    }
    return g_accept;
}

class GetPath : public WizardTest {
  protected:
    // The globals outlive a test, so the ones that steer or count are put back here. g_validated
    // is overwritten by each validation and means something only after one.
    void SetUp() override {
        WizardTest::SetUp();
        SetFolderBrowserForTest(&FakeBrowse);
        g_browser = {};
        g_accept = 1;
        g_validations = 0;
    }
    // Null puts the framework's browser back, so that a later test in the same process does not
    // run into FakeBrowse.
    void TearDown() override {
        SetFolderBrowserForTest(nullptr);
        WizardTest::TearDown();
    }
    // Runs the command on a writable copy, because the answer comes back in the same buffer. "max"
    // is the limit handed to the command, not the buffer's size; "proposed" must stay below 64
    // characters. folder_ is read whatever the status, so it means an accepted folder only when
    // the status is 0.
    TarnStatus Run(const char16_t* proposed, std::uint32_t max, const char16_t* sub) {
        std::u16string buffer(64, u'\0');
        std::char_traits<char16_t>::copy(buffer.data(), proposed,
                                         std::char_traits<char16_t>::length(proposed));
        TarnStatus s = DrawGetPathDialog(u"Where", u"One", u"Two", u"Three", buffer.data(), max, sub,
                                         &Validator, 7, u"C:\\h.hlp", 1, &host_);
        folder_ = buffer.c_str();
        return s;
    }
    std::u16string folder_;
};

// Each row presses Browse once and then Next. Where the browser's answer is refused or cancelled,
// the edit keeps the proposed folder and Next still accepts it, so "want" equals "proposed" there.
TEST_F(GetPath, BrowseTable) {
    struct Case {
        const char* name;
        const char16_t* sub;       // the fixed subfolder, or null
        const char16_t* proposed;  // the folder the page starts with
        const char16_t* browsed;   // what the browser answers (null: Cancel)
        const char16_t* start;     // the start path the browser gets
        const char16_t* want;      // the folder accepted by Next
        const char16_t* box;       // the message shown, or null
        // A folder must be shorter than this. "E:\longer\sub" has 13 characters and fails a limit
        // of 12, with a message that names 11; "E:\longe\sub" has 12 and passes a limit of 13.
        std::uint32_t max = 20;
    } cases[] = {
        {"subfolder on a drive root", u"sub", u"D:\\apps\\sub", u"E:\\", u"D:\\apps", u"E:\\sub", nullptr},
        {"subfolder given with a backslash", u"\\sub", u"D:\\apps\\SUB", u"E:\\", u"D:\\apps", u"E:\\sub",
         nullptr},
        {"subfolder after a folder", u"sub", u"D:\\apps\\sub", u"E:\\x", u"D:\\apps", u"E:\\x\\sub", nullptr},
        {"start on a root keeps its backslash", u"sub", u"D:\\sub", u"E:\\y\\", u"D:\\", u"E:\\y\\sub",
         nullptr},
        {"no subfolder: one trailing backslash cut", nullptr, u"D:\\apps", u"E:\\x\\", u"D:\\apps", u"E:\\x",
         nullptr},
        {"no subfolder: a root stays", nullptr, u"D:\\apps", u"e:\\", u"D:\\apps", u"e:\\", nullptr},
        {"answer trimmed", nullptr, u"  D:\\apps ", u"  F:\\y  ", u"D:\\apps", u"F:\\y", nullptr},
        {"UNC path refused", nullptr, u"D:\\apps", u"\\\\server\\share", u"D:\\apps", u"D:\\apps",
         u"Setup is not able to find directory \"\\\\server\\share\""},
        {"relative path refused", u"sub", u"D:\\apps\\sub", u"apps", u"D:\\apps", u"D:\\apps\\sub",
         u"Setup is not able to find directory \"apps\""},
        {"too long", u"sub", u"D:\\a\\sub", u"E:\\longer", u"D:\\a", u"D:\\a\\sub",
         u"Destination directory 'E:\\longer\\sub' should not be longer than 11 characters.", 12},
        {"one shorter than the limit", u"sub", u"D:\\a\\sub", u"E:\\longe", u"D:\\a", u"E:\\longe\\sub",
         nullptr, 13},
        {"cancelled", u"sub", u"D:\\a\\sub", nullptr, u"D:\\a", u"D:\\a\\sub", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        // Also sets calls back to 0, so the check for exactly one call holds for each row by
        // itself.
        g_browser = {};
        g_browser.ok = c.browsed != nullptr;
        g_browser.answer = c.browsed ? c.browsed : u"";
        script_.Press(kBrowseButton);
        // Queued between Browse and Next because the refusal appears as soon as the browser
        // closes. The whole script has to be in place before Run, which returns only when the page
        // has ended.
        if (c.box) script_.AnswerBox(IDOK);
        script_.Press(kNextButton);
        ASSERT_EQ(Run(c.proposed, c.max, c.sub), 0u);
        EXPECT_EQ(U8(folder_), U8(c.want));
        ASSERT_EQ(g_browser.calls, 1);
        // The start folder is trimmed and loses the fixed subfolder without regard to case:
        // "D:\apps\SUB" gives "D:\apps". On a root the backslash stays, so "D:\sub" gives "D:\"
        // and not "D:".
        EXPECT_EQ(U8(g_browser.request.start), U8(c.start));
        EXPECT_EQ(U8(g_browser.request.caption), "Select Directory");
        EXPECT_EQ(U8(g_browser.request.prompt), "Please select a directory.");
        EXPECT_EQ(U8(g_browser.request.default_path), "C:\\WINNT\\system32");
        EXPECT_FALSE(g_browser.request.show_network);
        EXPECT_TRUE(g_browser.request.path_edit);
        if (c.box) {
            EXPECT_EQ(Boxes(), std::vector<std::u16string>{c.box});
        } else {
            EXPECT_TRUE(Boxes().empty());
        }
    }
}

// Browse through the framework's folder browser: its path edit starts on the
// folder less its subfolder; a typed UNC path is refused, a drive path taken.
TEST_F(GetPath, TheFolderBrowserWithAUncPathTypedIsRefused) {
    // Undoes the fake that SetUp installed, so that Browse opens the real browser dialog.
    SetFolderBrowserForTest(nullptr);
    const auto c = std::filesystem::path(root_path()) / "drive_c";
    std::filesystem::create_directories(c / "Apps" / "Wiz");
    std::filesystem::create_directories(c / "WINNT" / "system32");
    constexpr int kPathEdit = 1275, kOk = 1;
    script_.Press(kBrowseButton);
    // OK closes the browser with the UNC path; the refusal comes from the page afterwards, which
    // is why Browse has to be pressed a second time.
    script_.Type(kPathEdit, u"\\\\server\\share");
    script_.Press(kOk);
    script_.AnswerBox(IDOK);
    script_.Press(kBrowseButton);
    script_.Type(kPathEdit, u"C:\\Apps\\");
    script_.Press(kOk);
    script_.Press(kNextButton);
    ASSERT_EQ(Run(u"C:\\Apps\\Wiz", 20, u"Wiz"), 0u);
    // The backslash typed at the end is not doubled: "C:\Apps\" and "Wiz" join to "C:\Apps\Wiz".
    EXPECT_EQ(U8(folder_), "C:\\Apps\\Wiz");
    // In order of appearance: the page, the first browser (1260), the refusal box and the second
    // browser. Index 1 below is therefore the first browser, which started on the proposed folder
    // less "Wiz".
    ASSERT_EQ(ShownIds(), (std::vector<int>{kGetPathTemplate, 1260, qx::ui::kMessageBoxTemplateId, 1260}));
    EXPECT_EQ(U8(script_.shown()[1].caption), "Select Directory");
    EXPECT_EQ(U8(script_.shown()[1].texts.at(kPathEdit)), "C:\\Apps");
    EXPECT_EQ(Boxes(),
              std::vector<std::u16string>{u"Setup is not able to find directory \"\\\\server\\share\""});
}

TEST_F(GetPath, AValidationFunctionThatDoesNotReturn1KeepsThePage) {
    // 0 and 2 lie on either side of 1, so a check for merely non-zero would let 2 through and fail
    // here.
    for (int refusal : {0, 2}) {
        SCOPED_TRACE(refusal);
        Fresh();
        g_validations = 0;
        g_accept = refusal;
        script_.Press(kNextButton);
        script_.AnswerBox(IDOK);  // the validator's own message
        script_.Press(kNextButton);
        script_.AnswerBox(IDOK);
        // The page is still open after two refusals, so it is left through Exit and the button of
        // its confirmation, which gives 41930.
        script_.Press(kExitButton);
        script_.Press(qx::setup::kExitSetupButton);
        EXPECT_EQ(Run(u" C:\\dest ", 16, nullptr), 41930u);
        EXPECT_EQ(g_validations, 2);
        EXPECT_EQ(U8(g_validated), " C:\\dest ") << "the folder as shown, untrimmed";
        // Neither a refused Next nor Exit writes a line to the site log.
        EXPECT_EQ(SiteLog(), u"");
        EXPECT_EQ(Boxes(), (std::vector<std::u16string>{u"Not this folder", u"Not this folder"}));
        // Entry 1 is the validator's first box. It passed a null caption, and the box comes up
        // with the parent window's title.
        EXPECT_EQ(script_.shown()[1].caption, testing::kParentTitle);
    }
}

// The limit leaves room for the terminator: "C:\dest" has 7 characters, so 8 is the smallest limit
// that opens the page, and 7 already gives 41981.
TEST_F(GetPath, TheProposedFolderMustBeShorterThanTheLimit) {
    struct Case {
        std::uint32_t max;
        TarnStatus want;
    } cases[] = {{8, 41930u}, {7, 41981u}, {0, 41981u}, {1, 41981u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.max);
        Fresh();
        // Needed only by the row that opens the page; the others end with 41981 before anything is
        // shown, which the check on shown() confirms.
        script_.Press(kExitButton);
        script_.Press(qx::setup::kExitSetupButton);
        EXPECT_EQ(Run(u"C:\\dest", c.max, nullptr), c.want);  // 7 characters
        EXPECT_EQ(script_.shown().empty(), c.want == 41981u);
    }
    Fresh();
    script_.Press(kExitButton);
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(Run(u"", 1, nullptr), 41930u) << "an empty folder fits a limit of 1";
}

}  // namespace
}  // namespace qx::wizard
