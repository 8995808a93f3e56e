// The allow-lists checked against the GR messages the partner's directory
// writes: every line its writers send for a class is listed for that class,
// and every listed name is one a writer sends. The messages are made by the
// directory's own notifier and line writers and read back by the harness.
#include "messaging/transfer/gr/apply/gr_allow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "directory/backend/notify/gr_collectors.h"
#include "directory/backend/notify/notify_mta.h"
#include "directory/backend/notify/test_support.h"
#include "messaging/transfer/gr/apply/gr_message_harness.h"
#include "platform/mta/qxmta.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

using qx::notify::GRLines;
using qx::notify::MemoryAttributes;
using qx::notify::Row;
using qx::text::ToUtf8;

// Reads "message" with the harness and adds its attribute names under its class.
void Collect(std::u16string_view message, std::map<std::u16string, std::set<std::u16string>>* sent,
             _QXmta_GRObjectRecord* record_out = nullptr) {
    _QXmta_GRObjectRecord record;
    std::string error;
    ASSERT_TRUE(testing::ParseGRMessage(message, u"3", &record, &error)) << error << "\n" << ToUtf8(message);
    auto& names = (*sent)[RecordText(record.attributes.szObjectClass)];
    for (const auto& n : record.attributes.attribNames) names.insert(n);
    if (record_out) *record_out = record;
}

class AllowList : public ::testing::Test {
  protected:
    void SetUp() override {
        QXmta_SetSink(&mta_);
        dir_.user_row = {{"TimeLastModified", u"1767225600"},
                         {"UserTimestamp", u"0100000000000000"},
                         {"IsAdministrator", u"0"},
                         {"QVMSpecUserTimestamp", u"0200000000000000"}};
        dir_.cos_names[u"2"] = u"Gold";
        dir_.lang_names[u"1"] = u"English";
        dir_.key_records[5] = u"A1B2C3";
    }
    void TearDown() override { QXmta_SetSink(nullptr); }

    // A message of "class_index" composed by the notifier over "request".
    std::u16string Compose(int class_index, MemoryAttributes* request) {
        qx::notify::CQXBeNotifyMTA n(&dir_);
        n.m_pclAttribStorage = request;
        n.m_wstrMailboxNum = u"4711";
        n.m_ulLocationId = n.m_ulOldLocationId = 3;
        n.m_wstrEmailSrvIP = u"192.0.2.9";
        n.m_ulCustProfId = 1;
        EXPECT_EQ(n.GRComposeMessageToMTA(class_index), 0);
        return n.m_wstrGRMsgMTA;
    }

    std::u16string UserHeaderMessage(std::u16string_view class_name, int entries, const GRLines& data) {
        GRLines header;
        header.Line("useroldmbox", u"4711");
        header.Line("locationvpimprefix", u"81");
        header.Line("usertimelastmodified", u"1767225600");
        header.LineUnsigned("usertimestamp", 1);
        header.LineUnsigned("timestamp", 1);
        return qx::notify::ComposeGRMessage(class_name, entries, header, data);
    }

    spool::RecordingSink mta_;
    qx::notify::testing::FakeDirectory dir_;
};

