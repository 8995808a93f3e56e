// User files and the fax event log on a volume of a temporary root.
#include "messaging/msgstore/shared/user_files.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/msgstore/core/core_fixture.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::msgstore::testing {
namespace {

// Room to spare over the 22 characters QXmsg_CreateUserFile asks for.
constexpr std::size_t kNameBuf = 32;

// The helpers read and change the log through the file service itself, so the checks do not depend
// on the functions under test. Events still go in through QXmsg_LogFolderEvent, as a fax process
// would send them.
class UserFilesTest : public CoreTest {
  protected:
    // The fault reports but the note of the first folder's root.
    std::vector<std::string> Faults() const {
        std::vector<std::string> out;
        for (std::string& line : FaultLines())
            if (line.find("VerifyRootMBX") == std::string::npos) out.push_back(std::move(line));
        return out;
    }
    void TearDown() override {
        // The hooks are shared by the whole process, so one left by a test that stopped early
        // would run in the next test.
        qx::msgstore::testing::SetAppendHook(nullptr);
        qx::msgstore::testing::SetApplyHook(nullptr);
        CoreTest::TearDown();
    }
    // The cabinet entry "name" among the user files of "folder"; false when there is none.
    static bool UserEntry(QXmsg_tFolderHandle* folder, const char16_t* name, KWosa_tFileInfo* info) {
        // The same lookup as the code under test makes, written out again here so that a mistake
        // there is not hidden.
        KWosa_tFileFilter f = KWosa_NilFileFilter;
        f.category = 2;
        std::memcpy(f.name, name, (std::char_traits<char16_t>::length(name) + 1) * 2);
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        int rc = KWosa_FileCabinetFilter(folder->cabinet, &f, 233, &find, info);
        if (find) KWosa_FileFindClose(find);
        return rc == 0;
    }
    // The id name of the fax log of "folder" ("" when there is none).
    static std::u16string LogName(QXmsg_tFolderHandle* folder) {
        KWosa_tFileInfo info{};
        if (!UserEntry(folder, u"faxlog", &info)) return {};
        char16_t text[KWosa_kFIDTextChars] = {};
        KWosa_UtilFIDToStr(&info.fid, text);
        return u"_F" + std::u16string(text + 1);
    }
    // The bytes of record 3 of the log.
    static std::vector<std::uint8_t> LogBytes(QXmsg_tFolderHandle* folder) {
        std::u16string name = LogName(folder);
        std::vector<std::uint8_t> out;
        KWosa_tFileHandle file = 0;
        // A missing log and an empty record both give an empty vector, so a test that expects
        // emptiness has to know that the log exists.
        if (name.empty() || KWosa_FileOpen(name.c_str(), KWosa_kAccessRead, 0, &file) != 0) return out;
        KWosa_tRecInfo ri{};
        if (KWosa_FileRecordFind(file, 0, 3, 1, KWosa_kFromFirst) == 0 &&
            KWosa_FileRecordGetInfo(file, 0, &ri) == 0) {
            out.resize(ri.length);
            std::uint32_t got = 0;
            KWosa_FileSeekRead(file, 0, out.data(), ri.length, &got);
            // Cut to what was really read, so a short read shows up as a wrong size.
            out.resize(got);
        }
        KWosa_FileClose(file, 0);
        return out;
    }
    // Sets record 3 of the log to "bytes" zero bytes.
    static void SetLogLength(QXmsg_tFolderHandle* folder, std::uint32_t bytes) {
        // The log must exist already. Its content is replaced by zeros, which is enough for the
        // limit tests because they look at the length alone.
        std::u16string name = LogName(folder);
        KWosa_tFileHandle file = 0;
        ASSERT_EQ(KWosa_FileOpen(name.c_str(), KWosa_kAccessWrite, 4, &file), 0);
        ASSERT_EQ(KWosa_FileRecordFind(file, 0, 3, 1, KWosa_kFromFirst), 0);
        KWosa_tRecInfo ri{};
        ASSERT_EQ(KWosa_FileRecordGetInfo(file, 0, &ri), 0);
        std::vector<std::uint8_t> zeros(bytes);
        // The last argument is minus the old length, so the old content goes and the record ends
        // up exactly as long as asked.
        ASSERT_EQ(KWosa_FileSeekWrite(file, 0, zeros.data(), bytes, -static_cast<std::int32_t>(ri.length)),
                  0);
        ASSERT_EQ(KWosa_FileClose(file, 0), 0);
    }
    // The 56 bytes a fax process hands over.
    static std::vector<std::uint8_t> Body(std::uint16_t number, std::int32_t event_time, std::uint32_t type,
                                          const char16_t* text = u"", std::uint32_t fax_time = 77) {
        FaxEvent e{};
        e.eventTime = event_time;
        e.faxTime = fax_time;
        e.eventType = type;
        e.messageNumber = number;
        // Stops at 20 characters, which leaves the last of the 21 units as the terminator.
        for (std::size_t i = 0; text[i] && i < 20; ++i) e.text[i] = text[i];
        const auto* p = reinterpret_cast<const std::uint8_t*>(&e);
        // Leaves out loggedAt, the first four bytes. Offsets in the body are therefore four less
        // than in the event: the message number is at 12 and the text at 14.
        return std::vector<std::uint8_t>(p + 4, p + sizeof e);
    }
    std::int32_t Log(const std::u16string& path, const std::vector<std::uint8_t>& body) {
        return QXmsg_LogFolderEvent(path.c_str(), body.data());
    }
    // A fax message in "folder": its name and message number.
    std::pair<std::u16string, std::uint16_t> Fax(QXmsg_tFolderHandle* folder, std::uint32_t client = 0x10) {
        // The number is read back from the folder, because events are matched to messages by
        // number and not by name.
        std::u16string name = Add(folder, QXmsg_FaxSysTag, client);
        QXmsg_tMsgData d{};
        EXPECT_EQ(QXmsg_QueryMessage(folder, name.c_str(), &d), 0);
        return {name, QX_V(d.msgNumber)};
    }
    // Opens "path" with flag 0x80 (the log applied) and closes it again.
    void OpenApplying(const std::u16string& path, std::uint32_t flags = 0) {
        QXmsg_tFolderEnv env{};
        env.flags = 0x80 | flags;
        // Goes through a second handle, so the test can keep its own folder handle open and query
        // the results with it.
        QXmsg_tFolderHandle* f = nullptr;
        ASSERT_EQ(QXmsg_OpenFolder(path.c_str(), &env, &f), 0);
        ASSERT_EQ(QXmsg_CloseFolder(&f), 0);
    }
    static QXmsg_tMsgData Query(QXmsg_tFolderHandle* folder, const std::u16string& name) {
        QXmsg_tMsgData d{};
        EXPECT_EQ(QXmsg_QueryMessage(folder, name.c_str(), &d), 0);
        return d;
    }
};

TEST_F(UserFilesTest, CreateGivesTheNamedFileWithItsRecordsAndBadKindsAreRefused) {
    QXmsg_tFolderHandle* f = Folder("box");
    struct Case {
        std::uint16_t kind;
        const char16_t* entry;
        std::uint16_t system_tags;
        std::uint16_t record_type;
        std::vector<int> records;
    };
    // Kind, entry name, system tags, record type and record numbers, as the two kinds must have
    // them.
    const Case kCases[] = {{0, u"recordings", 0x8001, 253, {2, 3, 4}}, {1, u"faxlog", 0x8000, 5, {3}}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(Narrow(c.entry));
        // Filled beforehand, so a call that writes no name is noticed.
        char16_t name[kNameBuf] = u"junk";
        ASSERT_EQ(QXmsg_CreateUserFile(f, c.kind, name), 0);
        KWosa_tFileInfo info{};
        ASSERT_TRUE(UserEntry(f, c.entry, &info));
        EXPECT_EQ(QX_V(info.attributes & KWosa_kCategoryMask), 2u);
        EXPECT_EQ(QX_V(info.systemTags), c.system_tags);
        char16_t text[KWosa_kFIDTextChars] = {};
        ASSERT_EQ(KWosa_UtilFIDToStr(&info.fid, text), 0);
        EXPECT_EQ(std::u16string(name), u"_F" + std::u16string(text + 1));
        KWosa_tFileHandle file = 0;
        ASSERT_EQ(KWosa_FileOpen(name, KWosa_kAccessRead, 0, &file), 0);
        for (int r : c.records) {
            // Searches by type as well as number, so a record made with the wrong type fails here.
            EXPECT_EQ(KWosa_FileRecordFind(file, c.record_type, r, 1, KWosa_kFromFirst), 0) << r;
            KWosa_tRecInfo ri{};
            ASSERT_EQ(KWosa_FileRecordGetInfo(file, 0, &ri), 0);
            EXPECT_EQ(ri.length, 0u);
        }
        KWosa_FileClose(file, 0);
    }
    char16_t name[kNameBuf] = u"junk";
    EXPECT_EQ(QXmsg_CreateUserFile(f, 2, name), QXmsg_eINVALID_FILETYPE);
    EXPECT_EQ(name[0], 0) << "the name is emptied first";
    EXPECT_EQ(QXmsg_CreateUserFile(nullptr, 0, name), QXmsg_eINVALID_HANDLE);
    // The folder now holds one file of each kind, yet the list of messages stays empty.
    EXPECT_TRUE(Names(f).empty()) << "user files are no messages";
    QXmsg_CloseFolder(&f);
}

TEST_F(UserFilesTest, DeleteRemovesTheFileAndRefusesBadNamesAndFilesInUse) {
    QXmsg_tFolderHandle* f = Folder("box");
    QXmsg_tFolderHandle* other = Folder("other");
    char16_t name[kNameBuf] = {};
    ASSERT_EQ(QXmsg_CreateUserFile(f, 0, name), 0);
    char16_t elsewhere[kNameBuf] = {};
    ASSERT_EQ(QXmsg_CreateUserFile(other, 1, elsewhere), 0);
    // Four characters and 125 digits make 129, one more than the longest name accepted.
    std::u16string long_name = u"_F1." + std::u16string(125, u'7');
    ASSERT_EQ(long_name.size(), 129u);
    struct Case {
        const char* what;
        std::u16string name;
        std::int32_t want;
    };
    const Case kCases[] = {
        {"empty", u"", QXmsg_eINVALID_FILE},
        {"129 characters", long_name, QXmsg_eINVALID_FILE},
        {"no such file", u"_F1.99999", QXmsg_eINVALID_FILE},
        {"a file of another folder", elsewhere, QXmsg_eINVALID_FILE},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QXmsg_DeleteUserFile(f, c.name.c_str()), c.want);
    }
    EXPECT_EQ(QXmsg_DeleteUserFile(nullptr, name), QXmsg_eINVALID_HANDLE);
    KWosa_tFileHandle writer = 0;
    // An open writer blocks the remove. The same delete succeeds once this handle is closed, which
    // shows that the conflict left the file in place.
    ASSERT_EQ(KWosa_FileOpen(name, KWosa_kAccessWrite, 4, &writer), 0);
    EXPECT_EQ(QXmsg_DeleteUserFile(f, name), QXmsg_eACCESS_CONFLICT);
    KWosa_FileClose(writer, 0);
    EXPECT_EQ(QXmsg_DeleteUserFile(f, name), 0);
    KWosa_tFileInfo info{};
    EXPECT_FALSE(UserEntry(f, u"recordings", &info));
    EXPECT_EQ(QXmsg_DeleteUserFile(f, name), QXmsg_eINVALID_FILE) << "gone";
    EXPECT_TRUE(UserEntry(other, u"faxlog", &info)) << "the other folder's file stays";
    // All the refusals above are ordinary answers, so none of them may leave a fault report.
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    QXmsg_CloseFolder(&f);
    QXmsg_CloseFolder(&other);
}

