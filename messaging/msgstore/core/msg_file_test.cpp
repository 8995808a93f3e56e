#include <cstring>
#include <string>

#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/msg_file.h"

namespace qx::msgstore::testing {
namespace {

class MsgFileTest : public CoreTest {
  protected:
    // A file on volume 1 listed in "cab" as "name" with a type-5 record of "md" bytes
    // (no record of type 5 when "with_record" is false).
    void MakeRaw(QXmsg_tFolderHandle* f, const char16_t* name, const std::string& md, bool with_record) {
        KWosa_tFileHandle file = 0;
        ASSERT_EQ(KWosa_FileCreate(u"_F1", 0, &file), 0);
        KWosa_tRecInfo ri{};
        if (with_record) {
            ASSERT_EQ(KWosa_FileRecordCreate(file, 5, 2, 0, &ri, 0), 0);
            if (!md.empty()) ASSERT_EQ(KWosa_FileSeekWrite(file, 0, md.data(), md.size(), 0), 0);
        } else {
            ASSERT_EQ(KWosa_FileRecordCreate(file, 253, 2, 0, &ri, 0), 0);
        }
        KWosa_tFileInfo info = KWosa_NilFileInfo;
        std::memcpy(info.name, name, std::char_traits<char16_t>::length(name) * 2);
        info.attributes = 1;
        ASSERT_EQ(KWosa_FileCabinetChangeMode(f->cabinet, KWosa_kAccessWrite, 4), 0);
        ASSERT_EQ(KWosa_FileAdd(f->cabinet, file, &info, 0x1d0), 0);
        ASSERT_EQ(KWosa_FileCabinetChangeMode(f->cabinet, KWosa_kAccessRead, 0), 0);
        ASSERT_EQ(KWosa_FileClose(file, 0), 0);
    }
    static std::string Field(std::uint32_t type, std::string data, std::uint32_t length_word = 0xFFFFFFFF) {
        std::uint32_t len = length_word == 0xFFFFFFFF ? static_cast<std::uint32_t>(data.size()) : length_word;
        std::string out(8, '\0');
        std::memcpy(out.data(), &type, 4);
        std::memcpy(out.data() + 4, &len, 4);
        return out + data;
    }
    static std::string Part(std::uint16_t number, std::uint16_t type, std::uint32_t size,
                            std::size_t bytes = 58) {
        QXmsg_tPartDesc d{};
        d.number = number;
        d.level = 1;
        d.contentType = type;
        d.size = size;
        std::string out(bytes, '\0');
        std::memcpy(out.data(), &d, std::min(bytes, sizeof d));
        return out;
    }
};

TEST_F(MsgFileTest, MessageWithoutPartsHasATenByteDataRecord) {
    QXmsg_tFolderHandle* f = Folder("md");
    std::u16string name = Add(f);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), 0);
    ASSERT_EQ(KWosa_FileRecordFind(m->file, 5, 2, 1, 1), 0);
    KWosa_tRecInfo ri{};
    ASSERT_EQ(KWosa_FileRecordGetInfo(m->file, 0, &ri), 0);
    EXPECT_EQ(ri.length, 10u);
    unsigned char bytes[10];
    std::uint32_t got = 0;
    ASSERT_EQ(KWosa_FileSeekRead(m->file, 0, bytes, 10, &got), 0);
    const unsigned char want[10] = {1, 0, 0, 0, 2, 0, 0, 0, 2, 0};
    EXPECT_EQ(std::memcmp(bytes, want, 10), 0);
    EXPECT_EQ(QXmsg_CloseMessage(&m, 1), 0);
    QXmsg_CloseFolder(&f);
}

TEST_F(MsgFileTest, DamagedDataRecordsAreRefusedOrReadAsDocumented) {
    QXmsg_tFolderHandle* f = Folder("damaged");
    const std::string fmt = Field(1, std::string("\x02\x00", 2));
    struct Case {
        const char* name;
        std::string md;
        bool record;
        std::int32_t rc;
        int parts;
    } cases[] = {
        {"no data record", "", false, QXmsg_eNOT_MSG, 0},
        {"record under 8 bytes", "1234567", true, QXmsg_eNOT_MSG, 0},
        {"empty record", "", true, QXmsg_eNOT_MSG, 0},
        {"length past the record", fmt + Field(2, Part(1, 1, 1), 4000), true, QXmsg_eFAILED, 0},
        {"half a field head", fmt + std::string("\x02\x00\x00", 3), true, QXmsg_eFAILED, 0},
        {"part field of 200 bytes", fmt + Field(2, Part(1, 1, 5, 200)) + Field(2, Part(2, 4, 1)), true, 0, 2},
        {"short part field", fmt + Field(2, Part(1, 1, 5, 6)), true, 0, 1},
        {"unknown field skipped", fmt + Field(9, "xyz") + Field(2, Part(1, 1, 3)), true, 0, 1},
    };
    int i = 0;
    for (const Case& c : cases) {
        std::u16string name = u"raw" + U(std::to_string(i++).c_str());
        MakeRaw(f, name.c_str(), c.md, c.record);
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), c.rc) << c.name;
        if (!m) {
            EXPECT_EQ(f->openMessages, 0) << c.name;
            continue;
        }
        EXPECT_EQ(static_cast<int>(m->parts->count), c.parts) << c.name;
        QXmsg_tPartDesc d{};
        EXPECT_EQ(QXmsg_QueryPart(m, 1, &d), 0) << c.name;
        EXPECT_EQ(Narrow(d.path), Narrow(m->fileName) + "\\_N2") << c.name;
        EXPECT_EQ(QXmsg_QueryPart(m, 9, &d), QXmsg_eINVALID_PART) << c.name;
        QXmsg_CloseMessage(&m, 1);
    }
    QXmsg_CloseFolder(&f);
}

