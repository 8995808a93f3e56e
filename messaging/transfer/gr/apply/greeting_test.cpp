// GR greetings on a fresh root with volume 1 and the recording directory: the
// audio record replaced, the entry marked, a missing user's greeting buffered
// and written by its replay, the greeting lock, refused records and a failure
// injected at every store step.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/apply/qxmta_gr_greeting.h"
#include "messaging/transfer/gr/core/gr_timer.h"
#include "messaging/transfer/gr/core/qxmta_gr_record.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"
#include "platform/win/wrappers.h"
#include "tests/support/temp_root.h"

namespace qx::transfer::gr {
namespace {

using qx::text::FromUtf8;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;

constexpr std::uint16_t kType = 253;

class GRGreeting : public ::testing::Test {
  protected:
    void SetUp() override {
        qx::mmfs::CloseAllVolumes();
        ASSERT_TRUE(qx::mmfs::CreateVolume(1).ok());
        SetGreetingLockTimeoutMs(kGreetingLockTimeoutMs);
    }
    void TearDown() override {
        qx::mmfs::testing::FailStoreStep(0);
        SetGreetingLockTimeoutMs(kGreetingLockTimeoutMs);
        if (UserReplicationBuffer::IsCreated()) UserReplicationBuffer::ptrbuf.load()->Destroy();
        qx::mmfs::CloseAllVolumes();
    }

