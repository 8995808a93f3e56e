// The road of a voice message through libqxmsgstore.so as a component meets
// it: a fresh root whose volume and box folders come from the set-up tools
// (qxmmfs create-volume, qxmsgtool boxes), the library linked as the shared
// object a process loads, and the transfer agent's and notification server's
// calls read back from their spool folders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include "address/qxadd_list.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/delivery/delivery.h"
#include "messaging/msgstore/delivery/deposit.h"
#include "messaging/msgstore/qxmsg_records.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/road/road_fixture.h"
#include "messaging/msgstore/tags/tags.h"
#include "platform/spool/spool.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace qx::msgstore::road {
namespace {

constexpr char16_t kArchiveKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMTA";
// Equal to the step in Pattern, so each block written differs from the one before it.
constexpr std::uint32_t kBlock = 8192;

// A list of "addresses" in a malloc'd buffer, as the address module hands one
// over: the entries separated by carriage returns, one NUL after the last.
QXadd_tAddressList MakeList(const std::vector<std::u16string>& addresses) {
    // The caller owns the buffer and frees it with std::free. The two To addresses of Compose, 20
    // units each, make 41 units with the carriage return between them: 82 bytes of text, size 146,
    // end at unit 41, free_bytes 64 and count 2. The terminator comes from the zeroed spare bytes
    // and is not part of the text that end marks.
    std::u16string text;
    for (const auto& a : addresses) text += (text.empty() ? u"" : u"\r") + a;
    QXadd_tAddressList l{};
    const std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * 2);
    l.size = bytes + 64;
    l.buffer = static_cast<char16_t*>(std::calloc(l.size, 1));
    std::memcpy(l.buffer, text.data(), bytes);
    l.end = l.buffer + text.size();
    l.current = l.next = l.buffer;
    l.free_bytes = l.size - bytes;
    l.count = static_cast<std::uint16_t>(addresses.size());
    return l;
}

// The addresses of a list read back.
std::vector<std::string> Addresses(const QXadd_tAddressList& l) {
    std::vector<std::string> out;
    if (!l.buffer || !l.end) return out;
    std::u16string text(l.buffer, static_cast<std::size_t>(l.end - l.buffer));
    std::size_t at = 0;
    // The <= lets a trailing carriage return yield an empty last address, so a surplus separator
    // shows up in the comparison. With "a\r" the second round starts at 2, the size, and adds "".
    // A count of 0 gives no addresses whatever the buffer holds.
    while (at <= text.size() && l.count) {
        std::size_t cut = text.find(u'\r', at);
        out.push_back(
            text::ToUtf8(text.substr(at, cut == std::u16string::npos ? std::u16string::npos : cut - at)));
        if (cut == std::u16string::npos) break;
        at = cut + 1;
    }
    return out;
}

// Gives each test volume 1 with its box folders. Compose and ExpectComposed are two halves of one
// agreement: the addresses, the order of the parts, their lengths and seeds, and the client tag
// stand in both and must be changed together.
class RoadTest : public RoadFixture {
  protected:
    void SetUp() override {
        RoadFixture::SetUp();
        ASSERT_EQ(Tool("qxmmfs create-volume 1"), 0);
        ASSERT_EQ(Tool("qxmsgtool boxes 1"), 0);
    }

    // The customer folder "name" of volume 1, opened with "flags" and session word "session".
    QXmsg_tFolderHandle* OpenCustomer(const char* name, std::uint32_t flags, std::uint32_t session = 0) {
        char16_t path[QXmsg_kFolderPathChars] = {};
        text::CopyBounded(path, QXmsg_kFolderPathChars, text::FromUtf8(name));
        QXmsg_tFolderHandle* made = nullptr;
        std::int32_t rc = QXmsg_CreateFolder(u"1", 4, path, &made);
        // An existing folder is accepted because the deposit test opens the same folder again for
        // each of its cases, with other flags and another session.
        EXPECT_TRUE(rc == 0 || rc == QXmsg_eALREADY_EXISTS) << rc;
        if (made) QXmsg_CloseFolder(&made);
        QXmsg_tFolderEnv env{};
        env.flags = flags;
        env.session[0] = session;
        QXmsg_tFolderHandle* f = nullptr;
        EXPECT_EQ(QXmsg_OpenFolder(path, &env, &f), 0);
        return f;
    }

