/*
 * Drives the KWosa_File* calls end to end on a test volume and checks which contents other handles
 * can see at each step. The tests change a file through one write handle and read it back through
 * Record2, which opens a read handle of its own and so shows only what was kept. Rewrite is the
 * matching change: it selects a record and overwrites it inside the handle. The later tests cover
 * writer exclusion, the codes for different path forms, and copy and delete.
 */
#include <string>

#include "platform/mmfs/testing/mmfs_fixture.h"

namespace qx::mmfs::testing {
namespace {

class FileTest : public MmfsTest {
  protected:
    // The result tells three outcomes apart: "<no file>" when the open fails, "<no record>" when
    // the find fails, and otherwise the bytes read, which may be "". The read asks for at most 64
    // bytes, so test data must stay within that.
    std::string Record2(const std::u16string& name) {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        if (KWosa_FileOpen(name.c_str(), KWosa_kAccessRead, 0, &f) != 0) return "<no file>";
        std::string out(64, '\0');
        std::uint32_t got = 0;
        if (KWosa_FileRecordFind(f, 0, -1, 2, 1) != 0)
            out = "<no record>";
        else
            KWosa_FileSeekRead(f, 0, out.data(), 64, &got), out.resize(got);
        KWosa_FileClose(f, 0);
        return out;
    }
    // The find must come first, because the write names no record and works on the one the handle
    // has selected. A failed ASSERT_EQ ends only this helper, not the test that called it.
    void Rewrite(KWosa_tFileHandle f, const std::string& data) {
        ASSERT_EQ(KWosa_FileRecordFind(f, 0, -1, 2, 1), 0);
        ASSERT_EQ(KWosa_FileSeekWrite(f, 0, data.data(), static_cast<std::uint32_t>(data.size()), -1000), 0);
    }
};

TEST_F(FileTest, WriteHandleChangesShowAtFlushOrCloseAndDiscardDropsThem) {
    std::u16string id = MakeFile(u"_F1", u"f", {{251, 2, "v1"}});
    KWosa_tFileHandle w = KWosa_NilFileHandle;
    ASSERT_EQ(KWosa_FileOpen(id.c_str(), KWosa_kAccessWrite, 0, &w), 0);
    Rewrite(w, "v2");
    EXPECT_EQ(Record2(id), "v1") << "unkept changes stay in the handle";
    ASSERT_EQ(KWosa_FileFlush(w), 0);
    EXPECT_EQ(Record2(id), "v2");
    // The flush left the handle open for more changes. The discard then goes back to the last
    // flush, so "v2" is expected and not the "v1" the file was opened with.
    Rewrite(w, "v3");
    ASSERT_EQ(KWosa_FileClose(w, KWosa_kCloseDiscard), 0);
    EXPECT_EQ(Record2(id), "v2");
    ASSERT_EQ(KWosa_FileOpen(id.c_str(), KWosa_kAccessWrite, 0, &w), 0);
    Rewrite(w, "v4");
    ASSERT_EQ(KWosa_FileClose(w, 0), 0);
    EXPECT_EQ(Record2(id), "v4");
}

// Three rounds: created and discarded, created and flushed but in no cabinet, and added to a
// cabinet. Only the last file outlives a discard.
TEST_F(FileTest, DiscardOfACreatedFileRemovesItUnlessItWasAdded) {
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    ASSERT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
    KWosa_tFileInfo info;
    // The id has to be read before the close, since afterwards the file can be looked for only by
    // that id.
    ASSERT_EQ(KWosa_FileGetInfo(f, 0x27, &info), 0);
    KWosa_tFID fid = info.fid;
    // The low 16 bits of w0 hold the volume number, here 1 for _F1.
    EXPECT_EQ(fid.w0 & 0xFFFF, 1u);
    ASSERT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
    EXPECT_EQ(Record2(IdName(fid)), "<no file>");

    // Kept by a flush but never added: still gone at a discard.
    ASSERT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
    ASSERT_EQ(KWosa_FileRecordCreate(f, 5, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(KWosa_FileFlush(f), 0);
    ASSERT_EQ(KWosa_FileGetInfo(f, 0x27, &info), 0);
    fid = info.fid;
    // The empty string is the zero-length record just created. It proves that the flush made the
    // file readable by id although no cabinet lists it.
    EXPECT_EQ(Record2(IdName(fid)), "");
    ASSERT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
    EXPECT_EQ(Record2(IdName(fid)), "<no file>");

    ASSERT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
    ASSERT_EQ(KWosa_FileRecordCreate(f, 5, 2, 0, nullptr, 0), 0);
    ASSERT_EQ(KWosa_FileSeekWrite(f, 0, "md", 2, 0), 0);
    KWosa_tCabHandle root = OpenCab(u"_F1");
    KWosa_tFileInfo entry = InfoNamed(u"kept");
    ASSERT_EQ(KWosa_FileAdd(root, f, &entry, 0x1d0), 0);
    // This overwrites the same two bytes after the add, so a discard that kept too much would show
    // "zz" instead of "md".
    ASSERT_EQ(KWosa_FileSeekWrite(f, 0, "zz", 2, 0), 0);
    ASSERT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
    EXPECT_EQ(Record2(u"_F1\\kept"), "md") << "an added file stays with what the add kept";
    EXPECT_EQ(KWosa_FileCabinetClose(root, 0), 0);
}

// The write lock belongs to the file and not to the name used, so the second open is refused both
// by id and by path. Changing a reader to write mode, removing the entry and deleting the file are
// refused as well.
TEST_F(FileTest, ASecondWriterIsRefusedButReadersAreNot) {
    std::u16string id = MakeFile(u"_F1", u"f", {{251, 2, "v1"}});
    KWosa_tFileHandle w = KWosa_NilFileHandle, w2 = KWosa_NilFileHandle, r = KWosa_NilFileHandle;
    ASSERT_EQ(KWosa_FileOpen(id.c_str(), KWosa_kAccessWrite, 4, &w), 0);
    EXPECT_EQ(KWosa_FileOpen(id.c_str(), KWosa_kAccessWrite, 0, &w2), KWosa_eWRITE_LOCKED);
    EXPECT_EQ(KWosa_FileOpen(u"_F1\\f", KWosa_kAccessWrite, 0, &w2), KWosa_eWRITE_LOCKED);
    ASSERT_EQ(KWosa_FileOpen(id.c_str(), KWosa_kAccessRead, 0, &r), 0);
    int changed = -1;
    EXPECT_EQ(KWosa_FileChangeMode(r, KWosa_kAccessWrite, 4, &changed), KWosa_eWRITE_LOCKED);
    KWosa_tCabHandle root = OpenCab(u"_F1");
    KWosa_tFileInfo byname = InfoNamed(u"f");
    EXPECT_EQ(KWosa_FileRemove(root, KWosa_NilFileHandle, &byname, 0), KWosa_eWRITE_LOCKED);
    EXPECT_EQ(KWosa_FileDelete(u"_F1\\f"), KWosa_eWRITE_LOCKED);
    Rewrite(w, "v2");
    ASSERT_EQ(KWosa_FileClose(w, 0), 0);
    // The reader's copy is older now: taking the write mode says so and reads it again.
    ASSERT_EQ(KWosa_FileChangeMode(r, KWosa_kAccessWrite, 4, &changed), 0);
    // The reader was opened at "v1" and the writer has kept "v2" since, hence 1.
    EXPECT_EQ(changed, 1);
    ASSERT_EQ(KWosa_FileChangeMode(r, KWosa_kAccessRead, 0, &changed), 0);
    EXPECT_EQ(changed, 0);
    // This open succeeds only if going back to read mode released the lock that r had taken.
    ASSERT_EQ(KWosa_FileOpen(id.c_str(), KWosa_kAccessWrite, 0, &w2), 0);
    EXPECT_EQ(KWosa_FileClose(w2, 0), 0);
    EXPECT_EQ(KWosa_FileClose(r, 0), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(root, 0), 0);
}

TEST_F(FileTest, OpenNamesAndTheirCodes) {
    MakeCab(u"_F1", u"users", 1020);
    std::u16string id = MakeFile(u"_F1\\users", u"greet", {{253, 2, "hi"}});
    // A missing cabinet on the way gives the same code as a missing file, while an unused id has a
    // code of its own. Names that lead to a cabinet or a volume root exist but are not files, and
    // a name without the _F start is a bad path.
    struct Case {
        const char16_t* name;
        int want;
    } cases[] = {
        {u"_F1\\users\\greet", 0},
        {u"_F1\\USERS\\GREET", 0},
        {u"_F1\\users\\absent", KWosa_eFILE_NOT_FOUND},
        {u"_F1\\nocab\\greet", KWosa_eFILE_NOT_FOUND},
        {u"_F1.999999", KWosa_eNO_SUCH_FID},
        {u"_F1\\users", KWosa_eNOT_A_FILE},
        {u"_F1", KWosa_eNOT_A_FILE},
        {u"_F9\\x", KWosa_eNO_VOLUME},
        {u"C:\\x", KWosa_eBAD_PATH},
    };
    for (const Case& c : cases) {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        int rc = KWosa_FileOpen(c.name, KWosa_kAccessRead, 0, &f);
        EXPECT_EQ(rc, c.want) << std::string(c.name, c.name + 1);
        if (rc == 0) KWosa_FileClose(f, 0);
    }
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    EXPECT_EQ(KWosa_FileCreate(u"_F1\\users\\greet", 0, &f), KWosa_eDUPLICATE_NAME);
    EXPECT_EQ(Record2(id), "hi");
}

TEST_F(FileTest, CopyMakesANewListedFileAndDeleteRemovesIt) {
    MakeCab(u"_F1", u"apps");
    std::u16string id = MakeFile(u"_F1\\apps", u"a.msa", {{249, 5, "body"}, {248, 6, "more"}});
    EXPECT_EQ(KWosa_FileCopy(id.c_str(), u"_F1\\apps\\b.msa", 0), 0);
    // A copy never replaces an existing entry; the name has to be free.
    EXPECT_EQ(KWosa_FileCopy(id.c_str(), u"_F1\\apps\\b.msa", 0), KWosa_eDUPLICATE_NAME);
    EXPECT_EQ(KWosa_FileCopy(u"_F1\\apps\\none", u"_F1\\apps\\c", 0), KWosa_eSOURCE_NOT_FOUND);
    EXPECT_EQ(Record2(u"_F1\\apps\\b.msa"), "body");
    EXPECT_EQ(Names(u"_F1\\apps"), (std::vector<std::u16string>{u"a.msa", u"b.msa"}));
    EXPECT_EQ(KWosa_FileDelete(u"_F1\\apps\\b.msa"), 0);
    EXPECT_EQ(KWosa_FileDelete(u"_F1\\apps\\b.msa"), KWosa_eFILE_NOT_FOUND);
    EXPECT_EQ(KWosa_FileDelete(id.c_str()), 0);
    EXPECT_TRUE(Names(u"_F1\\apps").empty());
    // Looking by id shows that the file itself is gone and not just its name in the cabinet.
    EXPECT_EQ(Record2(id), "<no file>");
}

}  // namespace
}  // namespace qx::mmfs::testing
