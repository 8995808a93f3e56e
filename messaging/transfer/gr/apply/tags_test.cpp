// The partner's tag changes on a recording message store: tag changes, the
// deleted message's tombstone and confirmation, and refused partner texts.
#include <gtest/gtest.h>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/apply/qxmta_gr_tags.h"
#include "messaging/transfer/transfer_fixture.h"
#include "platform/mta/qxmta.h"

namespace {

using qx::transfer::gr::GRTagStore;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;
using qx::transfer::testing::MonitoredRoot;

class RecordingStore : public GRTagStore {
  public:
    std::int32_t OpenFolder(const std::u16string& path, const QXmsg_tFolderEnv& env,
                            QXmsg_tFolderHandle** folder) override {
        log.push_back("open " + qx::text::ToUtf8(path));
        this->env = env;
        *folder = &handle;
        return open_status;
    }
    std::int32_t UpdateMsgTags(QXmsg_tFolderHandle*, const std::u16string& gr_id, std::uint32_t tags,
                               const char* kind, std::int32_t extra) override {
        log.push_back(std::string("tags ") + qx::text::ToUtf8(gr_id) + " " + kind + " " +
                      std::to_string(tags) + " " + std::to_string(extra));
        return update_status;
    }
    std::int32_t DeleteTombstone(const std::u16string& path, const std::u16string& name) override {
        log.push_back("tombstone " + qx::text::ToUtf8(path) + " " + qx::text::ToUtf8(name));
        return tombstone_status;
    }
    std::int32_t CloseFolder(QXmsg_tFolderHandle** folder) override {
        log.push_back("close");
        *folder = nullptr;
        return 0;
    }
    std::vector<std::string> log;
    QXmsg_tFolderEnv env{};
    QXmsg_tFolderHandle handle;
    std::int32_t open_status = 0, update_status = 0, tombstone_status = 0;
};

class Tags : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_.Add({{u"objectclass", {u"QUORVANEUSER"}},
                  {u"customerid", {u"1"}},
                  {u"usermailboxnum", {u"4711"}},
                  {u"locationid", {u"3"}},
                  {u"userid", {u"0102030405060708090A0B0C0D0E0F10"}},
                  {u"userfoldername", {u"_F1\\users\\ada"}}});
        qx::transfer::gr::SetGRTagStore(&store_);
        QXmta_SetSink(&mta_);
    }
    void TearDown() override {
        qx::transfer::gr::SetGRTagStore(nullptr);
        QXmta_SetSink(nullptr);
    }
    MonitoredRoot root_;
    FakeDirectory dir_;
    FakeDirectoryScope scope_{&dir_};
    RecordingStore store_;
    qx::spool::RecordingSink mta_;
};

TEST_F(Tags, ClientAndSystemTagChangesReachTheMessageAndTheFolderIsClosed) {
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", "_00000001000000A1", "#CTg", 0x400003, 1), 0u);
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", "_00000001000000A1", "#STg", 0x10, 1), 0u);
    EXPECT_EQ(store_.log, (std::vector<std::string>{
                              "open _F1\\users\\ada", "tags _00000001000000A1 #CTg 4194307 1", "close",
                              "open _F1\\users\\ada", "tags _00000001000000A1 #STg 16 0", "close"}));
    EXPECT_EQ(store_.env.flags, 0xa43u);
    EXPECT_EQ(store_.env.folderKind, 3u);
    EXPECT_EQ(store_.env.session[0], 0x04030201u) << "the user's 16-byte id as the four identity words";
    EXPECT_TRUE(mta_.calls().empty());
}

