// The recording copier on the real file cabinet service.
#include "directory/objectclass/generic/mmfs_record_copy.h"

#include <gtest/gtest.h>

#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/obm/qxobm.h"

namespace qx::mmfs::testing {
namespace {

class RecordCopyTest : public MmfsTest {
  protected:
    // The records' data of "id", in order.
    std::vector<std::string> Records(const std::u16string& id) {
        std::vector<std::string> out;
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        if (KWosa_FileOpen(id.c_str(), KWosa_kAccessRead, 0, &f) != 0) return out;
        for (std::uint32_t n = 1; n <= 16 && KWosa_FileRecordFind(f, 0, -1, n, 1) == 0; ++n) {
            KWosa_tRecInfo info{};
            KWosa_FileRecordGetInfo(f, 0, &info);
            std::string data(info.length, '\0');
            std::uint32_t got = 0;
            if (info.length) KWosa_FileSeekRead(f, 0, data.data(), info.length, &got);
            out.push_back(data);
        }
        KWosa_FileClose(f, 0);
        return out;
    }
    std::u16string Source() {
        MakeCab(u"_F1", u"greet");
        return MakeFile(u"_F1\\greet", u"g", {{253, 2, "voice"}});
    }
};

TEST_F(RecordCopyTest, ACopyLandsRecord2InTheNewSystemFile) {
    std::u16string source = Source();
    char16_t id[kObmIdChars];
    ASSERT_EQ(QXobm_CreateSystemFile(1, 1, id), 0);
    std::size_t before = Records(id).size();
    {
        CQXMmfsRecordCopy copy;
        copy.SetCreated(1, 1, id);
        copy.Copy(source.c_str(), id, 2, 0, -1);  // record 1 is every file's own first record
        EXPECT_TRUE(copy.TargetOpen());
        copy.Close();
    }
    auto recs = Records(id);
    ASSERT_EQ(recs.size(), before + 1);
    EXPECT_EQ(recs.back(), "voice");
}

// The handlers' copy parameters (subtype 2, type 253) name the audio record of
// a system file: a copy fills it, and a later copy replaces it instead of
// leaving the first recording where readers find it.
TEST_F(RecordCopyTest, ACopyIntoTheAudioRecordReplacesIt) {
    MakeCab(u"_F1", u"greet");
    std::u16string first = MakeFile(u"_F1\\greet", u"one", {{253, 2, "first"}});
    std::u16string second = MakeFile(u"_F1\\greet", u"two", {{253, 2, "second"}});
    char16_t id[kObmIdChars];
    ASSERT_EQ(QXobm_CreateSystemFile(1, 1, id), 0);
    const std::size_t before = Records(id).size();
    for (const std::u16string* source : {&first, &second}) {
        CQXMmfsRecordCopy copy;
        copy.Copy(source->c_str(), id, 2, 2, 253);
        copy.Close();
    }
    auto recs = Records(id);
    ASSERT_EQ(recs.size(), before) << "the audio record was replaced, not added to";
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    ASSERT_EQ(KWosa_FileOpen(id, KWosa_kAccessRead, 0, &f), 0);
    ASSERT_EQ(KWosa_FileRecordFind(f, 253, 2, 1, 1), 0);
    char data[16] = {};
    std::uint32_t got = 0;
    KWosa_FileSeekRead(f, 0, data, 6, &got);
    KWosa_FileClose(f, 0);
    EXPECT_EQ(std::string(data, got), "second");
}

TEST_F(RecordCopyTest, AbortLeavesNoTrace) {
    std::u16string source = Source();
    char16_t id[kObmIdChars];
    ASSERT_EQ(QXobm_CreateSystemFile(1, 1, id), 0);
    CQXMmfsRecordCopy copy;
    copy.SetCreated(1, 1, id);
    copy.Copy(source.c_str(), id, 2, 0, -1);
    copy.Abort();
    EXPECT_FALSE(copy.Created());
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    EXPECT_NE(KWosa_FileOpen(id, KWosa_kAccessRead, 0, &f), 0) << "the system file is gone";
    EXPECT_EQ(Names(u"_F1\\system\\cust1").size(), 0u);
}

TEST_F(RecordCopyTest, FailuresReachTheCallerAsExceptions) {
    CQXMmfsRecordCopy copy;
    EXPECT_THROW(copy.Copy(u"_F1.999", u"_F1.998", 2, 0, -1), CQXmmfsError);
    std::u16string source = Source();
    char16_t id[kObmIdChars];
    ASSERT_EQ(QXobm_CreateSystemFile(1, 1, id), 0);
    EXPECT_THROW(copy.Copy(source.c_str(), id, 9, 0, -1), CQXmmfsError) << "no record 9";
}

}  // namespace
}  // namespace qx::mmfs::testing
