#include "platform/obm/qxobm.h"

#include <set>
#include <string>
#include <thread>

#include "platform/mmfs/testing/mmfs_fixture.h"

namespace qx::mmfs::testing {
namespace {

class ObmTest : public MmfsTest {};

TEST_F(ObmTest, MakesOpenableSystemFilesWithAnAudioRecord) {
    std::set<std::u16string> ids;
    for (std::uint32_t kind = 0; kind <= kObmMaxKind; ++kind) {
        char16_t id[kObmIdChars];
        ASSERT_EQ(QXobm_CreateSystemFile(42, kind, id), 0);
        std::u16string s = id;
        EXPECT_LE(s.size(), 30u);
        EXPECT_NE(s[0], u'0') << "callers drop identifiers that begin with 0";
        EXPECT_TRUE(ids.insert(s).second);
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        ASSERT_EQ(KWosa_FileOpen(id, KWosa_kAccessWrite, 0, &f), 0);
        EXPECT_EQ(KWosa_FileRecordFind(f, kObmAudioRecordType, -1, 1, 1), 0);
        EXPECT_EQ(KWosa_FileClose(f, 0), 0);
    }
    EXPECT_EQ(Names(u"_F1\\system\\cust42").size(), 4u);
    char16_t id[kObmIdChars];
    EXPECT_EQ(QXobm_CreateSystemFile(42, kObmMaxKind + 1, id), KWosa_eINVALID_ARG);
    EXPECT_EQ(QXobm_CreateSystemFile(42, 0, nullptr), KWosa_eINVALID_ARG);
}

TEST_F(ObmTest, DeleteRemovesTheFileOnce) {
    char16_t id[kObmIdChars];
    ASSERT_EQ(QXobm_CreateSystemFile(7, 3, id), 0);
    ASSERT_EQ(QXobm_DeleteSystemFile(7, 3, id), 0);
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    EXPECT_EQ(KWosa_FileOpen(id, KWosa_kAccessRead, 0, &f), KWosa_eNO_SUCH_FID);
    EXPECT_EQ(QXobm_DeleteSystemFile(7, 3, id), KWosa_eFILE_NOT_FOUND);
    EXPECT_EQ(QXobm_DeleteSystemFile(8, 3, id), KWosa_eFILE_NOT_FOUND) << "another customer's cabinet";
    EXPECT_EQ(QXobm_DeleteSystemFile(7, 3, u"garbage"), KWosa_eBAD_PATH);
}

TEST_F(ObmTest, ThreadsMakingTheFirstFilesAtOnceShareOneCabinet) {
    constexpr int kThreads = 4;
    int rc[kThreads] = {};
    std::u16string ids[kThreads];
    std::thread t[kThreads];
    for (int i = 0; i < kThreads; ++i) {
        t[i] = std::thread([&, i] {
            char16_t id[kObmIdChars];
            rc[i] = QXobm_CreateSystemFile(5, 1, id);
            if (rc[i] == 0) ids[i] = id;
        });
    }
    for (auto& th : t) th.join();
    for (int r : rc) EXPECT_EQ(r, 0);
    EXPECT_EQ(Names(u"_F1\\system\\cust5").size(), static_cast<std::size_t>(kThreads));
}

TEST(ObmNoVolume, CreateWithoutAVolumeFails) {
    qx::testing::TempRoot root;
    qx::mmfs::CloseAllVolumes();
    char16_t id[kObmIdChars];
    EXPECT_EQ(QXobm_CreateSystemFile(1, 0, id), KWosa_eNO_VOLUME);
    EXPECT_EQ(id[0], 0);
}

}  // namespace
}  // namespace qx::mmfs::testing
