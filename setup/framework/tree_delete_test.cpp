#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "platform/win/fs/file_system.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/registry.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_utils.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;

class Trees : public ::testing::Test {
  protected:
    void Put(const std::string& rel) {
        stdfs::create_directories((c_ / rel).parent_path());
        std::ofstream(c_ / rel) << "x";
    }
    // Runs the sqlite3 shell on the registry file and returns its output.
    std::string Sql(const std::string& query) {
        std::string cmd = "sqlite3 " + (root_.path() / "registry.db").string() + " \"" + query + "\"";
        FILE* p = popen(cmd.c_str(), "r");
        std::string out;
        char buf[256];
        for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        if (p) pclose(p);
        return out;
    }
    qx::testing::TempRoot root_;
    stdfs::path c_ = root_.path() / "drive_c";
};

TEST_F(Trees, DeleteDirectoryTreeTable) {
    stdfs::create_directories(c_);
    struct Case {
        const char16_t* path;
        qx::setup::Code want;
    } kCases[] = {
        {u"C:", 41981},   {u"1:\\x", 41981},       {u"C:x", 41981},
        {nullptr, 41981}, {u"C:\\missing", 41936}, {u"C:\\missing\\deeper\\", 41936},
    };
    for (const Case& k : kCases) {
        SCOPED_TRACE(k.want);
        EXPECT_EQ(DeleteDirectoryTree(k.path), k.want);
    }
}

TEST_F(Trees, ADriveIsEmptiedButNeverRemoved) {
    Put("a.txt");
    Put("sub/b.txt");
    EXPECT_EQ(DeleteDirectoryTree(u"C:\\"), 41982u);  // the top folder itself stays
    EXPECT_TRUE(stdfs::is_directory(c_));
    EXPECT_TRUE(stdfs::is_empty(c_));
}

TEST_F(Trees, ATreeWithReadOnlyFilesGoesWhole) {
    Put("tree/a.txt");
    Put("tree/sub/b.txt");
    Put("tree/sub/deeper/c.txt");
    stdfs::create_directories(c_ / "tree/empty");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\tree\\sub\\b.txt", FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(DeleteDirectoryTree(u"C:\\TREE"), 0u);
    EXPECT_FALSE(stdfs::exists(c_ / "tree"));
}