TEST_F(AllowList, EveryLineTheWritersSendIsListedAndEveryListedNameIsSent) {
    std::map<std::u16string, std::set<std::u16string>> sent;

    // A new user with every attribute set: the whole core data, the login
    // state, the recorded-voice flags and the master key.
    MemoryAttributes user;
    for (std::u16string_view name : GRAllowedAttributes(u"QUORVANEUSER")) user.Put(ToUtf8(name), u"1");
    user.Put("usercosid", u"2").Put("userpreflanguages", u"1");
    for (const char* voice :
         {"spokennamerecorded", "userintpergrtrecorded", "usertmpabgrtrecorded", "userextpergrtrecorded"})
        user.Put(voice, u"0");
    user.Put("usermailboxpsswdver", u"2").Put("usermailboxpsswdkeyid", u"5");
    _QXmta_GRObjectRecord record;
    ASSERT_NO_FATAL_FAILURE(Collect(Compose(23, &user), &sent, &record));
    EXPECT_EQ(record.key, "A1B2C3") << "the master key is a field, never an attribute line";
    EXPECT_EQ(record.keysize, 3u);
    EXPECT_EQ(record.keyversion, 2u);
    EXPECT_EQ(RecordText(record.mailbox), u"4711");

    MemoryAttributes special;
    special.Put("qvmappid", qx::notify::Values{u"11", u"12"});
    ASSERT_NO_FATAL_FAILURE(Collect(Compose(98, &special), &sent));

    MemoryAttributes server;
    for (std::u16string_view name : GRAllowedAttributes(u"EMAILSERVER")) server.Put(ToUtf8(name), u"1");
    server.Put("emailsrvid", u"4").Put("emailsrvlasttimemodified", u"77");
    ASSERT_NO_FATAL_FAILURE(Collect(Compose(31, &server), &sent, &record));
    EXPECT_EQ(record.emailsrvlasttimemodified, 77);
    EXPECT_EQ(record.operation, 1);

    MemoryAttributes profile;
    profile.Put("namesearch", u"1").Put("namesearchpfx", u"2").Put("bdcstmbxnum", u"3").Put("other", u"4");
    ASSERT_NO_FATAL_FAILURE(Collect(Compose(83, &profile), &sent, &record));
    EXPECT_EQ(record.custprofid, 1);

    // The families the directory collects from its tables.
    const std::vector<qx::notify::LocationRow> locations = {{u"7", u"8", u"1", u"1", u""}};
    GRLines pdl;
    int entries = 0;
    ASSERT_EQ(
        qx::notify::WritePdlLines({{u"1", u"Team", u"0", u"m100@a\ri200@7|z"}}, locations, &pdl, &entries),
        0);
    ASSERT_NO_FATAL_FAILURE(Collect(UserHeaderMessage(u"PERSONALDISTRLIST", entries, pdl), &sent));
    GRLines targets;
    entries = 0;
    ASSERT_EQ(qx::notify::WriteRnTargetLines({Row(16, u"1")}, &targets, &entries), 0);
    ASSERT_NO_FATAL_FAILURE(Collect(UserHeaderMessage(u"RNTARGETS", entries, targets), &sent));
    GRLines rules;
    ASSERT_EQ(qx::notify::WriteMsgRuleLines({Row(9, u"1")}, &rules), 0);
    ASSERT_NO_FATAL_FAILURE(Collect(UserHeaderMessage(u"MSGRULE", 1, rules), &sent));
    GRLines accounts;
    entries = 0;
    auto decrypt = [](const std::u16string&, const std::u16string&, const std::u16string&, int, bool,
                      std::u16string* out) {
        *out = u"clear";
        return 0L;
    };
    ASSERT_EQ(qx::notify::WriteEmailAccountLines({Row(23, u"1")}, decrypt, &accounts, &entries), 0);
    ASSERT_NO_FATAL_FAILURE(Collect(UserHeaderMessage(u"EMAILACCOUNT", entries, accounts), &sent));

    for (std::u16string_view object_class : GRAllowListClasses()) {
        SCOPED_TRACE(ToUtf8(object_class));
        const auto& got = sent[std::u16string(object_class)];
        for (const auto& name : got)
            EXPECT_TRUE(IsAllowedGRAttribute(object_class, name)) << "sent but not listed: " << ToUtf8(name);
        for (std::u16string_view name : GRAllowedAttributes(object_class))
            EXPECT_TRUE(got.count(std::u16string(name))) << "listed but never sent: " << ToUtf8(name);
    }
    EXPECT_EQ(sent.size(), GRAllowListClasses().size());
}

TEST(AllowListDrop, LinesOutsideTheListAreRemovedWithTheirValuesAndCounted) {
    _QXmta_UserAttributes a;
    SetRecordText(a.szObjectClass, u"SYSCUSTPROF");
    a.attribNames = {u"namesearch", u"isadministrator", u"bdcstmbxnum", u"key"};
    a.attribValues = {u"1", kQXmtaGREndAttrib, u"1",  kQXmtaGREndAttrib,
                      u"9", kQXmtaGREndAttrib, u"AB", kQXmtaGREndAttrib};
    a.ulAttribQuantity = 4;
    EXPECT_EQ(DropUnlistedGRAttributes(&a), (std::vector<std::u16string>{u"isadministrator", u"key"}));
    EXPECT_EQ(a.attribNames, (std::vector<std::u16string>{u"namesearch", u"bdcstmbxnum"}));
    EXPECT_EQ(a.attribValues,
              (std::vector<std::u16string>{u"1", kQXmtaGREndAttrib, u"9", kQXmtaGREndAttrib}));
    EXPECT_EQ(a.ulAttribQuantity, 2u);

    _QXmta_UserAttributes unknown;
    SetRecordText(unknown.szObjectClass, u"REGISTRY");
    unknown.attribNames = {u"anything"};
    unknown.attribValues = {u"x"};  // a value without its end mark
    EXPECT_EQ(DropUnlistedGRAttributes(&unknown), (std::vector<std::u16string>{u"anything"}));
    EXPECT_TRUE(unknown.attribNames.empty());
    EXPECT_TRUE(unknown.attribValues.empty());
}