    // A voice message written the way a component writes one: a header part
    // with subject, To and From lists; an audio part written in blocks and one
    // loaded from a host file; client tag 0x20. With "text", also a text part.
    QXmsg_tMessageHandle* Compose(QXmsg_tFolderHandle* folder, const std::u16string& subject,
                                  bool text_part) {
        char16_t name[QXmsg_kNameChars] = {};
        QXmsg_tMessageHandle* m = nullptr;
        EXPECT_EQ(QXmsg_CreateMessage(folder, name, 1, 0, &m), 0);
        // Null comes back only when there is no message to go on with; later failures are recorded
        // and the message is handed over all the same. The caller then owns the open handle and
        // ends it by a deposit, a submission or a close.
        if (!m) return nullptr;
        QXmsg_tPartDesc d{};
        QXmsg_tPartHandle* p = nullptr;
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 1, &d, &p), 0);
        QXmsg_tHeader h{};
        // The header is read, changed and written back, so the fields the library filled in at
        // creation survive the new subject.
        EXPECT_EQ(QXmsg_GetHeader(p, &h), 0);
        // The terminator is copied as well: "Road test" has 9 units and takes 20 bytes. The
        // subject has to fit the header's field, since nothing here cuts it.
        std::memcpy(h.subject, subject.c_str(), (subject.size() + 1) * 2);
        EXPECT_EQ(QXmsg_SetHeader(p, &h), 0);
        QXadd_tAddressList to = MakeList({u"VOICE=4100@mail.test", u"VOICE=4101@mail.test"});
        QXadd_tAddressList from = MakeList({u"VOICE=4000@mail.test"});
        EXPECT_EQ(QXmsg_SetAddressList(p, 0, &to), 0);
        EXPECT_EQ(QXmsg_SetAddressList(p, QXmsg_alFrom, &from), 0);
        std::free(to.buffer);
        std::free(from.buffer);
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);

        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 2, &d, &p), 0);
        std::vector<unsigned char> audio = Pattern(3 * kBlock, 7);
        // Three separate writes of 8192 bytes build up one part of 24576 bytes, so the read-back
        // also proves that successive writes append.
        for (std::uint32_t b = 0; b < 3; ++b)
            EXPECT_EQ(QXmsg_WritePart(p, kBlock, audio.data() + b * kBlock, 0), 0);
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);

        std::filesystem::path host = root_.path() / "host.raw";
        {
            // The inner block closes the stream, and so flushes it, before the library opens the
            // same file by its path. The file is truncated on each call, so a test may compose
            // several messages.
            std::vector<unsigned char> bytes = Pattern(2 * kBlock, 11);
            std::ofstream out(host, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        std::u16string host_path = text::FromUtf8(host.string());
        EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 2, &d, &p), 0);
        // With 1 as the last argument the data pointer is the path of a host file, not the bytes
        // themselves; the size is still that of the content, 16384 bytes.
        EXPECT_EQ(QXmsg_WritePart(p, 2 * kBlock, host_path.c_str(), 1), 0);
        EXPECT_EQ(QXmsg_ClosePart(&p), 0);

        if (text_part) {
            const char note[] = "call me back";
            EXPECT_EQ(QXmsg_CreatePart(m, -1, QXmsg_ctText, 1, &d, &p), 0);
            // sizeof counts the terminator, so the part holds 13 bytes for 12 letters and spaces.
            EXPECT_EQ(QXmsg_WritePart(p, sizeof note, note, 0), 0);
            EXPECT_EQ(QXmsg_ClosePart(&p), 0);
        }
        EXPECT_EQ(QXmsg_SetHandleTag(m, 1, 0x20), 0);
        return m;
    }

    // Checks that "name" in "folder_path" holds what Compose wrote, read back by a reader.
    void ExpectComposed(const char* folder_path, const std::u16string& name, const std::u16string& subject,
                        bool deposited = true) {
        // Opens the folder and message anew by name, so the checks see what was stored and not
        // what a writer's handle still holds. A failed ASSERT leaves this helper only: the calling
        // test goes on, with the failure recorded.
        QXmsg_tFolderHandle* f = nullptr;
        std::u16string path = text::FromUtf8(folder_path);
        ASSERT_EQ(QXmsg_OpenFolder(path.c_str(), nullptr, &f), 0);
        QXmsg_tMessageHandle* m = nullptr;
        ASSERT_EQ(QXmsg_OpenMessage(f, name.c_str(), 0, &m), 0);
        QXmsg_tMsgData d{};
        ASSERT_EQ(QXmsg_QueryMessageHandle(m, &d), 0);
        QXmsg_tHeader h{};
        // Copied into a local header so that the fields can be read without a cast into the
        // record.
        std::memcpy(&h, d.header, sizeof h);
        EXPECT_EQ(text::ToUtf8(UnitsAt(h.subject, 257)), text::ToUtf8(subject));
        EXPECT_NE(QX_V(h.audioTotal), 0u) << "the audio parts count in the totals";
        // Both answers are checked: the mark must be there after a deposit or submission, and must
        // be missing from a copy that came by delivery, for which the caller passes false.
        EXPECT_EQ((d.systemTags & QXmsg_DepositedSysTag) != 0, deposited);
        EXPECT_NE(d.clientTags & 0x20u, 0u) << "the client tag the writer set";
        EXPECT_TRUE(QX_V(h.msgId.low) != 0 || QX_V(h.msgId.high) != 0) << "an identifier from the box";

        QXmsg_tPartHandle* p = nullptr;
        // Compose creates its parts with -1 as the number, and they are found again as 1, 2 and 3
        // in the order of creation: the header, the audio written in blocks, the audio from the
        // host file.
        ASSERT_EQ(QXmsg_OpenPart(m, 1, &p), 0);
        QXadd_tAddressList list{};
        // Eight bytes hold four units, while the To list needs 82 bytes, so the call can only
        // succeed by enlarging the buffer. That is why it comes from calloc and why the pointer
        // freed at the end is the one the list holds by then.
        list.size = 8;
        list.buffer = static_cast<char16_t*>(std::calloc(list.size, 1));
        ASSERT_EQ(QXmsg_GetAddressList(p, 0, &list), 0);
        EXPECT_EQ(Addresses(list),
                  (std::vector<std::string>{"VOICE=4100@mail.test", "VOICE=4101@mail.test"}));
        // The same list is used again without being cleared, so this also shows that the second
        // answer replaces the first instead of being added to it.
        ASSERT_EQ(QXmsg_GetAddressList(p, QXmsg_alFrom, &list), 0);
        EXPECT_EQ(Addresses(list), std::vector<std::string>{"VOICE=4000@mail.test"});
        std::free(list.buffer);
        QXmsg_ClosePart(&p);

        const struct {
            std::uint16_t number;
            std::size_t bytes;
            unsigned seed;
        } audio[] = {{2, 3 * kBlock, 7}, {3, 2 * kBlock, 11}};
        for (const auto& a : audio) {
            SCOPED_TRACE(a.number);
            ASSERT_EQ(QXmsg_OpenPart(m, a.number, &p), 0);
            // The spare block is needed by the last, empty read. For 24576 bytes the reads start
            // at 0, 8192, 16384 and 24576, and each one offers room for a whole block. Data beyond
            // the expected length also lands there and makes the comparison fail.
            std::vector<unsigned char> got(a.bytes + kBlock);
            std::uint32_t read = 0, total = 0;
            while (QXmsg_ReadPart(p, kBlock, got.data() + total, &read, 0) == 0 && read != 0) total += read;
            // Cut to what was really read, so a part that is too short fails on its size instead
            // of being padded with zeros.
            got.resize(total);
            EXPECT_EQ(got, Pattern(a.bytes, a.seed));
            QXmsg_ClosePart(&p);
        }
        QXmsg_CloseMessage(&m, 1);
        QXmsg_CloseFolder(&f);
    }
};