TEST_F(UserFilesTest, TheWriterAppendsSixtyByteEventsUpToTheLimitAndRefusesBadFolders) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("box", 0, &path);
    // Fixes the time, so that loggedAt can be compared with an exact value.
    SetClock(1700000000);
    ASSERT_EQ(Log(path, Body(1000, 5, 1, u"sent")), 0) << "the first event makes the log";
    std::vector<std::uint8_t> bytes = LogBytes(f);
    ASSERT_EQ(bytes.size(), 60u);
    FaxEvent e{};
    std::memcpy(&e, bytes.data(), 60);
    EXPECT_EQ(QX_V(e.loggedAt), 1700000000u);
    EXPECT_EQ(QX_V(e.eventTime), 5);
    EXPECT_EQ(QX_V(e.eventType), 1u);
    EXPECT_EQ(QX_V(e.messageNumber), 1000);
    // The text starts at 18: four fields of 4 bytes and the message number of 2 come before it.
    EXPECT_EQ(NarrowAt(bytes.data() + 18, 21), "sent");
    KWosa_tFileInfo info{};
    ASSERT_TRUE(UserEntry(f, u"faxlog", &info));
    EXPECT_EQ(QX_V(info.systemTags), 0x8000);

    struct Case {
        const char* what;
        std::uint32_t length;  // of the log before the append
        std::int32_t want;
    };
    // The limit applies to the length before the append, so 29999 bytes still take an event and
    // become 30059, while 30000 refuse it.
    const Case kCases[] = {
        {"29970 bytes: still written", 29970, 0},
        {"29999 bytes: still written", 29999, 0},
        {"30000 bytes: full", 30000, QXmsg_eRESOURCE_LIMIT},
        {"30030 bytes: full", 30030, QXmsg_eRESOURCE_LIMIT},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Each case sets its own length, so the result does not depend on the cases before it.
        SetLogLength(f, c.length);
        EXPECT_EQ(Log(path, Body(1001, 6, 2)), c.want);
        bytes = LogBytes(f);
        if (c.want == 0) {
            ASSERT_EQ(bytes.size(), c.length + 60);
            // The new event must sit right behind the old content, even when that length is not a
            // multiple of 60.
            std::memcpy(&e, bytes.data() + c.length, 60);
            EXPECT_EQ(QX_V(e.messageNumber), 1001);
        } else {
            EXPECT_EQ(bytes.size(), c.length) << "a full log stays as it was";
        }
    }
    struct Bad {
        const char* what;
        const char16_t* path;
    };
    // The first two paths have no volume and are refused before a cabinet is opened; the third has
    // one and fails at the open.
    for (const Bad& b : {Bad{"empty", u""}, Bad{"no volume", u"users\\box"},
                         Bad{"no such folder", u"_F1\\cust\\cust1\\none"}}) {
        SCOPED_TRACE(b.what);
        EXPECT_EQ(QXmsg_LogFolderEvent(b.path, Body(1000, 1, 1).data()), QXmsg_eINVALID_FOLDER);
    }
    EXPECT_EQ(QXmsg_LogFolderEvent(nullptr, Body(1000, 1, 1).data()), QXmsg_eINVALID_FOLDER);
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    QXmsg_CloseFolder(&f);
}