TEST(AllowListSecrets, PasswordsSaltsAndKeysAreSecretTheirVersionsAndIdsToo) {
    // Versions and key ids carry "psswd" in their names: reports leave them out
    // as well, which loses nothing a reader needs.
    struct Case {
        const char16_t* name;
        bool secret;
    } const kCases[] = {{u"usermailboxpsswd", true},
                        {u"usermailboxpsswdsalt", true},
                        {u"key", true},
                        {u"emailaccsmtppsswd", true},
                        {u"keysize", false},
                        {u"keyversion", false},
                        {u"givenname", false},
                        {u"pdlname", false}};
    for (const Case& c : kCases) {
        SCOPED_TRACE(ToUtf8(c.name));
        EXPECT_EQ(IsSecretGRAttribute(c.name), c.secret);
    }
}

}  // namespace
}  // namespace qx::transfer::gr

namespace qx::transfer::gr {
namespace {

TEST(GRMessageHarness, MalformedMessagesAreRefusedAndLeaveTheRecordAlone) {
    const std::u16string good =
        u"%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=1\ncustprofid=1\n"
        u"%HEADER%=%END%\n%DATA%=%BEGIN%\nnamesearch=1\n%DATA%=%END%\n";
    _QXmta_GRObjectRecord record;
    std::string error;
    ASSERT_TRUE(testing::ParseGRMessage(good, u"3", &record, &error)) << error;
    EXPECT_EQ(record.attributes.attribValues, (std::vector<std::u16string>{u"1", kQXmtaGREndAttrib}));
    struct Case {
        const char* name;
        std::u16string text;
    } const kCases[] = {
        {"empty", u""},
        {"no final line feed", good.substr(0, good.size() - 1)},
        {"count above the lines",
         u"%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=2\n"
         u"%HEADER%=%END%\n%DATA%=%BEGIN%\nnamesearch=1\n%DATA%=%END%\n"},
        {"line without a name",
         u"%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=0\n"
         u"%HEADER%=%END%\n%DATA%=%BEGIN%\n=1\n%DATA%=%END%\n"},
        {"data not closed",
         u"%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=0\n"
         u"%HEADER%=%END%\n%DATA%=%BEGIN%\n"},
        {"trailing line", good + u"isadministrator=1\n"},
        {"mailbox too long",
         u"%HEADER%=%BEGIN%\nobjectclass=QUORVANEUSER\nentrynum=1\nattribquantity=0\n"
         u"useroldmbox=" +
             std::u16string(40, u'1') + u"\n%HEADER%=%END%\n%DATA%=%BEGIN%\n%DATA%=%END%\n"},
        {"timestamp not a number",
         u"%HEADER%=%BEGIN%\nobjectclass=QUORVANEUSER\nentrynum=1\nattribquantity=0\n"
         u"timestamp=12x\n%HEADER%=%END%\n%DATA%=%BEGIN%\n%DATA%=%END%\n"},
        {"timestamp above 64 bits",
         u"%HEADER%=%BEGIN%\nobjectclass=QUORVANEUSER\nentrynum=1\nattribquantity=0\n"
         u"timestamp=18446744073709551616\n%HEADER%=%END%\n%DATA%=%BEGIN%\n%DATA%=%END%\n"},
        {"unknown header line",
         u"%HEADER%=%BEGIN%\nobjectclass=SYSCUSTPROF\nentrynum=1\nattribquantity=0\n"
         u"isadministrator=1\n%HEADER%=%END%\n%DATA%=%BEGIN%\n%DATA%=%END%\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        _QXmta_GRObjectRecord kept = record;
        EXPECT_FALSE(testing::ParseGRMessage(c.text, u"3", &kept, &error));
        EXPECT_EQ(kept.attributes.attribNames, record.attributes.attribNames);
        EXPECT_EQ(kept.custprofid, record.custprofid);
    }
}

}  // namespace
}  // namespace qx::transfer::gr
