#include "directory/backend/notify/gr_collectors.h"

#include <gtest/gtest.h>

#include "directory/backend/notify/service_notifiers.h"
#include "platform/text/text.h"

namespace qx::notify {
namespace {

using qx::text::ToUtf8;

const std::vector<LocationRow> kLocations = {
    {u"7", u"8", u"55", u"2", u"CDP7"},
    {u"70", u"9", u"66", u"1", u"CDP70"},
};

TEST(GRCollectors, PdlMembersAreRewrittenByTheirTypeLetter) {
    struct Case {
        const char16_t* member;
        long status;
        const char* line;  // null: no line
    } cases[] = {
        {u"m4711@x|y", 0, "m4711"},
        {u"b12@", 0, "b12"},
        {u"z9@a", 0, "z9"},
        {u"i4711@7|x", 0, "iCDP74711"},
        {u"i4711@70|x", 0, "i9664711"},
        {u"i4711@99|x", 0, "i4711"},
        {u"o@7|x", 0, "oCDP7"},
        {u"xabc|def", 0, "xabc"},
        {u"nname", 0, "nname"},
        {u"q123", 0, nullptr},
        {u"m4711", kNotificationFail, nullptr},
        {u"o7|x", kNotificationFail, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(ToUtf8(c.member));
        std::u16string line;
        bool has = false;
        EXPECT_EQ(RewritePdlMember(c.member, kLocations, &line, &has), c.status);
        EXPECT_EQ(has, c.line != nullptr);
        if (c.line) {
            EXPECT_EQ(ToUtf8(line), c.line);
        }
    }
}

TEST(GRCollectors, PdlListsGiveOneMembersLineEachAndSkipUnknownTypes) {
    std::vector<Row> lists = {{u"1", u"Team", u"0", u"m100@a\rq1\rxext|9\ri200@7|z"},
                              {u"2", u"Empty", u"1", u""}};
    GRLines data;
    int entries = 0;
    EXPECT_EQ(WritePdlLines(lists, kLocations, &data, &entries), 0);
    EXPECT_EQ(entries, 2);
    EXPECT_EQ(ToUtf8(data.text()),
              "pdlid=1\npdlname=Team\nspokennamerecorded=0\nmemberslist=m100\nmemberslist=xext\n"
              "memberslist=iCDP7200\npdlid=2\npdlname=Empty\nspokennamerecorded=1\n");
    GRLines bad;
    EXPECT_EQ(WritePdlLines({{u"3", u"B", u"0", u"m100"}}, kLocations, &bad, &entries), kNotificationFail);
}

TEST(GRCollectors, OnlyTheFirstMessageRuleIsWritten) {
    std::vector<Row> rows = {Row(9, u"1"), Row(9, u"2")};
    GRLines data;
    EXPECT_EQ(WriteMsgRuleLines(rows, &data), 0);
    EXPECT_EQ(data.count(), 9);
    EXPECT_EQ(ToUtf8(data.text()).find("=2"), std::string::npos);
}

TEST(GRCollectors, EmailAccountsCarryDecryptedPasswordsAndTheFqdnForAnEmptyUserName) {
    Row row(23, u"");
    row[0] = u"1";
    row[4] = u"ENC";
    row[5] = u"5";
    row[6] = u"2";
    row[12] = u"SMTPENC";  // no key id: not decrypted, no line
    row[21] = u"192.0.2.1";
    row[22] = u"mx";
    int calls = 0;
    DecryptFn decrypt = [&calls](const std::u16string& stored, const std::u16string& key,
                                 const std::u16string&, int kind, bool hex, std::u16string* out) -> long {
        ++calls;
        EXPECT_EQ(stored, u"ENC");
        EXPECT_EQ(key, u"5");
        EXPECT_EQ(kind, 103);
        EXPECT_TRUE(hex);
        *out = u"7000";
        return 0;
    };
    GRLines data;
    int entries = 0;
    EXPECT_EQ(WriteEmailAccountLines({row}, decrypt, &data, &entries), 0);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(entries, 1);
    std::string text = ToUtf8(data.text());
    EXPECT_NE(text.find("emailaccusername=6D0078000000\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("ldapsrvaccname="), std::string::npos);
    EXPECT_NE(text.find("emailsrvip=192.0.2.1\nemailaccpsswd=7000\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("SMTPENC"), std::string::npos);
    EXPECT_EQ(GRMessageForTrace(data.text()).find("7000"), std::string::npos);
}

}  // namespace
}  // namespace qx::notify