TEST_F(RoadTest, ADepositedVoiceMessageReachesTheAgentsBoxWithEverythingItsWriterPutIn) {
    QXmsg_tFolderHandle* folder = OpenCustomer("road", 0);
    ASSERT_NE(folder, nullptr);
    QXmsg_tMessageHandle* m = Compose(folder, u"Road test", false);
    ASSERT_NE(m, nullptr);
    // Taken before the deposit, which clears m. The message keeps this name in the box, so it is
    // the key for the checks that follow.
    std::u16string name = UnitsAt(m->data.name, QXmsg_kNameChars);
    ASSERT_EQ(QXmsg_DepositToMTA(&m, 42), 0);
    EXPECT_EQ(m, nullptr) << "the caller's pointer is cleared";

    EXPECT_TRUE(Names(folder).empty()) << "never listed in its own folder";
    std::vector<std::string> box = Entries("_F1\\server\\MTABox");
    ASSERT_EQ(box, std::vector<std::string>{text::ToUtf8(name)});
    ExpectComposed("_F1\\server\\MTABox", name, u"Road test");

    std::vector<spool::Call> agent = spool::ReadSpool("mta", true);
    ASSERT_EQ(agent.size(), 1u);
    EXPECT_EQ(agent[0].name, "QXmta_ulNewMessage");
    EXPECT_EQ(agent[0].Get("message"), text::ToUtf8(name));
    EXPECT_EQ(agent[0].Get("box"), "_F1\\server\\MTABox");
    ASSERT_EQ(QXmsg_CloseFolder(&folder), 0);
}

