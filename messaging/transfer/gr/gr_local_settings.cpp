// The collection of this server's compared settings and its export.
#include "messaging/transfer/gr/gr_local_settings.h"

#include <stdexcept>

#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

// Status of a value count when the entry lacks the attribute.
constexpr unsigned kNoSuchAttribute = 5909;
// Named limit: UTF-16 units of one value read.
constexpr std::size_t kValueUnits = 256;

// Plain digits without separators, fit for a filter as well as for a name prefix: 413 becomes
// "413".
std::u16string Decimal(std::uint64_t n) {
    return qx::text::FromUtf8(std::to_string(n));
}

// The values of "attribute" in the first entry: null when it has none.
const std::vector<std::u16string>* FirstValues(const std::vector<DirEntry>& entries,
                                               const std::u16string& attribute) {
    // A missing entry, a missing attribute and an empty value list all come back as null, so
    // callers may use front() after a single check. The result points into "entries", which must
    // outlive it.
    if (entries.empty()) return nullptr;
    const auto* values = entries.front().Find(attribute);
    return values == nullptr || values->empty() ? nullptr : values;
}

// The first value of "attribute" of every entry, in the directory's order.
std::vector<std::u16string> EveryFirstValue(const std::vector<DirEntry>& entries,
                                            const std::u16string& attribute, const std::u16string& function,
                                            const std::u16string& filter) {
    std::vector<std::u16string> out;
    for (const DirEntry& e : entries) {
        const auto* values = e.Find(attribute);
        // One entry without the attribute fails the whole list, so the result has exactly one
        // value per entry.
        if (values == nullptr || values->empty())
            throw ldap_error(function, u"LDAP GetValue failed", kNoSuchAttribute, filter);
        out.push_back(values->front().substr(0, kValueUnits));
    }
    return out;
}

}  // namespace

// Each call makes, connects and drops its own client; the unique_ptr frees it on the throwing
// paths too. Finding no entry is not an error here, so callers decide what an empty result means.
// The function name and filter travel in the exception for the fault report.
std::vector<DirEntry> SearchDirectory(const std::u16string& filter,
                                      const std::vector<std::u16string>& attributes,
                                      const std::u16string& function) {
    std::unique_ptr<DirClient> client = MakeDirClient();
    if (client == nullptr)
        throw ldap_error(function, u"could not connect to LDAP", QXmta_net_eFAILED, filter);
    if (unsigned rc = client->Connect(); rc != 0)
        throw ldap_error(function, u"could not connect to LDAP", rc, filter);
    std::vector<DirEntry> entries;
    if (unsigned rc = client->Search(filter, attributes, u"", &entries); rc != 0)
        throw ldap_error(function, u"LDAP Search failed", rc, filter);
    return entries;
}

const std::vector<std::u16string>& MailboxClassAttributes() {
    // Built once, on first use. ProcessResults follows this order when it appends, so reordering
    // the list reorders the names in the record.
    static const std::vector<std::u16string> kAttributes = {
        u"cosname",
        u"cosmsgarchivalcap",
        u"cospvrequired",
        u"cosstoragelimit",
        u"cosdelreadvoicemsgretenabled",
        u"cosdelreadvoicemsgretention",
        u"cosdelreadfaxmsgretenabled",
        u"cosdelreadfaxmsgretention",
        u"cosdelunreadmsgretenabled",
        u"cosdelunreadmsgretention",
        u"cosdelunreadbdcstmsgretenabled",
        u"cosdelunreadbdcstmsgretention",
        u"cosretaincopysndmsg",
        u"cosreceivecomposmsg",
        u"cosmsgfiltertag",
        u"cosentrypoint1",
        u"cosentrypoint2",
        u"cospersonalverification",
        u"cossetrevertdnfromtelset",
        u"cosrecordorgcagreetings",
        u"coslangforca",
        u"coscallanswerstyle",
        u"cosdfltmsgdeliverypriority",
        u"cosbdcstcap",
        u"cosvmstyle",
        u"costelsetuioptions",
        u"cosamiscomposeenabled",
        u"cosamisrcvenabled",
        u"cosdnucap",
        u"cossendmsgviadnu",
        u"coswirelessemailmwicap",
        u"cosrncap",
        u"cosnewmsgnotifonly",
        u"cosrnsuccesscrit",
        u"cosrntelsetui",
        u"cosrnbusyretrylimit",
        u"cosrnbusyretryintvl",
        u"cosrnnoanswerlimit",
        u"cosrnnoanswerintvl",
        u"cosrnansweredlimit",
        u"cosrnansweredintvl",
        u"cosrnretrylimitbeforestop",
        u"coszedudecap",
        u"costextcapability",
        u"cosvfrespaccess",
        u"cosmsgforwardcap",
        u"cosrememberpswd",
        u"cosdesktopplayback",
        u"cosblockvoiceforward",
        u"cosincludemsgheader",
        u"cosincludecoverpage",
        u"cosforceusedeliveryreceipt",
        u"cosuseaddressbook",
        u"cosaddressbooksearch",
        u"cosaddressbookpath",
        u"cosenableusernotinab",
        u"coscustcoversheet",
        u"coslotusnotesagent",
        u"cosaccesslotusnotesaddressbook",
        u"cosaccesslnmultiplelocaladdressbook",
        u"cosgwsentfolder",
        u"cosdelivertolocation",
        u"cospingserveronstartup",
        u"cosextcallsenderrpl",
        u"cosextdialingrpl",
        u"coscustrevertrpl",
        u"cosdnurpl",
        u"cosamisrpl",
        u"cosrnrpl",
        u"cosfaxprintingrpl",
        u"cosdesktoprpl",
    };
    return kAttributes;
}