TEST(MediaTotals, CountBytesByContentType) {
    struct Case {
        const char* name;
        std::uint16_t type;
        std::uint32_t size, media;
        std::uint32_t audio, fax, bytes;
    } cases[] = {
        {"audio of 1 byte", QXmsg_ctAudio, 1, 700, 700, 0, 1},
        {"text of 1 byte", QXmsg_ctText, 1, 0, 0, 0, 8192},
        {"text of 8193 bytes", 16, 8193, 0, 0, 0, 16384},
        {"fax pages", QXmsg_ctFax, 100, 3, 0, 3, 100},
        {"header not counted", QXmsg_ctHeader, 500, 0, 0, 0, 0},
        {"extra not counted", QXmsg_ctExtra, 500, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        QXmsg_tItemList* list = nullptr;
        ASSERT_EQ(CreateList(&list), 0);
        PartPayload p{};
        p.desc.contentType = c.type;
        p.desc.size = c.size;
        p.desc.mediaLength = c.media;
        ASSERT_EQ(AddListItem(list, sizeof p, &p, sizeof p, nullptr), 0);
        std::uint32_t a, fx, b;
        GetMediaTotals(list, &a, &fx, &b);
        EXPECT_EQ(a, c.audio) << c.name;
        EXPECT_EQ(fx, c.fax) << c.name;
        EXPECT_EQ(b, c.bytes) << c.name;
        FreeList(&list);
    }
}

TEST_F(MsgFileTest, ResyncOfAShortAudioRecordSetsItsLengthToZeroAndIsWrittenBack) {
    QXmsg_tFolderHandle* f = Folder("resync");
    QXmsg_tPartDesc audio{};
    audio.number = 1;
    audio.level = 1;
    audio.contentType = QXmsg_ctAudio;
    audio.encoding = 2;
    audio.mediaLength = 999;
    std::string md = Field(1, std::string("\x02\x00", 2)) +
                     Field(2, std::string(reinterpret_cast<const char*>(&audio), 58));
    KWosa_tFileHandle file = 0;
    ASSERT_EQ(KWosa_FileCreate(u"_F1", 0, &file), 0);
    KWosa_tRecInfo ri{};
    ASSERT_EQ(KWosa_FileRecordCreate(file, 5, 2, 0, &ri, 0), 0);
    ASSERT_EQ(KWosa_FileSeekWrite(file, 0, md.data(), md.size(), 0), 0);
    ASSERT_EQ(KWosa_FileRecordCreate(file, 253, 2, 0, &ri, 0), 0);
    ASSERT_EQ(KWosa_FileSeekWrite(file, 0, "0123456789", 10, 0), 0);  // shorter than 20 bytes
    QXmsg_tMsgData d{};
    std::memcpy(d.name, u"short", 12);
    Hdr(d).msgType = 1;
    Hdr(d).totalSize = 3 * 8192;  // the stored total runs ahead of the parts
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    MsgDataToInfo(d, &info);
    ASSERT_EQ(KWosa_FileCabinetChangeMode(f->cabinet, KWosa_kAccessWrite, 4), 0);
    ASSERT_EQ(KWosa_FileAdd(f->cabinet, file, &info, 0x1d0), 0);
    ASSERT_EQ(KWosa_FileCabinetChangeMode(f->cabinet, KWosa_kAccessRead, 0), 0);
    ASSERT_EQ(KWosa_FileClose(file, 0), 0);

    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(f, u"short", 1, &m), 0);
    EXPECT_EQ(m->dirty, 1) << "opened for writing, the corrected sizes are written back";
    QXmsg_tPartDesc p{};
    ASSERT_EQ(QXmsg_QueryPart(m, 1, &p), 0);
    EXPECT_EQ(QX_V(p.mediaLength), 0u);
    EXPECT_EQ(QX_V(p.size), 8192u);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    QXmsg_tMsgData q{};
    ASSERT_EQ(QXmsg_QueryMessage(f, u"short", &q), 0);
    EXPECT_EQ(QX_V(Hdr(q).totalSize), 8192u);
    QXmsg_CloseFolder(&f);
}

}  // namespace
}  // namespace qx::msgstore::testing