TEST_F(Trees, AnUndeletableFileStaysAndTheRestGoes) {
    Put("tree/keep/locked.txt");
    Put("tree/keep/other.txt");
    Put("tree/gone.txt");
    HANDLE held =
        CreateFileW(u"C:\\tree\\keep\\locked.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(DeleteDirectoryTree(u"C:\\tree\\"), 41982u);
    EXPECT_TRUE(stdfs::exists(c_ / "tree/keep/locked.txt"));
    EXPECT_FALSE(stdfs::exists(c_ / "tree/keep/other.txt"));
    EXPECT_FALSE(stdfs::exists(c_ / "tree/gone.txt"));
    CloseHandle(held);
    EXPECT_EQ(DeleteDirectoryTree(u"C:\\tree"), 0u);
}

TEST_F(Trees, ALinkInTheTreeGoesWithoutItsTarget) {
    Put("outside/precious.txt");
    Put("tree/f.txt");
    stdfs::create_directory_symlink(c_ / "outside", c_ / "tree/dirlink");
    stdfs::create_symlink(c_ / "outside/precious.txt", c_ / "tree/filelink");
    EXPECT_EQ(DeleteDirectoryTree(u"C:\\tree"), 0u);
    EXPECT_FALSE(stdfs::exists(c_ / "tree"));
    EXPECT_TRUE(stdfs::exists(c_ / "outside/precious.txt"));
    auto perms = stdfs::status(c_ / "outside/precious.txt").permissions();
    EXPECT_NE(perms & stdfs::perms::owner_write, stdfs::perms::none);
}

TEST_F(Trees, DeleteRegistryTreeCheckedWithTheSqliteShell) {
    const char16_t* base = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\Setup\\TreeTest";
    ASSERT_TRUE(qx::reg::SetString(std::u16string(base) + u"\\A\\A1", u"v", u"1").ok());
    ASSERT_TRUE(qx::reg::SetString(std::u16string(base) + u"\\A\\A2\\A21", u"v", u"2").ok());
    ASSERT_TRUE(qx::reg::SetString(std::u16string(base) + u"\\B", u"v", u"3").ok());
    ASSERT_TRUE(qx::reg::SetString(u"HKLM\\SOFTWARE\\Dravik\\Setup\\Sibling", u"v", u"4").ok());
    EXPECT_EQ(Sql("SELECT count(*) FROM reg_keys WHERE name IN ('TreeTest','A','A1','A2','A21','B')"), "6\n");
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Setup\\treetest"), 0u);
    EXPECT_EQ(Sql("SELECT count(*) FROM reg_keys WHERE name IN ('TreeTest','A','A1','A2','A21','B')"), "0\n");
    EXPECT_EQ(Sql("SELECT count(*) FROM reg_keys WHERE name='Sibling'"), "1\n");
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Setup\\TreeTest"), 41942u);
    // A key with values and no subkeys.
    ASSERT_TRUE(qx::reg::SetString(u"HKLM\\SOFTWARE\\Dravik\\Setup\\Sibling", u"w", u"5").ok());
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Setup\\Sibling"), 0u);
    EXPECT_EQ(Sql("SELECT count(*) FROM reg_keys WHERE name='Sibling'"), "0\n");
}

TEST_F(Trees, DeleteRegistryTreeWithoutMemory) {
    ASSERT_TRUE(qx::reg::SetString(u"HKLM\\SOFTWARE\\Mem\\Sub", u"v", u"1").ok());
    qx::win::sys::SetProcessHeapUnavailable(true);
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mem"), 41980u);
    qx::win::sys::SetProcessHeapUnavailable(false);
    qx::win::sys::FailHeapAllocAt(1);
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mem"), 41980u);
    qx::win::sys::FailHeapAllocAt(2);  // the subkey's buffer: a nested failure is an internal error
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mem"), 41982u);
    qx::win::sys::FailHeapAllocAt(0);
    EXPECT_EQ(DeleteRegistryTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Mem"), 0u);
    EXPECT_FALSE(qx::reg::GetString(u"HKLM\\SOFTWARE\\Mem\\Sub", u"v"));
}

}  // namespace

namespace {

// Every fallible file call of a tree delete failing in turn: the result is 0 or
// 41982, never a crash, and a clean second run removes what is left.
TEST_F(Trees, EachFailingFileCallGivesInternalErrorAndARerunFinishes) {
    qx::win::fs::FaultyFileSystem faulty(&qx::win::fs::CurrentFileSystem());
    bool clean_run = false;
    for (int n = 1; n <= 200 && !clean_run; ++n) {
        SCOPED_TRACE(n);
        Put("tree/a.txt");
        Put("tree/sub/b.txt");
        Put("tree/sub/c.txt");
        qx::win::fs::SetFileSystemForTest(&faulty);
        int before = faulty.calls();
        faulty.FailCallAt(n, EIO);
        qx::setup::Code rc = DeleteDirectoryTree(u"C:\\tree");
        bool hit = faulty.calls() - before >= n;
        faulty.FailCallAt(0, 0);
        qx::win::fs::SetFileSystemForTest(nullptr);
        if (!hit) {
            EXPECT_EQ(rc, 0u);
            clean_run = true;
            continue;
        }
        EXPECT_TRUE(rc == 0u || rc == 41982u) << rc;
        if (rc == 41982u) {
            EXPECT_EQ(DeleteDirectoryTree(u"C:\\tree"), 0u);
        }
        EXPECT_FALSE(stdfs::exists(c_ / "tree"));
    }
    EXPECT_TRUE(clean_run);
}

}  // namespace
