/*
 * Runs the viewer from start-up to closing against a temporary root, a seeded inventory database
 * and a scripted user in place of a terminal. The fixture installs the script and the viewer's
 * host policy, both of which are process-wide, and takes them away after each test. Most tests
 * seed the root, create the dialog, send it commands or notices and then compare control texts,
 * rows and the windows that the script recorded. Answers to modal windows must be queued before
 * the call that opens them. The lookup tables and path helpers are tested without a dialog.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "platform/dmi/dmi_fake.h"
#include "platform/text/text.h"
#include "platform/ui/scripted_backend.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_mutex.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/compviewer/readme_window.h"
#include "setup/compviewer/viewer_app.h"
#include "setup/compviewer/viewer_cleanup.h"
#include "setup/compviewer/viewer_dialog.h"
#include "setup/compviewer/viewer_strings.h"
#include "setup/discovery/execute.h"
#include "setup/framework/host_policy.h"
#include "setup/framework/progress_window.h"
#include "setup/framework/setup_utils.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
namespace ui = qx::ui;
using qx::text::FromUtf8;

constexpr char16_t kPep[] = u"PEP: KW100001G001S";
// The operation time that the seeded logs carry; the detail pane must show it character for
// character.
constexpr char16_t kStamp[] = u"Jan 05, 27  10:11:12";

// A file that cannot be opened reads as an empty string, so a test can search a log that was
// perhaps never written.
std::string Slurp(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The user's steps never go to the message window of the examination: a
// script meant for the viewer must not be taken by it.
class ViewerScript : public ui::ScriptedBackend {
  public:
    // The message window gets an empty event and the queued script stays as it was. Every other
    // dialog takes its next scripted step.
    bool NextEvent(ui::CDialog& d, int wait_ms, ui::UiEvent* ev) override {
        if (d.template_id() == static_cast<ui::UINT>(kShowMsgTemplate)) {
            *ev = {};
            return true;
        }
        return ui::ScriptedBackend::NextEvent(d, wait_ms, ev);
    }
};

class Viewer : public ::testing::Test {
  protected:
    // The backend goes in before any window exists. The policy brings the string table, from which
    // the dialog takes its title and labels.
    void SetUp() override {
        ui::SetBackendForTest(&script_);
        script_.SetAllowTimer(false);  // the list's notices come from the script
        ApplyViewerPolicy(ViewerStringTable());
    }
    // Undoes the process-wide settings, forced inventory results included, and drops what is still
    // posted, so that one test cannot change the next.
    void TearDown() override {
        qx::dmi::testing::ClearForcedResults();
        qx::setup::SetHostPolicy(qx::setup::HostPolicy());
        ui::SetBackendForTest(nullptr);
        ui::ClearHostStrings();
        (void)ui::TakePosted();
    }
    // The seeded root of seed_viewer_root.py with its options.
    void Seed(const std::string& options = "") {
        // The paths are in single quotes because the command goes through a shell. A failed
        // assertion here returns from Seed alone; the test that called it goes on and is marked as
        // failed.
        std::string cmd =
            "/usr/bin/python3 " QX_SEEDER " '" + root_.path().string() + "' '" QX_TEST_PACKAGE "' " + options;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    }
    // Changes the database behind the viewer's back, so it has to run before the dialog loads its
    // model.
    void Sql(const std::string& sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((root_.path() / "db/inventory.db").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
        sqlite3_close(db);
    }
    // A null text creates the key but writes no value. A type other than REG_SZ stores the
    // four-byte number 5 in place of the text, which shows that the type is checked and not just
    // the content.
    void SetServicePack(const std::u16string* text, DWORD type = REG_SZ) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                                  nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        DWORD number = 5;
        if (text && type == REG_SZ) {
            // The size is in bytes and includes the terminator: "Service Pack 5" is 14 characters,
            // so (14 + 1) * 2 = 30 bytes are written.
            ASSERT_EQ(
                RegSetValueExW(key, u"CSDVersion", 0, type, reinterpret_cast<const BYTE*>(text->c_str()),
                               static_cast<DWORD>((text->size() + 1) * 2)),
                ERROR_SUCCESS);
        } else if (text) {  // a value of another type
            ASSERT_EQ(RegSetValueExW(key, u"CSDVersion", 0, type, reinterpret_cast<const BYTE*>(&number), 4),
                      ERROR_SUCCESS);
        }
        RegCloseKey(key);
    }
    // Hands the dialog the directories that start-up would collect. Each ends with a backslash,
    // because the dialog appends names to them directly.
    ViewerStart Start() const {
        ViewerStart s;
        s.heap = GetProcessHeap();
        s.installRoot = u"c:\\quorvane\\";
        s.programDir = u"C:\\bin\\";
        s.windowsDir = u"C:\\WINNT\\";
        s.systemDir = u"C:\\WINNT\\system32\\";
        s.tempDir = u"C:\\TEMP\\";
        return s;
    }
    // The rows' texts as the list shows them.
    static std::vector<std::u16string> Rows(const CDmiViewerDlg& d) {
        // Reads the control itself and not items(), so it also checks the markers and the order
        // that reached the screen.
        for (const ui::ControlState& c : d.controls())
            if (c.templ.id == kComponentList) return c.items;
        return {};
    }
    // An id the dialog does not have counts as disabled, so a positive check also proves that the
    // control exists.
    static bool Enabled(const CDmiViewerDlg& d, int id) {
        for (const ui::ControlState& c : d.controls())
            if (c.templ.id == id) return c.enabled;
        return false;
    }
    // Gives the index in items(), which is also the row in the list, or -1 when the product is not
    // shown.
    static int RowOf(const CDmiViewerDlg& d, std::u16string_view product) {
        for (size_t i = 0; i < d.items().size(); ++i)
            if (d.items()[i].component->Product() == product) return static_cast<int>(i);
        return -1;
    }
    // Moves the list's focus to "row", as the user does.
    static void Focus(CDmiViewerDlg& d, int row) {
        // Setting the selection by itself leaves the details as they are; the notice that follows
        // makes the dialog show the row. A row of -1 takes the focus away.
        d.SetListSelection(kComponentList, row);
        d.OnNotify(kComponentList, LBN_SELCHANGE);
    }

    // Must stay ahead of "quorvane_", whose initializer uses it: members are initialized in the
    // order of their declaration.
    qx::testing::TempRoot root_;
    stdfs::path quorvane_ = root_.path() / "drive_c" / "Quorvane";
    ViewerScript script_;
};

// Takes each dependency type through its image to its text id. Types 3 and -1 are not in the table
// and must fall back to image 1 with text 538.
TEST(ViewerTables, DependencyImagesTextsAndMarkers) {
    struct Case {
        int type, image, text;
    } cases[] = {{0, 8, 546},  {1, 0, 539},  {2, 7, 540},  {4, 2, 541}, {12, 3, 542},
                 {13, 4, 543}, {14, 5, 544}, {15, 6, 545}, {3, 1, 538}, {-1, 1, 538}};
    // A set drops equal markers, so its size shows whether two images share one.
    std::set<std::u16string> markers;
    for (const Case& c : cases) {
        EXPECT_EQ(DependImage(c.type), c.image) << c.type;
        EXPECT_EQ(DependTextId(DependImage(c.type)), c.text) << c.type;
        markers.insert(ImageMarker(c.image));
    }
    EXPECT_EQ(markers.size(), 9u);  // one marker per image
    // An index past the end takes the marker of the unknown image and does not read outside the
    // table.
    EXPECT_EQ(std::u16string(ImageMarker(99)), std::u16string(ImageMarker(1)));
    EXPECT_EQ(SubtypeTextId(1), 536);
    EXPECT_EQ(SubtypeTextId(2), 537);
    EXPECT_EQ(SubtypeTextId(4), 534);
    EXPECT_EQ(SubtypeTextId(3), 535);
}

// Each row clears one more failure than the row before it, which proves the order of the checks:
// install, upgrade from, upgrade to, uninstall, and then whether the component is installed at
// all.
TEST(ViewerTables, InstallStatesInTheirOrder) {
    struct Case {
        int installed, install, from, to, uninstall, text;
    } cases[] = {{1, 1, 1, 1, 1, 548}, {1, 0, 1, 1, 1, 549}, {1, 0, 0, 1, 1, 550},
                 {1, 0, 0, 0, 1, 551}, {1, 0, 0, 0, 0, 547}, {0, 0, 0, 0, 0, 552}};
    for (const Case& c : cases) {
        CDmiSWInstallInfoGroup g;
        g.installed_ = c.installed;
        g.install_failed_ = c.install;
        g.upgrade_from_failed_ = c.from;
        g.upgrade_to_failed_ = c.to;
        g.uninstall_failed_ = c.uninstall;
        EXPECT_EQ(InstallStateTextId(g), c.text);
    }
}

// Covers the edges of the parser. "Service Pack " is exactly the 13 characters that are skipped,
// so nothing is left to read; "12a" stops at the letter; eleven digits exceed the limit of nine
// and give -1 instead of an overflow.
TEST(ViewerTables, ServicePackNumbers) {
    struct Case {
        const char16_t* text;
        int number;
    } cases[] = {{u"Service Pack 5", 5},           {u"Service Pack 4", 4},  {u"Service Pack 12a", 12},
                 {u"Service Pack ", -1},           {u"Service Pack x", -1}, {u"", -1},
                 {u"Service Pack 99999999999", -1}};
    for (const Case& c : cases) EXPECT_EQ(ServicePackNumber(c.text), c.number) << qx::text::ToUtf8(c.text);
}

// Looks at texts the viewer replaces and at two it takes over from the framework. A missing id
// makes at() throw, which fails the test.
TEST(ViewerTables, TheStringTableCarriesTheViewersMakerWords) {
    const auto& t = ViewerStringTable();
    EXPECT_EQ(t.at(1332), u"Selbo System Operations");
    EXPECT_EQ(t.at(1030), u"Selbo Setup");
    EXPECT_EQ(t.at(1499), u"Selbo Setup has finished the operation. Please press OK to exit Setup.");
    EXPECT_EQ(t.at(1536), u"Please contact Selbo technical support for assistance.");
    EXPECT_EQ(t.at(1524), u"Setup concludes that no actions needs to be taken. Please press OK.\n");
    EXPECT_EQ(t.at(41982), u"Setup has encountered an internal error");  // the framework's own
    EXPECT_EQ(t.at(41912), qx::setup::SetupStringTable().at(41912));
}

// Follows one dialog from its first view through changes of focus. The rows must be sorted by
// product, with the marker in front playing no part in the order.
TEST_F(Viewer, TheSuitesComeFirstSortedWithoutCleanlyUninstalledComponents) {
    Seed();
    CDmiViewerDlg d(Start());
    ASSERT_TRUE(d.Create());
    EXPECT_EQ(d.GetWindowTextW(), u"DMI Viewer");
    EXPECT_EQ(d.GetDlgItemTextW(kListTitle), u"Root component 'Quorvane Server'");
    // "[P]" marks a PEP of the root, image 6, and "[c]" a part of the root, image 5.
    EXPECT_EQ(Rows(d), (std::vector<std::u16string>{u"[P] PEP: KW100001G001S", u"[c] Quorvane Mail Services",
                                                    u"[c] Quorvane Voice Services"}));
    EXPECT_EQ(d.FocusedItem(), 0);
    EXPECT_FALSE(d.pepView());
    // The suites view does not record a root, although its title names one.
    EXPECT_EQ(d.rootComponent(), nullptr);
    // The first row's details: a removable PEP with its time and type.
    EXPECT_EQ(d.GetDlgItemTextW(kManufacturerField), u"Dravik");
    EXPECT_EQ(d.GetDlgItemTextW(kProductField), kPep);
    EXPECT_EQ(d.GetDlgItemTextW(kVersionField), u"1.0");
    EXPECT_EQ(d.GetDlgItemTextW(kTimeField), kStamp);
    EXPECT_EQ(d.GetDlgItemTextW(kPepTypeField), u"Fix");
    EXPECT_EQ(d.GetDlgItemTextW(kSubtypeText), u"This component is a PEP");
    EXPECT_EQ(d.GetDlgItemTextW(kDependText), u"This component is a PEP of the root component");
    EXPECT_EQ(d.GetDlgItemTextW(kStateText), u"This component is present");
    EXPECT_TRUE(Enabled(d, kPepTypeLabel));
    EXPECT_TRUE(Enabled(d, kRemoveButton));
    EXPECT_TRUE(Enabled(d, kReadButton));
    EXPECT_EQ(d.GetDlgItemTextW(kManufacturerLabel), u"Manufacturer:");
    EXPECT_EQ(d.GetDlgItemTextW(kShowPepsButton), u"Show &PEPs");
    // A package whose install failed is listed with its state; it has no package to remove.
    Focus(d, 1);
    EXPECT_EQ(d.GetDlgItemTextW(kProductField), u"Quorvane Mail Services");
    EXPECT_EQ(d.GetDlgItemTextW(kStateText), u"This component fails in install operation");
    EXPECT_EQ(d.GetDlgItemTextW(kSubtypeText), u"This component is a software package");
    EXPECT_EQ(d.GetDlgItemTextW(kDependText), u"This component is part of the root component");
    EXPECT_EQ(d.GetDlgItemTextW(kTimeField), u"");
    EXPECT_EQ(d.GetDlgItemTextW(kPepTypeField), u"");
    EXPECT_FALSE(Enabled(d, kRemoveButton));
    EXPECT_FALSE(Enabled(d, kReadButton));
    EXPECT_FALSE(Enabled(d, kPepTypeLabel));
    // The terminal moves the cursor without a notice: the focus timer shows the row.
    d.SetListSelection(kComponentList, 2);
    // The focus is already on row 2 here, so the old details prove that the timer's id is checked.
    d.OnTimer(kFocusTimer + 1);  // another timer changes nothing
    EXPECT_EQ(d.GetDlgItemTextW(kProductField), u"Quorvane Mail Services");
    d.OnTimer(kFocusTimer);
    EXPECT_EQ(d.GetDlgItemTextW(kProductField), u"Quorvane Voice Services");
    EXPECT_EQ(d.GetDlgItemTextW(kStateText), u"This component is present");
    // No focus: the details go.
    Focus(d, -1);
    EXPECT_EQ(d.GetDlgItemTextW(kProductField), u"");
    EXPECT_EQ(d.GetDlgItemTextW(kSubtypeText), u"");
    d.DestroyWindow();
    // The message window came and went before the viewer showed.
    ASSERT_FALSE(script_.shown().empty());
    // The first window recorded is the message window, although the script gave it no user step.
    EXPECT_EQ(script_.shown()[0].template_id, kShowMsgTemplate);
}

// Walks from the suites to the list of PEPs, then to what a PEP patches and on to the dependents
// of that product, checking the remembered view and root on the way.
TEST_F(Viewer, ShowPepsListsTheRemovablePepsAsRootsAndTheDependentsViewFollowsTheFocus) {
    // The option adds a second PEP, one that is known from a release log and therefore gets a link
    // without a package.
    Seed("--release-pep");
    CDmiViewerDlg d(Start());
    ASSERT_TRUE(d.Create());
    // The release-log PEP is in the suite, with its time, but not removable.
    int rel = RowOf(d, u"PEP: KW200002G002S");
    ASSERT_GE(rel, 0);
    Focus(d, rel);
    EXPECT_EQ(d.GetDlgItemTextW(kTimeField), kStamp);
    EXPECT_FALSE(Enabled(d, kRemoveButton));
    EXPECT_FALSE(Enabled(d, kReadButton));
    EXPECT_EQ(d.GetDlgItemTextW(kPepTypeField), u"");

    d.OnCommand(kShowPepsButton);
    EXPECT_EQ(d.GetDlgItemTextW(kListTitle), u"List of all PEPs");
    // The release-log PEP is missing here because its link has no package. "[R]" is the marker of
    // the root type, which this view gives to every row.
    EXPECT_EQ(Rows(d), std::vector<std::u16string>{u"[R] PEP: KW100001G001S"});
    EXPECT_TRUE(d.pepView());
    EXPECT_EQ(d.GetDlgItemTextW(kDependText), u"This component is the root component");

    // Enter on the PEP: what it patches, the server shown as the release it is.
    d.OnOK();
    EXPECT_FALSE(d.pepView());
    ASSERT_NE(d.rootComponent(), nullptr);
    EXPECT_EQ(d.rootComponent()->Product(), kPep);
    EXPECT_EQ(d.GetDlgItemTextW(kListTitle), u"Root component 'PEP: KW100001G001S'");
    // "[p]" is image 2, patched by the root.
    EXPECT_EQ(Rows(d), std::vector<std::u16string>{u"[p] Quorvane Server"});
    EXPECT_EQ(d.GetDlgItemTextW(kManufacturerField), u"Selbo Inc.");
    EXPECT_EQ(d.GetDlgItemTextW(kProductField), u"Quorvane Server");
    EXPECT_EQ(d.GetDlgItemTextW(kVersionField), u"05.01");
    EXPECT_EQ(d.GetDlgItemTextW(kDependText), u"This component is patched by the root component");
    EXPECT_EQ(d.GetDlgItemTextW(kSubtypeText), u"This component is a suite");
    EXPECT_EQ(d.GetDlgItemTextW(kTimeField), kStamp);  // the release log's
    EXPECT_FALSE(Enabled(d, kRemoveButton));

    // A double-click goes one further: the server's own dependents.
    d.OnNotify(kComponentList, LBN_DBLCLK);
    EXPECT_EQ(d.GetDlgItemTextW(kListTitle), u"Root component 'Quorvane Server'");
    // The three rows of the plain seed and the PEP that the option added.
    EXPECT_EQ(d.items().size(), 4u);

    // Refresh keeps the view it is in.
    d.Refresh();
    // The double-click made the server the remembered root, so Refresh builds the list of its
    // dependents again.
    EXPECT_EQ(d.GetDlgItemTextW(kListTitle), u"Root component 'Quorvane Server'");
    d.OnCommand(kShowPepsButton);
    d.Refresh();
    EXPECT_EQ(d.GetDlgItemTextW(kListTitle), u"List of all PEPs");
    EXPECT_EQ(d.FocusedItem(), 0);
    d.OnCommand(kShowSuitesButton);
    EXPECT_EQ(d.GetDlgItemTextW(kListTitle), u"Root component 'Quorvane Server'");
    EXPECT_TRUE(d.pepView());  // the suites view leaves the view state alone
    d.DestroyWindow();
}

// With one digit of the version changed, the comparison in ShowDetails fails, and the maker and
// version appear as the inventory has them.
TEST_F(Viewer, OnlyTheRecordedReleaseOfTheServerIsShownAsSelbo) {
    Seed();
    // Runs before the dialog is made, because the model is loaded while the dialog starts.
    Sql("UPDATE components SET version = '05.00.42' WHERE id = 1;"
        "UPDATE dependencies SET min_version = '' WHERE component = 5;");
    // The PEP's log names the product it was matched to; the server differs now.
    CDmiViewerDlg d(Start());
    ASSERT_TRUE(d.Create());
    d.OnCommand(kShowPepsButton);
    d.OnOK();
    ASSERT_EQ(d.items().size(), 1u);
    EXPECT_EQ(d.GetDlgItemTextW(kManufacturerField), u"Dravik");
    EXPECT_EQ(d.GetDlgItemTextW(kVersionField), u"05.00.42");
    d.DestroyWindow();
}

// Seeds the root three times, with a readable readme, with none and with one that cannot be
// opened, and checks both the button and what the command does.
TEST_F(Viewer, ReadIsEnabledOnlyWithAReadableReadmeAndShowsIt) {
    struct Case {
        const char* options;
        bool enabled;
    } cases[] = {{"", true}, {"--no-readme", false}, {"--readme-unreadable", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        // Without this a readme from the case before would still be in the package folder.
        stdfs::remove_all(quorvane_);
        Seed(c.options);
        CDmiViewerDlg d(Start());
        ASSERT_TRUE(d.Create());
        // The PEP is row 0 and so has the focus from the start; no step is needed to pick it.
        ASSERT_EQ(RowOf(d, kPep), 0);
        EXPECT_EQ(Enabled(d, kReadButton), c.enabled);
        size_t before = script_.shown().size();
        // Queued ahead, because the readme window is modal and the command returns only after it
        // closes.
        script_.Press(IDOK);
        // Called directly, so it reaches the dialog even when the button is disabled; in those
        // cases no window may open.
        d.OnCommand(kReadButton);
        if (c.enabled) {
            ASSERT_EQ(script_.shown().size(), before + 1);
            const auto& shown = script_.shown().back();
            EXPECT_EQ(shown.template_id, kReadmeTemplate);
            EXPECT_EQ(shown.caption, u"c:\\quorvane\\patch\\kwKW100001G001S\\readme.txt");
            EXPECT_EQ(shown.texts.at(kReadmeText), u"PEP KW100001G001S\r\nRestores the voice services.\r\n");
        } else {
            EXPECT_EQ(script_.shown().size(), before);
            (void)script_.pending();
            // No window took the queued key, and left in place it would go to a window of the next
            // case.
            script_.DiscardInput();
        }
        d.DestroyWindow();
    }
}

// Checks the line ends, the fallback for bytes that are not UTF-8 and the size limit, then a file
// that does not exist.
TEST_F(Viewer, ReadmeTextsAreBoundedAndTakeEitherKindOfText) {
    stdfs::create_directories(root_.path() / "drive_c");
    // Holds all three kinds of line end, which must each become CR LF, and lone 0xE9 bytes, which
    // are not valid UTF-8.
    std::ofstream(root_.path() / "drive_c/a.txt", std::ios::binary) << "one\ntwo\r\nthree\rfour \xE9t\xE9";
    std::u16string text;
    ASSERT_TRUE(ReadReadmeText(u"C:\\a.txt", &text));
    EXPECT_EQ(text, u"one\r\ntwo\r\nthree\r\nfour \u00e9t\u00e9");  // not UTF-8: read as Latin-1
    // Ten bytes over the limit. Each "x" is one byte and one UTF-16 unit, so the length of the
    // text equals the byte limit exactly.
    std::ofstream(root_.path() / "drive_c/b.txt", std::ios::binary) << std::string(kMaxReadmeBytes + 10, 'x');
    ASSERT_TRUE(ReadReadmeText(u"C:\\b.txt", &text));
    EXPECT_EQ(text.size(), kMaxReadmeBytes);
    EXPECT_FALSE(ReadReadmeText(u"C:\\missing.txt", &text));
}

// The three superseded packages with their keys, folders and logs, and the root's two files.
void PlantSuperseded(const stdfs::path& quorvane) {
    // Each folder gets a subfolder and each key a subkey, so the clean-up passes only if it
    // deletes whole trees.
    for (const char* id : {"KW731846G052S", "KW731846G083S", "QX469205G071S"}) {
        stdfs::create_directories(quorvane / "patch" / (std::string("kw") + id) / "sub");
        std::ofstream(quorvane / (std::string("kw") + id + ".ntp")) << "x";
        std::u16string key = u"SOFTWARE\\Dravik\\Setup\\Patch Info\\$Dravik$PEP: " + FromUtf8(id) + u"$" +
                             FromUtf8(id) + u"$\\Below";
        HKEY k = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                                  nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(k);
    }
    std::ofstream(quorvane / "mstapi.dll") << "x";
    std::ofstream(quorvane / "mstapi.ntr") << "x";
}

// Counts what still exists. Three packages with a folder, a log and a key each make 9, and the two
// root files bring the total to 11; 0 means that everything is gone.
int SupersededLeft(const stdfs::path& quorvane) {
    int left = 0;
    for (const char* id : {"KW731846G052S", "KW731846G083S", "QX469205G071S"}) {
        left += stdfs::exists(quorvane / "patch" / (std::string("kw") + id));
        left += stdfs::exists(quorvane / (std::string("kw") + id + ".ntp"));
        std::u16string key =
            u"SOFTWARE\\Dravik\\Setup\\Patch Info\\$Dravik$PEP: " + FromUtf8(id) + u"$" + FromUtf8(id) + u"$";
        HKEY k = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) == ERROR_SUCCESS) {
            ++left;
            RegCloseKey(k);
        }
    }
    left += stdfs::exists(quorvane / "mstapi.dll");
    left += stdfs::exists(quorvane / "mstapi.ntr");
    return left;
}

// Runs the start with different service-pack values. The clean-up is all or nothing: 5 and 6 leave
// 0 items, while 4, a missing value, a text without a number and a value of the wrong type leave
// all 11.
TEST_F(Viewer, TheSupersededPackagesGoFromServicePackFiveOnly) {
    struct Case {
        const char16_t* csd;
        DWORD type;
        int left;
    } cases[] = {{u"Service Pack 5", REG_SZ, 0},  {u"Service Pack 6", REG_SZ, 0},
                 {u"Service Pack 4", REG_SZ, 11}, {nullptr, REG_SZ, 11},
                 {u"Service Pack x", REG_SZ, 11}, {u"Service Pack 5", 4, 11}};
    Seed();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.csd ? qx::text::ToUtf8(c.csd) : "none");
        HKEY version = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                          KEY_ALL_ACCESS, &version) == ERROR_SUCCESS) {
            // Removes the value of the case before. SetServicePack writes nothing for a null text,
            // so the old value would otherwise still be read.
            RegDeleteValueW(version, u"CSDVersion");
            RegCloseKey(version);
        }
        std::u16string text = c.csd ? c.csd : u"";
        SetServicePack(c.csd ? &text : nullptr, c.type);
        // Starts each case without recorded restart deletions, so that marks from an earlier case
        // are not counted.
        stdfs::remove(root_.path() / "run/pending_moves");
        PlantSuperseded(quorvane_);
        CDmiViewerDlg d(Start());
        ASSERT_TRUE(d.Create());
        EXPECT_FALSE(d.ended());
        EXPECT_EQ(SupersededLeft(quorvane_), c.left);
        std::string pending = Slurp(root_.path() / "run/pending_moves");
        bool marked = pending.find("kwKW580274G094SVTGConfig.cpl") != std::string::npos &&
                      pending.find("kwKW580274G094SDSEControlApplet.cpl") != std::string::npos;
        // The restart deletions must be recorded exactly when the packages were removed.
        EXPECT_EQ(marked, c.left == 0);
        // The viewer's own PEP is left alone.
        EXPECT_TRUE(stdfs::exists(quorvane_ / "kwKW100001G001S.ntp"));
        d.DestroyWindow();
    }
}

// The inventory's own removal comes first in Start, so its failure must leave every file and key
// in place.
TEST_F(Viewer, AnInventoryCleanUpErrorEndsTheViewer) {
    Seed();
    std::u16string csd = u"Service Pack 5";
    SetServicePack(&csd);
    PlantSuperseded(quorvane_);
    qx::dmi::testing::ForceResult(9, 41938, 2, u"");
    // Queued before Create, because the error box opens during the dialog's initialization.
    script_.AnswerBox(IDOK);
    CDmiViewerDlg d(Start());
    // Creation succeeds even though the start failed; the failure shows in ended().
    ASSERT_TRUE(d.Create());
    EXPECT_TRUE(d.ended());
    EXPECT_EQ(SupersededLeft(quorvane_), 11);  // nothing cleaned
    const auto& box = script_.shown().back();
    EXPECT_EQ(box.template_id, ui::kMessageBoxTemplateId);
    // The title is set before Start runs, so the box already has it as its caption.
    EXPECT_EQ(box.caption, u"DMI Viewer");
    // The code takes the place of "%d" in string 41938.
    EXPECT_EQ(box.texts.at(ui::kMessageTextId), u"Setup has an error code 41938 from DMI module");
    // With a text of its own the inventory's text is shown.
    qx::dmi::testing::ForceResult(9, 41938, 2, u"the store is damaged");
    script_.AnswerBox(IDOK);
    CDmiViewerDlg again(Start());
    ASSERT_TRUE(again.Create());
    EXPECT_TRUE(again.ended());
    EXPECT_EQ(script_.shown().back().texts.at(ui::kMessageTextId), u"the store is damaged");
}

// Without the database the start must end with a box. The commands sent afterwards must neither
// fail nor fill the list.
TEST_F(Viewer, AMissingInventoryEndsTheViewerWithItsError) {
    Seed();
    stdfs::remove(root_.path() / "db/inventory.db");
    script_.AnswerBox(IDOK);
    CDmiViewerDlg d(Start());
    ASSERT_TRUE(d.Create());
    EXPECT_TRUE(d.ended());
    // The flag is set right after a successful initialization and nothing has closed the inventory
    // yet, so false means that the initialization itself failed.
    EXPECT_FALSE(d.inventoryOpen());
    const auto& box = script_.shown().back();
    EXPECT_EQ(box.caption, u"DMI Viewer");
    // Checks that there is a text but not its wording, which is up to the inventory.
    EXPECT_FALSE(box.texts.at(ui::kMessageTextId).empty());
    // The buttons do nothing without an inventory.
    d.OnCommand(kShowPepsButton);
    // Works on a dialog that has already ended: the views and Read return at once while the
    // inventory is not open.
    d.OnCommand(kReadButton);
    EXPECT_TRUE(Rows(d).empty());
}

// ---- start-up ----

TEST_F(Viewer, StartUpCollectsTheDirectoriesAndRunsTheViewer) {
    Seed();
    // Queued before the application runs; it closes the viewer, so that InitInstance can return.
    script_.Close();
    CViewerApp app;
    ASSERT_TRUE(app.OwnsMutex());
    // False is the result of a good run too, since the viewer has finished by then. The exit
    // status tells success, 0, from failure, 1.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.exitStatus(), 0);
    const ViewerStart& s = app.start();
    EXPECT_EQ(s.installRoot, u"c:\\quorvane\\");
    for (const std::u16string* dir :
         {&s.programDir, &s.installRoot, &s.windowsDir, &s.systemDir, &s.tempDir}) {
        ASSERT_FALSE(dir->empty());
        EXPECT_EQ(dir->back(), u'\\') << qx::text::ToUtf8(*dir);
    }
    EXPECT_EQ(s.tempDir, u"C:\\TEMP\\");
    EXPECT_EQ(s.systemDir, u"C:\\WINNT\\system32\\");
    EXPECT_EQ(s.platformId, 2u);
    bool viewer = false;
    // The message window is also recorded, so the viewer is looked for among all the windows
    // shown.
    for (const auto& shown : script_.shown()) viewer |= shown.template_id == kViewerTemplate;
    EXPECT_TRUE(viewer);
}

// The second argument is a length that a path must exceed before a backslash is added: "abc" has
// exactly 3 characters and stays as it is. Without that argument "C:\TEMP" gets its backslash,
// while an empty path stays empty.
TEST_F(Viewer, WithBackslashAppendsOnlyWhereItIsMissing) {
    EXPECT_EQ(WithBackslash(u"c:\\quorvane", 3), u"c:\\quorvane\\");
    EXPECT_EQ(WithBackslash(u"c:\\quorvane\\", 3), u"c:\\quorvane\\");
    EXPECT_EQ(WithBackslash(u"c:\\", 3), u"c:\\");
    EXPECT_EQ(WithBackslash(u"abc", 3), u"abc");
    EXPECT_EQ(WithBackslash(u"C:\\TEMP"), u"C:\\TEMP\\");
    EXPECT_EQ(WithBackslash(u""), u"");
    std::u16string dir = ProgramDirectory();
    ASSERT_GE(dir.size(), 3u);
    EXPECT_EQ(dir.back(), u'\\');
}

// A program path of 600 characters, given as the system gives it: cut to a
// short buffer and terminated.
std::u16string LongProgramPath() {
    // 3 characters for the drive, 590 for the folder and 7 for the backslash and file name make
    // 600.
    return u"C:\\" + std::u16string(590, u'd') + u"\\cv.exe";
}
// Copies at most size - 1 characters, so that the terminator fits, and returns the number copied.
// A buffer of 260 gets 259 of the 600, and the caller has to see from this count that the path was
// cut.
DWORD LongModuleFileName(void*, char16_t* buffer, DWORD size) {
    std::u16string path = LongProgramPath();
    DWORD n = static_cast<DWORD>(std::min<size_t>(path.size(), size - 1));
    std::copy(path.begin(), path.begin() + n, buffer);
    buffer[n] = 0;
    return n;
}
DWORD ShortModuleFileName(void*, char16_t* buffer, DWORD) {
    // Four units are copied, the three characters and the terminator, but the count returned
    // leaves the terminator out.
    std::copy_n(u"C\\x", 4, buffer);
    return 3;
}
// Stands for a call that fails: the count is 0 and the buffer is not touched.
DWORD NoModuleFileName(void*, char16_t*, DWORD) {
    return 0;
}

TEST(ViewerStart, AProgramPathLongerThanTheFirstBufferIsReadWhole) {
    std::u16string want = LongProgramPath();
    // Keeps the folder with its last backslash: 3 + 590 + 1 = 594 characters.
    want.resize(want.rfind(u'\\') + 1);
    EXPECT_EQ(ProgramDirectory(LongModuleFileName), want);
    EXPECT_EQ(ProgramDirectory(ShortModuleFileName), u"");  // "C\\" is too short a folder
    EXPECT_EQ(ProgramDirectory(NoModuleFileName), u"");
}

// Holds the single-instance mutex on another thread, as a running viewer does.
class Holder {
  public:
    // Returns after the thread has tried to take the mutex, so held() is settled as soon as the
    // object exists.
    Holder() {
        // A mutex belongs to a thread, and its owner can take it again without waiting. Held on
        // the test's own thread, it would not stop the second application.
        thread_ = std::thread([this] {
            HANDLE m = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
            DWORD w = WaitForSingleObject(m, 0);
            std::unique_lock lk(mu_);
            held_ = w == WAIT_OBJECT_0;
            ready_ = true;
            cv_.notify_all();
            // Keeps the thread alive while it owns the mutex; a thread that ended here would leave
            // the mutex abandoned.
            cv_.wait(lk, [this] { return done_; });
            // Released on the thread that took it, since no other thread may release it.
            ReleaseMutex(m);
            CloseHandle(m);
        });
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return ready_; });
    }
    // Sets the flag under the lock, so the waiting thread cannot miss it, and joins before the
    // members the thread uses are destroyed. After this the mutex is free.
    ~Holder() {
        {
            std::lock_guard lk(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    // Needs no lock: the value is written before "ready_", for which the constructor waited, and
    // does not change afterwards.
    bool held() const { return held_; }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool ready_ = false, done_ = false, held_ = false;
    std::thread thread_;
};

// The second application must show its box, end with status 1 and never open the viewer.
TEST_F(Viewer, ASecondInstanceSaysSoAndEnds) {
    Seed();
    {
        // Lives in an inner block, so that the mutex is released before the last application is
        // made.
        Holder first;
        ASSERT_TRUE(first.held());
        script_.AnswerBox(IDOK);
        CViewerApp second;
        EXPECT_FALSE(second.OwnsMutex());
        EXPECT_FALSE(second.InitInstance());
        EXPECT_EQ(second.exitStatus(), 1);
        ASSERT_EQ(script_.shown().size(), 1u);  // the box, no viewer
        EXPECT_EQ(script_.shown()[0].caption, u"Selbo System Operations");
        EXPECT_EQ(script_.shown()[0].texts.at(ui::kMessageTextId),
                  u"Cannot run COMPVIEWER because another system operation or COMPVIEWER instance is already "
                  u"running.");
    }
    CViewerApp after;  // the first has gone: the mutex is free again
    EXPECT_TRUE(after.OwnsMutex());
}

// Each case breaks one condition of the start-up and expects a single box, status 1 and no viewer.
TEST_F(Viewer, StartUpFailuresEachShowTheirTextAndEnd) {
    Seed();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::u16string caption, text;
    } cases[] = {
        {"no 1332",
         [] {
             // A copy of the table without the caption string. It is static and not freed, because
             // the policy keeps a pointer to it.
             static auto* table = new std::map<std::uint32_t, std::u16string>(ViewerStringTable());
             table->erase(1332);
             ApplyViewerPolicy(*table);
         },
         u"Selbo", u"Setup has encountered an internal error"},
        {"no heap", [] { qx::win::sys::SetProcessHeapUnavailable(true); }, u"Selbo System Operations",
         u"Setup has encountered an internal error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The script records windows over the whole test, so each case counts from where it
        // starts.
        size_t before = script_.shown().size();
        c.arrange();
        script_.AnswerBox(IDOK);
        CViewerApp app;
        EXPECT_FALSE(app.InitInstance());
        // Both settings are restored after every case, whichever of them it changed, so that the
        // next one fails for its own reason alone.
        qx::win::sys::SetProcessHeapUnavailable(false);
        ApplyViewerPolicy(ViewerStringTable());
        EXPECT_EQ(app.exitStatus(), 1);
        ASSERT_EQ(script_.shown().size(), before + 1);
        EXPECT_EQ(script_.shown().back().caption, c.caption);
        EXPECT_EQ(script_.shown().back().texts.at(ui::kMessageTextId), c.text);
    }
}

TEST_F(Viewer, ATemporaryDirectoryThatCannotBeFoundHasItsOwnText) {
    // Written before anything reads this root's drive map: a temporary folder
    // longer than any path the system gives.
    stdfs::create_directories(root_.path() / "etc");
    std::ofstream(root_.path() / "etc/drives.conf")
        << "drive C drive_c fixed System\ndrive D . fixed Data\nwindows C:\\WINNT\n"
           "system C:\\WINNT\\system32\ntemp C:\\"
        << std::string(40000, 't') << "\n";
    script_.AnswerBox(IDOK);
    CViewerApp app;
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.exitStatus(), 1);
    // The box is the only window: the start-up ends before the viewer or its message window is
    // created.
    ASSERT_EQ(script_.shown().size(), 1u);
    EXPECT_EQ(script_.shown()[0].caption, u"Selbo System Operations");
    EXPECT_EQ(script_.shown()[0].texts.at(ui::kMessageTextId),
              u"Setup is not able to find temporary directory");
}

// ---- the host policy ----

TEST_F(Viewer, TheViewersPolicyRunsProgramsWithoutTheCancelCheckAndNeverLogsMessages) {
    // Stands for a progress window in which the user has already pressed cancel, so a policy that
    // checks for it must react at once.
    class Cancelled : public CProgressDlg {
      public:
        Cancelled() : CProgressDlg(nullptr) { cancelFlag = 1; }
    } progress;
    stdfs::create_directories(root_.path() / "drive_c/bin");
    {
        // The inner block closes the file before it is run; a program file still open for writing
        // cannot be started on Linux.
        std::ofstream prog(root_.path() / "drive_c/bin/quick");
        prog << "#!/bin/sh\nexit 3\n";
    }
    // Gives the owner the right to execute, which a newly written file does not have.
    stdfs::permissions(root_.path() / "drive_c/bin/quick", stdfs::perms::owner_all);
    int code = -1;
    EXPECT_EQ(ExecuteProcess(u"C:\\bin\\quick", nullptr, 1, 0, nullptr, &progress, nullptr, &code, nullptr),
              0u);
    // The script's own exit status, which proves that the program ran in spite of the cancel flag.
    EXPECT_EQ(code, 3);
    EXPECT_TRUE(script_.shown().empty());  // no Exit Setup question
    // setupcore's policy asks first.
    qx::setup::SetHostPolicy(qx::setup::HostPolicy());
    // Answers the question that the default policy asks because of the flag, and the run then
    // returns kStop.
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(ExecuteProcess(u"C:\\bin\\quick", nullptr, 1, 0, nullptr, &progress, nullptr, &code, nullptr),
              qx::setup::kStop);
    // The first run showed nothing, so this one window is the question.
    ASSERT_EQ(script_.shown().size(), 1u);
    EXPECT_EQ(script_.shown()[0].template_id, qx::setup::kCancelTemplate);

    // A message without a window: a box under the viewer's policy, the bare line under setupcore's.
    stdfs::path logPath = root_.path() / "drive_c/msg.log";
    HANDLE log = CreateFileW(u"C:\\msg.log", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(log, INVALID_HANDLE_VALUE);
    ApplyViewerPolicy(ViewerStringTable());
    script_.AnswerBox(IDOK);
    int answer = 0;
    // A log handle is passed, but under the viewer's policy the message still goes to a box.
    ShowSetupMessage(u"hello", u"cap", MB_OK, &answer, nullptr, log);
    EXPECT_EQ(answer, IDOK);
    EXPECT_EQ(script_.shown().back().texts.at(ui::kMessageTextId), u"hello");
    // Starts from the viewer's policy and changes one switch, so the difference in behaviour comes
    // from "logMessages" alone.
    qx::setup::HostPolicy bare = qx::setup::CurrentHostPolicy();
    bare.logMessages = true;
    qx::setup::SetHostPolicy(bare);
    ShowSetupMessage(u"hello", u"cap", MB_OK, &answer, nullptr, log);
    // Closed before the file is read back, because it was opened without any sharing.
    CloseHandle(log);
    std::string bytes = Slurp(logPath);
    // Five letters, CR and LF are 7 UTF-16 units, or 14 bytes. The length is given because the
    // string contains zero bytes. An exact match also proves that the message shown in the box
    // wrote nothing to the log.
    EXPECT_EQ(bytes, std::string("h\0e\0l\0l\0o\0\r\0\n\0", 14));
    // The viewer's table stands behind the host strings.
    ApplyViewerPolicy(ViewerStringTable());
    // With the registered strings gone, the text can come only through the table pointer in the
    // policy.
    ui::ClearHostStrings();
    EXPECT_EQ(qx::setup::SetupString(1332), u"Selbo System Operations");
}

}  // namespace
