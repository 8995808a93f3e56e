// A damaged volume database gives codes, never a crash or a wrong answer.
#include <sqlite3.h>

#include <filesystem>
#include <fstream>

#include "platform/mmfs/testing/mmfs_fixture.h"

namespace qx::mmfs::testing {
namespace {

// Damages the database of volume 1 and checks which codes the calls give back. SetUp makes one
// cabinet with one file and closes the volume. Damage then edits the closed database through plain
// SQLite, and a probe (OpenFile, Walk or CabInfo) makes the volume open again and meet the damage.
// Fresh rebuilds the store when a test needs a second undamaged start.
class CorruptionTest : public MmfsTest {
  public:
    void SetUp() override {
        MmfsTest::SetUp();
        MakeCab(u"_F1", u"box", KWosa_kCallbackMessages);
        id_ = MakeFile(u"_F1\\box", u"f", {{251, 2, "0123456789"}});
        qx::mmfs::CloseAllVolumes();
    }
    void Fresh() {
        qx::mmfs::CloseAllVolumes();
        std::filesystem::remove_all(root_.path() / "mmfs");
        SetUp();
    }
    // The volume must be closed here, so that the next call reads the damaged rows from disk. An
    // UPDATE that matches no row is also SQLITE_OK, so the WHERE clauses have to fit the rows
    // SetUp makes.
    void Damage(const char* sql) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(qx::mmfs::VolumeDbPath(1).c_str(), &db), SQLITE_OK);
        char* err = nullptr;
        ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_close(db);
    }
    int OpenFile() {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        int rc = KWosa_FileOpen(id_.c_str(), KWosa_kAccessRead, 0, &f);
        if (rc == 0) KWosa_FileClose(f, 0);
        return rc;
    }
    int Walk() {
        KWosa_tCabHandle c = KWosa_NilCabHandle;
        int rc = KWosa_FileCabinetOpen(u"_F1\\box", KWosa_kAccessRead, 0, 0, &c);
        if (rc != 0) return rc;
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        KWosa_tFileInfo info;
        // The walk ends on the first nonzero code, and that code is the result. An undamaged walk
        // ends with KWosa_eFILE_NOT_FOUND. Ten hits in a row leave rc at 0, which no test accepts,
        // so a walk that never ends fails instead of hanging.
        for (int guard = 0; guard < 10 && (rc = KWosa_FileCabinetFilter(c, nullptr, 0, &find, &info)) == 0;
             ++guard) {
        }
        KWosa_FileFindClose(find);
        KWosa_FileCabinetClose(c, 0);
        return rc;
    }
    int CabInfo() {
        KWosa_tCabHandle c = KWosa_NilCabHandle;
        int rc = KWosa_FileCabinetOpen(u"_F1\\box", KWosa_kAccessRead, 0, 0, &c);
        if (rc != 0) return rc;
        KWosa_tFileInfo info;
        rc = KWosa_FileCabinetGetInfo(c, &info, 0);
        KWosa_FileCabinetClose(c, 0);
        return rc;
    }
    // Set again by each SetUp, so it names the file of the current store after Fresh too.
    std::u16string id_;
};

