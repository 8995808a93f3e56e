// The compared-settings table: its rows, the translators and the description
// of setting names.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/gr/gr_local_settings.h"
#include "messaging/transfer/gr/gr_settings.h"
#include "platform/text/text.h"
#include "platform/tz/qxtz.h"

namespace {

using namespace qx::transfer::gr;
using qx::text::ToUtf8;
using qx::transfer::testing::FakeDirectory;
using qx::transfer::testing::FakeDirectoryScope;

TEST(SettingsTable, HoldsEveryRowOnceUnderItsGroup) {
    std::vector<std::u16string> attributes = SettingAttributes();
    ASSERT_EQ(attributes.size(), 106u);
    const std::set<std::u16string> groups = {
        u"Mailbox Class: %1%",
        u"Message Delivery Configuration",
        u"Message Network Configuration: %1%",
        u"Message Network Configuration: Location Properties (VPIM: %1%)",
        u"Security Administration",
        u"Config Wizard Settings",
        u"Switch Information",
        u"Voice messaging languages",
        u"System Time",
    };
    int class_rows = 0;
    for (const auto& a : attributes) {
        const SettingDescriptor* d = FindSetting(a);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(groups.count(d->group)) << ToUtf8(a) << ": " << ToUtf8(d->group);
        EXPECT_LE(d->severity, 3u) << ToUtf8(a);
        EXPECT_EQ(d->severity == 3, a == u"cosvfrespaccess") << ToUtf8(a);
        if (d->group == u"Mailbox Class: %1%") ++class_rows;
    }
    // The 71 collected class attributes and the storage unit, which no collection reads.
    EXPECT_EQ(class_rows, 72);
    for (const auto& a : MailboxClassAttributes()) {
        const SettingDescriptor* d = FindSetting(a);
        ASSERT_NE(d, nullptr) << ToUtf8(a);
        EXPECT_EQ(d->group, u"Mailbox Class: %1%") << ToUtf8(a);
    }
    EXPECT_EQ(MailboxClassAttributes().size(), 71u);
    EXPECT_EQ(FindSetting(u"Cosname"), nullptr) << "the table is keyed by the exact attribute";
}

TEST(SettingsTable, RowsCarryTheirLabelTranslatorAndSeverity) {
    struct Case {
        const char16_t* attribute;
        const char16_t* label;
        Translator translator;
        std::uint32_t severity;
    } const cases[] = {
        {u"cosname", u"Mailbox: ClassName", Translator::kNone, 1},
        {u"cospvrequired", u"Mailbox: Mailbox Access Requires Personal Verification", Translator::kYesNo, 0},
        {u"cosstoragelimitunit", u"Resource Usage Controls: Mailbox Storage Limit (For All Media)",
         Translator::kNone, 0},
        {u"cosmsgfiltertag", u"Default Message Sorting for Voice Messaging Phoneset Interface: Sorting Order",
         Translator::kSortingOrder, 0},
        {u"cosentrypoint2",
         u"Default Message Sorting for Voice Messaging Phoneset Interface: Second Entry Point",
         Translator::kEntryPoint, 0},
        {u"cospersonalverification", u"Call Answering: Personal Verification",
         Translator::kPersonalVerification, 1},
        {u"coslangforca", u"Call Answering: Language for Callers", Translator::kCallerLanguage, 1},
        {u"coscallanswerstyle", u"Call Answering: Phoneset Interface for mailbox callers",
         Translator::kCallerInterface, 1},
        {u"cosdfltmsgdeliverypriority", u"Message Delivery: Default Message Priority", Translator::kPriority,
         0},
        {u"cosbdcstcap", u"Message Delivery: Broadcast Capability", Translator::kBroadcast, 1},
        {u"cosvmstyle", u"Message Delivery: Phoneset Interface for mailbox owners",
         Translator::kOwnerInterface, 1},
        {u"cosamisrcvenabled", u"Open Networked Messages via AMIS Protocol: Receive", Translator::kYesNo, 0},
        {u"cossendmsgviadnu",
         u"Outcalling (Delivery to Telephone or Delivery to Fax): Send Messages via DTT if Mailbox Not Found",
         Translator::kYesNo, 0},
        {u"cosrnsuccesscrit", u"Notification of Message Delivery: Success Criteria for Notification",
         Translator::kSuccessCriteria, 0},
        {u"cosrnretrylimitbeforestop", u"Retry Limits and Frequency: Retry Limit Before RN Stopped",
         Translator::kNone, 0},
        {u"coszedudecap", u"My Quorvane Mailbox Manager", Translator::kYesNo, 1},
        {u"cosvfrespaccess",
         u"Desktop and Web Messaging Configuration: Allow access to Voice Forms responses(Not supported on "
         u"the GR "
         u"systems)",
         Translator::kYesNo, 3},
        {u"cosdesktopplayback", u"Desktop and Web Messaging Configuration: Desktop Playback",
         Translator::kDesktopPlayback, 0},
        {u"cosblockvoiceforward",
         u"Desktop and Web Messaging Configuration: Allow user to send voice messages to non-Quorvane "
         u"recipients",
         Translator::kInvertedYesNo, 0},
        {u"cosincludecoverpage",
         u"Desktop and Web Messaging Configuration: Include cover page when forwarding fax",
         Translator::kNoneNever, 0},
        {u"cosforceusedeliveryreceipt",
         u"Desktop and Web Messaging Configuration: Force delivery confirmation",
         Translator::kDeliveryConfirmation, 0},
        {u"cosuseaddressbook", u"Desktop and Web Messaging Configuration: Address book",
         Translator::kAddressBook, 0},
        {u"cosaddressbooksearch", u"Desktop and Web Messaging Configuration: Address book Search",
         Translator::kAddressBookSearch, 0},
        {u"cosdelivertolocation", u"Desktop and Web Messaging Configuration: Deliver to (Outlook clients)",
         Translator::kDeliverTo, 0},
        {u"cosdesktoprpl", u"RPLs: Desktop", Translator::kRestrictionListName, 1},
        {u"cosextcallsenderrpl", u"RPLs: External Call Sender", Translator::kRestrictionListName, 1},
        {u"smtpinenabled", u"SMTP/VPIM: Incoming SMTP/VPIM (Must be enabled on both partners)",
         Translator::kYesNo, 2},
        {u"amissan", u"AMIS: Local AMIS System Access Number", Translator::kNone, 0},
        {u"opensmtpfqdn", u"SMTP/VPIM: VPIM Shortcuts", Translator::kNone, 0},
        {u"netwsrvfqdn", u"Server FQDN", Translator::kNone, 2},
        {u"rcvmsgflag", u"Accept incoming SMTP/VPIM messages from GR partner", Translator::kYesNo, 2},
        {u"locationname", u"Location Name", Translator::kNone, 0},
        {u"dialplan", u"Dialing Plan", Translator::kDialingPlan, 2},
        {u"mbxmatchdns", u"Mailbox Addressing Follows Dialing Plan(Must be enabled on both partners)",
         Translator::kYesNo, 2},
        {u"smtpcodeoverlap", u"VPIM Network Shortcuts", Translator::kNone, 2},
        {u"timezoneindex", u"Time zone settings", Translator::kTimeZone, 2},
        {u"minpsswdlen", u"Passwords: Minimum Length", Translator::kNone, 0},
        {u"currentvalue", u"", Translator::kNone, 0},
        {u"atsptnid", u"Number of Multimedia Channels", Translator::kNone, 0},
        {u"secondaryvoicelang", u"Secondary Language", Translator::kLanguageName, 0},
        {u"System Time", u"System Time", Translator::kNone, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.attribute));
        const SettingDescriptor* d = FindSetting(c.attribute);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(ToUtf8(d->label), ToUtf8(c.label));
        EXPECT_EQ(d->translator, c.translator);
        EXPECT_EQ(d->severity, c.severity);
    }
}

