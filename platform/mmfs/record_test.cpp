#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/text/text.h"

namespace qx::mmfs::testing {
namespace {

class RecordTest : public MmfsTest {
  protected:
    // A new, unlisted file open for writing with records 2..n after record 1.
    KWosa_tFileHandle NewFile(const std::vector<Rec>& recs) {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        EXPECT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
        for (const Rec& r : recs) {
            EXPECT_EQ(KWosa_FileRecordCreate(f, r.type, r.subtype, 0, nullptr, 0), 0);
            if (!r.data.empty()) {
                EXPECT_EQ(
                    KWosa_FileSeekWrite(f, 0, r.data.data(), static_cast<std::uint32_t>(r.data.size()), 0),
                    0);
            }
        }
        return f;
    }
    std::string ReadCurrent(KWosa_tFileHandle f) {
        KWosa_tRecInfo info{};
        EXPECT_EQ(KWosa_FileRecordGetInfo(f, 0, &info), 0);
        std::string out(info.length, '\0');
        std::uint32_t got = 0;
        EXPECT_EQ(KWosa_FileSeekRead(f, 0, out.data(), info.length, &got), 0);
        return out.substr(0, got);
    }
};

TEST_F(RecordTest, FindFormsOfTheCallers) {
    KWosa_tFileHandle f = NewFile({{5, 2, "md"}, {253, 3, "audio"}, {251, 3, "text"}});
    struct Step {
        const char* name;
        std::uint16_t type;
        int subtype;
        std::uint32_t count, origin;
        int want_rc;
        const char* want_data;  // of the record current afterwards
    } steps[] = {
        {"record n from the first", 0, -1, 3, 1, 0, "audio"},
        {"next", 0, -1, 1, 4, 0, "text"},
        {"past the last", 0, -1, 1, 4, KWosa_eFILE_REC_NOT_FOUND, "text"},
        {"message data record", 5, 2, 1, 1, 0, "md"},
        {"subtype 3 from the current", 0, 3, 1, 4, 0, "audio"},
        {"again from the current", 0, 3, 1, 4, 0, "text"},
        {"second of subtype 3 from the first", 0, 3, 2, 1, 0, "text"},
        {"the end", 0, -2, 1, 4, 0, "text"},
        {"type not there leaves the last current", 9, -1, 1, 1, KWosa_eFILE_REC_NOT_FOUND, "text"},
        {"record 1 by number", 0, -1, 1, 1, 0, ""},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(KWosa_FileRecordFind(f, s.type, s.subtype, s.count, s.origin), s.want_rc);
        EXPECT_EQ(ReadCurrent(f), s.want_data);
    }
    EXPECT_EQ(KWosa_FileRecordFind(f, 0, -1, 0, 1), KWosa_eINVALID_ARG);
    EXPECT_EQ(KWosa_FileRecordFind(f, 0, -1, 1, 3), KWosa_eINVALID_ARG);
    EXPECT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
}

TEST_F(RecordTest, SeekWritesShortenFirstThenWrite) {
    struct Case {
        const char* name;
        std::string before;
        std::uint32_t offset;
        std::string data;
        std::int32_t change;
        std::string want;
    } cases[] = {
        {"overwrite inside", "abcdef", 2, "XY", 0, "abXYef"},
        {"append at the end", "abc", 3, "de", 0, "abcde"},
        {"gap filled with zeros", "ab", 4, "z", 0, std::string("ab\0\0z", 5)},
        {"rewrite from the start", "old content", 0, "new", -11, "new"},
        {"cut larger than the record", "abc", 0, "x", -100, "x"},
        {"cut only", "abcdef", 0, "", -2, "abcd"},
        {"resize to 14 bytes", std::string(40, 'q'), 14, "", 14 - 40, std::string(14, 'q')},
        {"grow with zeros first", "ab", 0, "", 3, std::string("ab\0\0\0", 5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KWosa_tFileHandle f = NewFile({{251, 2, c.before}});
        ASSERT_EQ(KWosa_FileSeekWrite(f, c.offset, c.data.data(), static_cast<std::uint32_t>(c.data.size()),
                                      c.change),
                  0);
        EXPECT_EQ(ReadCurrent(f), c.want);
        EXPECT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
    }
}

TEST_F(RecordTest, SeekReadPastTheEndIsShort) {
    KWosa_tFileHandle f = NewFile({{251, 2, "0123456789"}});
    char buf[16];
    std::uint32_t got = 99;
    EXPECT_EQ(KWosa_FileSeekRead(f, 8, buf, 8, &got), KWosa_eSHORT_READ);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(KWosa_FileSeekRead(f, 10, buf, 1, &got), KWosa_eSHORT_READ);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(KWosa_FileSeekRead(f, 0, buf, 10, &got), 0);
    EXPECT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
}

TEST_F(RecordTest, BlockWritesReplaceBytes) {
    const std::string a(8192, 'a'), b(8192, 'b'), c(100, 'c');
    struct Case {
        const char* name;
        std::string before;
        std::uint32_t start, replaced;
        std::string data;
        std::string want;
    } cases[] = {
        {"append a block", a, 1, 0, b, a + b},
        {"replace the first block", a + b, 0, 8192, c, c + b},
        {"remove only", a + b, 0, 16384, "", ""},
        {"replace more than is there", a, 0, 1u << 20, b, b},
        {"a text block ends its block", c, 1, 0, c, c + std::string(8192 - 100, '\0') + c},
        {"insert without replacing", b, 0, 0, a, a + b},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        KWosa_tFileHandle f = NewFile({{253, 2, k.before}});
        ASSERT_EQ(KWosa_FileBlockWrite(f, k.start, static_cast<std::uint32_t>(k.data.size()), k.replaced,
                                       k.data.data()),
                  0);
        EXPECT_EQ(ReadCurrent(f) == k.want, true) << "length " << ReadCurrent(f).size();
        EXPECT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
    }
}

TEST_F(RecordTest, BlockReadsOfWholeBlocksEndWithNoMoreData) {
    std::string data(8192 * 2 + 500, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    KWosa_tFileHandle f = NewFile({{253, 2, data}});
    KWosa_tRecInfo info{};
    ASSERT_EQ(KWosa_FileRecordGetInfo(f, 0, &info), 0);
    EXPECT_EQ(info.blockSize, 8192u);
    EXPECT_EQ(info.blockCount, 3u);
    std::string got;
    std::vector<char> buf(8192);
    std::uint32_t block = 0;
    int rc = 0;
    for (int guard = 0; guard < 10; ++guard) {
        std::uint32_t n = 0;
        rc = KWosa_FileBlockRead(f, block, 8192, 0, buf.data(), &n);
        got.append(buf.data(), n);
        if (rc != 0) break;
        ++block;
    }
    EXPECT_EQ(rc, KWosa_eNO_MORE_DATA);
    EXPECT_EQ(got, data);
    std::uint32_t n = 7;
    EXPECT_EQ(KWosa_FileBlockRead(f, 3, 8192, 0, buf.data(), &n), KWosa_eNO_MORE_DATA);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
}

TEST_F(RecordTest, LoadAndUnloadRoundTripWithAHostFile) {
    std::string data(8192 * 3 + 17, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 31 + 5);
    std::string in = (root_.path() / "in.raw").string(), out = (root_.path() / "out.raw").string();
    std::ofstream(in, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
    for (std::uint32_t code : {70u, 74u}) {
        SCOPED_TRACE(code);
        KWosa_tFileHandle f = NewFile({{253, 2, ""}});
        std::uint32_t bytes = 0, blocks = 0;
        ASSERT_EQ(KWosa_FileLoad(f, 0, qx::text::FromUtf8(in).c_str(), &bytes, &blocks, -1, code), 0);
        EXPECT_EQ(bytes, data.size());
        EXPECT_EQ(blocks, 4u);
        EXPECT_EQ(ReadCurrent(f), data);
        // Unloaded block by block, as a part read hands it out.
        std::uint32_t pos = 0;
        int rc = 0;
        for (int guard = 0; guard < 10 && (rc = KWosa_FileUnload(f, 0, qx::text::FromUtf8(out).c_str(), &pos,
                                                                 8192, 41)) == 0;
             ++guard) {
        }
        EXPECT_EQ(rc, KWosa_eNO_MORE_DATA);
        std::ifstream back(out, std::ios::binary);
        std::string round((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
        EXPECT_EQ(round, data);
        EXPECT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
    }
    KWosa_tFileHandle f = NewFile({{253, 2, ""}});
    std::uint32_t bytes = 0, blocks = 0;
    EXPECT_EQ(KWosa_FileLoad(f, 0, qx::text::FromUtf8(in).c_str(), &bytes, &blocks, -1, 99),
              KWosa_eINVALID_ARG);
    EXPECT_EQ(KWosa_FileLoad(f, 0, u"/nonexistent/file", &bytes, &blocks, -1, 70), KWosa_eSOURCE_NOT_FOUND);
    EXPECT_EQ(KWosa_FileClose(f, KWosa_kCloseDiscard), 0);
}

TEST_F(RecordTest, CopyDeleteAndCreateKeepTheRecordOrder) {
    KWosa_tFileHandle src = NewFile({{5, 2, "md"}, {253, 2, "voice"}});
    KWosa_tFileHandle dst = NewFile({{5, 2, "other"}, {251, 2, "old part"}});
    // Replace the destination's part by the source's, in its place.
    ASSERT_EQ(KWosa_FileRecordFind(src, 0, -1, 3, 1), 0);
    ASSERT_EQ(KWosa_FileRecordFind(dst, 0, -1, 3, 1), 0);
    ASSERT_EQ(KWosa_FileRecordDelete(dst), 0);
    EXPECT_EQ(ReadCurrent(dst), "other");
    ASSERT_EQ(KWosa_FileRecordCopy(src, dst, 0, 7), 0);
    KWosa_tRecInfo info{};
    ASSERT_EQ(KWosa_FileRecordGetInfo(dst, 0, &info), 0);
    EXPECT_EQ(info.type, 253);
    EXPECT_EQ(info.subtype, 7);
    ASSERT_EQ(KWosa_FileRecordFind(dst, 0, -1, 3, 1), 0);
    EXPECT_EQ(ReadCurrent(dst), "voice");
    EXPECT_EQ(KWosa_FileRecordFind(dst, 0, -1, 4, 1), KWosa_eFILE_REC_NOT_FOUND);
    EXPECT_EQ(KWosa_FileClose(src, KWosa_kCloseDiscard), 0);
    EXPECT_EQ(KWosa_FileClose(dst, KWosa_kCloseDiscard), 0);
}

TEST_F(RecordTest, AReadHandleRefusesEveryChange) {
    std::u16string id = MakeFile(u"_F1", u"f", {{251, 2, "keep"}});
    KWosa_tFileHandle f = KWosa_NilFileHandle;
    ASSERT_EQ(KWosa_FileOpen(id.c_str(), KWosa_kAccessRead, 0, &f), 0);
    ASSERT_EQ(KWosa_FileRecordFind(f, 0, -1, 2, 1), 0);
    EXPECT_EQ(KWosa_FileSeekWrite(f, 0, "x", 1, 0), KWosa_eREAD_ONLY);
    EXPECT_EQ(KWosa_FileBlockWrite(f, 0, 1, 0, "x"), KWosa_eREAD_ONLY);
    EXPECT_EQ(KWosa_FileRecordCreate(f, 1, 2, 0, nullptr, 0), KWosa_eREAD_ONLY);
    EXPECT_EQ(KWosa_FileRecordDelete(f), KWosa_eREAD_ONLY);
    EXPECT_EQ(ReadCurrent(f), "keep");
    EXPECT_EQ(KWosa_FileClose(f, 0), 0);
    EXPECT_EQ(KWosa_FileSeekWrite(f, 0, "x", 1, 0), KWosa_eBAD_HANDLE);
}

}  // namespace
}  // namespace qx::mmfs::testing