TEST_F(UserFilesTest, TheEventsAreCheckedByteForByteOnTheToolsDump) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("box", 0, &path);
    SetClock(1234567890);
    // A negative event time and, below, one that needs more than 16 bits go through the signed
    // 32-bit field.
    ASSERT_EQ(Log(path, Body(1000, -3, 4, u"printed at desk", 99)), 0);
    ASSERT_EQ(Log(path, Body(9999, 70000, 2, u"", 5)), 0);
    // A separate script does the comparison with the help of the qxmmfs tool, so the layout is
    // checked without the C++ struct that wrote it.
    std::string script = std::string(QX_SOURCE_DIR) + "/messaging/msgstore/shared/testdata/check_fax_log.py";
    std::string cmd =
        "/usr/bin/python3 " + script + " " + QX_BINARY_DIR + "/bin/qxmmfs '" + Narrow(LogName(f)) + "'";
    // Zero means that the command ran and ended without an error; the command is printed
    // otherwise, so it can be repeated by hand.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    QXmsg_CloseFolder(&f);
}

TEST_F(UserFilesTest, OpeningWithFlag80AppliesTheLogPerTheEventRules) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("box", 0, &path);
    struct Case {
        const char* what;
        std::vector<std::vector<std::uint8_t>> events;
        std::uint32_t tags_before;
        std::uint32_t tags_after;
        std::uint32_t fax_time;
        const char* text;
    };
    // Each case gets a message of its own; the events name it by its number (filled in below).
    const Case kCases[] = {
        {"type 1: set 0x800, clear 0x400, text always",
         {Body(0, 1, 1, u"sent", 11)},
         0x400 | 0x10,
         0x800 | 0x10,
         11,
         "sent"},
        {"type 2 keeps the text of an earlier type 1",
         {Body(0, 1, 1, u"first", 12), Body(0, 2, 2, u"second", 13)},
         0x10,
         0x400 | 0x10,
         13,
         "first"},
        {"type 2 with an empty text", {Body(0, 1, 2, u"", 14)}, 0x800, 0x400, 14, ""},
        {"an earlier eventTime loses",
         {Body(0, 9, 3, u"", 15), Body(0, 4, 4, u"late", 16)},
         0x800 | 0x410,
         0,
         15,
         ""},
        {"type 4 sets the read mark", {Body(0, 1, 4, u"read", 17)}, 0x800, 0x400 | 0x10 | 0x4000, 17, "read"},
        {"another type changes nothing", {Body(0, 1, 9, u"x", 18)}, 0x10, 0x10, 0, ""},
    };
    std::vector<std::u16string> names;
    for (const Case& c : kCases) {
        auto [name, number] = Fax(f, c.tags_before);
        names.push_back(name);
        // Taken by value, so that writing the number into the body leaves the table as it is.
        for (std::vector<std::uint8_t> body : c.events) {
            // Byte 12 of the body is the message number, byte 16 of the whole event.
            std::memcpy(body.data() + 12, &number, 2);
            ASSERT_EQ(Log(path, body), 0);
        }
    }
    // No message has this number, so the walk does not use the event up; the log must be emptied
    // all the same.
    ASSERT_EQ(Log(path, Body(4321, 1, 1, u"nobody")), 0) << "an event for no message is dropped";
    // A single open applies the events of all the cases together, which also shows that they do
    // not disturb each other.
    OpenApplying(path);
    for (std::size_t i = 0; i < std::size(kCases); ++i) {
        const Case& c = kCases[i];
        SCOPED_TRACE(c.what);
        QXmsg_tMsgData d = Query(f, names[i]);
        EXPECT_EQ(QX_V(d.clientTags), c.tags_after);
        EXPECT_EQ(QX_V(Hdr(d).faxTime), c.fax_time);
        EXPECT_EQ(NarrowAt(Hdr(d).faxText, 25), c.text);
    }
    // LogBytes finds the file still there; its record has no bytes left.
    EXPECT_TRUE(LogBytes(f).empty()) << "an applied log is emptied";
    EXPECT_EQ(Faults(), std::vector<std::string>{});
    QXmsg_CloseFolder(&f);
}