// The expected columns follow three rules: a message stays in its own folder when it is submitted,
// it has a number when it has a text part, and code 6 is sent when it is submitted from a folder
// opened with flag 2. The third case is thus listed and announced but has no number, and the
// fourth is listed and numbered but not announced.
TEST_F(RoadTest, DepositAndSubmitByContentAndFolderFlags) {
    struct Case {
        const char* name;
        bool submit;
        bool text_part;
        std::uint32_t folder_flags;
        bool in_folder;
        bool numbered;
        bool notified;  // code 6 to the notification server
    };
    const Case cases[] = {
        {"deposit of voice: box only, no number", false, false, 0x2, false, false, false},
        {"deposit with a text part: numbered", false, true, 0x2, false, true, false},
        {"submit with folder flag 2: both folders, code 6", true, false, 0x2, true, false, true},
        {"submit without flag 2: both folders, no notice", true, true, 0, true, true, false},
    };
    // Raised before each case, so the cases run as sessions 0x101 to 0x104 and a notice can be
    // tied to the case that caused it.
    std::uint32_t session = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        spool::ReadSpool("mta", true);
        spool::ReadSpool("ns", true);
        // All cases share this folder and the box, where earlier messages remain; the checks below
        // therefore look at the last entry and not at the whole list.
        QXmsg_tFolderHandle* folder = OpenCustomer("sub", c.folder_flags, ++session);
        ASSERT_NE(folder, nullptr);
        // The case name doubles as the subject, so a message left by an earlier case would not
        // match; 40 units keep it short enough for the header.
        const std::u16string subject = text::FromUtf8(c.name).substr(0, 40);
        QXmsg_tMessageHandle* m = Compose(folder, subject, c.text_part);
        ASSERT_NE(m, nullptr);
        std::u16string name = UnitsAt(m->data.name, QXmsg_kNameChars);
        ASSERT_EQ(c.submit ? QXmsg_SubmitToMTA(&m, 1) : QXmsg_DepositToMTA(&m, 1), 0);
        EXPECT_EQ(m, nullptr);
        std::vector<std::u16string> listed = Names(folder);
        EXPECT_EQ(!listed.empty() && listed.back() == name, c.in_folder);
        std::vector<std::string> box = Entries("_F1\\server\\MTABox");
        ASSERT_FALSE(box.empty());
        EXPECT_EQ(box.back(), text::ToUtf8(name));
        QXmsg_tMsgData d{};
        QXmsg_tFolderHandle* mta = nullptr;
        ASSERT_EQ(QXmsg_OpenFolder(u"_F1\\server\\MTABox", nullptr, &mta), 0);
        ASSERT_EQ(QXmsg_QueryMessage(mta, name.c_str(), &d), 0);
        QXmsg_CloseFolder(&mta);
        EXPECT_EQ(d.msgNumber != 0, c.numbered) << d.msgNumber;
        ExpectComposed("_F1\\server\\MTABox", name, subject);

        std::vector<spool::Call> agent = spool::ReadSpool("mta", true);
        ASSERT_EQ(agent.size(), 1u);
        EXPECT_EQ(agent[0].Get("message"), text::ToUtf8(name));
        int code6 = 0;
        for (const spool::Call& n : spool::ReadSpool("ns", true)) {
            if (n.name != "QXns_MsgNotify" || n.Get("code") != "6") continue;
            ++code6;
            // Four words of eight hex digits and a terminator need 33 characters. For the third
            // case the text is 00000103 followed by 24 zeros.
            char want[40];
            std::snprintf(want, sizeof want, "%08X%08X%08X%08X", session, 0u, 0u, 0u);
            EXPECT_EQ(n.Get("session"), want);
            // msgdata holds the raw bytes of the record. Its size is asserted first because substr
            // throws when the offset lies beyond the end. The name is expected from byte 10 on, at
            // two bytes a unit, and is compared as bytes.
            ASSERT_EQ(n.Get("msgdata").size(), sizeof(QXmsg_tMsgData));
            EXPECT_EQ(n.Get("msgdata").substr(10, name.size() * 2),
                      std::string(reinterpret_cast<const char*>(name.data()), name.size() * 2));
        }
        EXPECT_EQ(code6, c.notified ? 1 : 0);
        ASSERT_EQ(QXmsg_CloseFolder(&folder), 0);
    }
}

