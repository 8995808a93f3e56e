// The service's init and finalize, the copies between volume files and host
// files, the volume path and the progress of whole-volume backups.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/text/text.h"

namespace qx::mmfs::testing {
namespace {

namespace fs = std::filesystem;

// The stream buffer iterators keep white space and zero bytes. A file that cannot be opened reads
// as an empty string, so a comparison with expected content also catches a missing file.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class SystemTest : public MmfsTest {
  protected:
    fs::path Host(const char* name) { return root_.path() / name; }
    std::u16string Wide(const fs::path& p) { return qx::text::FromUtf8(p.string()); }
    // The stream is a temporary that closes at the end of the statement, so the data is in the
    // file before the service is asked to read it.
    void Spit(const fs::path& p, const std::string& data) { std::ofstream(p, std::ios::binary) << data; }
};

TEST_F(SystemTest, FinalizeNeedsNoOpenHandleAndTheVolumeIsReadAfreshAfterIt) {
    EXPECT_EQ(KWosa_finalize(), 0) << "nothing open, not even initialised";
    EXPECT_EQ(KWosa_init(), 0);
    MakeFile(u"_F1", u"kept", {{251, 2, "one"}});
    KWosa_tCabHandle cab = OpenCab(u"_F1");
    EXPECT_EQ(KWosa_finalize(), KWosa_eIN_USE) << "a handle works on the volume";
    ASSERT_EQ(KWosa_FileCabinetClose(cab, 0), 0);
    EXPECT_EQ(KWosa_finalize(), 0);
    EXPECT_EQ(KWosa_finalize(), 0) << "twice is fine";
    // A restore replaces the volume file while the service is finalized: the
    // next call sees the restored volume, not the connection to the old one.
    const fs::path db = VolumeDbPath(1);
    // The copy is taken while the service is finalized, so no open connection is still writing to
    // the database. It holds "kept" but not "later", which is how the last check tells the two
    // states apart.
    const fs::path saved = root_.path() / "saved.db";
    fs::copy_file(db, saved);
    MakeFile(u"_F1", u"later", {{251, 2, "two"}});
    // This listing also leaves the volume open again, which gives the next KWosa_finalize a
    // connection to drop.
    EXPECT_EQ(Names(u"_F1"), (std::vector<std::u16string>{u"kept", u"later"}));
    ASSERT_EQ(KWosa_finalize(), 0);
    // These side files belong to the database being replaced. SQLite could otherwise apply a
    // leftover write-ahead log to the restored file.
    for (const char* ext : {"-wal", "-shm"}) fs::remove(db.string() + ext);
    fs::copy_file(saved, db, fs::copy_options::overwrite_existing);
    ASSERT_EQ(KWosa_init(), 0);
    EXPECT_EQ(Names(u"_F1"), std::vector<std::u16string>{u"kept"});
}

TEST_F(SystemTest, AHostFileGoesIntoAVolumeAndBackOutWithItsBytes) {
    std::string data;
    // Makes 24593 bytes. As 31 is odd, i * 31 runs through all 256 byte values, zero included, so
    // a copy that treated the data as text would show up.
    for (int i = 0; i < 3 * 8192 + 17; ++i) data.push_back(static_cast<char>(i * 31));
    Spit(Host("in.bin"), data);
    MakeCab(u"_F1", u"box");
    std::uint32_t bytes = 0;
    ASSERT_EQ(KWosa_FileNTtoMMFS(Wide(Host("in.bin")).c_str(), u"_F1\\box\\copy", 0, &bytes), 0);
    EXPECT_EQ(bytes, data.size());
    EXPECT_EQ(Names(u"_F1\\box"), std::vector<std::u16string>{u"copy"});
    // Reset so that the next check cannot pass on the count left by the copy in.
    bytes = 0;
    ASSERT_EQ(KWosa_FileMMFStoNT(u"_F1\\box\\copy", Wide(Host("out.bin")).c_str(), 0, &bytes), 0);
    EXPECT_EQ(bytes, data.size());
    EXPECT_EQ(Slurp(Host("out.bin")), data);
    struct stat st = {};
    ASSERT_EQ(::stat(Host("out.bin").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions that WriteHostFile gave.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Out again over the earlier copy: replaced whole. A file of several
    // records comes out as their data in order.
    MakeFile(u"_F1", u"multi", {{251, 2, "ab"}, {252, 3, "cd"}});
    // Also shows that the byte count is optional: a null pointer is accepted.
    ASSERT_EQ(KWosa_FileMMFStoNT(u"_F1\\multi", Wide(Host("out.bin")).c_str(), 0, nullptr), 0);
    EXPECT_EQ(Slurp(Host("out.bin")), "abcd");
    EXPECT_FALSE(fs::exists(Host("out.bin.tmp")));
}

TEST_F(SystemTest, CopiesCheckTheirPathsAndSizes) {
    Spit(Host("in.bin"), "x");
    fs::create_directories(Host("folder"));
    fs::create_symlink(Host("in.bin"), Host("link.bin"));
    MakeFile(u"_F1", u"taken", {{251, 2, "t"}});
    const std::u16string in = Wide(Host("in.bin"));
    // Each row spoils one thing in an otherwise good copy. Folder and link differ in code because
    // the link already fails to open, while the folder opens and then fails the file type check.
    struct Case {
        const char* name;
        std::u16string host;
        const char16_t* path;
        std::uint32_t flags;
        int want;
    } const kCases[] = {
        {"host file missing", Wide(Host("none.bin")), u"_F1\\new", 0, KWosa_eSOURCE_NOT_FOUND},
        {"host folder", Wide(Host("folder")), u"_F1\\new", 0, KWosa_eINVALID_ARG},
        {"host link", Wide(Host("link.bin")), u"_F1\\new", 0, KWosa_eSOURCE_NOT_FOUND},
        {"empty host path", u"", u"_F1\\new", 0, KWosa_eINVALID_ARG},
        {"entry exists", in, u"_F1\\taken", 0, KWosa_eDUPLICATE_NAME},
        {"no cabinet and name", in, u"_F1", 0, KWosa_eBAD_PATH},
        {"no such cabinet", in, u"_F1\\nobox\\new", 0, KWosa_eFILE_NOT_FOUND},
        {"no such volume", in, u"_F9\\new", 0, KWosa_eNO_VOLUME},
        {"malformed path", in, u"F1\\new", 0, KWosa_eBAD_PATH},
        {"flags", in, u"_F1\\new", 1, KWosa_eINVALID_ARG},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KWosa_FileNTtoMMFS(c.host.c_str(), c.path, c.flags, nullptr), c.want);
    }
    // Checked once after all rows: had a refused copy still listed its file, "new" would appear
    // beside "taken".
    EXPECT_EQ(Names(u"_F1"), std::vector<std::u16string>{u"taken"}) << "nothing was listed";
    EXPECT_EQ(KWosa_FileMMFStoNT(u"_F1\\none", Wide(Host("o.bin")).c_str(), 0, nullptr),
              KWosa_eFILE_NOT_FOUND);
    // Copying out refuses a folder and a link with the same code, since both fail the lstat test
    // before a temporary file is made.
    EXPECT_EQ(KWosa_FileMMFStoNT(u"_F1\\taken", Wide(Host("folder")).c_str(), 0, nullptr),
              KWosa_eINVALID_ARG);
    EXPECT_EQ(KWosa_FileMMFStoNT(u"_F1\\taken", Wide(Host("link.bin")).c_str(), 0, nullptr),
              KWosa_eINVALID_ARG);
    EXPECT_EQ(Slurp(Host("in.bin")), "x") << "never written through the link";
    // A null host path is refused as an empty one is.
    EXPECT_EQ(KWosa_FileMMFStoNT(u"_F1\\taken", nullptr, 0, nullptr), KWosa_eINVALID_ARG);
    // The missing source is found before the host file is begun, so not even an empty file is
    // left.
    EXPECT_FALSE(fs::exists(Host("o.bin")));
    // Larger than one record may be: refused before anything is read.
    {
        std::ofstream big(Host("big.bin"), std::ios::binary);
        // Seeking to the limit and writing one byte makes a file of limit + 1 bytes, the smallest
        // that must be refused, without writing the bytes before it.
        big.seekp(static_cast<std::streamoff>(KWosa_kMaxRecordBytes));
        big.put('z');
    }
    EXPECT_EQ(KWosa_FileNTtoMMFS(Wide(Host("big.bin")).c_str(), u"_F1\\big", 0, nullptr), KWosa_eINVALID_ARG);
    // A volume quota is kept.
    ASSERT_TRUE(SetVolumeQuota(1, 64 * 1024).ok());
    // 100 KiB against a quota of 64 KiB: the file is well under the record limit, so the quota
    // alone is what stops it.
    Spit(Host("mid.bin"), std::string(100 * 1024, 'm'));
    EXPECT_EQ(KWosa_FileNTtoMMFS(Wide(Host("mid.bin")).c_str(), u"_F1\\mid", 0, nullptr), KWosa_eDISK_FULL);
    EXPECT_EQ(Names(u"_F1"), std::vector<std::u16string>{u"taken"});
}

TEST_F(SystemTest, TheVolumePathNamesItsDatabaseFile) {
    char16_t buffer[KWosa_kPathChars * 4] = {};
    ASSERT_EQ(KWosa_FileVolumeGetPath(buffer, u"_F1", std::size(buffer)), 0);
    EXPECT_EQ(qx::text::ToUtf8(buffer), VolumeDbPath(1).string());
    // Counts UTF-8 bytes, while the call counts UTF-16 units. The two agree only as long as the
    // path is plain ASCII.
    const std::uint32_t exact = static_cast<std::uint32_t>(VolumeDbPath(1).string().size() + 1);
    EXPECT_EQ(KWosa_FileVolumeGetPath(buffer, u"_F1", exact), 0);
    // One unit less has room for the text but not for its terminator.
    EXPECT_EQ(KWosa_FileVolumeGetPath(buffer, u"_F1", exact - 1), KWosa_eINVALID_ARG);
    // SetUp makes volume 1 only, so volume 2 is well named but does not exist.
    EXPECT_EQ(KWosa_FileVolumeGetPath(buffer, u"_F2", std::size(buffer)), KWosa_eNO_VOLUME);
    EXPECT_EQ(KWosa_FileVolumeGetPath(buffer, u"_F1\\x", std::size(buffer)), KWosa_eBAD_PATH);
    EXPECT_EQ(KWosa_FileVolumeGetPath(nullptr, u"_F1", 10), KWosa_eINVALID_ARG);
}

TEST_F(SystemTest, AWholeVolumeBackupReportsItsProgressAndEndsIt) {
    std::uint16_t type = 0;
    std::uint32_t blocks = 0;
    EXPECT_FALSE(VolumeBackupProgress(1, &type, &blocks));
    ASSERT_EQ(KWosa_SysVSBackup(KWosa_kVolumeBackupProgress, 3, 1, 1000), 0);
    // The second report must replace the first, so 2000 is expected below and not 3000.
    ASSERT_EQ(KWosa_SysVSBackup(KWosa_kVolumeBackupProgress, 3, 1, 2000), 0);
    ASSERT_TRUE(VolumeBackupProgress(1, &type, &blocks));
    EXPECT_EQ(type, 3);
    EXPECT_EQ(blocks, 2000u);
    // A refused phase must store nothing: had 3000 been kept, the later call with a total of 2100
    // would fail.
    EXPECT_EQ(KWosa_SysVSBackup(2, 3, 1, 3000), KWosa_eINVALID_ARG);
    EXPECT_EQ(KWosa_SysVSBackup(KWosa_kVolumeBackupProgress, 3, 7, 10), KWosa_eNO_VOLUME);
    EXPECT_EQ(KWosa_SysVSBackup(KWosa_kVolumeBackupProgress, 3, 0, 10), KWosa_eNO_VOLUME);

    // 77 is a marker that no report uses. Finding it unchanged after the failure proves that the
    // output was not written.
    std::uint32_t total = 1999, reported = 77;
    EXPECT_EQ(KWosa_SysVSPatchBackup(u"_F1", &total, &reported, nullptr), KWosa_eINVALID_ARG)
        << "progress past the end";
    EXPECT_EQ(reported, 77u);
    total = 2100;
    int reserved = 0;
    // The refusal must also leave the progress in place, as the next call still expects 2000.
    EXPECT_EQ(KWosa_SysVSPatchBackup(u"_F1", &total, &reported, &reserved), KWosa_eINVALID_ARG);
    ASSERT_EQ(KWosa_SysVSPatchBackup(u"_F1", &total, &reported, nullptr), 0);
    EXPECT_EQ(reported, 2000u);
    // Both outputs are null here, as only the return value matters: a successful call has removed
    // the entry.
    EXPECT_FALSE(VolumeBackupProgress(1, nullptr, nullptr));
    ASSERT_EQ(KWosa_SysVSPatchBackup(u"_F1", &total, &reported, nullptr), 0);
    EXPECT_EQ(reported, 0u) << "nothing reported since";
    EXPECT_EQ(KWosa_SysVSPatchBackup(u"_F1.5", &total, &reported, nullptr), KWosa_eBAD_PATH);
}

}  // namespace
}  // namespace qx::mmfs::testing