TEST(SettingsTable, TranslatorsGiveTheirTexts) {
    struct Case {
        const char* name;
        Translator translator;
        const char16_t* value;
        const char16_t* text;
    } const cases[] = {
        {"yes/no of 0", Translator::kYesNo, u"0", u"No"},
        {"yes/no of anything else", Translator::kYesNo, u"7", u"Yes"},
        {"inverted yes/no of 0", Translator::kInvertedYesNo, u"0", u"Yes"},
        {"inverted yes/no of 1", Translator::kInvertedYesNo, u"1", u"No"},
        {"priority", Translator::kPriority, u"0", u"Economy"},
        {"priority standard", Translator::kPriority, u"1", u"Standard"},
        {"success criteria", Translator::kSuccessCriteria, u"1", u"Login or Delivered To Pager"},
        {"none/never", Translator::kNoneNever, u"0", u"Restrict none"},
        {"none/never never", Translator::kNoneNever, u"2", u"Never"},
        {"delivery confirmation", Translator::kDeliveryConfirmation, u"1", u"Quick Fax"},
        {"first sorting order", Translator::kSortingOrder, u"0", u"no sorting is required"},
        {"last sorting order", Translator::kSortingOrder, u"26",
         u"status-unread, then priority-standard, then newest first"},
        {"sorting order past the texts", Translator::kSortingOrder, u"27", u""},
        {"entry point with its misspelling", Translator::kEntryPoint, u"2", u"fisrt new urgent message"},
        {"entry point past the texts", Translator::kEntryPoint, u"5", u""},
        {"caller interface", Translator::kCallerInterface, u"6", u"P-Style"},
        {"desktop playback", Translator::kDesktopPlayback, u"2", u"Restrict PC playback"},
        {"address book", Translator::kAddressBook, u"1", u"Server"},
        {"address book search", Translator::kAddressBookSearch, u"2", u"Use Dravik Common Network Directory"},
        {"deliver to", Translator::kDeliverTo, u"2", u"Email Inbox(if available)"},
        {"personal verification", Translator::kPersonalVerification, u"2", u"Set By Administrator"},
        {"caller language with its misspelling", Translator::kCallerLanguage, u"0",
         u"User Prefered Language"},
        {"dialing plan", Translator::kDialingPlan, u"3", u"ESN and CDP supported"},
        {"broadcast", Translator::kBroadcast, u"2", u"Network wide broadcast capability"},
        {"owner interface 19", Translator::kOwnerInterface, u"19", u"Voice Messaging"},
        {"owner interface 34", Translator::kOwnerInterface, u"34",
         u"Quorvane Verbose Help Interface Messaging"},
        {"owner interface 20", Translator::kOwnerInterface, u"20", u""},
        {"time zone of a known index", Translator::kTimeZone, u"35", u"America/New_York"},
        {"time zone of index 0", Translator::kTimeZone, u"0", u"Etc/GMT+12"},
        {"time zone of an unknown index", Translator::kTimeZone, u"36", u"Unknown Zone ID"},
        {"time zone of a negative index", Translator::kTimeZone, u"-5", u"Unknown Zone ID"},
        {"shown as stored", Translator::kNone, u"abc", u"abc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToUtf8(TranslateValue(c.translator, c.value)), ToUtf8(c.text));
    }
}

TEST(SettingsTable, NumericTranslatorsRefuseWhatIsNoNumber) {
    for (const char16_t* value : {u"", u"x", u"1a", u" 1", u"-1", u"99999999999999999999"}) {
        SCOPED_TRACE(ToUtf8(value));
        EXPECT_THROW(TranslateValue(Translator::kSortingOrder, value), std::invalid_argument);
        EXPECT_THROW(TranslateValue(Translator::kOwnerInterface, value), std::invalid_argument);
    }
    EXPECT_THROW(TranslateValue(Translator::kTimeZone, u"zone"), std::invalid_argument);
}

TEST(SettingsTable, DescribeCompletesGroupAndLabelFromThePrefix) {
    struct Case {
        const char16_t* name;
        const char16_t* group;
        const char16_t* label;
        std::uint32_t severity;
    } const cases[] = {
        {u"Gold,cosmsgarchivalcap", u"Mailbox Class: Gold", u"Mailbox: Message Archival Capability", 1},
        {u"Local,msgtransfer", u"Message Network Configuration: Local  Server Properties",
         u"Send Messages to all other Servers", 2},
        {u"Remote,msgtransfer", u"Message Network Configuration: GR Server Properties",
         u"Send Messages to all other Servers", 2},
        {u"351,dialplan", u"Message Network Configuration: Location Properties (VPIM: 351)", u"Dialing Plan",
         2},
        {u"414,currentvalue", u"Config Wizard Settings", u"Number of Fax Channels", 0},
        {u"413,currentvalue", u"Config Wizard Settings", u"Number of Voice Channels", 0},
        {u"460,currentvalue", u"Config Wizard Settings", u"Hardware Platform", 0},
        {u"409,currentvalue", u"Config Wizard Settings", u"Storage Hours", 0},
        {u"412,currentvalue", u"Config Wizard Settings", u"Number of Automated Speech Recognition Channels",
         0},
        {u"415,currentvalue", u"Config Wizard Settings", u"", 0},
        {u"dfltpsswdpfx", u"Security Administration", u"Passwords: Prefix", 0},
        {u"Gold,nosuchattribute", u"Unknown", u"Gold,nosuchattribute", 0},
        {u"nosuchattribute", u"Unknown", u"nosuchattribute", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToUtf8(c.name));
        SettingDescription d = DescribeSetting(c.name);
        EXPECT_EQ(ToUtf8(d.group), ToUtf8(c.group));
        EXPECT_EQ(ToUtf8(d.label), ToUtf8(c.label));
        EXPECT_EQ(d.severity, c.severity);
    }
}

TEST(SettingsTable, NameLookupsSearchTheDirectoryWithEscapedValues) {
    FakeDirectory dir;
    dir.Add(
        {{u"objectclass", {u"RESTRICTIONPERMISSION"}}, {u"rplid", {u"3"}}, {u"rplname", {u"Local calls"}}});
    dir.Add(
        {{u"objectclass", {u"LOCALLANGUAGE"}}, {u"locallangid", {u"2"}}, {u"locallangname", {u"Deutsch"}}});
    FakeDirectoryScope scope(&dir);
    EXPECT_EQ(ToUtf8(TranslateValue(Translator::kRestrictionListName, u"3")), "Local calls");
    EXPECT_EQ(ToUtf8(TranslateValue(Translator::kLanguageName, u"2")), "Deutsch");
    EXPECT_EQ(ToUtf8(TranslateValue(Translator::kLanguageName, u"9")), "") << "no entry: an empty name";
    EXPECT_EQ(ToUtf8(TranslateValue(Translator::kLanguageName, u"*)(x=1")), "");
    ASSERT_EQ(dir.filters.size(), 4u);
    EXPECT_EQ(ToUtf8(dir.filters[0]), "(&(objectclass=RESTRICTIONPERMISSION)(rplid=3))");
    EXPECT_EQ(ToUtf8(dir.filters[1]), "(&(objectclass=LOCALLANGUAGE)(locallangid=2))");
    EXPECT_EQ(ToUtf8(dir.filters[3]), "(&(objectclass=LOCALLANGUAGE)(locallangid=\\2a\\29\\28x=1))");
    EXPECT_EQ(dir.searched_attributes[0], std::vector<std::u16string>{u"rplname"});

    dir.search_status = 80;
    try {
        TranslateValue(Translator::kRestrictionListName, u"3");
        FAIL() << "a failed search throws";
    } catch (const ldap_error& e) {
        EXPECT_EQ(e.status(), 80u);
        EXPECT_EQ(ToUtf8(e.function()), "attrib_id_to_string");
        EXPECT_EQ(ToUtf8(e.step()), "LDAP Search failed");
    }
    dir.search_status = 0;
    dir.connect_status = 81;
    try {
        TranslateValue(Translator::kLanguageName, u"2");
        FAIL() << "a failed connection throws";
    } catch (const ldap_error& e) {
        EXPECT_EQ(e.status(), 81u);
        EXPECT_EQ(ToUtf8(e.step()), "could not connect to LDAP");
    }
}

TEST(TimeZones, NamesAndLimits) {
    char16_t buffer[80];
    EXPECT_EQ(QXtz_GetTZname(85, buffer, 80), QXtz_eOK);
    EXPECT_EQ(ToUtf8(buffer), "Europe/London");
    EXPECT_EQ(QXtz_GetTZname(300, buffer, 80), QXtz_eOK);
    EXPECT_EQ(ToUtf8(buffer), "Pacific/Tongatapu");
    EXPECT_EQ(QXtz_GetTZname(301, buffer, 80), QXtz_eUNKNOWN);
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(QXtz_GetTZname(85, buffer, 5), QXtz_eUNKNOWN) << "a buffer too small takes no cut name";
    EXPECT_EQ(buffer[0], u'\0');
    EXPECT_EQ(QXtz_GetTZname(85, nullptr, 80), QXtz_eUNKNOWN);
}

TEST(Utf8Cut, NeverSplitsACharacter) {
    struct Case {
        const char* name;
        std::u16string text;
        std::size_t bytes;  // expected length
    } const cases[] = {
        {"short", u"abc", 3},
        {"exactly 255", std::u16string(255, u'a'), 255},
        {"256 ASCII cut", std::u16string(256, u'a'), 255},
        {"two-byte character across the end", std::u16string(254, u'a') + u"\u00e9", 254},
        {"three-byte character across the end", std::u16string(253, u'a') + u"\u20ac", 253},
        {"three-byte character that fits", std::u16string(252, u'a') + u"\u20ac", 255},
        {"four-byte character across the end", std::u16string(252, u'a') + u"\U0001F600", 252},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char out[256];
        std::memset(out, 'x', sizeof out);
        CopyCutUtf8(c.text, out, sizeof out);
        EXPECT_EQ(std::strlen(out), c.bytes);
        std::string utf8 = ToUtf8(c.text);
        EXPECT_EQ(std::string(out), utf8.substr(0, c.bytes));
        for (std::size_t i = c.bytes; i < sizeof out; ++i) ASSERT_EQ(out[i], '\0');
    }
}

}  // namespace
