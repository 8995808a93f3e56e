// Remote users: add, update, rename, time stamp and delete on the recording
// directory, spoken names copied between file cabinet files, refused
// identities and concurrent adds of one identity.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/routing/qxmta_remote_users.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/testing/mmfs_fixture.h"
#include "platform/text/text.h"
#include "platform/win/monitor_window.h"
#include "platform/win/named_mutex.h"

#include <sys/wait.h>
#include <unistd.h>

namespace {

using qx::transfer::DirEntry;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitorSocket;

std::u16string U(const std::string& s) {
    return qx::text::FromUtf8(s);
}

// Each test runs on its own directory, monitor window and file root. The tests set up dir, call
// the routing functions, then read entries, logs and files back through the helpers below.
class RemoteUsers : public qx::mmfs::testing::MmfsTest {
  protected:
    // The base set-up comes first because the socket path and the db directory are built under
    // root_, which the lines below already use.
    void SetUp() override {
        MmfsTest::SetUp();
        monitor_ = std::make_unique<MonitorSocket>(root_.path());
        window_ = qx::win::OpenMonitorWindow(monitor_->path());
        MonitorClass = window_;
        dir.apply = true;
        dir.unique = {{u"usermailboxnum", u"locationid"}};
        dir.add_defaults = {{u"objectclass", u"QUORVANEUSER"}};
        MakeCab(u"_F1", u"in");
        std::filesystem::create_directories(root_.path() / "db");
    }
    // Undone in reverse: the global MonitorClass is cleared before its window is closed, so it
    // does not point at a closed window while the base fixture tears down.
    void TearDown() override {
        MonitorClass = nullptr;
        qx::win::CloseMonitorWindow(window_);
        MmfsTest::TearDown();
    }