TEST_F(UserFilesTest, AReadEventIsNotifiedWithFlag2Or4) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("box", 0, &path);
    auto [name, number] = Fax(f, 0x800);
    ASSERT_EQ(Log(path, Body(number, 1, 4, u"read")), 0);
    // Forgets the calls made while the test was set up, so that those counted below come from the
    // open.
    sink_.Clear();
    // Flag 0x4 without 0x2 is the case in which the notification carries 1 and not 0.
    OpenApplying(path, 0x4);
    auto calls = Calls("QXns_MsgNotify");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].Get("code"), "1");
    EXPECT_EQ(calls[0].Get("flag"), "1") << "flag 0x2 clear";
    QXmsg_CloseFolder(&f);
}

TEST_F(UserFilesTest, AFolderWithoutFaxOrTextKeepsItsLog) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("box", 0, &path);
    // ApplyFaxLog returns before it looks for the log in such a folder, so the event must still be
    // there after the open.
    Add(f);  // a voice message: no message number
    ASSERT_EQ(Log(path, Body(1000, 1, 1, u"x")), 0);
    OpenApplying(path);
    EXPECT_EQ(LogBytes(f).size(), 60u);
    QXmsg_CloseFolder(&f);
}

TEST_F(UserFilesTest, AnEventAppendedWhileTheLogIsAppliedStaysForTheNextOpen) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("box", 0, &path);
    auto [first, n1] = Fax(f);
    auto [second, n2] = Fax(f);
    ASSERT_EQ(Log(path, Body(n1, 1, 1, u"one", 21)), 0);
    // Runs between the reading and the applying, when the log is open for reading only, so this
    // append gets the write mode. The number is captured by a copy of its own, since C++17 does
    // not let a lambda capture a structured binding directly.
    SetApplyHook([&, n2 = n2] { EXPECT_EQ(Log(path, Body(n2, 1, 1, u"two", 22)), 0); });
    OpenApplying(path);
    // Removed before the second open, which would otherwise append the event again.
    SetApplyHook(nullptr);
    EXPECT_EQ(QX_V(Hdr(Query(f, first)).faxTime), 21u);
    EXPECT_EQ(QX_V(Hdr(Query(f, second)).faxTime), 0u) << "not read by that open";
    std::vector<std::uint8_t> bytes = LogBytes(f);
    // The record had 120 bytes when it was cut and 60 had been read, so the late event's 60
    // remain.
    ASSERT_EQ(bytes.size(), 60u) << "the late event stays, the applied one is cut";
    OpenApplying(path);
    EXPECT_EQ(QX_V(Hdr(Query(f, second)).faxTime), 22u);
    EXPECT_TRUE(LogBytes(f).empty());
    QXmsg_CloseFolder(&f);
}