// Two searches run here. If either id cannot be read the constructor throws, so a collection needs
// both the local and the partner entry in the directory.
QXmta_LocalServerSettings::QXmta_LocalServerSettings()
    : local_id_(GetServerID(0)), partner_id_(GetServerID(5)) {}

std::uint32_t QXmta_LocalServerSettings::GetServerID(std::uint32_t type) {
    const std::u16string function = u"QXmta_LocalServerSettings::GetServerID";
    // Type 5 gives "(&(objectclass=NETWSRV)(netwsrvtype=5))". If several entries match, the first
    // one is used.
    std::u16string filter = u"(&(objectclass=NETWSRV)(netwsrvtype=" + Decimal(type) + u"))";
    std::vector<DirEntry> entries = SearchDirectory(filter, {u"netwsrvid"}, function);
    const auto* values = FirstValues(entries, u"netwsrvid");
    if (values == nullptr) throw ldap_error(function, u"LDAP GetValue failed", kNoSuchAttribute, filter);
    std::uint64_t id = ReadUnsigned(values->front());
    // Checked before the cast, which would otherwise wrap 4294967296 to 0. An id that is too large
    // is reported with the same status as a missing one.
    if (id > UINT32_MAX) throw ldap_error(function, u"LDAP GetValue failed", kNoSuchAttribute, filter);
    return static_cast<std::uint32_t>(id);
}

std::vector<std::u16string> QXmta_LocalServerSettings::GetMailBoxClasses() {
    const std::u16string function = u"QXmta_LocalServerSettings::GetMailBoxClasses";
    const std::u16string filter = u"(objectclass=CLASSOFSERVICE)";
    std::vector<DirEntry> entries = SearchDirectory(filter, {u"cosname"}, function);
    // No class at all is an error_t without a filter, while a class entry lacking its name raises
    // an ldap_error from EveryFirstValue.
    if (entries.empty()) throw error_t(function, u"Cannot find any mailbox class", QXmta_eFAILED);
    return EveryFirstValue(entries, u"cosname", function, filter);
}

std::vector<std::u16string> QXmta_LocalServerSettings::GetLocations(std::uint32_t server_id) {
    const std::u16string function = u"QXmta_LocalServerSettings::GetLocations";
    std::u16string filter = u"(&(objectclass=NETWLOCATION)(netwsrvid=" + Decimal(server_id) + u"))";
    std::vector<DirEntry> entries = SearchDirectory(filter, {u"smtpcode"}, function);
    // Collect calls this for both servers, so either one having no location ends the whole
    // collection.
    if (entries.empty()) throw error_t(function, u"no configured locations", QXmta_eFAILED);
    return EveryFirstValue(entries, u"smtpcode", function, filter);
}