    // A log that was never written cannot be opened and gives an empty list, so Events().empty()
    // also holds when no event file exists.
    std::vector<std::string> Events() {
        std::vector<std::string> lines;
        std::ifstream in(root_.path() / "log" / "events.log");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    std::vector<std::string> Traces() {
        std::vector<std::string> out;
        for (const auto& l : monitor_->Drain()) out.push_back(l.Utf8());
        return out;
    }
    // The remote users with this mailbox.
    std::vector<DirEntry*> Users(const std::u16string& mailbox) {
        // The pointers lead into dir.entries itself, so a SetValue through them changes what the
        // directory holds. Look the users up again after a call that may add, rename or delete
        // entries.
        std::vector<DirEntry*> out;
        for (DirEntry& e : dir.entries)
            if (Value(e, u"usermailboxnum") == mailbox) out.push_back(&e);
        return out;
    }
    // Overwrites an attribute the entry already has; a name it lacks is not added, and the call
    // then changes nothing.
    static void SetValue(DirEntry* e, const char16_t* name, const char16_t* value) {
        for (auto& [n, v] : e->attributes)
            if (n == name) v = {value};
    }
    // An absent attribute and one without values both read as empty text, and of several values
    // the first one counts.
    static std::u16string Value(const DirEntry& e, const char16_t* name) {
        const auto* v = e.Find(name);
        return v == nullptr || v->empty() ? std::u16string() : v->front();
    }
    // The type-253 record's bytes of file "name".
    static std::string Audio(const std::u16string& name) {
        // Failures come back as marker texts, so a comparison with "" passes when the file opens
        // and its record is there but empty, not when either is missing.
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        if (KWosa_FileOpen(name.c_str(), KWosa_kAccessRead, 0, &f) != 0) return "<no file>";
        std::string out = "<no record>";
        if (KWosa_FileRecordFind(f, 253, -1, 1, 1) == 0) {
            KWosa_tRecInfo info{};
            KWosa_FileRecordGetInfo(f, 0, &info);
            out.assign(info.length, '\0');
            std::uint32_t n = 0;
            KWosa_FileSeekRead(f, 0, out.data(), info.length, &n);
            // Cut to the bytes really read, so a short read shows up as a shorter text instead of
            // a tail of zeros.
            out.resize(n);
        }
        KWosa_FileClose(f, 0);
        return out;
    }
    // The counter gives each file of a test its own name (sn1, sn2, ...). The path is returned as
    // UTF-8 because the calls under test take the spoken name as char text.
    std::string SpokenFile(const std::string& bytes) {
        return qx::text::ToUtf8(MakeFile(u"_F1\\in", U("sn" + std::to_string(++files_)), {{253, 2, bytes}}));
    }
    // Puts an entry straight into the directory; this does not count in dir.adds. Location 20 and
    // customer 1 match the calls made later, and access time 5 is a mark that shows whether an
    // entry was stamped.
    DirEntry& AddUser(const char16_t* id, const char16_t* mailbox, const char16_t* type,
                      const char16_t* spoken_path) {
        return dir.Add({{u"objectclass", {u"QUORVANEUSER"}},
                        {u"userid", {id}},
                        {u"usermailboxnum", {mailbox}},
                        {u"locationid", {u"20"}},
                        {u"customerid", {u"1"}},
                        {u"entrytype", {type}},
                        {u"spokennamepath", {spoken_path}},
                        {u"userrulasttimeaccessed", {u"5"}}});
    }

    FakeDirectory dir;
    // Declared after dir because it holds dir's address: members are destroyed in reverse order,
    // so the scope ends while the directory still exists.
    FakeDirectoryScope scope{&dir};
    std::unique_ptr<MonitorSocket> monitor_;
    HWND window_ = nullptr;
    int files_ = 0;
};

// One entry goes through its whole life here, so each step builds on the state the step before it
// left.
TEST_F(RemoteUsers, AddedRenamedTimeStampedAndDeleted) {
    // No entry with the old identity: added, access time 0.
    ASSERT_EQ(QXmta_AddUpdateRUEx(1, u"4711", u"20", u"Lee", u"Ann", "3301", u"4700", u"20", ""), 0u);
    auto users = Users(u"4711");
    ASSERT_EQ(users.size(), 1u);
    DirEntry* u = users[0];
    EXPECT_EQ(Value(*u, u"userrulasttimeaccessed"), u"0");
    EXPECT_EQ(Value(*u, u"entrytype"), u"16");
    EXPECT_EQ(Value(*u, u"mailboxid"), u"-1");
    EXPECT_EQ(Value(*u, u"customerid"), u"1");
    EXPECT_EQ(Value(*u, u"usercallbackdn"), u"3301");
    EXPECT_EQ(Value(*u, u"spokennamerecorded"), u"0");
    EXPECT_FALSE(Value(*u, u"spokennamepath").empty());
    EXPECT_EQ(Audio(Value(*u, u"spokennamepath")), "");  // the new system file's empty audio
    ASSERT_EQ(dir.adds.size(), 1u);
    EXPECT_EQ(dir.adds[0].name, u"userid=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF");
    // The attribute lines go to the trace.
    bool traced = false;
    for (const auto& t : Traces())
        if (t.find("QX_aEntryType               = [16]") != std::string::npos) traced = true;
    EXPECT_TRUE(traced);

    // The directory gives the entry its id; a rename through the old identity
    // keeps the access time.
    SetValue(u, u"userid", u"0123456789ABCDEF0123456789ABCDEF");
    ASSERT_EQ(QXmta_AddUpdateRUEx(1, u"4712", u"21", u"Lee", u"Anne", "3302", u"4711", u"20", ""), 0u);
    ASSERT_EQ(Users(u"4712").size(), 1u);
    EXPECT_TRUE(Users(u"4711").empty());
    u = Users(u"4712")[0];
    EXPECT_EQ(Value(*u, u"locationid"), u"21");
    EXPECT_EQ(Value(*u, u"givenname"), u"Anne");
    EXPECT_EQ(Value(*u, u"userrulasttimeaccessed"), u"0");
    // The update names the entry by its user id, which is how a new mailbox and location reach the
    // entry found under the old ones.
    EXPECT_EQ(dir.updates.back().name, u"userid=0123456789ABCDEF0123456789ABCDEF");

    // Addressed again under its own identity: time-stamped.
    ASSERT_EQ(QXmta_AddUpdateRUEx(1, u"4712", u"21", u"Lee", u"Anne", "3302", u"", u"", ""), 0u);
    EXPECT_NE(Value(*Users(u"4712")[0], u"userrulasttimeaccessed"), u"0");
    // A known value is planted first; otherwise the stamp left by the call above could not be told
    // from a new one.
    SetValue(Users(u"4712")[0], u"userrulasttimeaccessed", u"7");
    QXru_tUserId id{};
    // The same id as the text set above, byte by byte in the order its digits are written, with no
    // swapping of the leading fields.
    const std::uint8_t bytes[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                    0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
    std::memcpy(id.bytes, bytes, 16);
    ASSERT_EQ(QXru_updateRUTimeStamp(id), 0u);
    EXPECT_NE(Value(*Users(u"4712")[0], u"userrulasttimeaccessed"), u"7");
    QXru_tUserId none{};
    std::size_t searches = dir.filters.size();
    EXPECT_EQ(QXru_updateRUTimeStamp(none), 0u);
    EXPECT_EQ(dir.filters.size(), searches);  // the no-user id asks nothing

    ASSERT_EQ(QXmta_DeleteRU(1, u"4712", u"21"), 0u);
    EXPECT_TRUE(Users(u"4712").empty());
    EXPECT_EQ(dir.deletes.back(), u"userid=0123456789ABCDEF0123456789ABCDEF");
    EXPECT_EQ(QXmta_DeleteRU(1, u"4712", u"21"), 0u);  // none left: 0
    EXPECT_TRUE(Events().empty());
}

TEST_F(RemoteUsers, SpokenNameIsCopiedByteForByte) {
    // 7 is odd, so the pattern runs through all 256 byte values, zero included (i = 219 gives
    // 1536, which is 6 * 256). A copy that stopped at a zero byte or treated the audio as text
    // would differ.
    std::string voice(20000, '\0');
    for (std::size_t i = 0; i < voice.size(); ++i) voice[i] = static_cast<char>(i * 7 + 3);
    std::string file = SpokenFile(voice);
    ASSERT_EQ(QXmta_AddUpdateRUEx(1, u"5001", u"20", u"Kim", u"Jo", "1", u"", u"", file.c_str()), 0u);
    DirEntry* u = Users(u"5001")[0];
    EXPECT_EQ(Value(*u, u"spokennamerecorded"), u"1");
    EXPECT_EQ(Audio(Value(*u, u"spokennamepath")), voice);
    EXPECT_EQ(Audio(U(file)), voice);  // the caller's file stays

    // An update replaces the audio of the entry's own file.
    SetValue(u, u"userid", u"000000000000000000000000000000AA");
    std::string other = SpokenFile("second voice");
    ASSERT_EQ(QXmta_AddUpdateRUEx(1, u"5001", u"20", u"Kim", u"Jo", "1", u"", u"", other.c_str()), 0u);
    // 12 bytes replace 20000, so a record that kept its old length or tail would fail the
    // comparison.
    EXPECT_EQ(Audio(Value(*Users(u"5001")[0], u"spokennamepath")), "second voice");
}

TEST_F(RemoteUsers, EntriesThatMustNotChangeAreLeftAlone) {
    std::string local_voice = SpokenFile("local user's own voice");
    AddUser(u"000000000000000000000000000000B8", u"6001", u"8", U(local_voice).c_str());
    AddUser(u"000000000000000000000000000000C1", u"6002", u"16", u"");
    std::string file = SpokenFile("caller voice");
    // 6001 has type 8 and is refused with and without a caller's voice; 6002 has type 16 but an
    // empty spoken name path, and is refused when the caller brings a voice.
    struct Case {
        const char16_t* mailbox;
        const char* spoken;
    } cases[] = {{u"6001", file.c_str()}, {u"6001", ""}, {u"6002", file.c_str()}};
    for (const Case& c : cases) {
        // Cleared for each case, while dir.adds is left to collect, so its check covers the cases
        // so far.
        dir.updates.clear();
        EXPECT_EQ(QXmta_AddUpdateRUEx(1, c.mailbox, u"20", u"X", u"Y", "9", u"", u"", c.spoken), 54166u);
        EXPECT_TRUE(dir.updates.empty());
        EXPECT_TRUE(dir.adds.empty());
    }
    EXPECT_EQ(Audio(U(local_voice)), "local user's own voice");
    EXPECT_EQ(Value(*Users(u"6001")[0], u"userrulasttimeaccessed"), u"5");
}

TEST_F(RemoteUsers, MailboxesAndLocationsMustBeDigitStrings) {
    // Mailboxes 1 and 12 both exist, so a "1*" that reached a search filter as a wildcard would
    // have entries to hit.
    AddUser(u"000000000000000000000000000000D1", u"1", u"16", u"");
    AddUser(u"000000000000000000000000000000D2", u"12", u"16", u"");
    // 31 valid digits: this case is refused for its length alone.
    const std::u16string long_digits(31, u'1');
    struct Case {
        std::u16string mailbox, location, old_mailbox, old_location;
    } cases[] = {
        {u"1*", u"20", u"", u""},
        {u")(", u"20", u"", u""},
        {u"1", u"*", u"", u""},
        {u"", u"20", u"", u""},
        {long_digits, u"20", u"", u""},
        {u"12", u"20", u"1*", u"20"},
        {u"12", u"20", u"1", u")(objectclass=*"},
    };
    for (const Case& c : cases) {
        dir.filters.clear();
        EXPECT_EQ(QXmta_AddUpdateRUEx(1, c.mailbox.c_str(), c.location.c_str(), u"X", u"Y", "9",
                                      c.old_mailbox.c_str(), c.old_location.c_str(), ""),
                  54151u)
            << qx::text::ToUtf8(c.mailbox);
        // A delete takes one identity, so it is tried for the five rows whose own mailbox or
        // location is bad. The last two rows are bad in the old identity, and their own 12 and 20
        // would be a valid delete.
        if (c.old_mailbox.empty())
            EXPECT_EQ(QXmta_DeleteRU(1, c.mailbox.c_str(), c.location.c_str()), 54151u);
        // No filter was recorded, so the refusal comes before the directory is asked.
        EXPECT_TRUE(dir.filters.empty());
    }
    EXPECT_TRUE(dir.adds.empty());
    EXPECT_TRUE(dir.deletes.empty());
    EXPECT_EQ(Users(u"1").size(), 1u);
    int refused_adds = 0, refused_deletes = 0;
    for (const auto& e : Events()) {
        if (e.find("AddUpdateRU, rc=54151, digits(Mbox: ") != std::string::npos) ++refused_adds;
        if (e.find("DeleteRU, rc=54151, digits(Mbox: ") != std::string::npos) ++refused_deletes;
    }
    // One event per refusal: seven rows went through the add and five of them through the delete
    // as well.
    EXPECT_EQ(refused_adds, 7);
    EXPECT_EQ(refused_deletes, 5);
}

TEST_F(RemoteUsers, AFailedAddLeavesNoSystemFileBehind) {
    const std::u16string system_cab = u"_F1\\system\\cust1";
    ASSERT_EQ(QXmta_AddUpdateRUEx(1, u"7000", u"20", u"A", u"B", "1", u"", u"", ""),
              0u);  // makes the cabinet
    const auto before = Names(system_cab);
    // The two cases fail on different sides: in the first the directory answers the add with 68,
    // in the second it would accept but the caller's file cannot be read. Either way the cabinet
    // must list the same names as before.
    struct Case {
        const char* what;
        unsigned add_status;
        const char* spoken;
    } cases[] = {{"refused add", 68, ""}, {"unreadable spoken name", 0, "_F1.999999"}};
    for (const Case& c : cases) {
        dir.add_status = c.add_status;
        EXPECT_NE(QXmta_AddUpdateRUEx(1, u"7001", u"20", u"A", u"B", "1", u"", u"", c.spoken), 0u) << c.what;
        EXPECT_EQ(Names(system_cab), before) << c.what;
        EXPECT_TRUE(Users(u"7001").empty());
    }
}

TEST_F(RemoteUsers, TwoCallersAddingOneIdentityLeaveOneEntry) {
    // The first add waits long enough for the other caller to search.
    dir.before_add = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    // Preset to a failure value, so a thread that stored no result would not pass as success.
    QXmta_tStatus results[2] = {1, 1};
    std::thread a(
        [&] { results[0] = QXmta_AddUpdateRUEx(1, u"8000", u"20", u"A", u"B", "1", u"", u"", ""); });
    std::thread b(
        [&] { results[1] = QXmta_AddUpdateRUEx(1, u"8000", u"20", u"A", u"B", "1", u"", u"", ""); });
    a.join();
    b.join();
    EXPECT_EQ(results[0], 0u);
    EXPECT_EQ(results[1], 0u);
    EXPECT_EQ(Users(u"8000").size(), 1u);
    // Without a lock held from search to add, both callers would find nothing during the 100 ms
    // wait and send an add each. One add means the second caller searched after the first had
    // finished.
    EXPECT_EQ(dir.adds.size(), 1u);
}

// A caller killed while it holds the identity's lock, between its search and
// its add: the next caller of that identity takes the abandoned lock and adds.
TEST_F(RemoteUsers, ACallerKilledHoldingTheIdentityLockDoesNotBlockTheNext) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    qx::mmfs::CloseAllVolumes();  // the child opens its own
    // The child works on its own copy of dir. Its hook and anything it adds stay out of this
    // process, so the entry counted at the end comes from the parent's call.
    const pid_t kid = ::fork();
    if (kid == 0) {
        ::close(ready[0]);
        // Reports that the add was reached, then sleeps for good, so the kill hits a process that
        // still owns the lock.
        dir.before_add = [fd = ready[1]] {
            const char c = 'x';
            if (::write(fd, &c, 1) != 1) ::_exit(3);
            for (;;) ::pause();
        };
        // Not expected to return. If it does, the child leaves by _exit, which skips the fixture's
        // teardown, and the signal check in the parent fails.
        QXmta_AddUpdateRUEx(1, u"8100", u"20", u"A", u"B", "1", u"", u"", "");
        ::_exit(2);
    }
    ASSERT_GT(kid, 0);
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child writes. The parent has closed its own write end, so a child that dies
    // early makes this read return 0 instead of hanging.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);  // the child is inside its add, lock held
    ::close(ready[0]);
    // A handle of this process keeps the lock alive through the kill, as a
    // caller already waiting for it would: the owner's death leaves it abandoned.
    HANDLE waiting = CreateMutexW(nullptr, FALSE, u"QXmta_RemoteUser_1_8100_20");
    ASSERT_NE(waiting, nullptr);
    // CreateMutexW succeeds for an existing name and reports that through the last error. This
    // proves that customer, mailbox and location form the very name the child has locked.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_EQ(::kill(kid, SIGKILL), 0);
    int status = 0;
    // Waits for the child's end before the next call, so that call meets an abandoned lock and not
    // one whose owner is still dying.
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(QXmta_AddUpdateRUEx(1, u"8100", u"20", u"A", u"B", "1", u"", u"", ""), 0u);
    EXPECT_EQ(Users(u"8100").size(), 1u);
    CloseHandle(waiting);
}

}  // namespace
