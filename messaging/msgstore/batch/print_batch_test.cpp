// Print and fax batches: the stored part byte for byte, item kinds on reading
// back, the "print" cabinets of fax files, and attaching the faxes of a batch.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "messaging/msgstore/batch/print_batch.h"
#include "messaging/msgstore/core/core_fixture.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/parts.h"

namespace qx::msgstore::testing {
namespace {

class BatchTest : public CoreTest {
  protected:
    // The folder can be made only after the base fixture is set up, and TearDown closes it before
    // the base is taken down.
    void SetUp() override {
        CoreTest::SetUp();
        folder_ = Folder("faxes");
    }
    void TearDown() override {
        if (folder_) QXmsg_CloseFolder(&folder_);
        CoreTest::TearDown();
    }
    // A committed fax message (one fax part of one block); returns its name, OUT its file name.
    std::u16string Fax(std::u16string* file_name) {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(folder_, name, 1, 0, &m), 0);
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctFax, 3, &d, &p), 0);
        // One block of 8192 bytes. The file name is copied out before the message is closed,
        // because the handle cannot be used after that.
        std::vector<unsigned char> block(8192, 0x46);
        QXmsg_WritePart(p, 8192, block.data(), 0);
        QXmsg_ClosePart(&p);
        *file_name = m->fileName;
        std::u16string out(name);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return out;
    }
    // Builds an item by hand, so that its kind can differ from what QXbch_InsertFaxMsgIntoBatch
    // would set. The copies are unbounded: the file name must fit 31 characters and the folder
    // path 102.
    QXbch_tPrintItem Item(const std::u16string& file, std::uint32_t kind) {
        QXbch_tPrintItem it{};
        std::memcpy(it.fileName, file.data(), file.size() * 2);
        it.itemKind = kind;
        it.levels = 1;
        std::u16string path(folder_->path);
        std::memcpy(it.folderPath, path.data(), path.size() * 2);
        return it;
    }
    // A batch of "kind" with "items" stored into a new message; returns the message's name.
    std::u16string Store(std::uint32_t kind, const std::vector<QXbch_tPrintItem>& items,
                         std::u16string* file = nullptr) {
        QXbch_tPrintBatch b;
        QXbch_InitPrintBatch(&b);
        // The kind must be in the header before the batch is stored, since it decides the item
        // size and whether files are filed.
        std::memcpy(b.header + QXbch_kKindOffset, &kind, 4);
        b.header[0] = 0x5A;  // the callers' bytes are carried
        for (const auto& it : items) EXPECT_EQ(QXbch_InsertFaxFileIntoBatch(&b, it), 0u);
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(folder_, name, 1, 0, &m), 0);
        EXPECT_EQ(QXbch_BatchToMessage(&b, m), 0u);
        EXPECT_EQ(b.first, nullptr) << "the items are freed once stored";
        EXPECT_NE(m->data.systemTags & QXmsg_FaxSysTag, 0u);
        // Taken while the message is open; a test can use it to reach the stored file directly.
        if (file) *file = m->fileName;
        std::u16string out(name);
        EXPECT_EQ(QXmsg_CloseMessage(&m, 0), 0);
        return out;
    }
    // Names in the "print" cabinet of volume 1. An absent cabinet also gives an empty list, so
    // "empty" covers both the time before the first filing and the time after the last removal.
    std::vector<std::u16string> PrintEntries() {
        QXmsg_tFolderHandle* f = nullptr;
        QXmsg_tFolderEnv env{};
        if (QXmsg_OpenFolder(u"_F1\\print", &env, &f) != 0) return {};
        KWosa_tFileFilter filter = KWosa_NilFileFilter;
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        std::vector<std::u16string> out;
        KWosa_tFileInfo e{};
        while (KWosa_FileCabinetFilter(f->cabinet, &filter, 0, &find, &e) == 0) out.emplace_back(e.name);
        if (find) KWosa_FileFindClose(find);
        QXmsg_CloseFolder(&f);
        return out;
    }
    // Lines of the batch fault reports (event 59900).
    std::vector<std::string> BatchLines() const {
        // The log is read afresh on each call and holds earlier reports too, so tests compare
        // counts or look at the last line.
        std::ifstream in(root_.path() / "log" / "events.log");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.find("event=59900") != std::string::npos) out.push_back(line);
        return out;
    }
    QXmsg_tFolderHandle* folder_ = nullptr;
};

