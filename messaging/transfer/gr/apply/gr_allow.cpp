// The per-class allow-lists of GR record lines.
#include "messaging/transfer/gr/apply/gr_allow.h"

#include <algorithm>
#include <iterator>

namespace qx::transfer::gr {
namespace {

using namespace std::string_view_literals;

// A user's core data: the two time stamps at the head of the data, the fixed
// lines, the core attributes (the class of service and the language travel by
// name), the recorded-voice flags, and on a new or logged-in user the login
// state with its password.
constexpr std::u16string_view kUser[] = {
    u"usertimestamp"sv,
    u"usertimelastmodified"sv,
    u"entrytype"sv,
    u"customerid"sv,
    u"usermailboxnum"sv,
    u"givenname"sv,
    u"initials"sv,
    u"surname"sv,
    u"userinfolastmodified"sv,
    u"entrycomment"sv,
    u"title"sv,
    u"department"sv,
    u"isadministrator"sv,
    u"cosname"sv,
    u"locallangname"sv,
    u"locationid"sv,
    u"usercansharedn"sv,
    u"userextensiondn"sv,
    u"userdnautologon"sv,
    u"usermwidn"sv,
    u"usermwidnenabled"sv,
    u"usercallbackdn"sv,
    u"userrvdn"sv,
    u"userplayreducemsgheader"sv,
    u"userdttdtmfrequired"sv,
    u"userautoplay"sv,
    u"userplaycainstruction"sv,
    u"userautodelpdladdress"sv,
    u"uservoicetype"sv,
    u"usermsgwaitindoptions"sv,
    u"usercustomtext1"sv,
    u"usercustomtext2"sv,
    u"usercustomtext3"sv,
    u"usercustomtext4"sv,
    u"usernotifycalleriflinebusy"sv,
    u"usernotinab"sv,
    u"namedialbyextcaller"sv,
    u"userblockinmsgoption"sv,
    u"usertxcallifmsgrejected"sv,
    u"userplayspaftertag"sv,
    u"userusedfltmsgsort"sv,
    u"usermsgfiltertag"sv,
    u"userentrypoint1"sv,
    u"userentrypoint2"sv,
    u"userfaxautoprintenabled"sv,
    u"userprintfirstpageonly"sv,
    u"userprintseparatorpage"sv,
    u"userfaxprintingdn"sv,
    u"userpwdemail"sv,
    u"usermasterautologon"sv,
    u"usertmpabgrtexpdate"sv,
    u"uservolumeignore"sv,
    u"uservolumeid"sv,
    u"spokennamerecorded"sv,
    u"userintpergrtrecorded"sv,
    u"usertmpabgrtrecorded"sv,
    u"userextpergrtrecorded"sv,
    u"existingentry"sv,
    u"userbadlogoncounts"sv,
    u"userlogonstatus"sv,
    u"usertimelastlogon"sv,
    u"userinitializationtime"sv,
    u"userpsswdlastchanged"sv,
    u"userforcepsswdchange"sv,
    u"usermailboxpsswd"sv,
    u"usermailboxpsswdsalt"sv,
    u"usermailboxpsswdver"sv,
    u"usermailboxpsswdkeyid"sv,
};

// A special user's application rights.
constexpr std::u16string_view kSpecialUser[] = {u"qvmappid"sv};

// An e-mail account with its server's address; the passwords travel in
// clear, without their local key ids and versions.
constexpr std::u16string_view kEmailAccount[] = {
    u"customerid"sv,        u"ttsflag"sv,        u"emailaccusername"sv, u"emailaccname"sv,
    u"emailaccpsswd"sv,     u"ldapsrvaccname"sv, u"ldapsrvpsswd"sv,     u"emailaccsmtpaccname"sv,
    u"emailaccsmtppsswd"sv, u"ttsfolder"sv,      u"webfolder"sv,        u"emailaddress"sv,
    u"tlstype"sv,           u"authmethod"sv,     u"webuserdisplay"sv,   u"emailsrvip"sv,
};

// An RNTARGETS record may not carry "customerid", although the e-mail account and e-mail server
// lists both allow it; such a line is dropped here.
constexpr std::u16string_view kRnTargets[] = {
    u"rntargetdn"sv,          u"rntargetemailadr"sv, u"rntargetcallbacknumber"sv,
    u"rntargetpinnumber"sv,   u"rntargetenabled"sv,  u"rntargetmessagetype"sv,
    u"rntargetdevicetype"sv,  u"rntargetschedule"sv, u"rntargetdisablereason"sv,
    u"rntargetdescription"sv, u"rntargettp1from"sv,  u"rntargettp1to"sv,
    u"rntargettp2enabled"sv,  u"rntargettp2from"sv,  u"rntargettp2to"sv,
    u"rntargetcustomtext"sv,
};

constexpr std::u16string_view kMsgRule[] = {
    u"msgruleenabled"sv,      u"msgrecipienttype"sv,      u"msgrulefilter"sv,
    u"msgrecipientaddress"sv, u"msgvbktowav"sv,           u"msgwavcodectype"sv,
    u"msgmarkasread"sv,       u"msgruledisabledreason"sv, u"msgruledeleteafterread"sv,
};

// A name is judged per class: "spokennamerecorded" is listed both here and for a user, while
// "pdlname" passes here and is dropped from a QUORVANEUSER record.
constexpr std::u16string_view kPdl[] = {u"pdlid"sv, u"pdlname"sv, u"spokennamerecorded"sv, u"memberslist"sv};

// An e-mail server: every attribute of its class but its local id and its
// last-modified time (both travel in the record's header or are local).
constexpr std::u16string_view kEmailServer[] = {
    u"customerid"sv,          u"emailsrvdescr"sv,       u"emailsrvfqdn"sv,     u"emailsrvip"sv,
    u"emailsrvldapfqdn"sv,    u"emailsrvldapip"sv,      u"emailsrvldapport"sv, u"emailsrvldapsearchbase"sv,
    u"emailsrvldapssl"sv,     u"emailsrvldapsslport"sv, u"emailsrvport"sv,     u"emailsrvprotocol"sv,
    u"emailsrvsmtpfqdn"sv,    u"emailsrvsmtpip"sv,      u"emailsrvsmtpport"sv, u"emailsrvsmtpssl"sv,
    u"emailsrvsmtpsslport"sv, u"emailsrvssl"sv,         u"emailsrvtlsport"sv,  u"emailsrvtype"sv,
};

// The system profile's name-search and broadcast settings.
constexpr std::u16string_view kSysCustProf[] = {u"namesearch"sv, u"namesearchpfx"sv, u"bdcstmbxnum"sv};

// Both members are views and own nothing, so an entry may only refer to storage that outlives it,
// as the constexpr tables above do.
struct ClassList {
    std::u16string_view object_class;
    std::span<const std::u16string_view> names;
};

// The lookup takes the first entry whose class matches, so a second entry for the same class would
// never be read.
constexpr ClassList kLists[] = {
    {u"QUORVANEUSER"sv, kUser},         {u"QVMSPECIALUSER"sv, kSpecialUser},
    {u"EMAILACCOUNT"sv, kEmailAccount}, {u"RNTARGETS"sv, kRnTargets},
    {u"MSGRULE"sv, kMsgRule},           {u"PERSONALDISTRLIST"sv, kPdl},
    {u"EMAILSERVER"sv, kEmailServer},   {u"SYSCUSTPROF"sv, kSysCustProf},
};

// The class names again as one contiguous array, because a span of names cannot be laid over the
// name and list pairs of kLists. A class added to kLists needs its index added here too.
constexpr std::u16string_view kClassNames[] = {
    kLists[0].object_class, kLists[1].object_class, kLists[2].object_class, kLists[3].object_class,
    kLists[4].object_class, kLists[5].object_class, kLists[6].object_class, kLists[7].object_class,
};
// Stops the build when a list is added without its name above. Only the counts are compared, so an
// index written twice would still pass.
static_assert(std::size(kClassNames) == std::size(kLists));

// The result points into the record's own array and holds only while that text is unchanged.
std::u16string_view ClassOf(const _QXmta_UserAttributes& a) {
    // The bound comes before the read, so a class name that fills the array with no terminator
    // ends at the array's end.
    std::size_t n = 0;
    while (n < std::size(a.szObjectClass) && a.szObjectClass[n] != u'\0') ++n;
    return {a.szObjectClass, n};
}

}  // namespace

// Class names compare exactly, case included: "EmailServer" finds no list. The span refers to a
// constant table, so a caller may keep it.
std::span<const std::u16string_view> GRAllowedAttributes(std::u16string_view object_class) {
    for (const auto& l : kLists)
        if (l.object_class == object_class) return l.names;
    // An empty span makes IsAllowedGRAttribute false for every name, which is how a record of an
    // unknown class loses all its lines.
    return {};
}

std::span<const std::u16string_view> GRAllowListClasses() {
    return kClassNames;
}

// Being listed does not mean being harmless to show: "usermailboxpsswd" is allowed for a user and
// is also secret, so code that reports a line has to ask IsSecretGRAttribute as well.
bool IsAllowedGRAttribute(std::u16string_view object_class, std::u16string_view name) {
    auto names = GRAllowedAttributes(object_class);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Matching on a part of the name is deliberately wide: "userforcepsswdchange" counts as secret
// although it is no password. RestorableUserAttribute relies on this test too, so widening it also
// shrinks what a restored user gets back. "key" must match whole, so "keysize" is not secret.
bool IsSecretGRAttribute(std::u16string_view name) {
    return name == u"key" || name.find(u"psswd") != std::u16string_view::npos ||
           name.find(u"salt") != std::u16string_view::npos;
}

// The kept lines go into new lists that replace the record's at the end, so order is preserved and
// a listed name that occurs twice stays twice. The pointer must not be null.
std::vector<std::u16string> DropUnlistedGRAttributes(_QXmta_UserAttributes* attributes) {
    std::vector<std::u16string> dropped;
    const std::u16string_view object_class = ClassOf(*attributes);
    std::vector<std::u16string> names, values;
    // Counts the names that have both of their values: 3 names with 5 values give min(3, 5 / 2) =
    // 2. The vectors decide this; the incoming ulAttribQuantity is not consulted.
    const std::size_t n = std::min(attributes->attribNames.size(), attributes->attribValues.size() / 2);
    for (std::size_t i = 0; i < n; ++i) {
        // The test has to precede the moves below, which empty the name it reads.
        if (!IsAllowedGRAttribute(object_class, attributes->attribNames[i])) {
            dropped.push_back(attributes->attribNames[i]);
            continue;
        }
        names.push_back(std::move(attributes->attribNames[i]));
        values.push_back(std::move(attributes->attribValues[2 * i]));
        values.push_back(std::move(attributes->attribValues[2 * i + 1]));
    }
    // Names without a full pair of values are reported as dropped even when their class lists
    // them. With 3 names and 5 values that is the third. These entries were never moved from, so
    // their text is intact.
    for (std::size_t i = n; i < attributes->attribNames.size(); ++i)
        dropped.push_back(attributes->attribNames[i]);
    // Values beyond the last name disappear here without a report, since only names are returned.
    attributes->attribNames = std::move(names);
    attributes->attribValues = std::move(values);
    // Set last, from the kept names, so that the count, the names and the value pairs agree again.
    attributes->ulAttribQuantity = static_cast<std::uint32_t>(attributes->attribNames.size());
    return dropped;
}

}  // namespace qx::transfer::gr