    // A greeting file with the given audio records (subtype, data); its id name.
    std::u16string MakeGreetingFile(const std::vector<std::pair<int, std::string>>& records) {
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        EXPECT_EQ(KWosa_FileCreate(u"_F1", 0, &f), 0);
        for (const auto& [subtype, data] : records) {
            EXPECT_EQ(KWosa_FileRecordCreate(f, kType, subtype, 0, nullptr, 0), 0);
            EXPECT_EQ(KWosa_FileSeekWrite(f, 0, data.data(), static_cast<std::uint32_t>(data.size()), 0), 0);
        }
        KWosa_tFileInfo info{};
        EXPECT_EQ(KWosa_FileGetInfo(f, 0x27, &info), 0);
        EXPECT_EQ(KWosa_FileClose(f, 0), 0);
        char16_t text[KWosa_kFIDTextChars] = {};
        EXPECT_EQ(KWosa_UtilFIDToStr(&info.fid, text), 0);
        return u"_F" + std::u16string(text + 1);
    }
    // The audio records of "file": (subtype, data) in order.
    std::vector<std::pair<int, std::string>> Audio(const std::u16string& file) {
        std::vector<std::pair<int, std::string>> out;
        KWosa_tFileHandle f = KWosa_NilFileHandle;
        EXPECT_EQ(KWosa_FileOpen(file.c_str(), KWosa_kAccessRead, 0, &f), 0);
        for (std::uint32_t origin = KWosa_kFromFirst;
             KWosa_FileRecordFind(f, kType, KWosa_kAnySubtype, 1, origin) == 0; origin = KWosa_kFromCurrent) {
            KWosa_tRecInfo info{};
            EXPECT_EQ(KWosa_FileRecordGetInfo(f, 0, &info), 0);
            std::string data(info.length, '\0');
            std::uint32_t n = 0;
            KWosa_FileSeekRead(f, 0, data.data(), info.length, &n);
            out.emplace_back(info.subtype, data);
        }
        KWosa_FileClose(f, 0);
        return out;
    }
    std::filesystem::path HostFile(const std::string& name, const std::string& data) {
        auto p = root_.path() / name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    void AddUser(const std::u16string& mailbox, const std::u16string& userid, const std::u16string& file) {
        dir_.Add({{u"objectclass", {u"QUORVANEUSER"}},
                  {u"customerid", {u"1"}},
                  {u"usermailboxnum", {mailbox}},
                  {u"locationid", {u"3"}},
                  {u"userid", {userid}},
                  {u"userrecordings", {file}}});
    }
    _QXmta_GRGreetingRecord Greeting(const std::filesystem::path& audio, std::uint16_t number = 2,
                                     const char16_t* mailbox = u"4711",
                                     std::uint64_t stamp = 0x0102030405060708ull,
                                     const char16_t* recorded = u"userintpergrtrecorded") {
        _QXmta_GRGreetingRecord r;
        r.recordNumber = number;
        SetRecordText(r.filePath, FromUtf8(audio.string()));
        SetRecordText(r.fileAttribute, u"userrecordings");
        SetRecordText(r.recordedAttribute, recorded);
        SetRecordText(r.mailbox, mailbox);
        SetRecordText(r.location, u"3");
        SetRecordText(r.lastModified, u"20261228224800");
        std::memcpy(r.userTimeStamp, &stamp, 8);
        return r;
    }

    qx::testing::TempRoot root_;
    FakeDirectory dir_;
    FakeDirectoryScope scope_{&dir_};
};

TEST_F(GRGreeting, RecordNIsReplacedOrCreatedAndTheEntryMarked) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, std::string>> before;
        std::vector<std::pair<int, std::string>> after;
    } const kCases[] = {
        {"record 2 replaced in place",
         {{1, "one"}, {2, "old"}, {3, "three"}},
         {{1, "one"}, {2, "NEW"}, {3, "three"}}},
        {"no record 2: made at the end", {{1, "one"}}, {{1, "one"}, {2, "NEW"}}},
        {"an empty file", {}, {{2, "NEW"}}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dir_.updates.clear();
        dir_.entries.clear();
        const std::u16string file = MakeGreetingFile(c.before);
        AddUser(u"4711", u"U1", file);
        ASSERT_EQ(QXmta_AddGreeting(nullptr), QXmta_eBAD_ARGUMENT);
        auto r = Greeting(HostFile("new.wav", "NEW"));
        ASSERT_EQ(QXmta_AddGreeting(&r), 0u);
        EXPECT_EQ(Audio(file), c.after);
        ASSERT_EQ(dir_.updates.size(), 1u);
        const auto& u = dir_.updates[0];
        EXPECT_EQ(u.name, u"userid=U1");
        EXPECT_EQ(u.attributes, (std::vector<std::u16string>{u"userintpergrtrecorded",
                                                             u"usertimelastmodified", u"usertimestamp"}));
        EXPECT_EQ(u.values[0], std::vector<std::u16string>{u"1"});
        EXPECT_EQ(u.values[1], std::vector<std::u16string>{u"20261228224800"});
        EXPECT_EQ(u.values[2], std::vector<std::u16string>{u"0807060504030201"})
            << "the stamp's bytes in order";
    }
}

TEST_F(GRGreeting, RefusedRecordsChangeNothing) {
    const std::u16string file = MakeGreetingFile({{2, "old"}});
    AddUser(u"4711", u"U1", file);
    AddUser(u"4712", u"U2", file);
    AddUser(u"4712", u"U3", file);
    const auto audio = HostFile("new.wav", "NEW");
    struct Case {
        const char* name;
        _QXmta_GRGreetingRecord record;
    } kCases[] = {
        {"a mailbox that is not a number", Greeting(audio, 2, u"47*")},
        {"a mailbox with a path in it", Greeting(audio, 2, u"..\\x")},
        {"an unknown recorded attribute", Greeting(audio, 2, u"4711", 1, u"isadministrator")},
        {"two users of one mailbox", Greeting(audio, 2, u"4712")},
        {"a missing audio file", Greeting(root_.path() / "none.wav")},
    };
    SetRecordText(kCases[0].record.location, u"3");
    for (auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXmta_AddGreeting(&c.record), QXmta_eFAILED);
        EXPECT_EQ(Audio(file), (std::vector<std::pair<int, std::string>>{{2, "old"}}));
        EXPECT_TRUE(dir_.updates.empty());
    }
    dir_.filters.clear();
    auto wrong_file = Greeting(audio);
    SetRecordText(wrong_file.fileAttribute, u"usermailboxpsswd");
    EXPECT_EQ(QXmta_AddGreeting(&wrong_file), QXmta_eFAILED);
    EXPECT_TRUE(dir_.filters.empty()) << "a refused record never reaches the directory";
}

TEST_F(GRGreeting, AMissingUsersGreetingIsBufferedAndWrittenByItsReplay) {
    const auto audio = HostFile("new.wav", "NEW");
    auto r = Greeting(audio, 2, u"4711", 5);
    ASSERT_EQ(QXmta_AddGreeting(&r), 0u);
    std::filesystem::remove(audio);  // the buffer holds its own copy
    // An older one of the same kind is dropped, a newer one replaces it.
    const auto older_audio = HostFile("older.wav", "OLDER");
    auto older = Greeting(older_audio, 2, u"4711", 4);
    ASSERT_EQ(QXmta_AddGreeting(&older), 0u);
    const KeyBuf key{u"3", u"4711"};
    std::vector<UserReplicationBuffer::ElemPtr> held;
    {
        UserReplicationBufferHolder holder;
        ASSERT_NE(holder.get(), nullptr);
        held = holder->Get(key);
    }
    ASSERT_EQ(held.size(), 1u);
    // One of the same kind and stamp, in the same second, is dropped without
    // touching the kept element's copy.
    auto same = Greeting(older_audio, 2, u"4711", 5);
    ASSERT_EQ(QXmta_AddGreeting(&same), 0u);
    auto* g = dynamic_cast<UserGreetingBuffer*>(held[0].get());
    ASSERT_NE(g, nullptr);
    const std::filesystem::path temp(qx::text::ToUtf8(RecordText(g->record().filePath)));
    EXPECT_EQ(temp.parent_path(), root_.path() / "smtp" / "incoming");
    EXPECT_EQ(temp.filename().string().rfind("userintpergrtrecorded_3_4711_", 0), 0u);
    EXPECT_TRUE(std::filesystem::exists(temp));
    EXPECT_EQ(g->GetTime(), 5u);
    EXPECT_EQ(g->GetName(), u"userintpergrtrecorded");
    held.clear();

    // The user arrives: the replay writes the buffered audio.
    const std::u16string file = MakeGreetingFile({{2, "old"}});
    AddUser(u"4711", u"U1", file);
    EXPECT_EQ(ReplayBufferedGreetings(key), 0u);
    EXPECT_EQ(Audio(file), (std::vector<std::pair<int, std::string>>{{2, "NEW"}}));
    ASSERT_EQ(dir_.updates.size(), 1u);
    {
        UserReplicationBufferHolder holder;
        holder->Delete(key);
    }
    EXPECT_FALSE(std::filesystem::exists(temp)) << "the element's copy goes with it";
}

TEST_F(GRGreeting, AGreetingWhoseAudioCannotBeCopiedOrBufferedIsReported) {
    auto r = Greeting(root_.path() / "none.wav");
    EXPECT_EQ(QXmta_AddGreeting(&r), QXmta_eFAILED);
    EXPECT_THROW(UserGreetingBuffer element(r), QXmta_tStatus);
    EXPECT_FALSE(UserReplicationBuffer::IsCreated() && [] {
        UserReplicationBufferHolder h;
        return !h->Get(KeyBuf{u"3", u"4711"}).empty();
    }());
    // No buffer can be made: an unbuffered greeting is a failure.
    SetTimerThreadFailureForTesting(true);
    auto ok = Greeting(HostFile("new.wav", "NEW"));
    EXPECT_EQ(QXmta_AddGreeting(&ok), QXmta_eFAILED);
    SetTimerThreadFailureForTesting(false);
}

TEST_F(GRGreeting, ALockHeldElsewhereGives54166AndChangesNothing) {
    const std::u16string file = MakeGreetingFile({{2, "old"}});
    AddUser(u"4711", u"U1", file);
    SetGreetingLockTimeoutMs(200);
    std::promise<void> held, done;
    std::thread holder([&] {
        Wrappers::CreateAndWaitMutex lock((file + kGreetingLockSuffix).c_str(), 10000);
        held.set_value();
        done.get_future().wait();
    });
    held.get_future().wait();
    auto r = Greeting(HostFile("new.wav", "NEW"));
    EXPECT_EQ(QXmta_AddGreeting(&r), QXmta_eFAILED);
    done.set_value();
    holder.join();
    EXPECT_EQ(Audio(file), (std::vector<std::pair<int, std::string>>{{2, "old"}}));
    EXPECT_TRUE(dir_.updates.empty());
    // Once free, the same greeting goes in.
    EXPECT_EQ(QXmta_AddGreeting(&r), 0u);
    EXPECT_EQ(Audio(file), (std::vector<std::pair<int, std::string>>{{2, "NEW"}}));
}

TEST_F(GRGreeting, AFailureAtAnyStoreStepLeavesTheOldOrTheNewAudio) {
    const auto audio = HostFile("new.wav", "NEW");
    bool hit = true;
    unsigned failed_runs = 0;
    for (unsigned n = 1; hit && n < 200; ++n) {
        SCOPED_TRACE(n);
        dir_.entries.clear();
        dir_.updates.clear();
        const std::u16string file = MakeGreetingFile({{1, "one"}, {2, "old"}});
        AddUser(u"4711", u"U1", file);
        qx::mmfs::testing::InjectedFaultHit();
        qx::mmfs::testing::FailStoreStep(n);
        auto r = Greeting(audio);
        const QXmta_tStatus rc = QXmta_AddGreeting(&r);
        hit = qx::mmfs::testing::InjectedFaultHit();
        if (hit) ++failed_runs;
        qx::mmfs::testing::FailStoreStep(0);
        const auto now = Audio(file);
        const std::vector<std::pair<int, std::string>> old_audio = {{1, "one"}, {2, "old"}};
        const std::vector<std::pair<int, std::string>> new_audio = {{1, "one"}, {2, "NEW"}};
        if (rc == 0) {
            EXPECT_EQ(now, new_audio);
            EXPECT_EQ(dir_.updates.size(), 1u);
        } else {
            EXPECT_EQ(rc, QXmta_eFAILED);
            EXPECT_TRUE(now == old_audio || now == new_audio) << now.size();
            if (now == old_audio) EXPECT_TRUE(dir_.updates.empty()) << "the old audio is never marked new";
        }
    }
    EXPECT_FALSE(hit) << "the loop reached a run without a failure";
    EXPECT_GE(failed_runs, 3u) << "the greeting's store steps were each failed once";
}

}  // namespace
}  // namespace qx::transfer::gr