TEST_F(BatchTest, StoredPartAndKindsReadBack) {
    std::u16string file;
    Fax(&file);
    struct Case {
        const char* name;
        std::uint32_t batch_kind;
        std::uint32_t stored_kind;
        std::uint32_t size;
        std::uint32_t read_kind;
    };
    // The first two rows store the opposite of the kind they expect back, which shows that the
    // batch kind wins on reading. No row pairs batch kind 1 or 2 with item kind 2, so nothing is
    // filed here. The sizes come to 9472 bytes for 272-byte items and 9480 for 276-byte ones.
    const Case cases[] = {
        {"kind 0: 272-byte items read back as kind 1", 0, 2, 8928 + 2 * 272, 1},
        {"kind 1: items read back as kind 2", 1, 1, 8928 + 2 * 272, 2},
        {"kind 2: 276-byte items keep their kind", 2, 1, 8928 + 2 * 276, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::u16string holder;
        std::u16string name =
            Store(c.batch_kind, {Item(file, c.stored_kind), Item(file, c.stored_kind)}, &holder);
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(QXmsg_OpenMessage(folder_, name.c_str(), 0, &m), 0);
        QXmsg_tPartDesc d{};
        ASSERT_EQ(QXmsg_QueryPart(m, 1, &d), 0);
        EXPECT_EQ(d.contentType, QXmsg_ctExtra);
        EXPECT_EQ(QX_V(d.size), c.size);
        // The stored bytes: header (with the holder's id as 14 hex digits), then the items.
        ASSERT_EQ(KWosa_FileRecordFind(m->file, 0, -1, 3, 1), 0);
        std::vector<unsigned char> raw(c.size);
        std::uint32_t got = 0;
        ASSERT_EQ(KWosa_FileSeekRead(m->file, 0, raw.data(), c.size, &got), 0);
        // The record was positioned with direct file calls, past the part functions, so the
        // handle's note of the current record is reset before the batch is read through them.
        m->currentRecord = 0;
        EXPECT_EQ(raw[0], 0x5A);
        char want[32];
        std::snprintf(want, sizeof want, "%02x%08x%04x", m->fid.w0 & 0xFF, m->fid.w1, m->fid.w2);
        // Up to 32 characters are read but just the 14 digits may appear, so the rest of the id
        // field must have been cleared.
        EXPECT_EQ(NarrowAt(raw.data() + QXbch_kFidOffset, 32), want);
        // The first item starts at 8928 and its file name 2 bytes in, behind the message number.
        EXPECT_EQ(NarrowAt(raw.data() + 8928 + 2, 31), Narrow(file));
        // An outside reader of the service's dump sees the same sizes and kinds.
        std::string cmd =
            std::string(QX_BINARY_DIR) + "/bin/qxmmfs dump '" + Narrow(m->fileName) +
            "' 3 | /usr/bin/python3 -c 'import struct,sys\n"
            "b=sys.stdin.buffer.read()\n"
            "k=struct.unpack_from(\"<I\",b,2068)[0]\n"
            "n=276 if k==2 else 272\n"
            "print(len(b),k,[struct.unpack_from(\"<I\",b,8928+i*n+68)[0] for i in range((len(b)-8928)//n)])'";
        // For the first row the expected line is "9472 0 [2, 2]": the dump shows the kinds as
        // stored, before the reader overrides them. If the pipe cannot be opened the text stays
        // empty and the comparison fails.
        std::string out;
        if (FILE* pipe = ::popen(cmd.c_str(), "r")) {
            char buf[256];
            while (std::fgets(buf, sizeof buf, pipe)) out += buf;
            ::pclose(pipe);
        }
        EXPECT_EQ(out, std::to_string(c.size) + " " + std::to_string(c.batch_kind) + " [" +
                           std::to_string(c.stored_kind) + ", " + std::to_string(c.stored_kind) + "]\n");
        QXbch_tPrintBatch b;
        ASSERT_EQ(QXbch_MessageToBatch(m, &b), 0u);
        EXPECT_EQ(BatchKind(b), c.batch_kind);
        std::vector<std::uint32_t> kinds;
        QXbch_tPrintItem* it = nullptr;
        // One variable is both the current item and the output. That works because the current
        // item is passed by value, and the last call leaves it null.
        while (QXbch_GetNextPrintItem(b, it, &it) == 0) {
            kinds.push_back(it->itemKind);
            EXPECT_EQ(NarrowAt(it->fileName, 31), Narrow(file));
            EXPECT_EQ(NarrowAt(it->folderPath, 102), Narrow(folder_->path));
        }
        EXPECT_EQ(it, nullptr) << "the end clears the output";
        EXPECT_EQ(kinds, (std::vector<std::uint32_t>{c.read_kind, c.read_kind}));
        EXPECT_EQ(QXbch_DeletePrintBatch(&b, 0), 0u);
        EXPECT_EQ(b.first, nullptr);
        QXmsg_CloseMessage(&m, 1);
    }
}

TEST_F(BatchTest, AMessageWithoutABatchPart) {
    std::u16string file;
    std::u16string name = Fax(&file);
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(folder_, name.c_str(), 0, &m), 0);
    QXbch_tPrintBatch b;
    // Counted first, so that the report checked below is known to come from this call.
    std::size_t before = BatchLines().size();
    EXPECT_EQ(QXbch_MessageToBatch(m, &b), QXbch_eFAILED);
    auto lines = BatchLines();
    ASSERT_GT(lines.size(), before);
    EXPECT_NE(lines.back().find("No Extra type Part exists in this message. rc=55311"), std::string::npos)
        << lines.back();
    EXPECT_NE(lines.back().find("comp=17800"), std::string::npos) << lines.back();
    // A non-null start value proves that the end of the list writes null and does not just leave
    // the output alone. The walk is possible because the failed read left the batch cleared.
    QXbch_tPrintItem* next = reinterpret_cast<QXbch_tPrintItem*>(1);
    EXPECT_EQ(QXbch_GetNextPrintItem(b, nullptr, &next), QXbch_eEND_OF_LIST);
    EXPECT_EQ(next, nullptr);
    QXmsg_CloseMessage(&m, 1);
}