TEST_F(UserFilesTest, AWriterKilledInTheMiddleOfAnAppendLeavesTheLogAsItWas) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("box", 0, &path);
    auto [name, number] = Fax(f);
    ASSERT_EQ(Log(path, Body(number, 1, 1, u"kept", 31)), 0);
    int rc = qx::testing::RunInChild([&, number = number] {
        // Kills the child after the event is written and before the close that would keep it. The
        // hook is set in the child, so the parent's later appends run without it.
        qx::msgstore::testing::SetAppendHook([] { ::raise(SIGKILL); });
        QXmsg_LogFolderEvent(path.c_str(), Body(number, 2, 2, u"lost", 32).data());
        return 0;
    });
    // A process ended by a signal is given as 128 plus the signal's number, here 137.
    EXPECT_EQ(rc, 128 + SIGKILL);
    EXPECT_EQ(LogBytes(f).size(), 60u) << "the half-made append is gone";
    // Succeeds only if the dead writer no longer holds the log; otherwise the call would wait and
    // then fail.
    ASSERT_EQ(Log(path, Body(number, 3, 2, u"", 33)), 0) << "and the log's write mode died with the writer";
    EXPECT_EQ(LogBytes(f).size(), 120u);
    OpenApplying(path);
    // The event at time 3 wins over the one at time 1. It would win over the lost one at time 2 as
    // well, so it is the sizes above that prove the loss.
    EXPECT_EQ(QX_V(Hdr(Query(f, name)).faxTime), 33u);
    QXmsg_CloseFolder(&f);
}