TEST_F(CorruptionTest, DamagedRowsGiveTheCorruptCode) {
    // Each case pairs one kind of damage with the probe that has to notice it. The first cuts the
    // ten stored bytes to five while the length column stays as it was. Type 70000 does not fit 16
    // bits: cut down it would read as 4464 and look like an ordinary type.
    struct Case {
        const char* name;
        const char* sql;
        int (CorruptionTest::*probe)();
    } cases[] = {
        {"truncated record blob", "UPDATE records SET data=substr(data,1,5) WHERE type=251",
         &CorruptionTest::OpenFile},
        {"record length says more", "UPDATE records SET length=length+1 WHERE type=251",
         &CorruptionTest::OpenFile},
        {"file size disagrees", "UPDATE files SET bytes=bytes+3 WHERE kind=0", &CorruptionTest::OpenFile},
        {"record data is a number", "UPDATE records SET data=12345 WHERE type=251",
         &CorruptionTest::OpenFile},
        {"record type out of range", "UPDATE records SET type=70000 WHERE type=251",
         &CorruptionTest::OpenFile},
        {"short entry information", "UPDATE entries SET info=substr(info,1,100)", &CorruptionTest::Walk},
        {"entry information of another type", "UPDATE entries SET info=42", &CorruptionTest::Walk},
        {"short cabinet information", "UPDATE files SET cab_info=zeroblob(10) WHERE kind=1 AND num>1",
         &CorruptionTest::CabInfo},
        {"no format mark", "DELETE FROM meta WHERE key='format'", &CorruptionTest::OpenFile},
        {"another volume's file", "UPDATE meta SET value=2 WHERE key='volume'", &CorruptionTest::OpenFile},
    };
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp has already built the store for the first case; later ones must not inherit the
        // damage before them.
        if (!first) Fresh();
        first = false;
        Damage(c.sql);
        EXPECT_EQ((this->*c.probe)(), KWosa_eCORRUPT);
        qx::mmfs::CloseAllVolumes();
    }
}

TEST_F(CorruptionTest, AnAddIntoADamagedCabinetChangesNothing) {
    Damage("UPDATE files SET cab_info=zeroblob(10) WHERE kind=1 AND num>1");
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    ASSERT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
    KWosa_tCabHandle c = OpenCab(u"_F1\\box", KWosa_kAccessWrite);
    KWosa_tFileInfo info = InfoNamed(u"new");
    // KWosa_FileAdd inserts the entry before it loads the cabinet information, so the rollback is
    // what keeps "new" out of the cabinet.
    EXPECT_EQ(KWosa_FileAdd(c, f, &info, 0), KWosa_eCORRUPT);
    EXPECT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
    EXPECT_EQ(Names(u"_F1\\box"), std::vector<std::u16string>{u"f"});
}

TEST_F(CorruptionTest, AFileThatIsNoDatabaseOrIsCutShortGivesCodes) {
    {
        std::ofstream(qx::mmfs::VolumeDbPath(1), std::ios::binary | std::ios::trunc)
            << "not a database at all";
    }
    // SQLite could replay a leftover write-ahead log over the damaged file and hide the damage.
    std::filesystem::remove(qx::mmfs::VolumeDbPath(1).string() + "-wal");
    std::filesystem::remove(qx::mmfs::VolumeDbPath(1).string() + "-shm");
    EXPECT_EQ(OpenFile(), KWosa_eCORRUPT);
    KWosa_tVolumeInfo v;
    EXPECT_EQ(KWosa_FileVolumeGetInfo(u"_F1", &v), KWosa_eCORRUPT);
    qx::mmfs::CloseAllVolumes();

    // Cut short at every eighth of its length: a code or a consistent answer, never a crash.
    Fresh();
    std::string path = qx::mmfs::VolumeDbPath(1).string();
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
    std::ifstream in(path, std::ios::binary);
    // The full copy stays in memory because each round truncates the file on disk; every cut
    // starts from the whole, not from the previous cut.
    std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 1000u);
    for (int eighth = 1; eighth < 8; ++eighth) {
        SCOPED_TRACE(eighth);
        qx::mmfs::CloseAllVolumes();
        // Multiplies before dividing: 40960 bytes give cuts of 5120, 10240 and so on up to 35840.
        std::ofstream(path, std::ios::binary | std::ios::trunc)
            .write(whole.data(), whole.size() * eighth / 8);
        int rc = OpenFile();
        EXPECT_TRUE(rc == 0 || rc == KWosa_eCORRUPT || rc == KWosa_eIO || rc == KWosa_eFILE_NOT_FOUND ||
                    rc == KWosa_eNO_SUCH_FID)
            << rc;
        rc = Walk();
        // Unlike OpenFile, Walk may not give 0, since a walk that finishes ends with
        // KWosa_eFILE_NOT_FOUND.
        EXPECT_TRUE(rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eCORRUPT || rc == KWosa_eIO) << rc;
    }
}

}  // namespace
}  // namespace qx::mmfs::testing