TEST_F(BatchTest, FaxFilesAreFiledInThePrintCabinetWhileTheBatchIsStored) {
    std::u16string file;
    Fax(&file);
    EXPECT_TRUE(PrintEntries().empty());
    std::u16string holder;
    // Both items name the same fax file, but only the one of kind 2 is filed, so exactly one entry
    // is expected.
    std::u16string name = Store(2, {Item(file, 2), Item(file, 1)}, &holder);
    auto entries = PrintEntries();
    ASSERT_EQ(entries.size(), 1u) << "the cabinet is made at the first filing";
    QXmsg_tMessageHandle* m = nullptr;
    ASSERT_EQ(QXmsg_OpenMessage(folder_, name.c_str(), 0, &m), 0);
    char want[32];
    std::snprintf(want, sizeof want, "%02x%08x%04x", m->fid.w0 & 0xFF, m->fid.w1, m->fid.w2);
    // The entry carries the id of the message that holds the batch, not that of the fax file.
    EXPECT_EQ(Narrow(entries[0]), want);
    QXbch_tPrintBatch b;
    ASSERT_EQ(QXbch_MessageToBatch(m, &b), 0u);
    // The batch read back has the stamped id in its header, which is what lets the removal find
    // the entry.
    ASSERT_EQ(QXbch_DeletePrintBatch(&b, 1), 0u);
    EXPECT_TRUE(PrintEntries().empty());
    QXmsg_CloseMessage(&m, 1);
    // The fax message itself stays in its folder.
    EXPECT_EQ(Names(folder_).size(), 2u);

    // Kind 0: nothing is filed, and the switch removes nothing.
    std::u16string kind0 = Store(1, {Item(file, 2)});
    ASSERT_EQ(PrintEntries().size(), 1u);
    ASSERT_EQ(QXmsg_OpenMessage(folder_, kind0.c_str(), 0, &m), 0);
    ASSERT_EQ(QXbch_MessageToBatch(m, &b), 0u);
    // The kind is changed only in the copy in memory. The item is still of kind 2, so it is the
    // batch kind alone that keeps the entry from being removed.
    std::uint32_t zero = 0;
    std::memcpy(b.header + QXbch_kKindOffset, &zero, 4);
    ASSERT_EQ(QXbch_DeletePrintBatch(&b, 1), 0u);
    EXPECT_EQ(PrintEntries().size(), 1u);
    QXmsg_CloseMessage(&m, 1);
}