TEST_F(UserFilesTest, ASecondProcessAppendingWhileTheFirstAppliesLosesNothing) {
    std::u16string path;
    QXmsg_tFolderHandle* f = Folder("box", 0, &path);
    constexpr int kMessages = 24;
    std::vector<std::pair<std::u16string, std::uint16_t>> faxes;
    // Made before the fork, so that the child has the message numbers in its own copy of the list.
    for (int i = 0; i < kMessages; ++i) faxes.push_back(Fax(f));
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t kid = ::fork();
    // The child counts its failed appends and gives the count as its exit status, which 24
    // messages cannot overflow. It leaves through _exit, so it does not run the parent's test
    // cleanup.
    if (kid == 0) {
        ::alarm(qx::testing::kChildAlarmSeconds);
        (void)!::write(ready[1], "r", 1);
        int failed = 0;
        for (int i = 0; i < kMessages; ++i)
            if (QXmsg_LogFolderEvent(path.c_str(), Body(faxes[i].second, 1, 1, u"x", 100 + i).data()) != 0)
                ++failed;
        ::_exit(failed);
    }
    ASSERT_GT(kid, 0);
    char r = 0;
    // Waits until the child is running, so that the opens below overlap with its appends.
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    int status = 0;
    for (;;) {
        OpenApplying(path);
        // Looked at after an open and without blocking, so the log is applied again and again for
        // as long as the child writes.
        if (::waitpid(kid, &status, WNOHANG) == kid) break;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "every append succeeded";
    // Picks up events appended after the last open in the loop had read the log.
    OpenApplying(path);
    // Each message has one event with a fax time of its own, 100 to 123, so a lost or misplaced
    // event can be told by its number.
    for (int i = 0; i < kMessages; ++i)
        EXPECT_EQ(QX_V(Hdr(Query(f, faxes[i].first)).faxTime), 100u + i) << "event " << i;
    EXPECT_TRUE(LogBytes(f).empty());
    ::close(ready[0]);
    ::close(ready[1]);
    QXmsg_CloseFolder(&f);
}

}  // namespace
}  // namespace qx::msgstore::testing
