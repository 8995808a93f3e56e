// The compared-settings table, its value translators and the description of a
// setting name.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <stdexcept>

#include "messaging/transfer/gr/gr_settings.h"
#include "platform/text/text.h"
#include "platform/tz/qxtz.h"

namespace qx::transfer::gr {
namespace {

using T = Translator;

// Turns raw setting names and stored values into the groups, labels, severities and texts of the
// comparison. The rows below are loaded once into a map keyed by attribute, and FindSetting is the
// way into it for both DescribeSetting and TranslateRecord, which first cut a full name down to
// its attribute. TranslateValue then picks a fixed text, indexes a list, or asks the directory or
// the time-zone library, depending on the row's translator. The number readers throw on malformed
// text, so a bad stored number surfaces as an exception and not as a wrong label. The only state
// that can change after load is the test clock behind SystemTimeNow.
struct Row {
    const char16_t* attribute;
    const char16_t* group;
    const char16_t* label;
    T translator;
    std::uint32_t severity;
};

// The %1% marker is filled in by DescribeSetting, which recognises this group by the text "Mailbox
// Class:". Rewording the heading without changing that test would leave the marker in the output.
constexpr const char16_t* kClass = u"Mailbox Class: %1%";
// Has no marker, so DescribeSetting returns this group as it stands, whatever the prefix of the
// name.
constexpr const char16_t* kDelivery = u"Message Delivery Configuration";
// DescribeSetting compares the whole group with this constant. A substring test would also catch
// kLocation, which begins with the same words but takes a different replacement.
constexpr const char16_t* kNetwork = u"Message Network Configuration: %1%";
// Recognised by the words "Location Properties"; the marker receives the prefix of the name
// unchanged.
constexpr const char16_t* kLocation = u"Message Network Configuration: Location Properties (VPIM: %1%)";

// Labels of the class rows carry their sub-heading.
#define MBX u"Mailbox: "
// The sub-headings are macros because adjacent string literals join at compile time, which named
// constants cannot do. For example, RES followed by u"Delete Unread Messages" becomes the single
// label "Resource Usage Controls: Delete Unread Messages".
#define RES u"Resource Usage Controls: "
#define SORT u"Default Message Sorting for Voice Messaging Phoneset Interface: "
#define CALL u"Call Answering: "
#define DELIV u"Message Delivery: "
#define AMIS u"Open Networked Messages via AMIS Protocol: "
#define OUTC u"Outcalling (Delivery to Telephone or Delivery to Fax): "
#define NOTIF u"Notification of Message Delivery: "
#define RETRY u"Retry Limits and Frequency: "
#define DESK u"Desktop and Web Messaging Configuration: "
#define RPLS u"RPLs: "

// The order of the rows has no effect, since the map sorts by attribute. Several attributes may
// share one label, as a retention switch and its retention length do, but an attribute itself must
// appear once. The label of "currentvalue" is blank here because it depends on the prefix and is
// chosen in DescribeSetting.
const Row kRows[] = {
    {u"cosname", kClass, MBX u"ClassName", T::kNone, 1},
    {u"cosmsgarchivalcap", kClass, MBX u"Message Archival Capability", T::kYesNo, 1},
    {u"cospvrequired", kClass, MBX u"Mailbox Access Requires Personal Verification", T::kYesNo, 0},
    {u"cosstoragelimit", kClass, RES u"Mailbox Storage Limit (For All Media)", T::kNone, 0},
    {u"cosstoragelimitunit", kClass, RES u"Mailbox Storage Limit (For All Media)", T::kNone, 0},
    {u"cosdelreadfaxmsgretenabled", kClass, RES u"Delete Read Fax Messages", T::kYesNo, 0},
    {u"cosdelreadfaxmsgretention", kClass, RES u"Delete Read Fax Messages", T::kNone, 0},
    {u"cosdelreadvoicemsgretenabled", kClass, RES u"Delete Read Voice Messages", T::kYesNo, 0},
    {u"cosdelreadvoicemsgretention", kClass, RES u"Delete Read Voice Messages", T::kNone, 0},
    {u"cosdelunreadbdcstmsgretenabled", kClass, RES u"Delete Unread Broadcast Messages", T::kYesNo, 0},
    {u"cosdelunreadbdcstmsgretention", kClass, RES u"Delete Unread Broadcast Messages", T::kNone, 0},
    {u"cosdelunreadmsgretenabled", kClass, RES u"Delete Unread Messages", T::kYesNo, 0},
    {u"cosdelunreadmsgretention", kClass, RES u"Delete Unread Messages", T::kNone, 0},
    {u"cosretaincopysndmsg", kClass, RES u"Retain Copy of Sent Messages", T::kYesNo, 0},
    {u"cosreceivecomposmsg", kClass, RES u"Receive Composed Messages", T::kYesNo, 0},
    {u"cosmsgfiltertag", kClass, SORT u"Sorting Order", T::kSortingOrder, 0},
    {u"cosentrypoint1", kClass, SORT u"First Entry Point", T::kEntryPoint, 0},
    {u"cosentrypoint2", kClass, SORT u"Second Entry Point", T::kEntryPoint, 0},
    {u"cospersonalverification", kClass, CALL u"Personal Verification", T::kPersonalVerification, 1},
    {u"cossetrevertdnfromtelset", kClass, CALL u"Revert DN by Phoneset", T::kYesNo, 1},
    {u"cosrecordorgcagreetings", kClass, CALL u"Record Organization Call Answering Greeting", T::kYesNo, 1},
    {u"coslangforca", kClass, CALL u"Language for Callers", T::kCallerLanguage, 1},
    {u"coscallanswerstyle", kClass, CALL u"Phoneset Interface for mailbox callers", T::kCallerInterface, 1},
    {u"cosdfltmsgdeliverypriority", kClass, DELIV u"Default Message Priority", T::kPriority, 0},
    {u"cosbdcstcap", kClass, DELIV u"Broadcast Capability", T::kBroadcast, 1},
    {u"cosvmstyle", kClass, DELIV u"Phoneset Interface for mailbox owners", T::kOwnerInterface, 1},
    {u"costelsetuioptions", kClass, DELIV u"Enable addressing after message recording", T::kYesNo, 0},
    {u"cosamiscomposeenabled", kClass, AMIS u"Compose/Send", T::kYesNo, 0},
    {u"cosamisrcvenabled", kClass, AMIS u"Receive", T::kYesNo, 0},
    {u"cosdnucap", kClass, OUTC u"Outcalling Capability", T::kYesNo, 0},
    {u"cossendmsgviadnu", kClass, OUTC u"Send Messages via DTT if Mailbox Not Found", T::kYesNo, 0},
    {u"coswirelessemailmwicap", kClass, OUTC u"Remote Text Notification Capability", T::kYesNo, 0},
    {u"cosrncap", kClass, NOTIF u"Remote Notification Capability", T::kYesNo, 0},
    {u"cosnewmsgnotifonly", kClass, NOTIF u"New Message Notification Only", T::kYesNo, 0},
    {u"cosrnsuccesscrit", kClass, NOTIF u"Success Criteria for Notification", T::kSuccessCriteria, 0},
    {u"cosrntelsetui", kClass, NOTIF u"Can Set Up RN Schedule by Phoneset", T::kYesNo, 0},
    {u"cosrnbusyretrylimit", kClass, RETRY u"Busy Retry Limit", T::kNone, 0},
    {u"cosrnbusyretryintvl", kClass, RETRY u"Busy Interval", T::kNone, 0},
    {u"cosrnansweredintvl", kClass, RETRY u"Answered Interval", T::kNone, 0},
    {u"cosrnansweredlimit", kClass, RETRY u"Answered Retry Limit", T::kNone, 0},
    {u"cosrnnoanswerintvl", kClass, RETRY u"No Answer Interval", T::kNone, 0},
    {u"cosrnnoanswerlimit", kClass, RETRY u"No Answer Retry Limit", T::kNone, 0},
    {u"cosrnretrylimitbeforestop", kClass, RETRY u"Retry Limit Before RN Stopped", T::kNone, 0},
    {u"coszedudecap", kClass, u"My Quorvane Mailbox Manager", T::kYesNo, 1},
    {u"costextcapability", kClass, DESK u"Text Capability", T::kYesNo, 1},
    {u"cosvfrespaccess", kClass,
     DESK u"Allow access to Voice Forms responses(Not supported on the GR systems)", T::kYesNo, 3},
    {u"cosmsgforwardcap", kClass, DESK u"Message Forwarding Rule", T::kYesNo, 1},
    {u"cosrememberpswd", kClass, DESK u"Allow user to set Remember password", T::kYesNo, 0},
    {u"cosdesktopplayback", kClass, DESK u"Desktop Playback", T::kDesktopPlayback, 0},
    {u"cosblockvoiceforward", kClass, DESK u"Allow user to send voice messages to non-Quorvane recipients",
     T::kInvertedYesNo, 0},
    {u"cosincludemsgheader", kClass, DESK u"Include message header when forwarding/replying", T::kNoneNever,
     0},
    {u"cosincludecoverpage", kClass, DESK u"Include cover page when forwarding fax", T::kNoneNever, 0},
    {u"cosforceusedeliveryreceipt", kClass, DESK u"Force delivery confirmation", T::kDeliveryConfirmation, 0},
    {u"cosuseaddressbook", kClass, DESK u"Address book", T::kAddressBook, 0},
    {u"cosaddressbooksearch", kClass, DESK u"Address book Search", T::kAddressBookSearch, 0},
    {u"cosenableusernotinab", kClass, DESK u"Allow User to Hide Entry in Address book", T::kYesNo, 0},
    {u"cosaddressbookpath", kClass, DESK u"Address book path (Outlook/GroupWise clients)", T::kNone, 0},
    {u"coscustcoversheet", kClass, DESK u"Company cover page folder", T::kNone, 0},
    {u"coslotusnotesagent", kClass, DESK u"Lotus Notes auto refresh", T::kYesNo, 0},
    {u"cosaccesslotusnotesaddressbook", kClass, DESK u"Allow user to access Lotus Notes Public Address Book",
     T::kYesNo, 0},
    {u"cosaccesslnmultiplelocaladdressbook", kClass,
     DESK u"Allow user to use Multiple Lotus Notes Local Address Books", T::kYesNo, 0},
    {u"cosgwsentfolder", kClass, DESK u"Create Sent folder (GroupWise client)", T::kYesNo, 0},
    {u"cosdelivertolocation", kClass, DESK u"Deliver to (Outlook clients)", T::kDeliverTo, 0},
    {u"cospingserveronstartup", kClass, DESK u"Ping server on startup", T::kYesNo, 0},
    {u"cosextcallsenderrpl", kClass, RPLS u"External Call Sender", T::kRestrictionListName, 1},
    {u"cosextdialingrpl", kClass, RPLS u"Outdialing", T::kRestrictionListName, 1},
    {u"coscustrevertrpl", kClass, RPLS u"Revert DN", T::kRestrictionListName, 1},
    {u"cosdnurpl", kClass, RPLS u"Delivery to Telephone and Fax", T::kRestrictionListName, 1},
    {u"cosamisrpl", kClass, RPLS u"AMIS Open Networking", T::kRestrictionListName, 1},
    {u"cosrnrpl", kClass, RPLS u"Remote Notification", T::kRestrictionListName, 1},
    {u"cosfaxprintingrpl", kClass, RPLS u"Fax Printing", T::kRestrictionListName, 1},
    {u"cosdesktoprpl", kClass, RPLS u"Desktop", T::kRestrictionListName, 1},

    {u"amisoutenabled", kDelivery, u"AMIS: Outgoing AMIS Networking", T::kYesNo, 1},
    {u"amisinenabled", kDelivery, u"AMIS: Incoming AMIS Networking", T::kYesNo, 1},
    {u"amispfx", kDelivery, u"AMIS: Open AMIS Compose Prefix", T::kNone, 0},
    {u"amissan", kDelivery, u"AMIS: Local AMIS System Access Number", T::kNone, 0},
    {u"smtpinenabled", kDelivery, u"SMTP/VPIM: Incoming SMTP/VPIM (Must be enabled on both partners)",
     T::kYesNo, 2},
    {u"smtpoutenabled", kDelivery, u"SMTP/VPIM: Outgoing SMTP/VPIM (Must be enabled on both partners)",
     T::kYesNo, 2},
    {u"unauthenticated", kDelivery, u"SMTP/VPIM: Unauthenticated SMTP", T::kYesNo, 2},
    {u"smtppfx", kDelivery, u"SMTP/VPIM: VPIM Compose Prefix", T::kNone, 0},
    {u"opensmtppfx", kDelivery, u"SMTP/VPIM: VPIM Shortcuts", T::kNone, 0},
    {u"opensmtpfqdn", kDelivery, u"SMTP/VPIM: VPIM Shortcuts", T::kNone, 0},

    {u"msgtransfer", kNetwork, u"Send Messages to all other Servers", T::kYesNo, 2},
    {u"netwbdcstsend", kNetwork, u"Send Network Broadcast", T::kYesNo, 1},
    {u"netwbdcstreceive", kNetwork, u"Receive Network Broadcast", T::kYesNo, 1},
    {u"netwsrvfqdn", kNetwork, u"Server FQDN", T::kNone, 2},
    {u"sslportnum", kNetwork, u"SSL port number", T::kNone, 2},
    {u"rcvmsgflag", kNetwork, u"Accept incoming SMTP/VPIM messages from GR partner", T::kYesNo, 2},
    {u"locationname", kNetwork, u"Location Name", T::kNone, 0},

    {u"dialplan", kLocation, u"Dialing Plan", T::kDialingPlan, 2},
    {u"mbxmatchdns", kLocation, u"Mailbox Addressing Follows Dialing Plan(Must be enabled on both partners)",
     T::kYesNo, 2},
    {u"esnac", kLocation, u"ESN Access Code Used by this Location", T::kNone, 2},
    {u"esncode", kLocation, u"ESN Location Codes", T::kNone, 2},
    {u"esncodeoverlap", kLocation, u"ESN Location Codes", T::kNone, 2},
    {u"cdpcode", kLocation, u"CDP Location Codes", T::kNone, 2},
    {u"cdpcodeoverlap", kLocation, u"CDP Location Codes", T::kNone, 2},
    {u"smtpcode", kLocation, u"VPIM Network Shortcuts", T::kNone, 2},
    {u"smtpcodeoverlap", kLocation, u"VPIM Network Shortcuts", T::kNone, 2},
    {u"timezoneindex", kLocation, u"Time zone settings", T::kTimeZone, 2},

    {u"dfltpsswdpfx", u"Security Administration", u"Passwords: Prefix", T::kNone, 0},
    {u"minpsswdlen", u"Security Administration", u"Passwords: Minimum Length", T::kNone, 0},
    {u"currentvalue", u"Config Wizard Settings", u"", T::kNone, 0},
    {u"atsptnid", u"Switch Information", u"Number of Multimedia Channels", T::kNone, 0},
    {u"primaryvoicelang", u"Voice messaging languages", u"Primary Language", T::kLanguageName, 0},
    {u"secondaryvoicelang", u"Voice messaging languages", u"Secondary Language", T::kLanguageName, 0},
    {u"System Time", u"System Time", u"System Time", T::kNone, 0},
};
// Adding or removing a row must be matched here, which catches a row lost in an edit. It counts
// rows only and does not notice a repeated attribute.
static_assert(std::size(kRows) == 106);

#undef MBX
#undef RES
#undef SORT
#undef CALL
#undef DELIV
#undef AMIS
#undef OUTC
#undef NOTIF
#undef RETRY
#undef DESK
#undef RPLS

// The position is the stored value, so entries must not be reordered. Value 0 means no sorting, 1
// to 13 end in "oldest first", and 14 to 26 repeat the same criteria with "newest first": 2 is
// "status-read, then oldest first" and 2 + 13 = 15 is "status-read, then newest first".
const char16_t* const kSortingOrders[] = {
    u"no sorting is required",
    u"oldest first",
    u"status-read, then oldest first",
    u"priority-urgent, then status-read, then oldest first",
    u"priority-standard, then status-read, then oldest first",
    u"status-unread first, then oldest first",
    u"priority-urgent, then status-unread, then oldest first",
    u"priority-standard, then status-unread, then oldest first",
    u"priority-urgent, then oldest first",
    u"status-read, then priority-urgent, then oldest first",
    u"status-unread, then priority-urgent, then oldest first",
    u"priority-standard, then oldest first",
    u"status-read, then priority-standard, then oldest first",
    u"status-unread, then priority-standard, then oldest first",
    u"newest first",
    u"status-read, then newest first",
    u"priority-urgent, then status-read, then newest first",
    u"priority-standard, then status-read, then newest first",
    u"status-unread first, then newest first",
    u"priority-urgent, then status-unread, then newest first",
    u"priority-standard, then status-unread, then newest first",
    u"priority-urgent, then newest first",
    u"status-read, then priority-urgent, then newest first",
    u"status-unread, then priority-urgent, then newest first",
    u"priority-standard, then newest first",
    u"status-read, then priority-standard, then newest first",
    u"status-unread, then priority-standard, then newest first",
};
// Guards the numbering above: a dropped entry would shift the text of every later value.
static_assert(std::size(kSortingOrders) == 27);

const char16_t* const kEntryPoints[] = {u"no entry point is specified", u"first new message",
                                        u"fisrt new urgent message", u"first urgent message",
                                        u"first unsent message"};
// Here and in the lists below the position is again the stored value. New texts belong at the end;
// ByNumber takes its bound from the array length and needs no change.
const char16_t* const kCallerInterfaces[] = {
    u"Quorvane (default)", u"ISO Standard style", u"A-Style", u"S-Style", u"L-Style", u"C-Style", u"P-Style"};
const char16_t* const kDesktopPlayback[] = {u"Restrict none", u"Restrict telset", u"Restrict PC playback"};
const char16_t* const kAddressBook[] = {u"Restrict none", u"Server", u"Local"};
const char16_t* const kAddressBookSearch[] = {u"Use local server only", u"Use all networked servers",
                                              u"Use Dravik Common Network Directory"};
const char16_t* const kDeliverTo[] = {u"Restrict none", u"Quorvane Inbox", u"Email Inbox(if available)"};
const char16_t* const kPersonalVerification[] = {u"Record from telset", u"Record for all users",
                                                 u"Set By Administrator"};
const char16_t* const kCallerLanguage[] = {u"User Prefered Language", u"System Primary Language",
                                           u"System Defined Language"};
// Value 3 is the combination of 1 and 2, so a location with both plans has its own text.
const char16_t* const kDialingPlan[] = {u"No dialing plan specified", u"ESN supported", u"CDP supported",
                                        u"ESN and CDP supported"};
const char16_t* const kBroadcast[] = {u"No broadcast capability", u"Local broadcast capability only",
                                      u"Network wide broadcast capability"};

// Named limit: UTF-16 units of a name read by the directory name lookup.
constexpr std::size_t kLookupNameUnits = 256;
// Named limit: UTF-16 units of the time-zone library's buffer.
constexpr unsigned kZoneNameUnits = 80;

using Table = std::map<std::u16string, SettingDescriptor>;

// Built when the library is loaded; never changed afterwards.
const Table& TheTable() {
    // A function-local static, so a caller that runs during the start-up of another source file
    // still finds a complete table, and concurrent first calls build it once.
    static const Table table = [] {
        Table t;
        // Row lists the translator before the severity while SettingDescriptor has them the other
        // way round, so the fields are passed by name and not copied in order. emplace keeps the
        // first row of a repeated attribute and silently drops later ones.
        for (const Row& r : kRows)
            t.emplace(r.attribute, SettingDescriptor{r.group, r.label, r.severity, r.translator});
        return t;
    }();
    return table;
}
// Forces the table to be built at load instead of on the first lookup. Nothing reads the
// reference, hence the attribute that silences the unused warning.
[[maybe_unused]] const Table& g_built_at_load = TheTable();

// The array length N is deduced from the list passed in. A number past the end gives an empty text
// and not an error, while a value that is not a number throws from ReadUnsigned. With
// kDialingPlan, N is 4: "3" gives "ESN and CDP supported" and "4" gives an empty string.
template <std::size_t N>
std::u16string ByNumber(const char16_t* const (&texts)[N], const std::u16string& value) {
    std::uint64_t n = ReadUnsigned(value);
    return n < N ? std::u16string(texts[n]) : std::u16string();
}

// Replaces the first occurrence only, so a prefix that itself contains %1% is inserted literally
// and not expanded again. Text without the marker comes back unchanged.
std::u16string Replace(std::u16string text, std::u16string_view what, const std::u16string& with) {
    std::size_t at = text.find(what);
    if (at != std::u16string::npos) text.replace(at, what.size(), with);
    return text;
}

// Resolves a stored id to a display name with one directory search per call. A missing entry or
// name gives an empty string, whereas a failed search leaves as the ldap_error thrown by
// SearchDirectory.
std::u16string LookupName(const std::u16string& object_class, const std::u16string& id_attribute,
                          const std::u16string& value) {
    // For a restriction list with id 3 this yields
    // (&(objectclass=RESTRICTIONPERMISSION)(rplid=3)). The value is escaped because parentheses
    // and asterisks have a meaning of their own in an LDAP filter.
    std::u16string filter =
        u"(&(objectclass=" + object_class + u")(" + id_attribute + u"=" + EscapeFilterValue(value) + u"))";
    // Every class other than RESTRICTIONPERMISSION reads the language name, so a lookup on a third
    // class needs its own case here.
    std::u16string name_attribute = object_class == u"RESTRICTIONPERMISSION" ? u"rplname" : u"locallangname";
    std::vector<DirEntry> entries = SearchDirectory(filter, {name_attribute}, u"attrib_id_to_string");
    // The id is not shown in place of a name that cannot be found. If several entries match, the
    // first one counts.
    if (entries.empty()) return {};
    const auto* values = entries.front().Find(name_attribute);
    if (values == nullptr || values->empty()) return {};
    // substr stops at the end of the text, so shorter names pass through whole.
    return values->front().substr(0, kLookupNameUnits);
}

// Null stands for the real clock. It is atomic because a test may set it while another thread asks
// for the time.
std::atomic<std::int64_t (*)()> g_clock{nullptr};

}  // namespace

// Leading zeros are accepted, so "007" reads as 7; an empty text, a sign or a space throws.
std::uint64_t ReadUnsigned(const std::u16string& text) {
    // The largest 19-digit number, 9999999999999999999, is below the 64-bit unsigned limit of
    // 18446744073709551615, so the loop below cannot overflow. A twentieth digit could.
    if (text.empty() || text.size() > 19) throw std::invalid_argument("not a number");
    std::uint64_t n = 0;
    for (char16_t c : text) {
        if (c < u'0' || c > u'9') throw std::invalid_argument("not a number");
        n = n * 10 + static_cast<std::uint64_t>(c - u'0');
    }
    return n;
}

// Strips one leading minus and leaves the rest to ReadUnsigned: "-5" gives -5, while "-" and "--5"
// throw because what remains is empty or still holds a sign.
std::int64_t ReadSigned(const std::u16string& text) {
    if (!text.empty() && text[0] == u'-') return -static_cast<std::int64_t>(ReadUnsigned(text.substr(1)));
    return static_cast<std::int64_t>(ReadUnsigned(text));
}

// The match is exact and case-sensitive. The pointer refers into the unchanging table, so callers
// may keep it and must not free it.
const SettingDescriptor* FindSetting(const std::u16string& attribute) {
    const Table& t = TheTable();
    auto it = t.find(attribute);
    return it == t.end() ? nullptr : &it->second;
}

// The order is by UTF-16 code unit, so capitals come first: "System Time" precedes
// "amisinenabled".
std::vector<std::u16string> SettingAttributes() {
    std::vector<std::u16string> out;
    for (const auto& [attribute, d] : TheTable()) out.push_back(attribute);
    return out;
}

// A name without a comma is its own attribute, which is how "System Time" finds its row. For
// "a,b,c" the result is "c".
std::u16string AttributeOf(const std::u16string& name) {
    std::size_t comma = name.rfind(u',');
    return comma == std::u16string::npos ? name : name.substr(comma + 1);
}

// Searches from the front where AttributeOf searches from the back, so "a,b,c" gives "a" and the
// middle part appears in neither result.
std::u16string PrefixOf(const std::u16string& name) {
    std::size_t comma = name.find(u',');
    return comma == std::u16string::npos ? std::u16string() : name.substr(0, comma);
}

// Starts from the table row and fills in what depends on the prefix. For "Gold,cosdnurpl" the
// prefix is "Gold", so the group becomes "Mailbox Class: Gold" while label and severity stay as in
// the table.
SettingDescription DescribeSetting(const std::u16string& name) {
    const SettingDescriptor* d = FindSetting(AttributeOf(name));
    // An attribute outside the table is still reported, under "Unknown" with its full name as
    // label, so it can be told apart in the output.
    if (d == nullptr) return {u"Unknown", name, 0};
    SettingDescription out{d->group, d->label, d->severity};
    std::u16string prefix = PrefixOf(name);
    if (out.group.find(u"Mailbox Class:") != std::u16string::npos) {
        out.group = Replace(out.group, u"%1%", prefix);
    } else if (out.group == kNetwork) {
        // Only the exact prefix "Local" selects the local heading; any other prefix, an empty one
        // included, is shown as the GR server.
        out.group = Replace(out.group, u"%1%",
                            prefix == u"Local" ? u"Local  Server Properties" : u"GR Server Properties");
    } else if (out.group.find(u"Location Properties") != std::u16string::npos) {
        out.group = Replace(out.group, u"%1%", prefix);
    } else if (name.find(u"currentvalue") != std::u16string::npos) {
        // The prefix is the parameter id here: "413,currentvalue" is labelled "Number of Voice
        // Channels". An id that is not listed leaves the label empty but keeps the group.
        static const std::map<std::u16string, std::u16string> kParameters = {
            {u"460", u"Hardware Platform"},      {u"413", u"Number of Voice Channels"},
            {u"414", u"Number of Fax Channels"}, {u"412", u"Number of Automated Speech Recognition Channels"},
            {u"409", u"Storage Hours"},
        };
        auto it = kParameters.find(prefix);
        out.label = it == kParameters.end() ? std::u16string() : it->second;
    }
    return out;
}

// Two-way translators test for exactly "0" and treat everything else, even an empty text, as the
// other choice, so they never throw. Numeric ones reject text that is not a number, and the name
// lookups may throw ldap_error.
std::u16string TranslateValue(Translator translator, const std::u16string& value) {
    switch (translator) {
        case T::kNone:
            return value;
        case T::kYesNo:
            return value == u"0" ? u"No" : u"Yes";
        case T::kInvertedYesNo:
            // The answers are swapped because the attribute stores a block while its label asks
            // whether sending is allowed: a stored "0" means not blocked and shows "Yes".
            return value == u"0" ? u"Yes" : u"No";
        case T::kPriority:
            return value == u"0" ? u"Economy" : u"Standard";
        case T::kSuccessCriteria:
            return value == u"0" ? u"Login" : u"Login or Delivered To Pager";
        case T::kNoneNever:
            return value == u"0" ? u"Restrict none" : u"Never";
        case T::kDeliveryConfirmation:
            return value == u"0" ? u"Force none" : u"Quick Fax";
        case T::kSortingOrder:
            return ByNumber(kSortingOrders, value);
        case T::kEntryPoint:
            return ByNumber(kEntryPoints, value);
        case T::kCallerInterface:
            return ByNumber(kCallerInterfaces, value);
        case T::kDesktopPlayback:
            return ByNumber(kDesktopPlayback, value);
        case T::kAddressBook:
            return ByNumber(kAddressBook, value);
        case T::kAddressBookSearch:
            return ByNumber(kAddressBookSearch, value);
        case T::kDeliverTo:
            return ByNumber(kDeliverTo, value);
        case T::kPersonalVerification:
            return ByNumber(kPersonalVerification, value);
        case T::kCallerLanguage:
            return ByNumber(kCallerLanguage, value);
        case T::kDialingPlan:
            return ByNumber(kDialingPlan, value);
        case T::kBroadcast:
            return ByNumber(kBroadcast, value);
        case T::kOwnerInterface:
            // The codes are sparse, so they are matched one by one instead of indexing a list. An
            // unlisted number gives an empty text, as in ByNumber.
            switch (ReadUnsigned(value)) {
                case 19:
                    return u"Voice Messaging";
                case 32:
                    return u"Quorvane Menu Interface Messaging";
                case 33:
                    return u"Quorvane Alternative Command Interface Messaging";
                case 34:
                    return u"Quorvane Verbose Help Interface Messaging";
                default:
                    return {};
            }
        case T::kRestrictionListName:
            return LookupName(u"RESTRICTIONPERMISSION", u"rplid", value);
        case T::kLanguageName:
            return LookupName(u"LOCALLANGUAGE", u"locallangid", value);
        case T::kTimeZone: {
            // Read as signed, so a negative index is passed on to the library and not rejected as
            // malformed.
            std::int64_t index = ReadSigned(value);
            char16_t buffer[kZoneNameUnits] = {};
            // The range is tested first so that the cast to int cannot change the index, and the
            // library is not called for one that does not fit. Both failures give a display text
            // instead of an exception.
            if (index < INT32_MIN || index > INT32_MAX ||
                QXtz_GetTZname(static_cast<int>(index), buffer, kZoneNameUnits) != QXtz_eOK)
                return u"Unknown Zone ID";
            return buffer;
        }
    }
    // Reached only by a translator without a case above, whose value is then shown as stored.
    return value;
}

// Works in place and must run once per record: a second pass would read the "No" made from "0" as
// not "0" and turn it into "Yes", and numeric translators would throw on their own output. If a
// value throws, the ones before it are already replaced.
void TranslateRecord(_QXmta_UserAttributes* record) {
    // Names and values are parallel lists matched by index; the loop ends with the shorter one, so
    // an unpaired name or value is left alone.
    for (std::size_t i = 0; i < record->attribNames.size() && i < record->attribValues.size(); ++i) {
        const SettingDescriptor* d = FindSetting(AttributeOf(record->attribNames[i]));
        if (d != nullptr && d->translator != T::kNone)
            record->attribValues[i] = TranslateValue(d->translator, record->attribValues[i]);
    }
}

std::int64_t SystemTimeNow() {
    // The pointer is loaded once and then called, so a reset to null between the test and the call
    // does no harm.
    if (auto clock = g_clock.load()) return clock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The setting is global to the process, so a test has to pass null at its end or later tests keep
// its clock.
void SetSystemTimeForTesting(std::int64_t (*clock)()) {
    g_clock = clock;
}

// "bytes" must be at least 1, since room for the terminator is subtracted from it.
void CopyCutUtf8(const std::u16string& text, char* out, std::size_t bytes) {
    std::string utf8 = qx::text::ToUtf8(text);
    std::size_t n = std::min(utf8.size(), bytes - 1);
    // Back off continuation bytes so that the cut falls before a lead byte.
    if (n < utf8.size())
        while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
    std::memcpy(out, utf8.data(), n);
    // Clears the whole rest of the buffer, which supplies the terminator and leaves no earlier
    // content behind it.
    std::memset(out + n, 0, bytes - n);
}

}  // namespace qx::transfer::gr