// The steps build on each other through the registry. The first destination is recorded as a
// start, the same one again changes nothing, a different one is recorded as a restart, and a null
// destination leaves no event. The message goes into the box in all four steps, so the order of
// the rows matters.
TEST_F(RoadTest, TheArchiveBoxRecordsEachNewDestinationOnce) {
    struct Step {
        const char16_t* destination;
        const char* event;  // the event text expected, null for none
    };
    const Step steps[] = {
        {u"vault-a", "Starting Archiving (vault-a)"},
        {u"vault-a", nullptr},
        {u"vault-b", "Re-starting Archiving (vault-b)"},
        {nullptr, nullptr},
    };
    QXmsg_tFolderHandle* folder = OpenCustomer("arc", 0);
    ASSERT_NE(folder, nullptr);
    std::size_t archived = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.event ? s.event : "no event");
        // The log keeps the lines of earlier steps, so each step is measured by how many lines it
        // adds.
        const std::size_t before = EventLines("Archiving (").size();
        if (s.destination) {
            // 9 serves as a marker: a new destination must set it back to 0, a known one must
            // leave it at 9. The value_or(7) further down keeps a missing value apart from both.
            ASSERT_TRUE(reg::SetDword(kArchiveKey, u"ArchiveRestart", 9).ok());
        }
        QXmsg_tMessageHandle* m = Compose(folder, u"to the archive", false);
        ASSERT_NE(m, nullptr);
        std::u16string name = UnitsAt(m->data.name, QXmsg_kNameChars);
        ASSERT_EQ(QXmsg_DepositToARC(&m, 3, s.destination), 0);
        EXPECT_EQ(m, nullptr);
        std::vector<std::string> box = Entries("_F1\\server\\ARCBox");
        // The count is raised inside the check, once for each step, with or without an event.
        ASSERT_EQ(box.size(), ++archived);
        EXPECT_EQ(box.back(), text::ToUtf8(name));
        std::vector<std::string> events = EventLines("Archiving (");
        ASSERT_EQ(events.size(), before + (s.event ? 1 : 0));
        if (s.event) {
            EXPECT_NE(events.back().find(s.event), std::string::npos) << events.back();
            EXPECT_EQ(reg::GetString(kArchiveKey, u"ArchiveDestination").value_or(u""), s.destination);
            EXPECT_EQ(reg::GetDword(kArchiveKey, u"ArchiveRestart").value_or(7), 0u);
        } else if (s.destination) {
            EXPECT_EQ(reg::GetDword(kArchiveKey, u"ArchiveRestart").value_or(7), 9u) << "left alone";
        }
    }
    EXPECT_TRUE(spool::ReadSpool("mta", false).empty()) << "the archive box is not announced to the agent";
    ASSERT_EQ(QXmsg_CloseFolder(&folder), 0);
}

