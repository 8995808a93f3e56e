// The user-settings and notification-target handlers on the recording
// directory client, with records read from GR message texts, the partner's
// master key stored in a fresh root's security database and a recording form
// of the address calls.
#include <gtest/gtest.h>

#include <fstream>

#include "directory/backend/crypt/crypt_test_fixture.h"
#include "messaging/transfer/address_seam.h"
#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/apply/gr_message_harness.h"
#include "messaging/transfer/gr/apply/qxmta_gr_dispatch.h"
#include "messaging/transfer/gr/apply/qxmta_gr_user.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

using qx::text::FromUtf8;
using qx::transfer::testing::FakeDirClient;
using qx::transfer::testing::FakeDirectory;

_QXmta_GRObjectRecord Record(const std::string& object_class, const std::string& header,
                             const std::string& data, int entries = 1) {
    int lines = 0;
    for (char c : data)
        if (c == '\n') ++lines;
    for (std::size_t at = 0; (at = data.find("key", at)) != std::string::npos; ++at)
        if (at == 0 || data[at - 1] == '\n') --lines;
    const std::string text = "%HEADER%=%BEGIN%\nobjectclass=" + object_class +
                             "\nentrynum=" + std::to_string(entries) +
                             "\nattribquantity=" + std::to_string(lines) + "\n" + header +
                             "%HEADER%=%END%\n%DATA%=%BEGIN%\n" + data + "%DATA%=%END%\n";
    _QXmta_GRObjectRecord record;
    std::string error;
    EXPECT_TRUE(testing::ParseGRMessage(FromUtf8(text), u"3", &record, &error)) << error;
    return record;
}

const std::vector<std::u16string>* Values(const FakeDirectory::UpdateRecord& r,
                                          std::u16string_view attribute) {
    for (std::size_t i = 0; i < r.attributes.size(); ++i)
        if (r.attributes[i] == attribute) return &r.values[i];
    return nullptr;
}

std::u16string Value(const FakeDirectory::UpdateRecord& r, std::u16string_view attribute) {
    const auto* v = Values(r, attribute);
    return v && !v->empty() ? (*v)[0] : u"<none>";
}

// The address calls: a number converts to "N" + number unless it starts with
// "9"; the SMTP mailbox of a mailbox at a location is "location.mailbox".
class RecordingAddresses : public AddressServices {
  public:
    std::uint32_t GetComponent(const char16_t*, std::uint32_t, std::u16string*) override { return 1; }
    std::uint32_t GetType(void*, const char16_t*, std::uint32_t*) override { return 1; }
    std::uint32_t GetAdrDeliveryInfo(void*, const char16_t*, std::uint32_t, void*, void*, void*) override {
        return 1;
    }
    std::uint32_t GRConvertNumber(const char16_t* number, std::u16string* out,
                                  const char16_t** step) override {
        converted.emplace_back(number);
        if (number[0] == u'9') {
            *step = u"QXadd_MakeNetworkDN";
            return 55520;
        }
        *out = u"N" + std::u16string(number);
        return 0;
    }
    std::uint32_t GRMailboxSMTP(const char16_t* location, const char16_t* mailbox, std::u16string* out,
                                const char16_t** step) override {
        if (smtp_status != 0) {
            *step = u"QXadd_MakeAddress";
            return smtp_status;
        }
        *out = std::u16string(location) + u"." + mailbox;
        return 0;
    }
    std::vector<std::u16string> converted;
    std::uint32_t smtp_status = 0;
};

class GRUser : public qx::crypt::testing::CryptRoot {
  protected:
    void SetUp() override {
        CryptRoot::SetUp();
        SetAddressServices(&addresses_);
        dir_.Add({{u"objectclass", {u"CLASSOFSERVICE"}},
                  {u"coscustid", {u"1"}},
                  {u"cosname", {u"Gold"}},
                  {u"cosid", {u"7"}}});
        dir_.Add({{u"objectclass", {u"LOCALLANGUAGE"}},
                  {u"customerid", {u"1"}},
                  {u"locallangname", {u"English"}},
                  {u"locallangid", {u"4"}}});
    }
    void TearDown() override { SetAddressServices(nullptr); }