// The value is the number of entries found, not their ids: three entries append "3". Unlike
// ProcessResults, finding none is an error.
void QXmta_LocalServerSettings::CollectNumberOfMMChannels(_QXmta_UserAttributes* record) {
    const std::u16string function = u"QXmta_LocalServerSettings::CollectNumberOfMMChannels";
    std::vector<DirEntry> entries = SearchDirectory(u"(objectclass=ATSPTN)", {u"atsptnid"}, function);
    if (entries.empty()) throw error_t(function, u"No Multimedia channels configured", QXmta_eFAILED);
    record->attribNames.push_back(u"atsptnid");
    record->attribValues.push_back(Decimal(entries.size()));
}

// Names and values are appended in pairs, which keeps both vectors aligned by index. An attribute
// the first entry lacks, or a search without entries, adds nothing and raises no error, so the
// other side's value later stands against an empty one.
void QXmta_LocalServerSettings::ProcessResults(_QXmta_UserAttributes* record, const std::u16string& filter,
                                               const std::vector<std::u16string>& attributes,
                                               const std::u16string& prefix) {
    std::vector<DirEntry> entries =
        SearchDirectory(filter, attributes, u"QXmta_LocalServerSettings::ProcessResults");
    for (const std::u16string& attribute : attributes) {
        const auto* values = FirstValues(entries, attribute);
        if (values == nullptr) continue;  // the entry does not carry it
        std::u16string joined;
        // Several values become one text: "a" and "b" give "a,b". The limit applies to each value,
        // not to the joined text.
        for (std::size_t i = 0; i < values->size(); ++i) {
            if (i > 0) joined += u',';
            joined += (*values)[i].substr(0, kValueUnits);
        }
        // The prefix keeps equal attributes of different objects apart: "Local" and "sslportnum"
        // give "Local,sslportnum". CompareSettings pairs both servers by this full name, so its
        // form must not change on one side only.
        record->attribNames.push_back(prefix.empty() ? attribute : prefix + u"," + attribute);
        record->attribValues.push_back(std::move(joined));
    }
}

// Runs the searches one after another and appends to a single record. An exception from any step
// discards everything gathered so far. Class names and location shortcuts are escaped in the
// filter but used unchanged as the prefix.
_QXmta_UserAttributes QXmta_LocalServerSettings::Collect() {
    _QXmta_UserAttributes record;
    // Names from the directory go into filters escaped.
    for (const std::u16string& name : GetMailBoxClasses())
        ProcessResults(&record, u"(&(objectclass=CLASSOFSERVICE)(cosname=" + EscapeFilterValue(name) + u"))",
                       MailboxClassAttributes(), name);
    // No prefix is given, so these names stand bare in the record, as in "smtpinenabled".
    ProcessResults(&record, u"(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1))",
                   {u"opensmtppfx", u"opensmtpfqdn", u"amisoutenabled", u"amisinenabled", u"amispfx",
                    u"amissan", u"smtpinenabled", u"smtpoutenabled", u"smtppfx", u"unauthenticated"},
                   u"");
    const std::pair<std::uint32_t, const char16_t*> servers[] = {{0, u"Local"}, {5, u"Remote"}};
    for (const auto& [type, prefix] : servers) {
        std::uint32_t id = GetServerID(type);
        // The term "customerid=*" only requires the attribute to be present, whatever its value.
        // The prefix Local or Remote is from this server's view, which is why
        // LocalRemoteInterchange swaps it in the partner's record.
        ProcessResults(&record, u"(&(objectclass=NETWSRV)(netwsrvid=" + Decimal(id) + u")(customerid=*))",
                       {u"msgtransfer", u"netwbdcstsend", u"netwbdcstreceive", u"netwsrvfqdn", u"sslportnum"},
                       prefix);
    }
    // The locations of both servers go into the same record, told apart only by their shortcut, as
    // in "SHORTCUT,dialplan".
    for (std::uint32_t server : {local_id_, partner_id_})
        for (const std::u16string& shortcut : GetLocations(server))
            ProcessResults(
                &record, u"(&(objectclass=NETWLOCATION)(smtpcode=" + EscapeFilterValue(shortcut) + u"))",
                {u"dialplan", u"mbxmatchdns", u"esnac", u"timezoneindex", u"esncode", u"esncodeoverlap",
                 u"cdpcode", u"cdpcodeoverlap", u"smtpcode", u"smtpcodeoverlap"},
                shortcut);
    ProcessResults(&record, u"(objectclass=SECURITYPROF)", {u"dfltpsswdpfx", u"minpsswdlen"}, u"");
    // The parameter number becomes the prefix, giving "413,currentvalue" and so on.
    // RedefineDefaultSeverity recognises these by the "currentvalue" part.
    for (unsigned parameter : {413u, 414u, 412u})
        ProcessResults(&record, u"(&(objectclass=RESPARAMETER)(paramid=" + Decimal(parameter) + u"))",
                       {u"currentvalue"}, Decimal(parameter));
    CollectNumberOfMMChannels(&record);
    ProcessResults(&record, u"(objectclass=SYSCUSTPROF)", {u"primaryvoicelang", u"secondaryvoicelang"}, u"");
    // The comparison looks for exactly this name to apply its clock tolerance; under another name
    // the clocks would be compared as plain text.
    record.attribNames.push_back(u"System Time");
    record.attribValues.push_back(qx::text::FromUtf8(std::to_string(SystemTimeNow())));
    // Runs after the last append, so that every collected value passes through the translation.
    TranslateRecord(&record);
    // Set last, from the finished list. CompareSettings reads no more names than this count, so a
    // name appended later without raising it would be ignored.
    record.ulAttribQuantity = static_cast<std::uint32_t>(record.attribNames.size());
    return record;
}

}  // namespace qx::transfer::gr

