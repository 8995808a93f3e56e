// The folder browser over a drive map of the test's own, driven through the
// scripted backend.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/scripted_backend.h"
#include "setup/framework/setup_codes.h"
#include "setup/widgets/folder_browser.h"
#include "tests/support/temp_root.h"

namespace {

using namespace qx::setup::widgets;
namespace ui = qx::ui;
namespace fsys = std::filesystem;

// Runs the real dialog over a small drive tree in a temporary folder, with user actions queued in
// a scripted backend before DoModal plays them. The fixture writes the drive map and the folders
// behind it. Probe derives from the dialog and copies the lists at initialization and after each
// notification, because OK and Cancel empty them before DoModal returns. The tests then compare
// those copies, the dialog's return code and its result.
class FolderBrowser : public ::testing::Test {
  protected:
    void SetUp() override {
        ui::SetBackendForTest(&script_);
        qx::setup::RegisterSetupStrings();
        fsys::create_directories(root_.path() / "etc");
        // Each drive entry gives a letter, a folder below the root, a type and a label. The labels
        // of A, D and E should never show, as only a fixed disk gets its label in the list.
        std::ofstream(root_.path() / "etc/drives.conf")
            << "drive A floppy removable Boot\n"
               "drive C c fixed System\n"
               "drive D share remote Team\n"
               "drive E cd cdrom Disc\n"
               "drive G gone cdrom Empty\n"  // no medium: its folder is absent
               "windows C:\\WINNT\nsystem C:\\WINNT\\system32\ntemp C:\\TEMP\n";
        for (const char* d :
             {"floppy", "c/WINNT/system32/drivers", "c/WINNT/fonts", "c/Quorvane/bin", "share/docs", "cd"})
            fsys::create_directories(root_.path() / d);
        // A plain file beside the subfolders of WINNT; the expected lists leave it out, which
        // checks the directory filter.
        std::ofstream(root_.path() / "c/WINNT/win.ini") << "a file is not a folder\n";
    }
    // The backend pointer refers to a fixture member, so it is cleared before that member is
    // destroyed.
    void TearDown() override {
        ui::SetBackendForTest(nullptr);
        ui::ClearHostStrings();
        (void)ui::TakePosted();
    }
    // Reads the texts held by the control rather than the box's rows, so a comparison also covers
    // the copying done by Sync.
    static std::vector<std::u16string> Items(const ui::CDialog& d, int id) {
        for (const auto& c : d.controls())
            if (c.templ.id == id) return c.items;
        return {};
    }
    static std::vector<int> Levels(const CFolderListBox& box) {
        std::vector<int> out;
        for (int i = 0; i < box.GetCount(); ++i) out.push_back(box.Row(i)->level);
        return out;
    }
    qx::testing::TempRoot root_;
    ui::ScriptedBackend script_;
};

// Records the lists as the first step saw them, then runs the script.
class Probe : public CFolderBrowserDlg {
  public:
    using CFolderBrowserDlg::CFolderBrowserDlg;
    // The lists are copied before the hook runs, so a test can change the drives afterwards and
    // still compare what was first shown.
    bool OnInitDialog() override {
        bool ok = CFolderBrowserDlg::OnInitDialog();
        drive_items = FolderBrowser_Items(kDriveCombo);
        folder_items = FolderBrowser_Items(kFolderList);
        drive_sel = drives().GetCurSel();
        if (after_init) after_init();
        return ok;
    }
    // Lets the dialog react first, then overwrites the earlier copy, so after DoModal the fields
    // hold the state after the last notification.
    void OnNotify(int id, ui::UINT code) override {
        CFolderBrowserDlg::OnNotify(id, code);
        after_notify = FolderBrowser_Items(kFolderList);
        edit_after_notify = GetDlgItemTextW(kPathEdit);
    }
    // Counts the press even when the dialog refuses it and stays open.
    void OnOK() override {
        ++ok_presses;
        CFolderBrowserDlg::OnOK();
    }
    std::vector<std::u16string> FolderBrowser_Items(int id) const {
        for (const auto& c : controls())
            if (c.templ.id == id) return c.items;
        return {};
    }
    std::vector<std::u16string> drive_items, folder_items, after_notify;
    std::u16string edit_after_notify;
    std::function<void()> after_init;
    // Starts at -2 because -1 is a real answer, meaning no drive selected; -2 would show that
    // initialization never got this far.
    int drive_sel = -2;
    int ok_presses = 0;
};

// G is missing from both lists because its folder does not exist. D sorts after C, so C stays at
// index 1 whether or not network drives are listed.
TEST_F(FolderBrowser, MappedDrivesAreListedAndNetworkDrivesOnlyWhenAsked) {
    struct Case {
        int network;
        std::vector<std::u16string> want;
    } cases[] = {
        {0, {u"[rm] A: ", u"[hd] C: System", u"[cd] E: "}},
        {1, {u"[rm] A: ", u"[hd] C: System", u"[net] D: ", u"[cd] E: "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.network);
        Probe dlg(u"Please select a directory.", u"Select Directory", u"C:\\", c.network, 0, u"", nullptr);
        script_.Escape();
        EXPECT_EQ(dlg.DoModal(), IDCANCEL);
        EXPECT_EQ(dlg.drive_items, c.want);
        EXPECT_EQ(dlg.drive_sel, 1);  // C
    }
    ASSERT_FALSE(script_.shown().empty());
    const auto& shown = script_.shown()[0];
    EXPECT_EQ(shown.template_id, kFolderBrowserTemplate);
    EXPECT_EQ(shown.caption, u"Select Directory");
    EXPECT_EQ(shown.texts.at(kBrowserPrompt), u"Please select a directory.");
    EXPECT_EQ(shown.texts.at(kFolderLabel), u"Direc&tories:");
    EXPECT_EQ(shown.texts.at(kDriveLabel), u"&Drives:");
}

TEST_F(FolderBrowser, ThePathShowsAsAChainOfFoldersAndItsSubfolders) {
    Probe dlg(u"p", u"c", u"c:\\WINNT\\system32\\", 0, 0, u"", nullptr);
    script_.Escape();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.folder_items, (std::vector<std::u16string>{u"[-] C:\\", u" [-] WINNT", u"  [-] system32",
                                                             u"   [+] drivers"}));
}

TEST_F(FolderBrowser, ADriveRootShowsTheRootAndItsSubfoldersAtLevelMinusOne) {
    Probe dlg(u"p", u"c", u"C:\\", 0, 0, u"", nullptr);
    script_.Escape();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.folder_items, (std::vector<std::u16string>{u"[-] C:\\", u" [+] Quorvane", u" [+] WINNT"}));
    // The copy above was taken at initialization; the box itself has no rows left once Cancel has
    // run.
    EXPECT_EQ(Levels(dlg.folders()), (std::vector<int>{}));  // emptied by Cancel
}

