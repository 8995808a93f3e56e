#include "platform/win/fs/drive_map.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "tests/support/temp_root.h"

namespace qx::win::fs {
namespace {

namespace stdfs = std::filesystem;

TEST(DriveMap, DefaultsMapCAndDWithTheirTypes) {
    qx::testing::TempRoot root;
    ASSERT_NE(FindDrive(u'c'), nullptr);
    EXPECT_EQ(FindDrive(u'C')->type, DRIVE_FIXED);
    EXPECT_EQ(DriveFolder(*FindDrive(u'D')), root.path().string());
    EXPECT_EQ(FindDrive(u'Q'), nullptr);
    EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
    EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
    EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
}

TEST(DriveMap, ARootsOwnMapReplacesTheDefaults) {
    qx::testing::TempRoot root;
    stdfs::create_directories(root.path() / "etc");
    std::ofstream(root.path() / "etc/drives.conf")
        << "drive C c fixed Sys\ndrive E media/cd cdrom Disc 1\nwindows C:\\W\nsystem C:\\W\\S\ntemp E:\\T\n";
    ASSERT_NE(FindDrive(u'E'), nullptr);
    EXPECT_EQ(FindDrive(u'E')->label, "Disc 1");
    EXPECT_EQ(FindDrive(u'D'), nullptr);
    EXPECT_EQ(GetDriveTypeW(u"E:\\"), DRIVE_NO_ROOT_DIR);  // no medium: the folder is absent
    stdfs::create_directories(root.path() / "media/cd");
    EXPECT_EQ(GetDriveTypeW(u"E:"), DRIVE_CDROM);
}

TEST(DriveMap, ParserRefusesBadLines) {
    const char* kBad[] = {
        "drive C ../up fixed X\nwindows C:\\W\nsystem C:\\S\ntemp C:\\T\n",
        "drive C /abs fixed X\nwindows C:\\W\nsystem C:\\S\ntemp C:\\T\n",
        "drive CC c fixed X\nwindows C:\\W\nsystem C:\\S\ntemp C:\\T\n",
        "drive C c floppy X\nwindows C:\\W\nsystem C:\\S\ntemp C:\\T\n",
        "drive C c fixed X\ndrive c d fixed Y\nwindows C:\\W\nsystem C:\\S\ntemp C:\\T\n",
        "drive C c fixed X\nwindows W\nsystem C:\\S\ntemp C:\\T\n",
        "drive C c fixed X\nsystem C:\\S\ntemp C:\\T\n",
        "mount C c\n",
    };
    for (const char* text : kBad) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(ParseDriveConfig(text).ok());
    }
}

TEST(MapPath, TableOfPaths) {
    qx::testing::TempRoot root;
    stdfs::create_directories(root.path() / "drive_c/WINNT/System32");
    std::string c = root.path().string() + "/drive_c";
    struct Case {
        const char16_t* in;
        DWORD rc;
        std::string want;
    } kCases[] = {
        {u"C:\\", ERROR_SUCCESS, c},
        {u"C:", ERROR_SUCCESS, c},
        {u"c:\\winnt\\system32", ERROR_SUCCESS, c + "/WINNT/System32"},
        {u"C:/WinNT/SYSTEM32/new.txt", ERROR_SUCCESS, c + "/WINNT/System32/new.txt"},
        {u"C:\\winnt\\.\\system32\\..\\x", ERROR_SUCCESS, c + "/WINNT/x"},
        {u"C:\\..\\..\\etc\\passwd", ERROR_SUCCESS, c + "/etc/passwd"},
        {u"C:\\missing\\deeper", ERROR_SUCCESS, c + "/missing/deeper"},
        {u"D:\\log", ERROR_SUCCESS, root.path().string() + "/log"},
        {u"\\\\server\\share\\f", ERROR_BAD_NETPATH, ""},
        {u"Q:\\x", ERROR_INVALID_DRIVE, ""},
        {u"relative\\x", ERROR_INVALID_NAME, ""},
        {u"C:x", ERROR_INVALID_NAME, ""},
        {u"1:\\x", ERROR_INVALID_NAME, ""},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(text::ToUtf8(k.in));
        std::string got;
        ASSERT_EQ(MapPath(k.in, &got), k.rc);
        if (k.rc == ERROR_SUCCESS) {
            EXPECT_EQ(got, k.want);
        }
    }
    std::u16string unpaired = u"C:\\a";
    unpaired += char16_t{0xD800};
    std::string got;
    EXPECT_EQ(MapPath(unpaired, &got), ERROR_INVALID_NAME);
}

TEST(MapPath, BackToWindowsPicksTheDeepestDrive) {
    qx::testing::TempRoot root;
    EXPECT_EQ(ToWindowsPath(root.path().string() + "/drive_c/a/b"), u"C:\\a\\b");
    EXPECT_EQ(ToWindowsPath(root.path().string() + "/log"), u"D:\\log");
    EXPECT_EQ(ToWindowsPath("/usr/bin"), std::nullopt);
}

// The case-blind lookup keeps an index of a folder's names: our own changes
// update it, and a change from outside is seen once the folder's time moved.
TEST(MapPath, CaseBlindLookupFollowsChangesInsideAndOutside) {
    qx::testing::TempRoot root;
    stdfs::path dir = root.path() / "drive_c/dir";
    stdfs::create_directories(dir);
    std::string got;
    ASSERT_EQ(MapPath(u"C:\\dir\\NEW.txt", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, (dir / "NEW.txt").string());                  // absent: kept as written
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // past the file system's clock tick
    std::ofstream(dir / "New.txt") << "x";
    ASSERT_EQ(MapPath(u"C:\\dir\\new.TXT", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, (dir / "New.txt").string());
    HANDLE h = CreateFileW(u"C:\\dir\\Own.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
    ASSERT_EQ(MapPath(u"C:\\DIR\\OWN.TXT", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, (dir / "Own.txt").string());
    ASSERT_TRUE(DeleteFileW(u"C:\\dir\\own.txt"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ofstream(dir / "OWN.txt") << "x";
    ASSERT_EQ(MapPath(u"C:\\dir\\own.txt", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, (dir / "OWN.txt").string());
    // A spelling that went away outside is checked before use.
    stdfs::remove(dir / "OWN.txt");
    ASSERT_EQ(MapPath(u"C:\\dir\\own.txt", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, (dir / "own.txt").string());
}

// Each name is matched without regard to case as far as the folders exist;
// from the first missing one on, the rest stays as written. A path that exists
// as spelt, or whose folder does, maps in one look; the others walk it.
TEST(MapPath, EachNameTakesTheStoredSpellingUpToTheFirstMissingOne) {
    qx::testing::TempRoot root;
    const stdfs::path c = root.path() / "drive_c";
    stdfs::create_directories(c / "Top/Mid");
    std::ofstream(c / "Top/Mid/leaf.txt") << "x";
    std::ofstream(c / "plain.txt") << "x";
    stdfs::create_directory_symlink("Top", c / "ln");
    stdfs::create_symlink("nowhere", c / "dead");
    const struct {
        const char16_t* in;
        const char* out;
    } kCases[] = {
        {u"C:\\Top\\Mid\\leaf.txt", "Top/Mid/leaf.txt"},
        {u"C:\\top\\mid\\LEAF.TXT", "Top/Mid/leaf.txt"},
        {u"C:\\Top\\Mid\\LEAF.TXT", "Top/Mid/leaf.txt"},
        {u"C:\\Top\\Mid\\new.txt", "Top/Mid/new.txt"},
        {u"C:\\top\\MID\\New.txt", "Top/Mid/New.txt"},
        {u"C:\\top\\gone\\Leaf.txt", "Top/gone/Leaf.txt"},
        {u"C:\\LN\\mid\\leaf.txt", "ln/Mid/leaf.txt"},
        {u"C:\\DEAD", "dead"},
        {u"C:\\dead\\x", "dead/x"},
        {u"C:\\PLAIN.TXT\\x", "plain.txt/x"},
        {u"C:\\Top\\..\\top\\.\\Mid\\leaf.txt", "Top/Mid/leaf.txt"},
        {u"C:\\Other", "Other"},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(qx::text::ToUtf8(k.in));
        std::string got;
        ASSERT_EQ(MapPath(k.in, &got), ERROR_SUCCESS);
        EXPECT_EQ(got, (c / k.out).string());
    }
    std::string got;
    ASSERT_EQ(MapPath(u"C:\\", &got), ERROR_SUCCESS);
    EXPECT_EQ(got, c.string());
}

}  // namespace
}  // namespace qx::win::fs