// Volume 2 is created without the boxes step that SetUp runs for volume 1, so all three ways of
// handing a message over find no box there. They differ in what remains: of the three messages
// composed, only the submitted one is still listed in the folder.
TEST_F(RoadTest, AVolumeWithoutBoxFoldersRefusesTheDepositAndKeepsTheMessageUnmarked) {
    ASSERT_EQ(Tool("qxmmfs create-volume 2"), 0);
    char16_t path[QXmsg_kFolderPathChars] = u"nobox";
    QXmsg_tFolderHandle* folder = nullptr;
    ASSERT_EQ(QXmsg_CreateFolder(u"2", 4, path, &folder), 0);
    struct Case {
        const char* name;
        std::int32_t (*deposit)(QXmsg_tMessageHandle**);
    };
    // The lambdas capture nothing and so convert to the plain function pointer of the table, which
    // hides the different parameters of the three calls.
    const Case cases[] = {
        {"transfer agent", [](QXmsg_tMessageHandle** m) { return QXmsg_DepositToMTA(m, 1); }},
        {"submission", [](QXmsg_tMessageHandle** m) { return QXmsg_SubmitToMTA(m, 1); }},
        {"archive", [](QXmsg_tMessageHandle** m) { return QXmsg_DepositToARC(m, 1, nullptr); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXmsg_tMessageHandle* m = Compose(folder, u"nowhere", false);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(c.deposit(&m), QXmsg_eINVALID_FOLDER);
        EXPECT_EQ(m, nullptr) << "taken over whatever the outcome";
    }
    EXPECT_TRUE(spool::ReadSpool("mta", false).empty());
    // The submitted one stays in its folder, without the deposited mark.
    std::vector<std::u16string> names = Names(folder);
    // Asserted before names[0] is used; a count of 1 also shows that neither of the two refused
    // deposits left an entry behind.
    ASSERT_EQ(names.size(), 1u);
    QXmsg_tMsgData d{};
    ASSERT_EQ(QXmsg_QueryMessage(folder, names[0].c_str(), &d), 0);
    EXPECT_EQ(d.systemTags & QXmsg_DepositedSysTag, 0u);
    // Together with the missing mark, the zero time shows that a refused submission leaves no
    // trace of itself in the message.
    EXPECT_EQ(QX_V(reinterpret_cast<const QXmsg_tHeader*>(d.header)->submitTime), 0u);
    ASSERT_EQ(QXmsg_CloseFolder(&folder), 0);
}

// One message is delivered to a folder on its own volume and to three on another. Comparing the
// file each entry names tells whether a folder lists the original or a copy, which the entry names
// alone could not show.
TEST_F(RoadTest, DeliveryListsOneFilePerVolumeAndAddsAndNotifiesOncePerFolder) {
    ASSERT_EQ(Tool("qxmmfs create-volume 2"), 0);
    QXmsg_tFolderHandle* source = OpenCustomer("dsrc", 0);
    ASSERT_NE(source, nullptr);
    QXmsg_tMessageHandle* m = Compose(source, u"for everyone", false);
    ASSERT_NE(m, nullptr);
    const std::u16string name = UnitsAt(m->data.name, QXmsg_kNameChars);
    // Closed first so that the source folder lists it and its file can be noted; it is opened
    // again below for the delivery.
    ASSERT_EQ(QXmsg_CloseMessage(&m, 0), 0);
    const std::vector<std::string> source_files = EntryFiles("_F1\\cust\\cust1\\dsrc");
    ASSERT_EQ(source_files.size(), 1u);

    struct Target {
        const char16_t* volume;
        const char16_t* name;
        std::uint32_t session;
        int deliveries;  // calls made for it
    };
    const Target targets[] = {
        {u"1", u"here", 0x11, 2},  // twice: added and announced once
        {u"2", u"there1", 0x21, 1},
        {u"2", u"there2", 0x22, 1},
        {u"2", u"there3", 0x23, 1},
    };
    std::vector<std::u16string> paths;
    for (const Target& t : targets) {
        char16_t path[QXmsg_kFolderPathChars] = {};
        text::CopyBounded(path, QXmsg_kFolderPathChars, t.name);
        QXmsg_tFolderHandle* f = nullptr;
        ASSERT_EQ(QXmsg_CreateFolder(t.volume, 4, path, &f), 0);
        ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
        paths.emplace_back(path);
    }
    // Emptied after the folders are created, so the sessions collected at the end come from the
    // deliveries alone.
    spool::ReadSpool("ns", true);
    ASSERT_EQ(QXmsg_OpenMessage(source, name.c_str(), 0, &m), 0);
    // The five calls, two for the first target and one for each of the others, all run between
    // begin and end on the same handle. Delivering the message in separate rounds would not test
    // that one copy serves several folders.
    ASSERT_EQ(QXmsg_BeginDelivery(m), 0);
    for (std::size_t i = 0; i < std::size(targets); ++i)
        for (int n = 0; n < targets[i].deliveries; ++n)
            ASSERT_EQ(QXmsg_DeliverToFolder(m, paths[i].c_str(), targets[i].session, 0, 0, 0, 0), 0);
    ASSERT_EQ(QXmsg_EndDelivery(m), 0);
    ASSERT_EQ(QXmsg_CloseMessage(&m, 1), 0);

    std::vector<std::string> copies;
    for (std::size_t i = 0; i < std::size(targets); ++i) {
        SCOPED_TRACE(text::ToUtf8(paths[i]));
        const std::vector<std::string> files = EntryFiles(text::ToUtf8(paths[i]));
        ASSERT_EQ(files.size(), 1u) << "one entry, however often delivered";
        // Only the volume decides what is expected: on volume 1 the entry names the source file,
        // while on volume 2 the file is collected for the comparison after the loop.
        if (targets[i].volume[0] == u'1') {
            EXPECT_EQ(files[0], source_files[0]) << "the same volume lists the message's own file";
        } else {
            copies.push_back(files[0]);
        }
        const std::vector<std::string> listed = Entries(text::ToUtf8(paths[i]));
        ASSERT_EQ(listed.size(), 1u);
        EXPECT_EQ(listed[0][0], '$') << "a delivered copy's name is made anew from the file it names";
        ExpectComposed(text::ToUtf8(paths[i]).c_str(), text::FromUtf8(listed[0]), u"for everyone", false);
    }
    // The count is asserted before the elements are indexed. Equal files within volume 2 and a
    // different one from the source together mean exactly one new file there.
    ASSERT_EQ(copies.size(), 3u);
    EXPECT_NE(copies[0], source_files[0]);
    EXPECT_EQ(copies[1], copies[0]) << "one physical copy for the three folders of volume 2";
    EXPECT_EQ(copies[2], copies[0]);

    // The sessions are compared in the order of the calls. 0x11 appears once although its folder
    // was delivered to twice, so the repeated delivery was accepted with status 0 but not
    // announced again.
    std::vector<std::string> sessions;
    for (const spool::Call& call : spool::ReadSpool("ns", true))
        if (call.name == "QXns_MsgNotify" && call.Get("code") == "0") sessions.push_back(call.Get("session"));
    EXPECT_EQ(sessions, (std::vector<std::string>{
                            "00000011000000000000000000000000", "00000021000000000000000000000000",
                            "00000022000000000000000000000000", "00000023000000000000000000000000"}));
    ASSERT_EQ(QXmsg_CloseFolder(&source), 0);
}

}  // namespace
}  // namespace qx::msgstore::road