using qx::transfer::gr::ldap_error;

_QXmta_UserAttributes::_QXmta_UserAttributes() : szObjectClass{}, ulAttribQuantity(0), ulEntryNum(0) {}

_QXmta_UserAttributes::_QXmta_UserAttributes(const _QXmta_UserAttributes& other)
    : szObjectClass{},
      ulAttribQuantity(other.ulAttribQuantity),
      ulEntryNum(other.ulEntryNum),
      attribNames(other.attribNames),
      attribValues(other.attribValues) {
    // Stops at the terminator or one unit before the limit. The array starts zeroed, so the copy
    // is terminated even when the source is not.
    for (unsigned i = 0; i + 1 < kQXmtaClassNameUnits && other.szObjectClass[i] != u'\0'; ++i)
        szObjectClass[i] = other.szObjectClass[i];
}

// The copy is made first, since that is the step that can run out of memory. Swapping and plain
// assignment follow, so a failure leaves the target unchanged.
_QXmta_UserAttributes& _QXmta_UserAttributes::operator=(const _QXmta_UserAttributes& other) {
    if (this == &other) return *this;
    _QXmta_UserAttributes copy(other);
    std::copy(std::begin(copy.szObjectClass), std::end(copy.szObjectClass), szObjectClass);
    ulAttribQuantity = copy.ulAttribQuantity;
    ulEntryNum = copy.ulEntryNum;
    attribNames.swap(copy.attribNames);
    attribValues.swap(copy.attribValues);
    return *this;
}

_QXmta_UserAttributes::~_QXmta_UserAttributes() = default;

// Turns exceptions into a status, so none from the collection reaches the caller. Each failure is
// also reported as a fault, except a null record, which is only refused.
QXmta_tStatus QXmta_CollectLocalServerSettings(_QXmta_UserAttributes* record) {
    if (record == nullptr) return QXmta_eBAD_ARGUMENT;
    try {
        // The record is assigned only after Collect has returned, so a failed collection leaves
        // the caller's record as it was.
        qx::transfer::gr::QXmta_LocalServerSettings collector;
        *record = collector.Collect();
        return QXmta_eOK;
    } catch (const ldap_error& e) {
        QXmta_vFault(QXmta_kModGRCompare, QXmta_kEvGRStep, QXmta_kSev33, e.status(), e.step().c_str(),
                     e.function().c_str(), "%s", qx::text::ToUtf8(e.filter()).c_str());
        return e.status();
    } catch (const qx::transfer::gr::error_t& e) {
        QXmta_vFault(QXmta_kModGRCompare, QXmta_kEvGRStep, QXmta_kSev33, e.status(), e.step().c_str(),
                     e.function().c_str(), "%s", "");
        return e.status();
    } catch (...) {
        // A value that a translator cannot read ends up here as well, since std::invalid_argument
        // has no handler of its own; the caller then sees QXmta_eFAILED.
        QXmta_vFault(QXmta_kModGRCompare, QXmta_kEvGRStep, QXmta_kSev33, QXmta_eFAILED,
                     u"QXmta_CollectLocalServerSettings", u"unknown exception caught", nullptr);
        return QXmta_eFAILED;
    }
}