// Both presses reach OnOK, but GetSelectedPath finds no row and the dialog stays, so it takes
// Escape to end it.
TEST_F(FolderBrowser, AMissingStartDriveWithoutDefaultSelectsNothingAndOkStaysOpen) {
    Probe dlg(u"p", u"c", u"Q:\\nowhere", 0, 0, u"", nullptr);
    script_.Enter();  // OK with nothing selected: stays
    script_.Press(IDOK);
    script_.Escape();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.drive_sel, -1);
    EXPECT_TRUE(dlg.folder_items.empty());
    EXPECT_EQ(dlg.ok_presses, 2);
    EXPECT_EQ(dlg.result(), u"Q:\\nowhere");  // untouched
}

// The whole default path is opened, not just its drive. Its folder keeps the spelling it was
// given, winnt, while the subfolders come from the disk, so the search has to match the name
// without regard to case.
TEST_F(FolderBrowser, AMissingStartDriveFallsBackToTheDefaultPathsDrive) {
    Probe dlg(u"p", u"c", u"Q:\\nowhere", 0, 0, u"c:\\winnt\\", nullptr);
    script_.Escape();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.drive_sel, 1);
    EXPECT_EQ(dlg.folder_items,
              (std::vector<std::u16string>{u"[-] C:\\", u" [-] winnt", u"  [+] fonts", u"  [+] system32"}));
}

// No drive is chosen here, yet OK closes the dialog: with the path edit the folder selection is
// not consulted and the text is not checked or trimmed.
TEST_F(FolderBrowser, ThePathEditReturnsExactlyWhatWasTyped) {
    for (std::u16string typed : {std::u16string(u"  z:/not a path\\\\ "), std::u16string(u"")}) {
        Probe dlg(u"p", u"c", u"Q:\\nowhere", 0, 1, u"", nullptr);
        script_.Type(kPathEdit, typed);
        script_.Press(IDOK);
        EXPECT_EQ(dlg.DoModal(), IDOK);
        EXPECT_EQ(dlg.result(), typed);
    }
    EXPECT_EQ(script_.shown()[0].template_id, kFolderBrowserPathTemplate);
    EXPECT_EQ(script_.shown()[0].texts.at(kPathLabel), u"&Paths:");
}

