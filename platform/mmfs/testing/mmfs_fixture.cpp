/*
 * Readies volume 1 for each test and builds cabinets, files and listings through the service's own
 * C calls, so that test data takes the same way in as a caller's. Helpers close the handles they
 * open, save the one OpenCab returns: the caller must close it, or KWosa_finalize answers
 * KWosa_eIN_USE. Checks inside the helpers are EXPECTs, so after a failure a helper still runs on
 * and returns what it has.
 */
#include "platform/mmfs/testing/mmfs_fixture.h"

#include <cstring>

#include "platform/text/text.h"

namespace qx::mmfs::testing {

KWosa_tFileInfo InfoNamed(std::u16string_view name, std::uint32_t attributes) {
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    char16_t buf[KWosa_kNameChars] = {};
    qx::text::CopyBounded(buf, KWosa_kNameChars, name);
    // Copied as bytes at the field's offset, which works whatever alignment "name" has in the
    // struct. The whole zero-filled buffer goes over, so no old units remain behind a short name.
    std::memcpy(reinterpret_cast<char*>(&info) + offsetof(KWosa_tFileInfo, name), buf, sizeof buf);
    info.attributes = attributes;
    return info;
}

std::u16string NameOf(const KWosa_tFileInfo& info) {
    char16_t buf[KWosa_kNameChars];
    std::memcpy(buf, reinterpret_cast<const char*>(&info) + offsetof(KWosa_tFileInfo, name), sizeof buf);
    // A name that fills the whole field may lack a terminator, and the string constructor below
    // would then read past the buffer.
    buf[KWosa_kNameChars - 1] = 0;
    return std::u16string(buf);
}

std::u16string IdName(const KWosa_tFID& fid) {
    char16_t out[KWosa_kFIDNameChars] = {};
    EXPECT_EQ(KWosa_FileEncodeFID(8, u"", u"", u"", &fid, 0, 0, 0, 0, 0, out), 0);
    return out;
}

void MmfsTest::SetUp() {
    // Open volumes are shared by the whole process, so connections left by an earlier test have to
    // go before volume 1 is made.
    qx::mmfs::CloseAllVolumes();
    ASSERT_TRUE(qx::mmfs::CreateVolume(1).ok());
}

void MmfsTest::TearDown() {
    qx::mmfs::testing::FailStoreStep(0);
    qx::mmfs::CloseAllVolumes();
}

KWosa_tCabHandle MmfsTest::OpenCab(std::u16string_view path, std::uint32_t access) {
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    std::u16string p(path);
    EXPECT_EQ(KWosa_FileCabinetOpen(p.c_str(), access, 0, KWosa_NilClientID, &cab), 0) << qx::text::ToUtf8(p);
    return cab;
}

KWosa_tFID MmfsTest::MakeCab(std::u16string_view parent, std::u16string_view name, std::uint32_t category) {
    KWosa_tCabHandle p = OpenCab(parent);
    KWosa_tFileInfo info = InfoNamed(name, category);
    EXPECT_EQ(KWosa_FileCabinetCreate(p, 0, KWosa_NilClientID, &info), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(p, 0), 0);
    // The id is the one the create call put into "info", so it means something only if that call
    // succeeded.
    return info.fid;
}

std::u16string MmfsTest::MakeFile(std::u16string_view cab, std::u16string_view name,
                                  const std::vector<Rec>& recs, std::uint32_t attributes) {
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    // The file is made on volume 1 whatever "cab" names.
    EXPECT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
    for (const Rec& r : recs) {
        EXPECT_EQ(KWosa_FileRecordCreate(f, r.type, r.subtype, 0, nullptr, 0), 0);
        // The write names no record: it goes to the one just created, so each create must be
        // followed directly by its write.
        EXPECT_EQ(KWosa_FileSeekWrite(f, 0, r.data.data(), static_cast<std::uint32_t>(r.data.size()), 0), 0);
    }
    KWosa_tCabHandle c = OpenCab(cab, KWosa_kAccessWrite);
    KWosa_tFileInfo info = InfoNamed(name, attributes);
    EXPECT_EQ(KWosa_FileAdd(c, f, &info, 0), 0);
    // Asked after KWosa_FileAdd and while the handle is still open; the id in "info" becomes the
    // returned name.
    EXPECT_EQ(KWosa_FileGetInfo(f, 0x27, &info), 0);
    EXPECT_EQ(KWosa_FileClose(f, 0), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
    KWosa_tFID fid = info.fid;
    return IdName(fid);
}

std::vector<std::u16string> MmfsTest::Names(std::u16string_view path) {
    std::vector<std::u16string> out;
    KWosa_tCabHandle c = OpenCab(path);
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    KWosa_tFileInfo info;
    int rc;
    // "find" starts as nil and is passed back in on each round to continue the listing. The bound
    // ends the test if the listing never does; a normal end is KWosa_eFILE_NOT_FOUND, checked
    // below.
    for (int guard = 0; guard < 100000 && (rc = KWosa_FileCabinetFilter(c, nullptr, 0, &find, &info)) == 0;
         ++guard) {
        out.push_back(NameOf(info));
    }
    EXPECT_EQ(rc, KWosa_eFILE_NOT_FOUND);
    EXPECT_EQ(KWosa_FileFindClose(find), 0);
    EXPECT_EQ(KWosa_FileCabinetClose(c, 0), 0);
    return out;
}

}  // namespace qx::mmfs::testing
