/*
 * Checks the run-time library bindings and the system helpers against built libraries, a temporary
 * root and the process's real capabilities. The library tests call each object before Load as well
 * as after it, so the missing-entry code can be told from a library's own answers. Several tests
 * build up state step by step, so their checks depend on the order in which they stand.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "backup/outside/bk_osa_library.h"
#include "backup/outside/bk_system.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

// Sets the library directory for one scope. The variable belongs to the whole process, so the
// object must be alive when Load runs, and the destructor removes the variable rather than
// restoring an earlier value.
class LibDir {
  public:
    explicit LibDir(const std::string& dir) { setenv("QX_LIB_DIR", dir.c_str(), 1); }
    ~LibDir() { unsetenv("QX_LIB_DIR"); }
};

TEST(BKOsaLibraryTest, WrappersPassThroughOnceLoadedAndAnswer41841Before) {
    qx::testing::TempRoot root;
    LibDir lib(QX_BINARY_DIR "/lib");
    BKOsaLibrary osa;
    KWosa_tFileHandle handle = 7;
    // Calling before Load is allowed: the function pointer is still null, so the wrapper answers
    // without touching the arguments.
    EXPECT_EQ(osa.FileOpen(u"_F1.57", 0u, 0u, &handle), kBkMissingEntry);
    char16_t volumes[64] = {};
    EXPECT_EQ(osa.FileVolumeGetList(2u, 64u, volumes), kBkMissingEntry);
    osa.Load();
    ASSERT_TRUE(osa.IsLoaded());
    // The service's own answers come back unchanged.
    EXPECT_NE(osa.FileVolumeGetList(2u, 64u, volumes), kBkMissingEntry);
    // The open must fail with an error of the service itself, which shows that the call reached
    // the library.
    const int open_rc = osa.FileOpen(u"_F1.57", 0u, 0u, &handle);
    EXPECT_NE(open_rc, 0);
    EXPECT_NE(open_rc, kBkMissingEntry);
    // Every entry of the engine's table is there: the service answers itself.
    EXPECT_EQ(osa.Finalize(), 0) << "nothing open";
    // Finalize was accepted just before this without an Init, so the two need not be paired here.
    EXPECT_EQ(osa.Init(), 0);
    EXPECT_EQ(osa.SysVSBackup(std::uint16_t(1), std::uint16_t(2), std::uint16_t(3), 4u), KWosa_eNO_VOLUME);
    EXPECT_EQ(osa.FileNTtoMMFS(u"/nonexistent", u"_F1\\x", 0u, nullptr), KWosa_eSOURCE_NOT_FOUND);
    EXPECT_EQ(osa.FileMMFStoNT(u"_F1\\x", u"/nonexistent/y", 0u, nullptr), KWosa_eNO_VOLUME);
    char16_t path[300] = {};
    EXPECT_EQ(osa.FileVolumeGetPath(path, u"_F1", 300u), KWosa_eNO_VOLUME);
    // The 9 is a marker: finding 0 afterwards proves that the call wrote the count.
    std::uint32_t total = 0, reported = 9;
    EXPECT_EQ(osa.SysVSPatchBackup(u"_F1", &total, &reported, nullptr), 0);
    EXPECT_EQ(reported, 0u);
    // Unload clears the pointers along with the handle, so the same calls that worked above go
    // back to the missing-entry code.
    osa.Unload();
    EXPECT_EQ(osa.Finalize(), kBkMissingEntry);
    EXPECT_EQ(osa.SysVSBackup(std::uint16_t(1), std::uint16_t(2), std::uint16_t(3), 4u), kBkMissingEntry);
    EXPECT_EQ(osa.FileCabinetClose(1u, 0u), kBkMissingEntry);
}

// The nil FID is the last record Load asks for, so this variant passes the first six copies and
// still has to be rejected.
TEST(BKOsaLibraryTest, ALibraryWithoutTheNilFidIsNotUsed) {
    LibDir lib(QX_BINARY_DIR "/lib/variants/nonilfid");
    BKOsaLibrary osa;
    osa.Load();
    EXPECT_FALSE(osa.IsLoaded());
    EXPECT_EQ(osa.Init(), kBkMissingEntry);
    // This variant does export the call and would return 0, so the missing-entry code proves that
    // nothing was bound from it.
    EXPECT_EQ(osa.FileCabinetClose(1u, 2u), kBkMissingEntry);
}

TEST(BKDbLibraryTest, LoginsComeOnlyFromTheProtectedAccountFile) {
    qx::testing::TempRoot root;
    LibDir lib(QX_BINARY_DIR "/lib");
    BKDbLibrary db;
    char16_t user[260] = {}, password[260] = {};
    EXPECT_EQ(db.GetLogin(u"operator", user, password), kBkMissingEntry);
    db.Load();
    // The library is loaded now, so 2 is its own answer while the account file does not exist.
    EXPECT_EQ(db.GetLogin(u"operator", user, password), 2);  // no built-in account
    const std::string file = root.path().string() + "/etc/dbaccounts";
    std::filesystem::create_directories(root.path() / "etc");
    std::ofstream(file) << "# role user password\noperator dbop s3cret\n";
    // A file that others can read is refused with 5 even though its content is valid; the same
    // content is accepted once only the owner has access.
    chmod(file.c_str(), 0644);
    EXPECT_EQ(db.GetLogin(u"operator", user, password), 5);
    chmod(file.c_str(), 0600);
    // The role is written in capitals here and in small letters in the file, so matching must
    // ignore case.
    ASSERT_EQ(db.GetLogin(u"OPERATOR", user, password), 0);
    EXPECT_EQ(qx::text::ToUtf8(user), "dbop");
    EXPECT_EQ(qx::text::ToUtf8(password), "s3cret");
    EXPECT_EQ(db.GetLogin(u"auditor", user, password), 1326);
    // The log has to report the missing account file from the first attempt, yet must not contain
    // the password that was read later.
    std::ifstream events(root.path() / "log" / "events.log");
    std::string all((std::istreambuf_iterator<char>(events)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("no database account file"), std::string::npos) << all;
    EXPECT_EQ(all.find("s3cret"), std::string::npos);
}

// In the table 4 is failure and 8 partial success: 1 with 2 differ without a failure and give 8,
// while 4 with 8 gives 4.
TEST(BKSystemTest, NumbersStatusesAndTexts) {
    struct {
        std::uint32_t a, b, want;
    } statuses[] = {{1, 2, 8}, {1, 4, 4}, {0, 2, 2}, {2, 0, 2}, {1, 1, 1}, {4, 8, 4}, {2, 8, 8}};
    for (const auto& c : statuses) EXPECT_EQ(CombineStatus(c.a, c.b), c.want) << c.a << "," << c.b;
    EXPECT_EQ(BytesToKB(1, 0), 1u);
    EXPECT_EQ(BytesToKB(1024, 0), 1u);
    EXPECT_EQ(BytesToKB(1025, 0), 2u);
    // The high word counts units of 4 GiB, which is 4194304 KB; the sum needs 64 bits before the
    // division.
    EXPECT_EQ(BytesToKB(0, 1), 4u * 1024 * 1024);
    EXPECT_EQ(KBToBytes(3), 3072u);
    std::uint8_t block[32];
    // The bytes run 0, 9, 18, 27, hence "00 09 12 1B "; from index 29 on the product exceeds 255
    // and the cast wraps it.
    for (int i = 0; i < 32; ++i) block[i] = static_cast<std::uint8_t>(i * 9);
    const std::string dump = HexDump(block);
    EXPECT_EQ(dump.size(), 90u);
    EXPECT_EQ(dump.substr(0, 12), "00 09 12 1B ");
    EXPECT_EQ(Win32ErrorText(1326).ToUtf8(), "The user name or password is incorrect.");
    EXPECT_TRUE(Win32ErrorText(4242).IsEmpty());
    char16_t path[] = u"a/b/c/d";
    // Limit 3 covers indexes 0 to 3, so the slashes at 1 and 3 change and the one at 5 stays.
    ReplaceChar(path, u'/', u'\\', 3);
    EXPECT_EQ(qx::text::ToUtf8(path), "a\\b\\c/d");
}

// The failure sits two levels down. It can reach the root only if the middle node is combined with
// its leaf before the root looks at the middle node.
TEST(BKSystemTest, RollUpCombinesEverySubtree) {
    CKWbkp_Node root;
    auto* mid = new CKWbkp_Node;
    auto* leaf = new CKWbkp_Node;
    leaf->backup_result = {KWbkp_cFAILURE, 41870, {1, 5}};
    mid->backup_result.status = KWbkp_cSUCCESS;
    ASSERT_EQ(mid->AddChild(leaf), 0);
    ASSERT_EQ(root.AddChild(mid), 0);
    root.backup_result.status = KWbkp_cSUCCESS;
    RollUpBackupResults(&root);
    EXPECT_EQ(mid->backup_result.status, KWbkp_cFAILURE);
    EXPECT_EQ(root.backup_result.status, KWbkp_cFAILURE);
    EXPECT_EQ(root.backup_result.error, 41870u);
    EXPECT_EQ(root.backup_result.pair.code, 0u);  // error pairs stay as they were
}

TEST(BKSystemTest, RegistryHelpersAndThePlatformType) {
    qx::testing::TempRoot root;
    // The checks go from no key to a key without the value, then to 2 and 3; only a readable value
    // other than 3 gives false.
    EXPECT_TRUE(IsPlatformType3());  // no key
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Base\\Configuration\\Platform", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    EXPECT_TRUE(IsPlatformType3());  // no "Type"
    DWORD type = 2;
    ASSERT_EQ(RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), 4), 0);
    EXPECT_FALSE(IsPlatformType3());
    type = 3;
    ASSERT_EQ(RegSetValueExW(key, u"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), 4), 0);
    EXPECT_TRUE(IsPlatformType3());
    const std::u16string folder = u"D:\\backup";
    ASSERT_EQ(RegSetValueExW(key, u"Folder", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                             (folder.size() + 1) * 2),
              0);
    BKString out;
    EXPECT_TRUE(RegQueryStringOr(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Base\\Configuration\\Platform",
                                 u"Folder", &out, u"fallback"));
    EXPECT_EQ(out.ToUtf8(), "D:\\backup");
    // The value exists but is a DWORD, so it is refused, and the folder left in "out" by the
    // previous call must give way to the fallback.
    EXPECT_FALSE(RegQueryStringOr(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Dravik\\Base\\Configuration\\Platform",
                                  u"Type", &out, u"fallback"));
    EXPECT_EQ(out.ToUtf8(), "fallback");
    // The buffer needs all 261 units, because a successful read copies that many whatever the
    // length of the text.
    char16_t buf[261] = u"untouched";
    EXPECT_NE(RegQueryString(key, u"Missing", buf), 0);
    EXPECT_EQ(qx::text::ToUtf8(buf), "untouched");
    ASSERT_EQ(RegQueryString(key, u"Folder", buf), 0);
    EXPECT_EQ(qx::text::ToUtf8(buf), "D:\\backup");
    DWORD got = 0;
    EXPECT_EQ(RegQueryDword(key, u"Type", &got), 0);
    EXPECT_EQ(got, 3u);
    RegCloseKey(key);
}

TEST(BKSystemTest, PrivilegesAreCapabilitiesWhenPermitted) {
    _KWbkp_tErr err;
    EXPECT_EQ(EnablePrivilege(u"SeShutdownPrivilege", &err), kBkPrivilegeFailed);
    EXPECT_EQ(err.type, 3u);
    const int rc = EnablePrivilege(u"SeBackupPrivilege", &err);
    // Root is expected to hold the capability. Another account may or may not have it, so success
    // is accepted too, and a failure must carry 1314.
    if (geteuid() == 0) {
        EXPECT_EQ(rc, 0);
    } else if (rc != 0) {
        EXPECT_EQ(rc, kBkPrivilegeFailed);
        EXPECT_EQ(err.code, 1314u);
    }
    // Raised capabilities would otherwise stay in effect for the tests that run after this one.
    DisableAllPrivileges();
}

}  // namespace