    std::string Events() {
        std::ifstream in(root_.path() / "log" / "events.log");
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    void PrimaryLanguage(const char* id) {
        dir_.Add({{u"objectclass", {u"SYSCUSTPROF"}},
                  {u"customerid", {u"1"}},
                  {u"primaryvoicelang", {FromUtf8(id)}}});
    }

    RecordingAddresses addresses_;
    FakeDirectory dir_;
};

constexpr char kKey[] = "00112233445566778899AABBCCDDEEFF";  // 16 bytes

TEST_F(GRUser, TheMasterKeyIsStoredOnceAndTheLocalKeyIdWritten) {
    FakeDirClient client(&dir_);
    const std::string data = std::string("key=") + kKey +
                             "\nkeysize=16\nkeyversion=2\nusermailboxpsswd=HASHVALUE\n"
                             "usermailboxpsswdkeyid=77\nusermailboxpsswdsalt=SALTVALUE\ngivenname=Ada\n";
    auto record = Record("QUORVANEUSER", "useroldmbox=4711\n", data);
    ASSERT_EQ(GRReplicateUserSettings(client, u"U1", u"17", record, 0), 0u);
    ASSERT_EQ(dir_.updates.size(), 1u);
    const std::u16string first_id = Value(dir_.updates[0], u"usermailboxpsswdkeyid");
    EXPECT_EQ(first_id, u"1") << "the local id of the stored key, not the partner's 77";
    EXPECT_EQ(Value(dir_.updates[0], u"usermailboxpsswdsalt"), u"SALTVALUE");
    EXPECT_EQ(Query("SELECT count(*) FROM QXMasterKey")[0], "1");
    EXPECT_EQ(Query("SELECT Hex(KeyValue) FROM QXMasterKey")[0], kKey);
    // The same key again: the same local id, no second row.
    ASSERT_EQ(GRReplicateUserSettings(client, u"U1", u"17", record, 0), 0u);
    EXPECT_EQ(Value(dir_.updates[1], u"usermailboxpsswdkeyid"), first_id);
    EXPECT_EQ(Query("SELECT count(*) FROM QXMasterKey")[0], "1");
    // Another key is another row with its own id.
    std::string other = data;
    other.replace(other.find("0011"), 4, "FFEE");
    ASSERT_EQ(GRReplicateUserSettings(client, u"U1", u"17", Record("QUORVANEUSER", "", other), 0), 0u);
    EXPECT_EQ(Value(dir_.updates[2], u"usermailboxpsswdkeyid"), u"2");
    const std::string events = Events();
    for (const char* secret : {"HASHVALUE", "SALTVALUE", "00112233", "FFEE2233"})
        EXPECT_EQ(events.find(secret), std::string::npos) << secret;
}

TEST_F(GRUser, KeysThatCannotBeStoredWriteNothing) {
    struct Case {
        const char* name;
        std::string key_lines;
        unsigned want;
    } const kCases[] = {
        {"a key of 26 bytes", "key=" + std::string(52, 'A') + "\nkeysize=26\nkeyversion=2\n", kGRBadValue},
        {"key text not hexadecimal", "key=" + std::string(30, 'A') + "ZZ\nkeysize=16\nkeyversion=2\n",
         kGRBadValue},
        {"key text shorter than its size", "key=AABB\nkeysize=16\nkeyversion=2\n", kGRBadValue},
        {"a version above the database's", std::string("key=") + kKey + "\nkeysize=16\nkeyversion=3\n",
         static_cast<unsigned>(kCryptBadArgument)},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dir_.updates.clear();
        dir_.adds.clear();
        FakeDirClient client(&dir_);
        auto record =
            Record("QUORVANEUSER", "", c.key_lines + "usermailboxpsswdsalt=SALTVALUE\ngivenname=Ada\n");
        EXPECT_EQ(GRReplicateUserSettings(client, u"U1", u"17", record, 0), c.want);
        EXPECT_TRUE(dir_.updates.empty());
        EXPECT_TRUE(dir_.adds.empty());
        EXPECT_EQ(Query("SELECT count(*) FROM QXMasterKey")[0], "0");
    }
    const std::string events = Events();
    EXPECT_NE(events.find("QXCrypt_PutMasterKey"), std::string::npos);
    EXPECT_EQ(events.find("AAAAAAAA"), std::string::npos) << "never the key's value";
    EXPECT_EQ(events.find("SALTVALUE"), std::string::npos);
}

TEST_F(GRUser, LinesAreTranslatedPerTheirKind) {
    struct Case {
        const char* name;
        bool add;
        std::string lines;
        const char16_t* attribute;  // checked in the written entry
        const char16_t* want;       // "<none>": not written
    } const kCases[] = {
        {"version 1: no key id", false, "keyversion=1\nusermailboxpsswdkeyid=3\n", u"usermailboxpsswdkeyid",
         u"<none>"},
        {"version 1: no salt", false, "keyversion=1\nusermailboxpsswdsalt=S\n", u"usermailboxpsswdsalt",
         u"<none>"},
        {"version 2 without a key: no key id", false, "keyversion=2\nusermailboxpsswdkeyid=3\n",
         u"usermailboxpsswdkeyid", u"<none>"},
        {"language by name", false, "locallangname=English\n", u"userpreflanguages", u"4"},
        {"unknown language on an update: kept", false, "locallangname=Klingon\n", u"userpreflanguages",
         u"<none>"},
        {"class of service by name", false, "cosname=Gold\n", u"usercosid", u"7"},
        {"the message location, whatever the partner sent", false, "locationid=99\n", u"locationid", u"3"},
        {"an empty DN unconverted", false, "usermwidn=\n", u"usermwidn", u""},
        {"a DN converted", false, "usermwidn=5551\n", u"usermwidn", u"N5551"},
        {"a callback DN converted", false, "usercallbackdn=5552\n", u"usercallbackdn", u"N5552"},
        {"a new user gets its SMTP mailbox", true, "givenname=Ada\n", u"usersmtpmailadr", u"3.4711"},
        {"an update never writes it", false, "givenname=Ada\n", u"usersmtpmailadr", u"<none>"},
        {"the partner's own SMTP line is not kept", false, "usersmtpmailadr=x@y\n", u"usersmtpmailadr",
         u"<none>"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dir_.updates.clear();
        dir_.adds.clear();
        FakeDirClient client(&dir_);
        auto record = Record("QUORVANEUSER", "useroldmbox=4711\n", c.lines);
        ASSERT_EQ(GRReplicateUserSettings(client, c.add ? u"" : u"U1", u"17", record, 0), 0u);
        auto& writes = c.add ? dir_.adds : dir_.updates;
        ASSERT_EQ(writes.size(), 1u);
        EXPECT_EQ(writes[0].name, c.add ? u"userid=FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF" : u"userid=U1");
        EXPECT_EQ(writes[0].flag, 1);
        EXPECT_EQ(Value(writes[0], c.attribute), c.want);
        EXPECT_EQ(Values(writes[0], u"locallangname"), nullptr);
        EXPECT_EQ(Values(writes[0], u"cosname"), nullptr);
    }
}

TEST_F(GRUser, OnlyTheFirstMwiAndExtensionDnAreConverted) {
    FakeDirClient client(&dir_);
    auto record =
        Record("QUORVANEUSER", "",
               "usermwidn=1\nusermwidn=2\nuserextensiondn=3\nuserextensiondn=4\nuserrvdn=5\nuserrvdn=6\n");
    ASSERT_EQ(GRReplicateUserSettings(client, u"U1", u"17", record, 0), 0u);
    std::vector<std::u16string> got;
    for (const auto& v : dir_.updates[0].values) got.push_back(v[0]);
    EXPECT_EQ(got, (std::vector<std::u16string>{u"N1", u"2", u"N3", u"4", u"N5", u"N6"}));
}

TEST_F(GRUser, ANewUserWithoutAKnownLanguageGetsThePrimaryOneOrOne) {
    for (const char* primary : {"", "6"}) {
        SCOPED_TRACE(primary);
        if (*primary) PrimaryLanguage(primary);
        dir_.adds.clear();
        FakeDirClient client(&dir_);
        auto record = Record("QUORVANEUSER", "useroldmbox=4711\n", "locallangname=Klingon\n");
        ASSERT_EQ(GRReplicateUserSettings(client, u"", u"", record, 0), 0u);
        ASSERT_EQ(dir_.adds.size(), 1u);
        EXPECT_EQ(Value(dir_.adds[0], u"userpreflanguages"), *primary ? u"6" : u"1");
    }
}

TEST_F(GRUser, FailuresReportTheAttributeAndWriteNothing) {
    struct Case {
        const char* name;
        bool add;
        std::string lines;
        unsigned smtp_status, add_status;
        unsigned want;
        const char* report;  // in the events
    } const kCases[] = {
        {"unknown class of service", false, "givenname=Ada\ncosname=Tin\n", 0, 0, kGRNoCos, "cosname"},
        {"a number that does not convert", false, "usermwidn=999\n", 0, 0, kGRBadValue, "usermwidn"},
        {"a number over 31 characters", false, "userrvdn=" + std::string(32, '1') + "\n", 0, 0, kGRBadValue,
         "userrvdn"},
        {"the SMTP mailbox cannot be made", true, "givenname=Ada\n", 55505, 0, 55505, "QXadd_MakeAddress"},
        {"the directory refuses the add", true, "givenname=Ada\n", 0, 68, 68, "objLDAPClient->Add"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dir_.updates.clear();
        dir_.adds.clear();
        addresses_.smtp_status = c.smtp_status;
        dir_.add_status = c.add_status;
        FakeDirClient client(&dir_);
        auto record = Record("QUORVANEUSER", "useroldmbox=4711\n", c.lines);
        EXPECT_EQ(GRReplicateUserSettings(client, c.add ? u"" : u"U1", u"17", record, 0), c.want);
        EXPECT_TRUE(dir_.updates.empty());
        if (c.add_status == 0) EXPECT_TRUE(dir_.adds.empty());
        const std::string events = Events();
        EXPECT_NE(events.find(c.report), std::string::npos);
        EXPECT_NE(events.find("Failed to add or update a GR user"), std::string::npos);
    }
}

TEST_F(GRUser, AnEntryNameCannotBeWidenedByTheUserId) {
    FakeDirClient client(&dir_);
    auto record = Record("QUORVANEUSER", "", "givenname=Ada\n");
    ASSERT_EQ(GRReplicateUserSettings(client, u"U1,o=x", u"17", record, 0), 0u);
    EXPECT_EQ(dir_.updates[0].name, u"userid=U1\\,o\\=x");
    dir_.filters.clear();
    auto cos = Record("QUORVANEUSER", "", "cosname=*)(cosid=*\n");
    EXPECT_EQ(GRReplicateUserSettings(client, u"U1", u"17", cos, 0), kGRNoCos);
    ASSERT_FALSE(dir_.filters.empty());
    EXPECT_EQ(dir_.filters[0],
              u"(&(objectclass=CLASSOFSERVICE)(coscustid=1)(cosname=\\2a\\29\\28cosid=\\2a))");
}

TEST_F(GRUser, NotificationTargetsConvertByDeviceTypeAndWriteAllOrNothing) {
    struct Case {
        const char* name;
        std::string entries;  // two entries of three lines
        unsigned want;
        std::vector<std::u16string> dns;  // written, in order
    } const kCases[] = {
        {"type 3 converted, type 7 kept",
         "rntargetdn=5551\nrntargetdevicetype=3\nrntargetenabled=1\n"
         "rntargetdn=5552\nrntargetdevicetype=7\nrntargetenabled=1\n",
         0,
         {u"N5551", u"5552"}},
        {"types 0 and 5 converted",
         "rntargetdn=1\nrntargetdevicetype=0\nrntargetenabled=1\n"
         "rntargetdn=2\nrntargetdevicetype=5\nrntargetenabled=1\n",
         0,
         {u"N1", u"N2"}},
        {"a second entry that does not convert: nothing written",
         "rntargetdn=5551\nrntargetdevicetype=3\nrntargetenabled=1\n"
         "rntargetdn=999\nrntargetdevicetype=1\nrntargetenabled=1\n",
         kGRTargetFailed,
         {}},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        dir_.adds.clear();
        FakeDirClient client(&dir_);
        auto record = Record("RNTARGETS", "useroldmbox=4711\n", c.entries, 2);
        EXPECT_EQ(GRReplicateRNs(client, u"U1", u"17", record, 0), c.want);
        std::vector<std::u16string> dns;
        for (const auto& a : dir_.adds) {
            EXPECT_EQ(a.name, u"rntargetid=-1");
            EXPECT_EQ(Value(a, u"rntargetuserid"), u"U1");
            EXPECT_EQ(a.attributes.back(), u"rntargetuserid");
            dns.push_back(Value(a, u"rntargetdn"));
        }
        EXPECT_EQ(dns, c.dns);
    }
}

TEST_F(GRUser, NotificationTargetsOfNoEntriesOrAnotherClassOrARefusedAdd) {
    FakeDirClient client(&dir_);
    EXPECT_EQ(GRReplicateRNs(client, u"U1", u"17", Record("RNTARGETS", "", "", 0), 0), 0u);
    EXPECT_EQ(GRReplicateRNs(client, u"U1", u"17", Record("MSGRULE", "", "msgruleenabled=1\n"), 0), 0u);
    EXPECT_TRUE(dir_.adds.empty());
    dir_.add_status = 50;
    auto record = Record("RNTARGETS", "", "rntargetdn=1\nrntargetdevicetype=9\nrntargetuserid=PARTNER\n");
    EXPECT_EQ(GRReplicateRNs(client, u"U1", u"17", record, 0), kGRTargetFailed);
    ASSERT_EQ(dir_.adds.size(), 1u);
    EXPECT_EQ(Value(dir_.adds[0], u"rntargetuserid"), u"U1") << "never the partner's user id";
}

}  // namespace
}  // namespace qx::transfer::gr