// Row 1 yields C:\WINNT, and FillFolders writes that into the edit as well as the list. OK then
// returns the edit's text, so no folder row has to be selected again.
TEST_F(FolderBrowser, DoubleClickingAPathRowShortensThePath) {
    Probe dlg(u"p", u"c", u"C:\\WINNT\\system32", 0, 1, u"", nullptr);
    script_.Activate(kFolderList, 1);  // WINNT
    script_.Press(IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.after_notify,
              (std::vector<std::u16string>{u"[-] C:\\", u" [-] WINNT", u"  [+] fonts", u"  [+] system32"}));
    EXPECT_EQ(dlg.edit_after_notify, u"C:\\WINNT");
    EXPECT_EQ(dlg.result(), u"C:\\WINNT");
}

TEST_F(FolderBrowser, DoubleClickingASubfolderWalksIntoItAndOkReturnsTheSelection) {
    Probe dlg(u"p", u"c", u"C:\\WINNT", 0, 0, u"", nullptr);
    // Index 3 means a different row in each step. The list first reads C:\, WINNT, fonts,
    // system32; after the double-click it reads C:\, WINNT, system32, drivers.
    script_.Activate(kFolderList, 3);  // system32
    script_.Select(kFolderList, 3);    // drivers, a subfolder of it
    script_.Press(IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.after_notify, (std::vector<std::u16string>{u"[-] C:\\", u" [-] WINNT", u"  [-] system32",
                                                             u"   [+] drivers"}));
    EXPECT_EQ(dlg.result(), u"C:\\WINNT\\system32\\drivers");
    EXPECT_EQ(dlg.folders().GetCount(), 0);  // the lists are emptied at the end
}

// Network drives are included, so the rows are A, C, D, E and index 2 is D. Changing the drive
// rebuilds the folder list, so row 0 is selected before OK; it returns the root's text with
// nothing joined to it.
TEST_F(FolderBrowser, ChoosingAnotherDriveShowsItsRoot) {
    Probe dlg(u"p", u"c", u"C:\\WINNT", 1, 0, u"", nullptr);
    script_.Select(kDriveCombo, 2);  // D, a network drive, listed as asked
    script_.Select(kFolderList, 0);
    script_.Press(IDOK);
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.after_notify, (std::vector<std::u16string>{u"[-] D:\\", u" [+] docs"}));
    EXPECT_EQ(dlg.result(), u"D:\\");
}

TEST_F(FolderBrowser, ADriveGoneSinceListingIsListedAgain) {
    Probe dlg(u"p", u"c", u"C:\\", 0, 0, u"c:\\", nullptr);
    // The folder must vanish after the drives are listed, or E would never be in the list to
    // choose. Choosing it then finds no root, and the fresh listing falls back to the default path
    // on C.
    dlg.after_init = [&] { fsys::remove_all(root_.path() / "cd"); };  // the disc is taken out
    script_.Select(kDriveCombo, 2);                                   // E
    script_.Escape();
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.after_notify, (std::vector<std::u16string>{u"[-] C:\\", u" [+] Quorvane", u" [+] WINNT"}));
    EXPECT_EQ(dlg.drive_items.size(), 3u);
    EXPECT_EQ(dlg.drives().GetCount(), 0);  // emptied by Cancel
}

// The only mapped drive has no folder, so FillDrives ends with no rows, shows its message and the
// dialog cancels itself. That is why the script answers only the message box.
TEST_F(FolderBrowser, NoDriveAtAllIsTheMessageAndCancel) {
    // The map is cached per root; a fresh root takes the new one.
    qx::testing::TempRoot other;
    fsys::create_directories(other.path() / "etc");
    std::ofstream(other.path() / "etc/drives.conf")
        << "drive G gone cdrom Empty\nwindows G:\\W\nsystem G:\\W\\S\ntemp G:\\T\n";
    // The message box takes its title from the dialog's parent, so the parent needs a caption to
    // compare.
    struct Parent : ui::CWnd {
        Parent() { SetWindowTextW(u"Quorvane Setup"); }
    } parent;
    Probe dlg(u"p", u"c", u"C:\\", 0, 0, u"", &parent);
    script_.AnswerBox(IDOK);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_FALSE(script_.shown().empty());
    const auto& box = script_.shown().back();
    EXPECT_EQ(box.template_id, ui::kMessageBoxTemplateId);
    EXPECT_EQ(box.texts.at(ui::kMessageTextId), u"Setup is not able to detect any drives on the system");
    EXPECT_EQ(box.caption, u"Quorvane Setup");
}

}  // namespace