TEST_F(Tags, ADeletedMessagesTombstoneGoesAndTheDeletionIsConfirmed) {
    store_.update_status = kQXmtaMsgNotFound;
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", "_00000001000000A1", "#CTg", 0x4, 1), 0u);
    EXPECT_EQ(store_.log[2], "tombstone _F1\\users\\ada _00000001000000A1");
    auto calls = mta_.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0],
              (qx::spool::Call{
                  "QXmta_ulSendDeletionConfirm",
                  {{"mailbox", "4711"}, {"location", "3"}, {"text", "msgcount=1\n_00000001000000A1\n"}}}));
    mta_.Clear();
    store_.log.clear();
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", "_00000001000000A1", "#CTg", 0x4, 0), 0u);
    EXPECT_TRUE(mta_.calls().empty()) << "no confirmation asked";
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", "_00000001000000A1", "#CTg", 0x1, 1),
              static_cast<QXmta_tStatus>(kQXmtaMsgNotFound))
        << "bit 0x4 clear: nothing removed, nothing sent";
    EXPECT_TRUE(mta_.calls().empty());
    store_.tombstone_status = 55301;
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", "_00000001000000A1", "#CTg", 0x4, 1), 55301u);
    EXPECT_TRUE(mta_.calls().empty());
    store_.tombstone_status = 0;
    mta_.FailNext(1, 9);
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", "_00000001000000A1", "#CTg", 0x4, 1), 9u);
    EXPECT_EQ(store_.log.back(), "close");
}

TEST_F(Tags, PartnerTextsThatCouldLeaveTheFolderOrTheFilterAreRefusedBeforeAnyChange) {
    struct Case {
        const char* name;
        const char16_t *mailbox, *location;
        const char* message;
        const char* kind;
    } const kCases[] = {
        {"a message text with ..\\", u"4711", u"3", "..\\..\\etc\\x", "#CTg"},
        {"a message text with a slash", u"4711", u"3", "a/b", "#CTg"},
        {"a message text starting with a dot", u"4711", u"3", ".hidden", "#CTg"},
        {"an empty message text", u"4711", u"3", "", "#CTg"},
        {"an unknown tag kind", u"4711", u"3", "_01", "#XTg"},
        {"a mailbox that widens the filter", u"*", u"3", "_01", "#CTg"},
        {"a location with filter text", u"4711", u"3)(userid=*", "_01", "#CTg"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dir_.filters.clear();
        EXPECT_EQ(QXmta_GRChangeMessageTags(c.mailbox, c.location, c.message, c.kind, 0x4, 1), QXmta_eFAILED);
        EXPECT_TRUE(store_.log.empty());
        EXPECT_TRUE(dir_.filters.empty()) << "the directory is not asked";
        EXPECT_TRUE(mta_.calls().empty());
    }
    const std::string long_name(127, 'a');
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", long_name.c_str(), "#CTg", 0, 0), QXmta_eFAILED);
    EXPECT_EQ(QXmta_GRChangeMessageTags(u"4711", u"3", nullptr, "#CTg", 0, 0), QXmta_eBAD_ARGUMENT);
}

TEST_F(Tags, TheUserFolderNeedsExactlyOneUser) {
    std::uint8_t id[16] = {};
    std::u16string folder;
    EXPECT_EQ(QXmta_GetUserFolder(u"4711", u"3", id, &folder), 0u);
    EXPECT_EQ(folder, u"_F1\\users\\ada");
    EXPECT_EQ(id[15], 0x10);
    EXPECT_EQ(dir_.filters.back(),
              u"(&(objectclass=QUORVANEUSER)(customerid=1)(usermailboxnum=4711)(locationid=3))");
    EXPECT_EQ(QXmta_GetUserFolder(u"4712", u"3", id, &folder), QXmta_eFAILED) << "no user";
    dir_.Add({{u"objectclass", {u"QUORVANEUSER"}},
              {u"customerid", {u"1"}},
              {u"usermailboxnum", {u"4711"}},
              {u"locationid", {u"3"}}});
    EXPECT_EQ(QXmta_GetUserFolder(u"4711", u"3", nullptr, nullptr), QXmta_eFAILED) << "two users";
    const std::size_t asked = dir_.filters.size();
    EXPECT_EQ(QXmta_GetUserFolder(u"4711", nullptr, id, &folder), QXmta_eBAD_ARGUMENT);
    EXPECT_EQ(dir_.filters.size(), asked) << "a null location never reaches the directory";
    dir_.search_status = 51;
    EXPECT_EQ(QXmta_GetUserFolder(u"4711", u"3", id, &folder), 51u);
}

}  // namespace
