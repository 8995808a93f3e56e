// The component selection command: pairing names with groups of list files,
// reading their sizes, the space texts and the free space, and the page.
#include <filesystem>
#include <fstream>

#include "platform/win/fs/file_system.h"
#include "setup/widgets/folder_browser.h"
#include "setup/wizard/comp_dialog.h"
#include "setup/wizard/get_path_dialog.h"
#include "setup/wizard/wizard_test_support.h"

namespace qx::wizard {
namespace {

using testing::WizardTest;
namespace fsys = std::filesystem;

// Writes "text" as UTF-16 little-endian (with a byte-order mark when asked)
// to C:\lists\NAME; "odd" adds one stray byte.
void ListFile(const std::string& name, const std::u16string& text, bool bom = false, bool odd = false) {
    // C: is the folder drive_c under QX_ROOT, so the variable must be set before a file is
    // written.
    fsys::path dir = fsys::path(getenv("QX_ROOT")) / "drive_c" / "lists";
    fsys::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    std::u16string all = (bom ? u"\uFEFF" : u"") + text;
    // The low byte goes first, whatever the byte order of the machine that runs the test.
    for (char16_t c : all) out.put(static_cast<char>(c & 0xFF)).put(static_cast<char>(c >> 8));
    if (odd) out.put('x');
}

// The path under which the code being tested sees a file written by ListFile.
std::u16string L(const std::string& name) {
    return u"C:\\lists\\" + qx::text::FromUtf8(name);
}

// Gives each test three list files with the sizes 100, 20 and 3. They also differ in form: a1 uses
// CR LF, a2 a bare LF, and the size in b1 ends with the file.
class Components : public WizardTest {
  protected:
    void SetUp() override {
        WizardTest::SetUp();
        ListFile("a1", u"[Files]\r\n100\r\nx.dll\r\n");
        ListFile("a2", u"[Files]\n20\n");
        ListFile("b1", u"[Files]\r\n3");  // the second line ends the file
    }
};

// A single TAB separates the list files of one group and a double TAB separates groups. In the
// first case Voice gets a1 and a2, so 100 + 20 = 120, and Fax gets b1 with 3. A mismatch of names
// and groups gives 41981, a group whose files cannot supply a size gives 41985.
TEST_F(Components, NamesPairWithGroupsByTabs) {
    const std::u16string a1 = L("a1"), a2 = L("a2"), b1 = L("b1");
    struct Case {
        const char* name;
        std::u16string names, groups;
        TarnStatus want;
        // Compared only when "want" is 0, as is first_files, the number of list files of the first
        // component.
        std::vector<std::pair<std::u16string, std::int32_t>> items;  // name, size
        size_t first_files;
    } cases[] = {
        {"two names, the first with two list files",
         u"Voice\tFax",
         a1 + u"\t" + a2 + u"\t\t" + b1,
         0,
         {{u"Voice", 120}, {u"Fax", 3}},
         2},
        {"trailing TAB and double TAB",
         u"Voice\tFax\t",
         a1 + u"\t\t" + b1 + u"\t\t",
         0,
         {{u"Voice", 100}, {u"Fax", 3}},
         1},
        {"empty pieces of a group are skipped", u"Voice", u"\t" + a1 + u"\t", 0, {{u"Voice", 100}}, 1},
        {"a double TAB after the last group without a TAB after the last name",
         u"Voice",
         a1 + u"\t\t",
         41981,
         {},
         0},
        {"two names with one group", u"Voice\tFax", a1, 41981, {}, 0},
        {"one name with two groups", u"Voice", a1 + u"\t\t" + b1, 41981, {}, 0},
        {"a group starting with its double TAB", u"Voice\tFax", u"\t\t" + b1, 41981, {}, 0},
        {"no component at all", u"", u"", 41981, {}, 0},
        {"a name without a group", u"Voice\tFax", a1 + u"\t\t", 41981, {}, 0},
        {"a group without list files", u"Voice", u"\t", 41985, {}, 0},
        {"a list file that is missing", u"Voice", L("none"), 41985, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CompList list;
        EXPECT_EQ(BuildComponentList(c.names, c.groups, &list), c.want);
        if (c.want != 0) continue;
        // A fatal check, because the loop below indexes both lists by the same number.
        ASSERT_EQ(list.size(), c.items.size());
        for (size_t i = 0; i < list.size(); ++i) {
            EXPECT_EQ(U8(list[i]->name), U8(c.items[i].first));
            EXPECT_EQ(list[i]->size, c.items[i].second);
        }
        EXPECT_EQ(list[0]->list_files.size(), c.first_files);
    }
}

// The first line may hold anything; the second must be a plain decimal number that fits a signed
// 32-bit integer. The last case puts the number beyond kMaxListHeadBytes, where it is no longer
// found.
TEST_F(Components, TheSizeIsTheSecondLineOfEachListFile) {
    struct Case {
        const char* name;
        std::u16string text;
        bool bom, odd;
        TarnStatus want;
        std::int32_t size;
    } cases[] = {
        {"CR LF lines", u"[Files]\r\n4096\r\nx\r\n", false, false, 0, 4096},
        {"with a byte-order mark", u"[Files]\r\n4096\r\nx\r\n", true, false, 0, 4096},
        {"the largest size", u"h\n2147483647\n", false, false, 0, 2147483647},
        {"a letter in line 2", u"[Files]\r\n40a6\r\n", false, false, 41985, 0},
        {"a sign in line 2", u"[Files]\r\n-5\r\n", false, false, 41985, 0},
        {"only one line", u"[Files]\r\n", false, false, 41985, 0},
        {"no line break at all", u"4096", false, false, 41985, 0},
        {"an empty second line", u"[Files]\r\n\r\n5\r\n", false, false, 41985, 0},
        {"a size beyond 2^31 - 1", u"h\n2147483648\n", false, false, 41985, 0},
        {"an odd byte count", u"h\n12\n", false, true, 41985, 0},
        {"an empty file", u"", false, false, 41985, 0},
        {"a first line past the read limit", std::u16string(kMaxListHeadBytes, u'x') + u"\n5\n", false, false,
         41985, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file "t", so nothing is left over from the case before.
        ListFile("t", c.text, c.bom, c.odd);
        CompList list;
        EXPECT_EQ(BuildComponentList(u"T", L("t"), &list), c.want);
        if (c.want == 0) {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0]->size, c.size);
        }
    }
    // Sizes that fit alone but not summed.
    ListFile("half", u"h\n1073741824\n");
    // 1073741824 is valid by itself, but twice that is 2147483648, one more than a signed 32-bit
    // size can hold.
    CompList list;
    EXPECT_EQ(BuildComponentList(u"T", L("half") + u"\t" + L("half"), &list), 41985u);
}

// With unit 0 the value is in kilobytes and changes to M at 2048, rounding down: 3071 / 1024 gives
// 2 M. With unit 1 it is in bytes and stays in K: 2048 * 1024 gives 2048 K, not 2 M.
TEST(SpaceText, KilobytesShowInKOrMAndBytesAlwaysInK) {
    struct Case {
        std::uint32_t value;
        int unit;
        const char16_t* want;
    } cases[] = {
        {0, 0, u"0 K"},
        {2047, 0, u"2047 K"},
        {2048, 0, u"2 M"},
        {3071, 0, u"2 M"},
        {4294967295u, 0, u"4194303 M"},
        {2047, 1, u"1 K"},
        {2048 * 1024, 1, u"2048 K"},
        {1023, 1, u"0 K"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(qx::text::ToUtf8(SpaceText(c.value, c.unit)), qx::text::ToUtf8(c.want));
    }
}

// A disk whose free space the test sets.
class FreeSpaceFs : public qx::win::fs::FileSystemWrapper {
  public:
    FreeSpaceFs() : FileSystemWrapper(&posix_) {}
    // Every path gets the same answer, so a test that sees different values for two drives knows
    // that the code told them apart before asking for the free space.
    int StatVfs(const std::string&, struct statvfs* st) override {
        *st = {};
        // The free bytes are "unit" times "blocks".
        st->f_frsize = st->f_bsize = unit;
        st->f_bavail = st->f_bfree = blocks;
        st->f_blocks = blocks * 2;
        return 0;
    }
    // With the default of 1024 bytes a block is one kilobyte, so tests can set "blocks" directly
    // to the value they expect.
    unsigned long unit = 1024;
    unsigned long long blocks = 0;

  private:
    qx::win::fs::PosixFileSystem posix_;
};

// 4096 * 2^30 bytes are 2^32 kilobytes, one more than the field holds, so the result stops at
// 0xFFFFFFFF. Three blocks of 512 bytes are 1536 bytes, which round down to 1.
TEST_F(Components, FreeSpaceComesFromThe64BitCountClampedToTheField) {
    FreeSpaceFs disk;
    qx::win::fs::SetFileSystemForTest(&disk);
    struct Case {
        unsigned long unit;
        unsigned long long blocks;
        std::uint32_t want;
    } cases[] = {
        {1024, 2047, 2047},
        {1024, 2048, 2048},
        {4096, 1ull << 30, 0xFFFFFFFFu},  // 4 TiB: past 32 bits of kilobytes
        {512, 3, 1},
    };
    for (const Case& c : cases) {
        disk.unit = c.unit, disk.blocks = c.blocks;
        EXPECT_EQ(FreeKilobytes(u"C:\\Quorvane"), c.want);
    }
    // The fake disk would report space for any path, so the missing value must come from the check
    // of the path itself.
    EXPECT_EQ(FreeKilobytes(u"Q:\\"), std::nullopt) << "an unmapped drive";
    EXPECT_EQ(FreeKilobytes(u"C:"), std::nullopt) << "too short for a root";
    // "disk" is a local object; the global pointer to it has to be cleared before it goes out of
    // scope.
    qx::win::fs::SetFileSystemForTest(nullptr);
}

// The validator is a plain function pointer and cannot capture anything, so its input and its
// results go through globals.
int g_validations = 0;
int g_accept = 1;
std::u16string g_validated_folder;
int g_required = -1;
// Records its arguments and returns g_accept. The package folder is checked on each call, because
// the page must pass it on from the host record.
int Validate(const char16_t* folder, const char16_t* packageFolder, int requiredBytes, TarnMessageBoxFn) {
    ++g_validations;
    g_validated_folder = folder;
    g_required = requiredBytes;
    EXPECT_EQ(qx::text::ToUtf8(packageFolder), "C:\\pkg");
    return g_accept;
}

class CompPage : public Components {
  protected:
    void SetUp() override {
        Components::SetUp();
        // Globals outlive a test, so the counters and the accepted result are set back for each
        // one.
        g_validations = 0, g_accept = 1, g_required = -1;
        // Voice has the list files a1 and a2, Fax has b1.
        groups_in_ = L("a1") + u"\t" + L("a2") + u"\t\t" + L("b1");
        std::copy(groups_in_.begin(), groups_in_.end(), groups_);
        groups_[groups_in_.size()] = 0;
        const char16_t start[] = u"C:\\Quorvane";
        // std::end of the array lies past its terminator, so the terminator is copied too.
        std::copy(std::begin(start), std::end(start), folder_);
    }
    void TearDown() override {
        // Takes out a replacement browser here, so it is gone even when a test stops early.
        SetFolderBrowserForTest(nullptr);
        Components::TearDown();
    }
    // Goes through the host's function pointer, so the registration of the command is covered as
    // well. "max" should stay within the 64 characters of folder_.
    TarnStatus Call(int max = 40, const char16_t* sub = nullptr) {
        return host_.pfnDrawCompDialog(u"Voice\tFax", groups_, folder_, max, 1000, sub, &Validate, 7,
                                       u"C:\\h.hlp", 1, &host_);
    }
    // The first dialog shown is the component page; dialogs opened from it follow at later
    // indexes.
    const qx::ui::ScriptedBackend::Shown& Page() const { return script_.shown().at(0); }
    // Kept apart from groups_, which the command overwrites with the selection, so that tests can
    // still compare with the original text.
    std::u16string groups_in_;
    char16_t groups_[256] = {};
    char16_t folder_[64] = {};
};

TEST_F(CompPage, NextRecordsTheFolderAndTheListFilesOfTheSelectedComponents) {
    // Activating a row turns its check mark on, since no row is selected when the page opens.
    script_.Activate(kCompList, 0);
    script_.Activate(kCompList, 1);
    script_.Type(kCompFolderEdit, u"  D:\\Apps  ");
    script_.Press(kNextButton);
    ASSERT_EQ(Call(), 0u);
    const std::u16string selection = L("a1") + u"\t" + L("a2") + u"\t" + L("b1");
    EXPECT_EQ(U8(groups_), U8(selection));
    EXPECT_EQ(U8(folder_), "D:\\Apps");
    // The base size is counted with the selected components: 1123 bytes in all.
    EXPECT_EQ(g_required, 1000 + 120 + 3);
    EXPECT_EQ(U8(g_validated_folder), "D:\\Apps");
    // The line repeats the incoming groups text, not the selection that has since replaced it. The
    // empty place between 1000 and 40 is the subfolder that was not given.
    EXPECT_EQ(U8(SiteLog()), U8(u"DrawCompDialog(Voice\tFax," + groups_in_ +
                                u",1000,,40,7,C:\\h.hlp,D:\\Apps," + selection + u")\r\n"));
    const auto& page = Page();
    EXPECT_EQ(page.template_id, kCompTemplate);
    EXPECT_EQ(U8(page.caption), "Component Selection");
    EXPECT_EQ(U8(page.texts.at(1329)), "&Components");
    EXPECT_EQ(U8(page.texts.at(kCompBrowse)), "B&rowse...");
    EXPECT_EQ(U8(page.texts.at(kCompDiskSpace)), "Disk &Space...");
    // The texts are those the page opened with, so this is the starting folder and not the one
    // typed later.
    EXPECT_EQ(U8(page.texts.at(kCompFolderEdit)), "C:\\Quorvane");
    EXPECT_EQ(U8(page.texts.at(kSpaceRequired)).substr(0, 15), "Space Required:");
    // The base size of 1000 bytes is less than 1024, so it rounds down to 0 K.
    EXPECT_EQ(U8(page.texts.at(kSpaceRequired)).substr(U8(page.texts.at(kSpaceRequired)).size() - 3), "0 K");
    EXPECT_TRUE(page.disabled.empty());
}

TEST_F(CompPage, TheTerminalRowsShowTheMarksNamesAndSizes) {
    // Copies the row texts and the space field after each notification. The base class runs first,
    // so the copy shows the state after the page has dealt with the event.
    struct Probe : CCompDlg {
        using CCompDlg::CCompDlg;
        void OnNotify(int id, qx::ui::UINT code) override {
            CCompDlg::OnNotify(id, code);
            for (const auto& c : controls())
                if (c.templ.id == kCompList)
                    rows = c.items;
                else if (c.templ.id == kSpaceRequired)
                    required = c.text;
        }
        std::vector<std::u16string> rows;
        std::u16string required;
    };
    CompList items;
    ASSERT_EQ(BuildComponentList(u"Voice\tFax", groups_in_, &items), 0u);
    // The base size is exactly 2048 K; the 3 bytes that Fax adds disappear in the rounding, so the
    // field must still read 2048 K.
    Probe page(&host_, u"Voice\tFax", groups_, folder_, 40, 2048 * 1024, nullptr, &Validate, 7, u"C:\\h.hlp",
               1, &items);
    script_.Activate(kCompList, 1);
    // The exit button only opens a confirmation; the next press confirms it and ends the page with
    // 41930.
    script_.Press(kExitButton);
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(page.DoModal(), 41930);
    ASSERT_EQ(page.rows.size(), 2u);
    const std::string voice = U8(page.rows[0]), fax = U8(page.rows[1]);
    EXPECT_EQ(voice.substr(0, 10), "[ ] Voice ");
    EXPECT_EQ(fax.substr(0, 8), "[x] Fax ");
    EXPECT_EQ(voice.substr(voice.size() - 4), " 120");
    EXPECT_EQ(fax.substr(fax.size() - 2), " 3");
    // Both rows are filled with spaces up to the same width, so the longer name has the smaller
    // gap.
    EXPECT_EQ(voice.size(), fax.size()) << "sizes end at one column";
    EXPECT_EQ(U8(page.required).substr(U8(page.required).size() - 7), " 2048 K") << "bytes, always in K";
}

TEST_F(CompPage, AValidationFunctionThatReturnsZeroKeepsThePageAndWritesNothing) {
    g_accept = 0;
    // The second Next works only if the page is still open after the first was refused; the count
    // of 2 proves it.
    script_.Press(kNextButton);
    script_.Press(kNextButton);
    script_.Press(kExitButton);
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(Call(), 41930u);
    EXPECT_EQ(g_validations, 2);
    EXPECT_EQ(SiteLog(), u"");
    // Leaving through Exit Setup must not touch either buffer.
    EXPECT_EQ(U8(groups_), U8(groups_in_));
    EXPECT_EQ(U8(folder_), "C:\\Quorvane");
}

TEST_F(CompPage, MaximumLengthZeroDisablesTheFolderAndReturnsItUnchanged) {
    script_.Press(kCompBrowse);     // greyed: nothing happens
    script_.Press(kCompDiskSpace);  // greyed
    script_.Press(kNextButton);
    ASSERT_EQ(Call(0), 0u);
    EXPECT_EQ(U8(folder_), "C:\\Quorvane");
    // Selecting no component is a valid answer, and the empty selection replaces the groups text.
    EXPECT_EQ(U8(groups_), "") << "nothing selected";
    const auto& page = Page();
    for (int id : {kCompFolderEdit, kCompBrowse, kCompDiskSpace})
        EXPECT_EQ(page.disabled.count(id), 1u) << id;
    EXPECT_EQ(script_.shown().size(), 1u) << "neither Browse nor Disk Space opened";
}

TEST_F(CompPage, AFolderTheBufferCannotHoldIsRefusedOnTheTerminal) {
    // The starting folder has 11 characters and just passes the argument check for a maximum of
    // 12. The typed one has 23 and is stopped on Next.
    script_.Type(kCompFolderEdit, u"D:\\a\\much\\longer\\folder");
    script_.Press(kNextButton);
    script_.AnswerBox(IDOK);
    script_.Type(kCompFolderEdit, u"D:\\ok");
    script_.Press(kNextButton);
    ASSERT_EQ(Call(12), 0u);
    EXPECT_EQ(U8(folder_), "D:\\ok");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(U8(Boxes()[0]),
              "Destination directory 'D:\\a\\much\\longer\\folder' should not be longer than 11 "
              "characters.");
    // The folder that was too long is refused before the validation function is asked, so only the
    // second Next reaches it.
    EXPECT_EQ(g_validations, 1);
}

TEST_F(CompPage, SpaceAvailableFollowsTheFolderDrive) {
    FreeSpaceFs disk;
    // The largest value that is still shown in K; the second page below uses 2048, the first shown
    // in M.
    disk.blocks = 2047;
    qx::win::fs::SetFileSystemForTest(&disk);
    struct Probe : CCompDlg {
        using CCompDlg::CCompDlg;
        // Stores the field's text after the page has handled the change, one entry for each
        // notification.
        void OnNotify(int id, qx::ui::UINT code) override {
            CCompDlg::OnNotify(id, code);
            for (const auto& c : controls())
                if (c.templ.id == kSpaceAvailable) seen.push_back(U8(c.text));
        }
        static std::string U8(const std::u16string& s) { return qx::text::ToUtf8(s); }
        std::vector<std::string> seen;
    };
    CompList items;
    ASSERT_EQ(BuildComponentList(u"Voice\tFax", groups_in_, &items), 0u);
    Probe page(&host_, u"Voice\tFax", groups_, folder_, 40, 0, nullptr, &Validate, 7, u"C:\\h.hlp", 1,
               &items);
    // The leading space must be trimmed, or the drive would not be recognized.
    script_.Type(kCompFolderEdit, u" C:\\x");
    // The fake disk would report 2047 K for any drive, so the 0 K expected here shows that the
    // drive was refused before the disk was asked.
    script_.Type(kCompFolderEdit, u"E:\\x");  // not a mapped fixed drive
    script_.Press(kExitButton);
    script_.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(page.DoModal(), 41930);
    disk.blocks = 2048;
    // The second page gets a backend and a script of its own. It is a local object, so the
    // fixture's backend is put back before the test ends.
    qx::ui::ScriptedBackend again;
    qx::ui::SetBackendForTest(&again);
    Probe second(&host_, u"Voice\tFax", groups_, folder_, 40, 0, nullptr, &Validate, 7, u"C:\\h.hlp", 1,
                 &items);
    again.Type(kCompFolderEdit, u"C:\\y");
    again.Press(kExitButton);
    again.Press(qx::setup::kExitSetupButton);
    EXPECT_EQ(second.DoModal(), 41930);
    qx::ui::SetBackendForTest(&script_);
    qx::win::fs::SetFileSystemForTest(nullptr);
    // One entry for each typed folder; a fatal check because the lines below index into the list.
    ASSERT_EQ(page.seen.size(), 2u);
    EXPECT_EQ(page.seen[0].substr(0, 16), "Space Available:");
    EXPECT_EQ(page.seen[0].substr(page.seen[0].size() - 7), " 2047 K");
    EXPECT_EQ(page.seen[1].substr(page.seen[1].size() - 4), " 0 K");
    ASSERT_EQ(second.seen.size(), 1u);
    EXPECT_EQ(second.seen[0].substr(second.seen[0].size() - 4), " 2 M");
}

TEST_F(CompPage, DiskSpaceListsTheFixedDrivesWithTheRequiredSize) {
    FreeSpaceFs disk;
    disk.blocks = 5000;
    qx::win::fs::SetFileSystemForTest(&disk);
    script_.Activate(kCompList, 0);  // Voice: 120 bytes
    script_.Press(kCompDiskSpace);
    // Were either of these to close the dialog, the OK that follows would not find it open.
    script_.Escape();  // does nothing
    script_.Close();   // neither
    script_.Press(IDOK);
    script_.Press(kExitButton);
    script_.Press(qx::setup::kExitSetupButton);
    host_.pfnDrawCompDialog(u"Voice\tFax", groups_, folder_, 40, 3 * 1024 * 1024, nullptr, &Validate, 7,
                            u"C:\\h.hlp", 1, &host_);
    qx::win::fs::SetFileSystemForTest(nullptr);
    // The dialogs in the order they opened: the page, the disk space dialog over it, and the exit
    // confirmation.
    ASSERT_EQ(ShownIds(), (std::vector<int>{kCompTemplate, kDiskSpaceTemplate, qx::setup::kCancelTemplate}));
    const auto& disk_page = script_.shown()[1];
    EXPECT_EQ(U8(disk_page.caption), "Available Disk Space");
    EXPECT_EQ(U8(disk_page.texts.at(IDOK)), "&OK");
    EXPECT_EQ(U8(disk_page.texts.at(1008)), "&Drive");
    const std::string required = U8(disk_page.texts.at(kDiskRequired));
    EXPECT_EQ(required.substr(0, 9), "Required:");
    // 3145728 + 120 bytes round down to 3072 K, which is past 2047 and so is shown as 3 M. The
    // 5000 K free become 4 M in the same way.
    EXPECT_EQ(required.substr(required.size() - 4), " 3 M") << "3 MiB and 120 bytes, in kilobytes";
    const std::string available = U8(disk_page.texts.at(kDiskAvailable));
    EXPECT_EQ(available.substr(available.size() - 4), " 4 M");
}

TEST_F(CompPage, BrowseOpensTheFolderBrowserAndAddsTheFixedSubfolder) {
    // The real browser: its path edit takes the typed path.
    script_.Press(kCompBrowse);
    // The typed path ends with a backslash and the subfolder begins with one; the result must have
    // just one between them.
    script_.Type(qx::setup::widgets::kPathEdit, u"D:\\Data\\");
    script_.Press(IDOK);
    script_.Press(kNextButton);
    ASSERT_EQ(Call(40, u"\\Quorvane"), 0u);
    EXPECT_EQ(U8(folder_), "D:\\Data\\Quorvane");
    ASSERT_GE(script_.shown().size(), 2u);
    const auto& browser = script_.shown()[1];
    EXPECT_EQ(browser.template_id, qx::setup::widgets::kFolderBrowserPathTemplate);
    EXPECT_EQ(U8(browser.caption), "Select Directory");
    // The start was the folder less its subfolder: the drive root.
    EXPECT_EQ(U8(browser.texts.at(qx::setup::widgets::kPathEdit)), "C:\\");
}

TEST_F(CompPage, AnUncPathFromBrowseIsRefusedAndTheEditKept) {
    // Stands in for the browser and reports a network path as chosen, so the test depends only on
    // what the page does with it.
    SetFolderBrowserForTest([](qx::ui::CWnd*, const FolderBrowseRequest&, std::u16string* chosen) {
        *chosen = u"\\\\server\\share";
        return true;
    });
    script_.Press(kCompBrowse);
    script_.AnswerBox(IDOK);
    script_.Press(kNextButton);
    ASSERT_EQ(Call(), 0u);
    // Next returns the starting folder, which shows that the refused path never replaced the text
    // of the edit.
    EXPECT_EQ(U8(folder_), "C:\\Quorvane");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(U8(Boxes()[0]), "Setup is not able to find directory \"\\\\server\\share\"");
}

// The side strip of a page loads the host's bitmap; the terminal draws none.
TEST_F(CompPage, TheSideStripLoadsTheHostsBitmapAndAMissingOneStaysEmpty) {
    {
        // One blue pixel: file header, info header, one padded row of 24 bits.
        std::ofstream out(fsys::path(getenv("QX_ROOT")) / "drive_c" / "strip.bmp", std::ios::binary);
        const unsigned char bmp[] = {'B', 'M', 58, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,  //
                                     40,  0,   0,  0, 1, 0, 0, 0, 1, 0, 0,  0, 1, 0, 24, 0, 0, 0, 0, 0,
                                     4,   0,   0,  0, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0,  0, 0, 0, 0, 0,  //
                                     255, 0,   0,  0};
        out.write(reinterpret_cast<const char*>(bmp), sizeof bmp);
    }
    CompList items;
    ASSERT_EQ(BuildComponentList(u"Voice\tFax", groups_in_, &items), 0u);
    // A bitmap that exists, one that does not and an empty path: only the first may give an image,
    // and the page must open for all three.
    for (const char16_t* path : {u"C:\\strip.bmp", u"C:\\absent.bmp", u""}) {
        host_.sideBitmapPath = path;
        qx::ui::ScriptedBackend script;
        // Each round installs a local backend, so the fixture's one has to be restored after the
        // loop.
        qx::ui::SetBackendForTest(&script);
        CCompDlg page(&host_, u"Voice\tFax", groups_, folder_, 40, 0, nullptr, &Validate, 7, u"C:\\h.hlp", 1,
                      &items);
        script.Press(kExitButton);
        script.Press(qx::setup::kExitSetupButton);
        EXPECT_EQ(page.DoModal(), 41930);
        const bool want = std::u16string_view(path) == u"C:\\strip.bmp";
        EXPECT_EQ(page.side_strip().has_image(), want) << U8(path);
        if (want) {
            qx::setup::widgets::RgbCanvas canvas(1, 1);
            EXPECT_EQ(page.side_strip().OnPaint(canvas, {0, 0, 1, 1}), 0u);
            EXPECT_EQ(canvas.At(0, 0), 0x0000FFu);
        }
        // The two dialogs are the page and the exit confirmation.
        EXPECT_EQ(script.shown().size(), 2u) << "no message about the strip";
    }
    qx::ui::SetBackendForTest(&script_);
    host_.sideBitmapPath = nullptr;
}

}  // namespace
}  // namespace qx::wizard
