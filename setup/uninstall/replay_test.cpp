/*
 * Replays uninstall log lines against a temporary root and checks the outcome text, the two result
 * flags and what is left on disk and in the registry. The Replay tests reach the code through the
 * fixture's Undo, which runs one line into a fresh log and reads that log back. The plain tests
 * further down call the helpers directly: backup search, shared count release, hex decoding, undo
 * list and tool table. Files are set up and checked through host paths but named in log lines by
 * Windows paths, where C: is drive_c under the root and D: is the root itself.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_codes.h"
#include "setup/uninstall/running_tools.h"
#include "setup/uninstall/uninstall.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;
using qx::text::FromUtf8;
using qx::text::ToUtf8;

// Log lines spell this same key as 2147483650 (0x80000002, the value of HKEY_LOCAL_MACHINE)
// followed by SOFTWARE\UndoTest, so both spellings have to change together.
constexpr char16_t kTestKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\UndoTest";
// Under this key a value's name is the full path of a file and its DWORD is the number of users of
// that file.
constexpr char16_t kShared[] =
    u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// Reads the whole file as raw bytes and joins them in pairs, low byte first, so 6F 00 becomes
// U+006F, "o". No byte order mark is skipped, so one in the file would show up in the compared
// text. A file that cannot be opened gives an empty string.
std::string Utf16File(const stdfs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    std::string bytes = s.str();
    std::u16string text(bytes.size() / 2, u'\0');
    // The casts to unsigned char keep bytes from 0x80 up from being sign-extended, which would set
    // the upper bits of the joined character.
    for (size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                        (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
    return ToUtf8(text);
}

// Each test gets its own fixture object, so files and flags do not carry over from one test to the
// next. Within a test the root persists across Undo calls, which lets a test replay a line twice
// or check the sum of many lines at the end.
class Replay : public ::testing::Test {
  protected:
    // The C: folder must exist before Undo creates its log directly in it.
    void SetUp() override { stdfs::create_directories(c_); }
    // Takes a path relative to C: with forward slashes and creates the missing parent folders. The
    // stream is a temporary, so the file is written and closed before the next statement runs.
    void Put(const std::string& rel, const std::string& data = "x") {
        stdfs::create_directories((c_ / rel).parent_path());
        std::ofstream(c_ / rel, std::ios::binary) << data;
    }
    // Replays "line" and returns its outcome line (without CR LF).
    std::string Undo(const std::string& line) {
        stdfs::path log = c_ / "undo.ntu";
        // CREATE_ALWAYS empties the log of the previous call, so the text read back belongs to
        // this line alone.
        HANDLE h = CreateFileW(u"C:\\undo.ntu", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        // Cleared for each line, so after Undo the flags speak only of the line just replayed. A
        // test that replays several lines has to check them after each one that matters.
        notAll_ = reboot_ = 0;
        ReplayUninstallLog(FromUtf8(line).c_str(), h, &notAll_, &reboot_, u"5.1", GetProcessHeap());
        // The handle is closed before the log is read through its host path.
        CloseHandle(h);
        std::string out = Utf16File(log);
        EXPECT_GE(out.size(), 2u);
        // The outcome must end in exactly one line end that is then cut off: a log of "abc" plus
        // CR LF has 5 characters, is compared from index 3 and returned as "abc".
        EXPECT_EQ(out.substr(out.size() - 2), "\r\n");
        return out.substr(0, out.size() - 2);
    }
    // The outcome quotes the line as it was given, including stray spaces, so the same string
    // serves as input and as expectation.
    static std::string Done(const std::string& line) {
        return "This line \"" + line + "\" has been undone successfully";
    }
    // Expected for a line of a known kind whose fields are refused; it goes with notAll_ being 1.
    static std::string Bad(const std::string& line) {
        return "This line \"" + line + "\" cannot be undone because of bad parameter";
    }
    // Expected when a line is left alone on purpose; unlike a refused line it keeps notAll_ at 0.
    static std::string Left(const std::string& line) {
        return "This line \"" + line + "\" will not be uninstalled by Setup";
    }

    // Must be declared before c_, because members are initialised in declaration order and c_ is
    // built from root_.path().
    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
    int notAll_ = 0, reboot_ = 0;
};

TEST_F(Replay, RegistryLinesAreUndoneAndTheirKeysAndValuesReadBack) {
    // The value sits one level below Made, so undoing the creation of Made has to remove a key
    // that still has a subkey.
    ASSERT_TRUE(qx::reg::SetString(std::u16string(kTestKey) + u"\\Made\\Deep", u"v", u"1").ok());
    ASSERT_TRUE(qx::reg::SetString(kTestKey, u"Added", u"new").ok());
    ASSERT_TRUE(qx::reg::SetString(kTestKey, u"Changed", u"new").ok());

    std::string line = "RegDBCreateKey(2147483650,SOFTWARE\\UndoTest\\Made)";
    EXPECT_EQ(Undo(line), Done(line));
    EXPECT_FALSE(qx::reg::GetString(std::u16string(kTestKey) + u"\\Made\\Deep", u"v"));
    EXPECT_EQ(Undo(line), Done(line));  // already gone: nothing left to undo

    line = "RegDBCreateValue(2147483650,SOFTWARE\\UndoTest,Added)";
    EXPECT_EQ(Undo(line), Done(line));
    EXPECT_FALSE(qx::reg::GetString(kTestKey, u"Added"));
    // The key itself is absent here, and a value that cannot exist counts as undone just like one
    // that was removed.
    line = "RegDBCreateValue(2147483650,SOFTWARE\\Missing,Added)";
    EXPECT_EQ(Undo(line), Done(line));

    // "old" in UTF-16 with its terminator: 8 bytes.
    line = "RegDBReSetKeyValue(2147483650,SOFTWARE\\UndoTest,Changed,1,8,6F006C0064000000)";
    // The fields after the value name are the type (1, REG_SZ), the size in bytes and two hex
    // digits for each byte, so size 8 needs 16 digits.
    EXPECT_EQ(Undo(line), Done(line));
    // The "?" stands in for a missing value, so a value that was deleted instead of restored fails
    // with a readable difference.
    EXPECT_EQ(qx::reg::GetString(kTestKey, u"Changed").value_or(u"?"), u"old");
    EXPECT_EQ(notAll_, 0);
}

// Fields are read exactly: a line of a known kind that does not parse is not
// undone (1478), and nothing of it happens.
TEST_F(Replay, LinesWhoseFieldsDoNotParseExactlyAreNotUndone) {
    // The key, the value and the file that the bad lines name really exist, so a line carried out
    // in spite of its error would be noticed at the end of the test.
    ASSERT_TRUE(qx::reg::SetString(std::u16string(kTestKey) + u"\\Keep", u"v", u"1").ok());
    ASSERT_TRUE(qx::reg::SetString(kTestKey, u"Changed", u"new").ok());
    Put("keep/file.dll");
    // The lines stay close to a valid form so that a lenient parser would accept them. For
    // example, 99999999999 is above 4294967295 and must not be cut down to some other key number,
    // and 6F006C00 holds 4 bytes where the size field says 8.
    const char* lines[] = {
        "RegDBCreateKey(2147483650,SOFTWARE\\UndoTest\\Keep)x",                            // text after ")"
        "RegDBCreateKey(2147483650)",                                                      // a field too few
        "RegDBCreateKey(2147483650,SOFTWARE\\UndoTest\\Keep,extra)",                       // a field too many
        "RegDBCreateKey(HKLM,SOFTWARE\\UndoTest\\Keep)",                                   // not a number
        "RegDBCreateKey(2147483650,SOFTWARE\\UndoTest\\Keep",                              // no ")"
        "RegDBCreateKey(99999999999,SOFTWARE\\UndoTest\\Keep)",                            // beyond 32 bits
        "RegDBReSetKeyValue(2147483650,SOFTWARE\\UndoTest,Changed,1,8,6f006c0064000000)",  // lower case
        "RegDBReSetKeyValue(2147483650,SOFTWARE\\UndoTest,Changed,1,8,6F006C00)",          // too short
        "RegDBReSetKeyValue(2147483650,SOFTWARE\\UndoTest,Changed,1,8,6F006C0064000000,0)",
        "CreateDirectory(C:\\keep,C:\\other)",
        "CopyFile(C:\\keep\\file.dll)",
        "CopyFile(C:\\keep\\file.dll,one)",
        "CopyFile(C:\\keep\\file.dll,1))",
        "KWCreateShortcut(C:\\keep\\file.dll,x)",
        "UnInstShutDown(now)",
        "AddPMGroup(Tools,Other)",
        "AddPMItem(Tools,notepad.exe,Edit)",
        "AddPMItem(Tools,notepad.exe,Edit,,x)",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Undo(line), Bad(line));
        EXPECT_EQ(notAll_, 1);
        // UnInstShutDown(now) is among the lines, so this also shows that a refused line does not
        // ask for a reboot.
        EXPECT_EQ(reboot_, 0);
    }
    // Checked once after the loop, since damage done by an earlier line would still be visible
    // here.
    EXPECT_TRUE(qx::reg::GetString(std::u16string(kTestKey) + u"\\Keep", u"v"));
    EXPECT_EQ(qx::reg::GetString(kTestKey, u"Changed").value_or(u"?"), u"new");
    EXPECT_TRUE(stdfs::exists(c_ / "keep/file.dll"));
}

TEST_F(Replay, LinesOfOtherKindsAreLeftAndCountAsUndone) {
    // "Operation End" matters in practice: BuildUndoList returns it as the first entry of a
    // complete record, so it must pass without marking the uninstall as incomplete.
    for (const char* line :
         {"CheckPoint(3)", "Operation End", "Execute(C:\\x.exe,,1,1,0)", "DialogAnswer(1)"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(Undo(line), Left(line));
        EXPECT_EQ(notAll_, 0);
    }
    std::string line = "UnInstShutDown()";
    EXPECT_EQ(Undo(line), Done(line));
    // Undoing this line does nothing but raise the reboot flag, and only with empty parentheses.
    EXPECT_EQ(reboot_, 1);
}

// A folder of the package goes only when it is empty once the package's own
// files are gone; what someone else put there keeps it (1531).
TEST_F(Replay, AFolderIsRemovedOnlyWhenEmpty) {
    stdfs::create_directories(c_ / "pkg/empty");
    Put("pkg/used/operator.txt");
    std::string line = "CreateDirectory(C:\\pkg\\empty)";
    EXPECT_EQ(Undo(line), Done(line));
    EXPECT_FALSE(stdfs::exists(c_ / "pkg/empty"));
    line = "CreateDirectory(C:\\pkg\\used)";
    EXPECT_EQ(Undo(line), Left(line));
    EXPECT_TRUE(stdfs::exists(c_ / "pkg/used/operator.txt"));
    // A folder kept because of foreign content is an expected result, not an incomplete uninstall.
    EXPECT_EQ(notAll_, 0);
    // This folder was never created; as with registry keys, something already gone counts as
    // undone.
    line = "CreateDirectory(C:\\pkg\\never)";
    EXPECT_EQ(Undo(line), Done(line));
}

// The record names only the outermost folder a package made: the empty
// folders it made inside go with it, a file or a link anywhere below keeps the
// whole branch.
TEST_F(Replay, AFolderOfEmptyFoldersIsRemovedAndAFileDeepInsideKeepsIt) {
    // Nested and sibling folders together, so the removal has to go down several levels and across
    // branches before the outer folder can go.
    stdfs::create_directories(c_ / "made/a/b/c");
    stdfs::create_directories(c_ / "made/d");
    std::string line = "CreateDirectory(C:\\made)";
    EXPECT_EQ(Undo(line), Done(line));
    EXPECT_FALSE(stdfs::exists(c_ / "made"));

    stdfs::create_directories(c_ / "kept/a/empty");
    Put("kept/a/b/c/operator.txt");
    line = "CreateDirectory(C:\\kept)";
    EXPECT_EQ(Undo(line), Left(line));
    EXPECT_TRUE(stdfs::exists(c_ / "kept/a/b/c/operator.txt"));

    stdfs::create_directories(c_ / "linked/a");
    stdfs::create_directories(c_ / "elsewhere");
    // The link points to an empty folder. A check that followed links would see nothing but empty
    // folders below "linked" and could remove the link or its target.
    stdfs::create_directory_symlink(c_ / "elsewhere", c_ / "linked/a/to");
    line = "CreateDirectory(C:\\linked)";
    EXPECT_EQ(Undo(line), Left(line));
    EXPECT_TRUE(stdfs::exists(c_ / "elsewhere"));
    EXPECT_TRUE(stdfs::is_symlink(c_ / "linked/a/to"));
    EXPECT_EQ(notAll_, 0);
}

TEST_F(Replay, AFileStillSharedIsLeftWithItsCountLowered) {
    Put("sys/common.dll");
    Put("sys/5.1_1common.dll");  // a backup exists, yet the file is still used
    ASSERT_TRUE(qx::reg::SetDword(kShared, u"C:\\sys\\common.dll", 3).ok());
    // The 1 in the second field is also the number in the backup's name: 5.1_1common.dll is the
    // version given by Undo, an underscore, that number and the file name.
    std::string line = "CopyFile(C:\\sys\\common.dll,1)";
    EXPECT_EQ(Undo(line), Done(line));
    // The count goes from 3 to 2; while it is above zero the file stays.
    EXPECT_EQ(qx::reg::GetDword(kShared, u"C:\\sys\\common.dll").value_or(0), 2u);
    EXPECT_TRUE(stdfs::exists(c_ / "sys/common.dll"));
}

TEST_F(Replay, AFileNoLongerSharedGoesOnlyWhenItsBackupExists) {
    Put("app/a.dll");
    Put("app/b.dll");
    Put("app/kw5.1_2a.dll");
    // With a count of 1 this package is the last user, so a.dll may go, and kw5.1_2a.dll is the
    // backup that allows it.
    ASSERT_TRUE(qx::reg::SetDword(kShared, u"C:\\app\\a.dll", 1).ok());
    std::string line = "CopyFile(C:\\app\\a.dll,2)";
    EXPECT_EQ(Undo(line), Done(line));
    EXPECT_FALSE(stdfs::exists(c_ / "app/a.dll"));
    // The value is deleted, not left behind with a count of 0.
    EXPECT_FALSE(qx::reg::GetDword(kShared, u"C:\\app\\a.dll"));
    // b.dll has no shared count, which also means that nobody else uses it, so only the missing
    // backup decides here.
    line = "CopyFile(C:\\app\\b.dll,2)";  // no backup: the file stays
    EXPECT_EQ(Undo(line), Left(line));
    EXPECT_TRUE(stdfs::exists(c_ / "app/b.dll"));
    line = "CopyFile(C:\\app\\gone.dll,1)";
    Put("app/5.1_1gone.dll");
    EXPECT_EQ(Undo(line), Done(line));  // already missing
    EXPECT_EQ(notAll_, 0);
}

// A file that a running program holds is moved aside and listed for deletion
// at the next boot.
TEST_F(Replay, AFileHeldByAnotherProgramIsMovedAsideForTheNextBoot) {
    // The order is fixed by two pipes: the child opens the file and reports, the parent replays
    // the line while the file is held, then lets the child go.
    Put("app/held.dll", "code");
    stdfs::create_directories(root_.path() / "pepbkp/KW");  // on D:, the root itself
    std::ofstream(root_.path() / "pepbkp/KW/5.1_1held.dll") << "backup";
    int to_parent[2], to_child[2];
    ASSERT_EQ(pipe(to_parent), 0);
    ASSERT_EQ(pipe(to_child), 0);
    // The holder has to be a separate process, because the case under test is a file kept open by
    // another program.
    pid_t kid = fork();
    if (kid == 0) {
        // Ends the child by signal if the parent stops at a failed assertion and never sends the
        // release byte.
        alarm(qx::testing::kChildAlarmSeconds);
        // The descriptor is never closed explicitly; it holds the file until the child exits.
        int fd = ::open((c_ / "app/held.dll").c_str(), O_RDONLY);
        (void)!write(to_parent[1], fd < 0 ? "n" : "y", 1);
        char go;
        (void)!read(to_child[0], &go, 1);
        // _exit skips destructors, exit handlers and stdio flushing, so the copy of the test
        // process does not clean up or print anything that belongs to the parent.
        _exit(0);
    }
    char ok = 0;
    // Blocks until the child has tried to open the file. Without this wait Undo could run first
    // and find the file free.
    ASSERT_EQ(read(to_parent[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    std::string line = "CopyFile(C:\\app\\held.dll,1)";
    std::string out = Undo(line);
    (void)!write(to_child[1], "g", 1);
    // Reaps the child, which leaves as soon as it gets the byte sent after Undo.
    waitpid(kid, nullptr, 0);
    for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) close(fd);

    // The reboot notice follows the normal outcome directly, with no space or line end between
    // them.
    EXPECT_EQ(out,
              Done(line) +
                  "The file C:\\app\\held.dll will be removed after reboot due to sharing violation error");
    EXPECT_EQ(reboot_, 1);
    EXPECT_EQ(notAll_, 0);
    EXPECT_FALSE(stdfs::exists(c_ / "app/held.dll"));
    std::string moved;
    // held.dll was the only file in this folder, so after the move the loop finds one entry and
    // keeps its new name.
    for (const auto& e : stdfs::directory_iterator(c_ / "app")) moved = e.path().filename().string();
    EXPECT_EQ(moved.rfind("held.dll.5.1.", 0), 0u) << moved;
    // ".delete_on_reboot" has 17 characters.
    EXPECT_EQ(moved.substr(moved.size() - 17), ".delete_on_reboot");
    // The time stamp in the name changes from run to run, so only the length is compared: 13 for
    // "held.dll.5.1.", 17 for the stamp and 17 for the suffix make 47.
    EXPECT_EQ(moved.size(), std::string("held.dll.5.1.dd_mm_yy_hh_mm_ss.delete_on_reboot").size());
    std::ifstream pending(root_.path() / "run/pending_moves");
    std::string entry;
    std::getline(pending, entry);
    // Nothing follows the second tab: the entry has no new name, which is how a delayed move
    // stands for a deletion.
    EXPECT_EQ(entry, "0\tC:\\app\\" + moved + "\t");
}

TEST_F(Replay, AShortcutGoesWithTheFoldersItLeavesEmpty) {
    Put("Programs/Tools/Sub/admin.lnk");
    Put("Programs/other.lnk");
    // The two spaces before ")" are not part of the file name. The shortcut must still be found,
    // while the outcome quotes the line with them.
    std::string line = "KWCreateShortcut(C:\\Programs\\Tools\\Sub\\admin.lnk  )";
    EXPECT_EQ(Undo(line), Done(line));
    // Sub and then Tools become empty and go; Programs still holds other.lnk, which ends the
    // climb.
    EXPECT_FALSE(stdfs::exists(c_ / "Programs/Tools"));
    EXPECT_TRUE(stdfs::exists(c_ / "Programs/other.lnk"));
    line = "KWCreateShortcut(C:\\Programs\\missing.lnk)";
    // A missing shortcut is a failure with its own wording, unlike a missing file or folder, which
    // counts as undone.
    EXPECT_EQ(Undo(line), "This line \"" + line + "\" cannot be undone");
    EXPECT_EQ(notAll_, 1);
}

TEST_F(Replay, NoMemoryForTheLineIsReportedAndCountsAsNotUndone) {
    std::string line = "UnInstShutDown()";
    // Armed just before Undo and reset to 0 right after it, so that the failure does not reach
    // allocations made later in the test program.
    qx::win::sys::FailHeapAllocAt(1);
    std::string out = Undo(line);
    qx::win::sys::FailHeapAllocAt(0);
    EXPECT_EQ(out, "Not enough memory to undo this line \"" + line + "\"");
    EXPECT_EQ(notAll_, 1);
    // This line would normally set the flag to 1, so 0 shows that it was not carried out.
    EXPECT_EQ(reboot_, 0);
}

// The 18 places of a backup copy, in their order: each is found when it is the
// only one, and an earlier one wins over every later one.
TEST(BackupSearch, TheEighteenPlacesInTheirOrder) {
    qx::testing::TempRoot root;
    stdfs::path c = root.path() / "drive_c", d = root.path();  // D: is the root itself
    // Each pair is the host path to create and the Windows path expected back, compared exactly,
    // down to the small "d:". Nine folders with two names each make 18: the file's own folder,
    // then dravik\pepbkp and pepbkp, each with KW, QX and QV before the folder itself. In each
    // folder the name with "kw" comes first.
    const std::vector<std::pair<stdfs::path, std::string>> places = {
        {c / "app/kw5.1_3x.dll", "C:\\app\\kw5.1_3x.dll"},
        {c / "app/5.1_3x.dll", "C:\\app\\5.1_3x.dll"},
        {d / "dravik/pepbkp/KW/kw5.1_3x.dll", "d:\\dravik\\pepbkp\\KW\\kw5.1_3x.dll"},
        {d / "dravik/pepbkp/KW/5.1_3x.dll", "d:\\dravik\\pepbkp\\KW\\5.1_3x.dll"},
        {d / "dravik/pepbkp/QX/kw5.1_3x.dll", "d:\\dravik\\pepbkp\\QX\\kw5.1_3x.dll"},
        {d / "dravik/pepbkp/QX/5.1_3x.dll", "d:\\dravik\\pepbkp\\QX\\5.1_3x.dll"},
        {d / "dravik/pepbkp/QV/kw5.1_3x.dll", "d:\\dravik\\pepbkp\\QV\\kw5.1_3x.dll"},
        {d / "dravik/pepbkp/QV/5.1_3x.dll", "d:\\dravik\\pepbkp\\QV\\5.1_3x.dll"},
        {d / "dravik/pepbkp/kw5.1_3x.dll", "d:\\dravik\\pepbkp\\kw5.1_3x.dll"},
        {d / "dravik/pepbkp/5.1_3x.dll", "d:\\dravik\\pepbkp\\5.1_3x.dll"},
        {d / "pepbkp/KW/kw5.1_3x.dll", "d:\\pepbkp\\KW\\kw5.1_3x.dll"},
        {d / "pepbkp/KW/5.1_3x.dll", "d:\\pepbkp\\KW\\5.1_3x.dll"},
        {d / "pepbkp/QX/kw5.1_3x.dll", "d:\\pepbkp\\QX\\kw5.1_3x.dll"},
        {d / "pepbkp/QX/5.1_3x.dll", "d:\\pepbkp\\QX\\5.1_3x.dll"},
        {d / "pepbkp/QV/kw5.1_3x.dll", "d:\\pepbkp\\QV\\kw5.1_3x.dll"},
        {d / "pepbkp/QV/5.1_3x.dll", "d:\\pepbkp\\QV\\5.1_3x.dll"},
        {d / "pepbkp/kw5.1_3x.dll", "d:\\pepbkp\\kw5.1_3x.dll"},
        {d / "pepbkp/5.1_3x.dll", "d:\\pepbkp\\5.1_3x.dll"},
    };
    ASSERT_EQ(places.size(), 18u);
    std::u16string found;
    // Run before any backup exists, so that a hit further down can only come from a file made by
    // the loop.
    EXPECT_EQ(FindPepBackupFile(u"C:\\app\\x.dll", u"5.1", 3, &found), 0);
    for (size_t i = places.size(); i-- > 0;) {  // add from the last, so each add is now the first
        stdfs::create_directories(places[i].first.parent_path());
        std::ofstream(places[i].first) << "b";
        SCOPED_TRACE(places[i].second);
        ASSERT_EQ(FindPepBackupFile(u"C:\\app\\x.dll", u"5.1", 3, &found), 1);
        EXPECT_EQ(ToUtf8(found), places[i].second);
        // With place i removed, the next later one has to be found again. Place i is then put
        // back, because the following rounds expect all later places to be filled. The last place
        // has no successor and is tested alone when it is added.
        if (i + 1 < places.size()) {  // alone, too
            stdfs::remove(places[i].first);
            ASSERT_EQ(FindPepBackupFile(u"C:\\app\\x.dll", u"5.1", 3, &found), 1);
            EXPECT_EQ(ToUtf8(found), places[i + 1].second);
            std::ofstream(places[i].first) << "b";
        }
    }
    EXPECT_EQ(FindPepBackupFile(u"x.dll", u"5.1", 3, &found), 0);  // no folder: no backup
    // All 18 copies carry the number 3, so a search for 4 must not accept any of them.
    EXPECT_EQ(FindPepBackupFile(u"C:\\app\\x.dll", u"5.1", 4, &found), 0);
}

TEST(SharedCount, ReleaseTable) {
    qx::testing::TempRoot root;
    // A row gives the state before the call, the expected return value (1 when nobody else uses
    // the file) and the count left behind. A count of 0 is released like 1 and must not wrap
    // around to a huge number.
    struct Case {
        const char* name;
        std::optional<DWORD> count;  // nullopt: no value
        bool text;                   // a REG_SZ value instead
        int released;
        std::optional<DWORD> after;
    } cases[] = {
        {"none", std::nullopt, false, 1, std::nullopt},
        {"zero", 0, false, 1, std::nullopt},
        {"one", 1, false, 1, std::nullopt},
        {"two", 2, false, 0, 1},
        {"many", 40, false, 0, 39},
        {"text", std::nullopt, true, 0, std::nullopt},
    };
    // Has to come before the loop, since the first row already creates the key.
    EXPECT_EQ(ReleaseSharedDllCount(u"C:\\nokey.dll"), 1);  // no SharedDLLs key at all
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string name = u"C:\\" + FromUtf8(c.name) + u".dll";
        if (c.count) {
            ASSERT_TRUE(qx::reg::SetDword(kShared, name, *c.count).ok());
        } else if (c.text) {
            ASSERT_TRUE(qx::reg::SetString(kShared, name, u"3").ok());
        } else {
            // Writes a different value, so the key exists but has none for this file.
            ASSERT_TRUE(qx::reg::SetDword(kShared, u"other", 1).ok());
        }
        EXPECT_EQ(ReleaseSharedDllCount(name.c_str()), c.released);
        // An empty result means that no DWORD can be read. For the "text" row that is so because
        // the value is a string, which is also why the file is not released.
        EXPECT_EQ(qx::reg::GetDword(kShared, name), c.after);
    }
}

TEST(HexData, DecodeTable) {
    // The text must hold exactly two upper-case digits for each byte. " 1" is in the table because
    // common number parsers skip a leading space and would accept it.
    struct Case {
        DWORD size;
        const char16_t* text;
        int ok;
        std::vector<BYTE> bytes;
    } cases[] = {
        {0, u"", 1, {}},
        {2, u"0AFF", 1, {0x0A, 0xFF}},
        {3, u"00A1B2", 1, {0x00, 0xA1, 0xB2}},
        {2, u"0aff", 0, {}},
        {2, u"0AF", 0, {}},
        {2, u"0AFF00", 0, {}},
        {1, u"G0", 0, {}},
        {1, u" 1", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.text));
        // One byte longer than the data and filled with 0xEE, so the zero checked behind the data
        // must have been written by the decoder: "0AFF" with size 2 leaves 0A FF 00.
        std::vector<BYTE> out(c.size + 1, 0xEE);
        EXPECT_EQ(DecodeHexBytes(c.size, out.data(), c.text), c.ok);
        // After a refusal the buffer's content is not part of what is checked.
        if (!c.ok) continue;
        EXPECT_EQ(std::vector<BYTE>(out.begin(), out.begin() + c.size), c.bytes);
        EXPECT_EQ(out[c.size], 0);
    }
}

TEST(UndoList, TheRecordsLinesAfterItsIdentityNewestFirst) {
    // Only the last "Operation Begin" counts, so "old" must not appear. The five lines after it,
    // from 5.1 to x.dll, are the identity; patch type and time share one of them. Of the rest,
    // outer spaces are trimmed and the blank line is dropped.
    std::u16string text =
        u"Operation Begin\r\nold\r\nOperation Begin\r\n5.1\r\nDravik\r\nPEP: X\r\nPatch Type:N/ALast "
        u"Operation "
        u"Time:Dec 07, 26    10:00:00\r\nx.dll\r\n  CreateDirectory(C:\\a)  "
        u"\r\n\r\nCopyFile(C:\\a\\b.dll,1)\r\n"
        u"Operation End\r\n";
    std::vector<std::u16string> want = {u"Operation End", u"CopyFile(C:\\a\\b.dll,1)",
                                        u"CreateDirectory(C:\\a)"};
    EXPECT_EQ(BuildUndoList(text.c_str()), want);
    // A record that ends within its identity has nothing to undo.
    EXPECT_TRUE(BuildUndoList(u"Operation Begin\r\n5.1\r\nDravik\r\n").empty());
}

}  // namespace

namespace {

TEST(ToolTable, RowsAndWhatIsSkipped) {
    // Mixes CR LF with bare LF and ends without a line end, yet the last row must still be read.
    // Between the two good rows stand the kinds of line to skip, such as one with no name before
    // or after the tab.
    auto rows = ParseMaintenanceTools(
        "# comment\r\ncompviewer.exe\tPEP Maintenance Utility\r\n\nno tab here\n\tno process\nx.exe\t\n"
        "bad\x01.exe\tName\nqxdiag.exe\tDiagnostics\tUtility\nlast.exe\tLast");
    ASSERT_EQ(rows.size(), 2u);  // a second tab is a control character too
    EXPECT_EQ(ToUtf8(rows[0].process), "compviewer.exe");
    EXPECT_EQ(ToUtf8(rows[0].display), "PEP Maintenance Utility");
    EXPECT_EQ(ToUtf8(rows[1].process), "last.exe");
    std::string many;
    // Five rows more than the limit, to show that the surplus is dropped without losing the rows
    // before it.
    for (size_t i = 0; i < kMaxMaintenanceTools + 5; ++i) many += "t" + std::to_string(i) + ".exe\tT\n";
    EXPECT_EQ(ParseMaintenanceTools(many).size(), kMaxMaintenanceTools);
    // The shipped table: 17 rows, the component viewer first.
    std::ifstream in(QX_SOURCE_DIR "/data/etc/setup/maintenance_tools");
    std::stringstream s;
    s << in.rdbuf();
    auto shipped = ParseMaintenanceTools(s.str());
    // Adding or removing a row in the shipped table means changing this number; a file that could
    // not be read would give 0 and stop here.
    ASSERT_EQ(shipped.size(), 17u);
    EXPECT_EQ(ToUtf8(shipped[0].process), "compviewer.exe");
    EXPECT_EQ(ToUtf8(shipped[0].display), "PEP Maintenance Utility");
}

}  // namespace