TEST_F(BatchTest, AttachFaxAttachesEveryFaxAndTheTargetStaysInItsFolder) {
    std::u16string f1, f2;
    Fax(&f1);
    Fax(&f2);
    QXbch_tPrintBatch b;
    QXbch_InitPrintBatch(&b);
    for (const auto& file : {f1, f2}) {
        // Items made from the open fax messages.
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(
            QXmsg_OpenMessage(reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByFileName), file.c_str(), 0, &m),
            0);
        // Opened by file name, the message has a marker in place of a folder, and its item would
        // get no folder path. The real folder is lent for the insert and the marker put back, so
        // the handle is closed in the state it was opened in.
        m->folder = folder_;
        ASSERT_EQ(QXbch_InsertFaxMsgIntoBatch(&b, m), 0u);
        m->folder = reinterpret_cast<QXmsg_tFolderHandle*>(QXmsg_kByFileName);
        QXmsg_CloseMessage(&m, 1);
    }
    char16_t holder[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* h = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(folder_, holder, 1, 0, &h), 0);
    // The header is zero apart from the id, so this is a batch of kind 0 and nothing is filed.
    ASSERT_EQ(QXbch_BatchToMessage(&b, h), 0u);
    ASSERT_EQ(QXmsg_CloseMessage(&h, 0), 0);

    QXmsg_tFolderHandle* out = Folder("notices");
    char16_t target_name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* t = nullptr;
    ASSERT_EQ(QXmsg_CreateMessage(out, target_name, 1, 0, &t), 0);
    // The store's own code comes through unchanged here, not QXbch_eFAILED.
    EXPECT_EQ(QXbch_AttachFax(t, u"nosuch"), static_cast<std::uint32_t>(QXmsg_eINVALID_MESSAGE));
    EXPECT_EQ(QXbch_AttachFax(t, holder), static_cast<std::uint32_t>(QXmsg_eINVALID_MESSAGE))
        << "the batch message is looked for in the target's folder";
    // Failing before the loop leaves the target without parts.
    EXPECT_EQ(t->parts->count, 0u);
    QXmsg_CloseMessage(&t, 1);

    // The target in the fax folder: both faxes at new levels.
    ASSERT_EQ(QXmsg_CreateMessage(folder_, target_name, 1, 0, &t), 0);
    ASSERT_EQ(QXbch_AttachFax(t, holder), 0u);
    ASSERT_EQ(t->parts->count, 2u);
    EXPECT_EQ(DescOf(t->parts->first).contentType, QXmsg_ctFax);
    // Each attached fax gets a level of its own, in the order of the batch.
    EXPECT_EQ(DescOf(t->parts->first).level, 1);
    EXPECT_EQ(DescOf(t->parts->last).level, 2);
    // The attach swaps the target's folder for the fax's; the target must come back with its own
    // handle.
    EXPECT_EQ(t->folder, folder_);
    std::u16string kept(target_name);
    ASSERT_EQ(QXmsg_CommitMessage(t, nullptr, nullptr), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&t, 0), 0);
    QXmsg_tMsgData d{};
    // The tag is read from the committed message by name, so it has to survive the commit and not
    // just sit in the open handle.
    ASSERT_EQ(QXmsg_QueryMessage(folder_, kept.c_str(), &d), 0);
    EXPECT_NE(d.systemTags & QXmsg_FaxSysTag, 0u);
    QXmsg_CloseFolder(&out);
}

}  // namespace
}  // namespace qx::msgstore::testing
