/*
 * Reads network configuration from the directory server into fixed-layout records by building an
 * LDAP filter, searching, and copying attribute values out of the result. Tables of Field rows tie
 * attribute names to record members, so ReadNamed and ReadAll serve the record types that have a
 * table. A reader checks its arguments and opens a Session for that one call, then either searches
 * once or walks the entries in key order through WalkPages. Multi-valued attributes, such as
 * codes, are taken value by value from the current entry. Session reports connect and search
 * failures, and callers pass the status up.
 */
#include "address/net_readers.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "address/qxadd_fault.h"
#include "directory/client/ldap_client.h"
#include "platform/text/text.h"

namespace {

// Selects the GetValue overload and with it the width written into the record, so a kind that does
// not fit its member would overwrite the neighbour or leave part of the member unset.
enum class Kind { kText, kInt, kUnsigned, kU16 };

// The offset is applied to an untyped record pointer, so a table may be used only with the struct
// it was built from. For the number kinds units is 0 and is not looked at.
struct Field {
    const char16_t* name;
    Kind kind;
    std::size_t offset;
    std::size_t units;  // text fields: N + 1
};

// The member name doubles as the attribute name: QX_TEXT(LI, esnac) reads attribute "esnac" into
// the member esnac. Renaming a member therefore changes what is asked of the directory. The unit
// count comes from the array itself, so resizing the member needs no change here.
#define QX_TEXT(T, f)                                                        \
    Field {                                                                  \
        u## #f, Kind::kText, offsetof(T, f), sizeof(T::f) / sizeof(char16_t) \
    }
#define QX_INT(T, f)                          \
    Field {                                   \
        u## #f, Kind::kInt, offsetof(T, f), 0 \
    }
#define QX_UNS(T, f)                               \
    Field {                                        \
        u## #f, Kind::kUnsigned, offsetof(T, f), 0 \
    }
// For 16-bit members such as maxmbxdigits: read as kUnsigned, the value would spill 2 bytes into
// whatever follows the member.
#define QX_U16(T, f)                          \
    Field {                                   \
        u## #f, Kind::kU16, offsetof(T, f), 0 \
    }

using GD = QXadd_net_tGeneralDelivery;
// Used through ReadNamed, which looks rows up by name, so their order carries no meaning. A
// requested attribute without a row here is still sent to the directory, but its value is not
// stored.
const std::vector<Field> kGeneral = {
    QX_INT(GD, enoutenabled),
    QX_INT(GD, amisoutenabled),
    QX_INT(GD, smtpoutenabled),
    QX_INT(GD, smtpinenabled),
    QX_UNS(GD, localserverid),
    QX_TEXT(GD, localprimeloc),
    QX_UNS(GD, grserverid),
    QX_INT(GD, enablessl),
    QX_INT(GD, sendwithssl),
    QX_INT(GD, unauthenticated),
    QX_INT(GD, challengeresponse),
    QX_INT(GD, authenuseridpsswd),
    QX_TEXT(GD, authensmtpsswd),
    QX_INT(GD, usrenabledt),
    QX_INT(GD, usrenableopenamis),
    QX_INT(GD, usrenableintntwk),
    QX_INT(GD, usrenablesdladdr),
    QX_INT(GD, usrenablebdcstaddr),
    QX_INT(GD, usrrestrictrecipients),
    QX_U16(GD, usrmaxrecipients),
    QX_INT(GD, serverenablesdladdr),
    QX_INT(GD, serverenablebdcstaddr),
    QX_INT(GD, serverrestrictrecipients),
    QX_U16(GD, servermaxrecipients),
    QX_U16(GD, serverdisablethres),
    QX_INT(GD, maxsrvthresaction),
    QX_INT(GD, maxuserthresaction),
    QX_UNS(GD, delaybeforectone),
    QX_TEXT(GD, pausecharacter),
    QX_UNS(GD, pausecharacterdelay),
    QX_UNS(GD, nonpausecharacterdelay),
};

using AM = QXadd_net_tAMISConfig;
// The weekday attributes have no members of their own names. They go to elements 0 (amissun) to 6
// (amissat) of the array week, which is why their offsets are written out: amistue lands 2 * 4 = 8
// bytes into it.
const std::vector<Field> kAmis = {
    QX_TEXT(AM, amispfx),
    QX_TEXT(AM, amissan),
    QX_UNS(AM, amiseconomystarttime),
    QX_UNS(AM, amiseconomystoptime),
    QX_UNS(AM, amiseconomystaletime),
    QX_UNS(AM, amisopeneconomystarttime),
    QX_UNS(AM, amisopeneconomystoptime),
    QX_UNS(AM, amisopeneconomystaletime),
    QX_UNS(AM, amisstandardholdtime),
    QX_UNS(AM, amisstandardstaletime),
    QX_UNS(AM, amisurgentholdtime),
    QX_UNS(AM, amisurgentstaletime),
    QX_U16(AM, amisbatchthres),
    QX_UNS(AM, amismaxtransfertime),
    QX_U16(AM, amismaxsessionmsgs),
    QX_UNS(AM, amisstartbusday),
    QX_UNS(AM, amisstopbusday),
    QX_UNS(AM, amisstartnonbusday),
    QX_UNS(AM, amisstopnonbusday),
    Field{u"amissun", Kind::kInt, offsetof(AM, week) + 0 * sizeof(std::int32_t), 0},
    Field{u"amismon", Kind::kInt, offsetof(AM, week) + 1 * sizeof(std::int32_t), 0},
    Field{u"amistue", Kind::kInt, offsetof(AM, week) + 2 * sizeof(std::int32_t), 0},
    Field{u"amiswed", Kind::kInt, offsetof(AM, week) + 3 * sizeof(std::int32_t), 0},
    Field{u"amisthu", Kind::kInt, offsetof(AM, week) + 4 * sizeof(std::int32_t), 0},
    Field{u"amisfri", Kind::kInt, offsetof(AM, week) + 5 * sizeof(std::int32_t), 0},
    Field{u"amissat", Kind::kInt, offsetof(AM, week) + 6 * sizeof(std::int32_t), 0},
    QX_UNS(AM, amiswakeupintvl),
    QX_U16(AM, amisretriesbeforeerr),
    QX_UNS(AM, amiserrduration),
    QX_UNS(AM, amishumanerrduration),
};

using SC = QXadd_net_tSMTPConfig;
const std::vector<Field> kSmtp = {
    QX_TEXT(SC, smtpproxyname),      QX_TEXT(SC, smtppfx),       QX_TEXT(SC, postmastername),
    QX_UNS(SC, smtpretrylimit),      QX_UNS(SC, smtpretryintvl), QX_UNS(SC, smtpwakeupintvl),
    QX_UNS(SC, smtpmaxtransfertime),
};

using PX = QXadd_net_tPrefixes;
// Used whole: the table is both the list of attributes asked for and the list of members filled,
// so one new row does both.
const std::vector<Field> kPrefixes = {
    QX_TEXT(PX, dttpfx1), QX_TEXT(PX, dttdialcode1), QX_TEXT(PX, dttpfx2), QX_TEXT(PX, dttdialcode2),
    QX_TEXT(PX, dttpfx3), QX_TEXT(PX, dttdialcode3), QX_TEXT(PX, dttpfx4), QX_TEXT(PX, dttdialcode4),
    QX_TEXT(PX, dttpfx5), QX_TEXT(PX, dttdialcode5),
};

using DD = QXadd_net_tDialingDefaults;
const std::vector<Field> kDialing = {
    QX_TEXT(DD, localpfx),   QX_TEXT(DD, longdistancepfx), QX_TEXT(DD, intnlpfx),
    QX_TEXT(DD, esnpfx),     QX_TEXT(DD, countrycode),     QX_TEXT(DD, localareacode),
    QX_INT(DD, captureclid), QX_INT(DD, unknowndntype),
};

using BD = QXadd_net_tBDLInfo;
const std::vector<Field> kBdl = {QX_TEXT(BD, bdcstmbxnum), QX_TEXT(BD, grbdcstmbxnum),
                                 QX_TEXT(BD, ntwkbdcstpfx)};

using SV = QXadd_net_tServer;
// Used through ReadNamed, so smtppsswd reaches a record only when the caller names it.
const std::vector<Field> kServer = {
    QX_UNS(SV, customerid),       QX_UNS(SV, netwsrvid),          QX_TEXT(SV, netwsrvname),
    QX_TEXT(SV, netwsrvdescr),    QX_UNS(SV, legacysiteid),       QX_INT(SV, netwsrvtype),
    QX_TEXT(SV, netwsrvver),      QX_INT(SV, faxsupported),       QX_INT(SV, netwsrvstatus),
    QX_INT(SV, msgtransfer),      QX_INT(SV, exchangeremoteuser), QX_INT(SV, exchangetextdata),
    QX_INT(SV, qxsenabled),       QX_TEXT(SV, netwsrvfqdn),       QX_INT(SV, netwbdcstsend),
    QX_INT(SV, netwbdcstreceive), QX_UNS(SV, sslportnum),         QX_TEXT(SV, smtppsswd),
    QX_INT(SV, rcvmsgflag),       QX_UNS(SV, authfailcount),
};

using CN = QXadd_net_tServerConnection;
// Used whole, so the records filled from it carry initiatingpsswd and respondingpsswd even when
// the caller has no use for them.
const std::vector<Field> kConnection = {
    QX_UNS(CN, sourcesrvid),      QX_UNS(CN, destsrvid),        QX_INT(CN, netwprotocol),
    QX_TEXT(CN, netwprotocolver), QX_TEXT(CN, connectdn1),      QX_TEXT(CN, connectdn2),
    QX_TEXT(CN, connectdn3),      QX_TEXT(CN, initiatingpsswd), QX_TEXT(CN, respondingpsswd),
    QX_UNS(CN, delaybeforectone),
};

using LI = QXadd_net_tLocationInfo;
const std::vector<Field> kLocation = {
    QX_UNS(LI, netwsrvid),      QX_TEXT(LI, locationid),        QX_TEXT(LI, locationname),
    QX_TEXT(LI, locationdescr), QX_UNS(LI, legacylocationid),   QX_UNS(LI, dialplan),
    QX_TEXT(LI, locationsn),    QX_INT(LI, locationsnrecorded), QX_INT(LI, mbxmatchdns),
    QX_TEXT(LI, esnac),         QX_U16(LI, maxmbxdigits),       QX_TEXT(LI, dialingpfx),
};

// Reads from the entry the result currently stands on. The record must be of the struct type
// behind the table that f belongs to, since nothing here can check it.
void ReadField(CLDAPClientResult& r, const Field& f, void* record) {
    char* base = static_cast<char*>(record) + f.offset;
    switch (f.kind) {
        case Kind::kText:
            r.GetValue(f.name, reinterpret_cast<char16_t*>(base), f.units);
            break;
        case Kind::kInt:
            r.GetValue(f.name, reinterpret_cast<int*>(base));
            break;
        case Kind::kUnsigned:
            r.GetValue(f.name, reinterpret_cast<unsigned*>(base));
            break;
        case Kind::kU16:
            r.GetValue(f.name, reinterpret_cast<std::uint16_t*>(base));
            break;
    }
}

// Reads every name of "attrs" that the record has; other names are skipped.
void ReadNamed(CLDAPClientResult& r, const char16_t* const* attrs, const std::vector<Field>& fields,
               void* record) {
    // The list ends with a null pointer, and without one the loop would run off the array. Names
    // match without regard to case, so "LocationID" fills locationid. Members that are not listed
    // keep what the caller had in them.
    for (std::size_t i = 0; attrs[i] != nullptr; ++i)
        for (const auto& f : fields)
            if (qx::text::EqualsNoCase(std::u16string_view(attrs[i]), std::u16string_view(f.name)))
                ReadField(r, f, record);
}

// The search must have asked for the same names, which callers ensure by passing it Names() of the
// same table.
void ReadAll(CLDAPClientResult& r, const std::vector<Field>& fields, void* record) {
    for (const auto& f : fields) ReadField(r, f, record);
}

// The pointers refer to the table's string literals and stay valid, but the vector has to outlive
// the search that is given names.data(). The closing null marks the end of the list.
std::vector<const char16_t*> Names(const std::vector<Field>& fields) {
    std::vector<const char16_t*> names;
    for (const auto& f : fields) names.push_back(f.name);
    names.push_back(nullptr);
    return names;
}

// Yields digits only, so the result goes into a filter without escaping.
std::u16string Num(std::uint32_t n) {
    return qx::text::FromUtf8(std::to_string(n));
}
// Text from a caller's filter record passes through here before it enters an LDAP filter, where a
// character such as * or ) would otherwise be taken as syntax.
std::u16string Esc(const char16_t* text) {
    return EscapeFilterValue(text);
}

// Leaves the outer "(&" open so that conditions can be appended, and the caller must add the last
// ")". ClassIs(u"NETWSRV") followed by "(netwsrvid=7)" and ")" gives
// (&(objectclass=NETWSRV)(netwsrvid=7)).
std::u16string ClassIs(const char16_t* cls) {
    return u"(&(objectclass=" + std::u16string(cls) + u")";
}

// Cuts text that is too long and always terminates it: with 31 units at most 30 characters are
// copied. units must be at least 1, because the terminator is written in any case.
void CopyText(char16_t* dst, std::size_t units, const char16_t* src) {
    std::size_t n = 0;
    while (n + 1 < units && src[n] != u'\0') {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = u'\0';
}

// One request's client: connect, searches, and the reports of failures. The
// client disconnects and the result clears on every path.
class Session {
  public:
    // Keeps the pointer, not a copy of the name; the callers pass string literals.
    explicit Session(const char* name) : name_(name) {}
    // The result is cleared before the client it came from disconnects. This runs after a failed
    // Connect too, so the readers can return early at any step.
    ~Session() {
        result.ClearResult();
        client.Disconnect();
    }
    // On failure the report is made here and *rc is set, so the caller only has to return rc. On
    // success *rc is left alone.
    bool Connect(QXadd_tStatus* rc) {
        std::uint32_t status = client.Connect();
        if (status == kLDAPClientOk) return true;
        QXadd_FaultReport(name_, "LDAP Connect failed.", QXadd_kFaultEvent, status);
        *rc = QXadd_eFAILED;
        return false;
    }
    // 0 (all), 4 (the limit was reached), or 55501 after a report.
    QXadd_tStatus Search(const std::u16string& filter, const char16_t* const* attrs, const char16_t* sort_key,
                         std::uint32_t* status) {
        // A null-terminated list of one key. Without a key no order is asked for, so only the
        // paged walks may rely on one.
        const char16_t* sort[] = {sort_key, nullptr};
        *status = client.Search(nullptr, filter.c_str(), attrs, &result, sort_key ? sort : nullptr, 0,
                                kLDAPScopeSubtree);
        // Reaching the size limit counts as success, because the entries up to the limit are in
        // the result. Only *status tells the two apart, and WalkPages needs it to know that
        // another page follows.
        if (*status == kLDAPClientOk || *status == kLDAPClientSizeLimit) return QXadd_eOK;
        std::string message = std::string(name_) + " - LDAP search failed.";
        QXadd_FaultReport(message.c_str(), qx::text::ToUtf8(filter).c_str(), QXadd_kFaultEvent, *status);
        return QXadd_eFAILED;
    }
    // Counts the entries of the latest search, which in a paged walk means one page and not the
    // total.
    std::uint32_t Count() const {
        std::uint32_t n = 0;
        result.GetEntrycount(&n);
        return n;
    }
    const char* name() const { return name_; }

    CLDAPClient client;
    CLDAPClientResult result;

  private:
    const char* name_;
};

// A paged walk in "key" order: "filter(last)" builds each page's filter (null
// for the first page). "entry" is called once per entry, the one repeated at a
// page boundary skipped; it returns false to end the walk. 0, or 55501.
QXadd_tStatus WalkPages(Session& s, const std::function<std::u16string(const std::u16string*)>& filter,
                        const char16_t* const* attrs, const char16_t* key,
                        const std::function<bool(CLDAPClientResult&)>& entry) {
    // The limit makes the page: a search that hits it ends with kLDAPClientSizeLimit, which is the
    // signal to go on. With a limit of 3 and keys 10, 11, 12, 13, the first page gives 10 to 12,
    // the second asks for keys from 12 on, skips 12 and gives 13.
    s.client.SetSearchRetLimit(kQXadd_NetPageEntries);
    std::u16string last;
    bool first_page = true;
    for (;;) {
        std::uint32_t status = 0;
        QXadd_tStatus rc = s.Search(filter(first_page ? nullptr : &last), attrs, key, &status);
        if (rc != QXadd_eOK) return rc;
        std::uint32_t n = s.Count();
        // Starts from the old key, so a page without entries leaves it unchanged and the check for
        // an advancing key below ends the walk.
        std::u16string page_last = last;
        for (std::uint32_t i = 0; i < n; ++i) {
            // Emptied for each entry, so a key that cannot be read does not pass for the key of
            // the entry before it. Keys are compared within these 255 characters.
            char16_t value[256] = u"";
            s.result.GetValue(key, value, 256);
            // Later pages ask for keys greater than or equal to the last one, so their first entry
            // is normally the one already handled. Only that first position is tested.
            bool repeated = !first_page && i == 0 && value == last;
            // An early end asked for by the callback is a success for the walk. A callback that
            // stops because of an error has to note that in a variable of its own, as
            // QXadd_netGetCodeList does.
            if (!repeated && !entry(s.result)) return QXadd_eOK;
            page_last = value;
            if (i + 1 < n) s.result.GetNextEntry();
        }
        // Search lets only two statuses through, so anything other than the size limit means that
        // this was the last page.
        if (status != kLDAPClientSizeLimit) return QXadd_eOK;
        if (!first_page && page_last == last) {
            // More entries share one key than a page holds: the walk cannot advance.
            std::string message = std::string(s.name()) + " - the page key does not advance.";
            return QXadd_FaultReport(message.c_str(), qx::text::ToUtf8(last).c_str(), QXadd_kFaultEvent,
                                     QXadd_eFAILED);
        }
        // Moved on only after the whole page, because the test for the repeated entry compares
        // with the key of the page before.
        last = page_last;
        first_page = false;
    }
}

// The first entry of class "cls" where "attr" equals "id". Profile readers.
QXadd_tStatus ReadProfile(const char* name, const char16_t* cls, const char16_t* attr, std::uint32_t id,
                          const char16_t* const* attrs, const std::function<void(CLDAPClientResult&)>& read,
                          std::uint32_t* entries = nullptr) {
    Session s(name);
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    std::u16string filter = ClassIs(cls) + u"(" + attr + u"=" + Num(id) + u"))";
    std::uint32_t status = 0;
    rc = s.Search(filter, attrs, nullptr, &status);
    if (rc != QXadd_eOK) return rc;
    std::uint32_t n = s.Count();
    // Set before read is called: the callbacks of QXadd_netGetBDLInfo and LDAPSearchNameSearchPfx
    // look at the count to decide whether to read at all.
    if (entries != nullptr) *entries = n;
    // A missing profile is an answer and not a failure, so nothing is reported, and read is not
    // called.
    if (n == 0) return QXadd_eNOT_FOUND;
    read(s.result);
    return QXadd_eOK;
}

}  // namespace

// Zero or an empty string in a filter member means "no condition". maximum starts at 1, so a
// caller who expects more records has to raise it and supply an array of that size.
void InitServerFilter(QXadd_net_tServerFilter* f) {
    std::memset(f, 0, sizeof *f);
    f->tag = kQXadd_NetFilterTag;
    f->maximum = 1;
}
// Unlike the other filters this one starts with a condition, sourcesrvid 2. A caller who wants
// connections from another server sets it, and 0 removes the condition.
void InitConnectionFilter(QXadd_net_tConnectionFilter* f) {
    std::memset(f, 0, sizeof *f);
    f->tag = kQXadd_NetFilterTag;
    f->maximum = 1;
    f->sourcesrvid = 2;
}
void InitLocationFilter(QXadd_net_tLocationFilter* f) {
    std::memset(f, 0, sizeof *f);
    f->tag = kQXadd_NetFilterTag;
    f->maximum = 1;
}
// The value 65535 has the low 16 bits set, so any kind whose bit lies among them is read until the
// caller narrows the set.
void InitCodeFilter(QXadd_net_tCodeFilter* f) {
    std::memset(f, 0, sizeof *f);
    f->tag = kQXadd_NetFilterTag;
    f->kinds = 65535;
    f->maximum = 1;
}
// count_only survives the reset, so the caller must give it a value before this call; a struct
// fresh from the stack would pass on an undefined one. Whatever else was set earlier is lost.
void InitExchangeFilter(QXadd_net_tExchangeFilter* f) {
    std::uint32_t count_only = f->count_only;
    std::memset(f, 0, sizeof *f);
    f->tag = kQXadd_NetFilterTag;
    f->maximum = 1;
    f->count_only = count_only;
}
// Keeps count_only across the reset in the same way as InitExchangeFilter, with the same demand on
// the caller.
void InitSMTPFilter(QXadd_net_tSMTPFilter* f) {
    std::uint32_t count_only = f->count_only;
    std::memset(f, 0, sizeof *f);
    f->tag = kQXadd_NetFilterTag;
    f->maximum = 1;
    f->count_only = count_only;
}

// ---- profile readers

QXadd_tStatus QXadd_netGetGeneralConfig(std::uint32_t id, const char16_t* const* attrs,
                                        QXadd_net_tGeneralDelivery* record) {
    // An attribute list without names is accepted here, unlike in the AMIS and SMTP readers.
    // Nothing is stored then, but the status still tells whether the profile exists.
    if (attrs == nullptr || record == nullptr) return QXadd_eBAD_PARAMETER;
    return ReadProfile("QXadd_netGetGeneralConfig", u"NETWDELIVPROFILE", u"netwdelivprofid", id, attrs,
                       [&](CLDAPClientResult& r) { ReadNamed(r, attrs, kGeneral, record); });
}

// Fills only the members named in attrs, so the caller should initialise the record before reading
// its other members. The same profile entry also feeds the general and SMTP readers.
QXadd_tStatus QXadd_netGetAMISConfig(std::uint32_t id, const char16_t* const* attrs,
                                     QXadd_net_tAMISConfig* record) {
    if (attrs == nullptr || attrs[0] == nullptr || record == nullptr) return QXadd_eBAD_PARAMETER;
    return ReadProfile("QXadd_netGetAMISConfig", u"NETWDELIVPROFILE", u"netwdelivprofid", id, attrs,
                       [&](CLDAPClientResult& r) { ReadNamed(r, attrs, kAmis, record); });
}

// Works like QXadd_netGetAMISConfig on the same profile entry, with its own table. An empty
// attribute list is refused before any connection is made.
QXadd_tStatus QXadd_netGetSMTPConfig(std::uint32_t id, const char16_t* const* attrs,
                                     QXadd_net_tSMTPConfig* record) {
    if (attrs == nullptr || attrs[0] == nullptr || record == nullptr) return QXadd_eBAD_PARAMETER;
    return ReadProfile("QXadd_netGetSMTPConfig", u"NETWDELIVPROFILE", u"netwdelivprofid", id, attrs,
                       [&](CLDAPClientResult& r) { ReadNamed(r, attrs, kSmtp, record); });
}

// Takes no attribute list: it asks for every row of its table and fills every row.
QXadd_tStatus QXadd_netGetPrefixes(std::uint32_t id, QXadd_net_tPrefixes* record) {
    if (record == nullptr) return QXadd_eBAD_PARAMETER;
    auto names = Names(kPrefixes);
    return ReadProfile("QXadd_netGetPrefixes", u"OUTCALLING", u"outcallingid", id, names.data(),
                       [&](CLDAPClientResult& r) { ReadAll(r, kPrefixes, record); });
}

QXadd_tStatus QXadd_net_GetDialingDefaults(std::uint32_t id, QXadd_net_tDialingDefaults* record) {
    if (record == nullptr) return QXadd_eBAD_PARAMETER;
    auto names = Names(kDialing);
    return ReadProfile("QXadd_net_GetDialingDefaults", u"DIALTRANDEFAULTS", u"dialtranid", id, names.data(),
                       [&](CLDAPClientResult& r) { ReadAll(r, kDialing, record); });
}

// Demands exactly one customer profile. The record is written only in that case, so with two
// matching entries it stays as the caller left it.
QXadd_tStatus QXadd_netGetBDLInfo(std::uint32_t id, QXadd_net_tBDLInfo* record) {
    if (record == nullptr) return QXadd_eBAD_PARAMETER;
    auto names = Names(kBdl);
    std::uint32_t entries = 0;
    bool read = false;
    QXadd_tStatus rc = ReadProfile(
        "QXadd_netGetBDLInfo", u"SYSCUSTPROF", u"custprofid", id, names.data(),
        [&](CLDAPClientResult& r) {
            if (entries == 1) {
                ReadAll(r, kBdl, record);
                read = true;
            }
        },
        &entries);
    // The connect or search failure has been reported already, so returning here avoids a second
    // report.
    if (rc == QXadd_eFAILED) return rc;
    // The count is still 0 when no profile was found, so none and several end here alike. The
    // not-found status of ReadProfile therefore does not reach the caller.
    if (entries != 1 || !read)
        return QXadd_FaultReport("QXadd_netGetBDLInfo - LDAP GetEntrycount failed.", nullptr,
                                 QXadd_kFaultEvent, QXadd_eFAILED);
    return rc;
}

// The prefix buffer must hold 31 units. As in QXadd_netGetBDLInfo, a number of profiles other than
// one is reported as a failure and the buffer is not written.
QXadd_tStatus LDAPSearchNameSearchPfx(std::uint32_t id, char16_t* prefix) {
    if (prefix == nullptr) return QXadd_eBAD_PARAMETER;
    const char16_t* names[] = {u"namesearchpfx", nullptr};
    std::uint32_t entries = 0;
    QXadd_tStatus rc = ReadProfile(
        "LDAPSearchNameSearchPfx", u"SYSCUSTPROF", u"custprofid", id, names,
        [&](CLDAPClientResult& r) {
            if (entries == 1) r.GetValue(u"namesearchpfx", prefix, 31);
        },
        &entries);
    if (rc == QXadd_eFAILED) return rc;
    if (entries != 1) {
        // The filter is put together again for the report only, as ReadProfile keeps its own to
        // itself.
        const std::string filter = "(&(objectclass=SYSCUSTPROF)(custprofid=" + std::to_string(id) + "))";
        return QXadd_FaultReport("LDAPSearchNameSearchPfx - LDAP GetEntrycount failed.", filter.c_str(),
                                 QXadd_kFaultEvent, QXadd_eFAILED);
    }
    return QXadd_eOK;
}

// Both outputs are written only when the profile exists. The buffer prime must hold 31 units.
QXadd_tStatus QXadd_netGetLocalPrime(std::uint32_t id, std::uint32_t* server, char16_t* prime) {
    if (server == nullptr || prime == nullptr) return QXadd_eBAD_PARAMETER;
    const char16_t* names[] = {u"localserverid", u"localprimeloc", nullptr};
    return ReadProfile("QXadd_netGetLocalPrime", u"NETWDELIVPROFILE", u"netwdelivprofid", id, names,
                       [&](CLDAPClientResult& r) {
                           // Goes through a local of the type GetValue takes, starting from the
                           // caller's value, so *server keeps that value if the call stores
                           // nothing.
                           unsigned s = *server;
                           r.GetValue(u"localserverid", &s);
                           *server = s;
                           r.GetValue(u"localprimeloc", prime, 31);
                       });
}

// ---- servers and connections

QXadd_tStatus QXadd_netGetServerList(const QXadd_net_tServerFilter* filter, const char16_t* const* attrs,
                                     std::uint16_t* count, QXadd_net_tServer* records) {
    // The caller provides records with room for filter->maximum elements. Only members named in
    // attrs are written to them.
    if (filter == nullptr || attrs == nullptr || records == nullptr || count == nullptr)
        return QXadd_eBAD_PARAMETER;
    *count = 0;
    // Room for no records is answered with an empty list, without a connection to the server.
    if (filter->maximum < 1) return QXadd_eOK;
    Session s("QXadd_netGetServerList");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    std::u16string f = ClassIs(u"NETWSRV");
    // Conditions are added only for members that are set, and all of them must hold. With none
    // set, the filter selects the whole class.
    if (filter->customerid != 0) f += u"(customerid=" + Num(filter->customerid) + u")";
    if (filter->netwsrvid != 0) f += u"(netwsrvid=" + Num(filter->netwsrvid) + u")";
    if (filter->netwsrvfqdn[0] != u'\0') f += u"(netwsrvfqdn=" + Esc(filter->netwsrvfqdn) + u")";
    if (filter->legacysiteid != 0) f += u"(legacysiteid=" + Num(filter->legacysiteid) + u")";
    f += u")";
    std::uint32_t status = 0;
    rc = s.Search(f, attrs, nullptr, &status);
    if (rc != QXadd_eOK) return rc;
    // Three bounds apply: the entries found, the room the caller has, and 65535, the most that the
    // 16-bit *count can hold without wrapping to 0.
    std::uint32_t n = std::min(s.Count(), filter->maximum);
    n = std::min<std::uint32_t>(n, 65535);
    for (std::uint32_t i = 0; i < n; ++i) {
        ReadNamed(s.result, attrs, kServer, &records[i]);
        // The result already stands on the first entry after a search, so it is moved only when
        // another entry will be read.
        if (i + 1 < n) s.result.GetNextEntry();
        ++*count;
    }
    return QXadd_eOK;
}

// Takes no attribute list: each record is filled with the whole connection table. The array needs
// room for filter->maximum elements.
QXadd_tStatus QXadd_netGetServerConnectionList(const QXadd_net_tConnectionFilter* filter,
                                               std::uint16_t* count, QXadd_net_tServerConnection* records) {
    if (filter == nullptr || records == nullptr || count == nullptr) return QXadd_eBAD_PARAMETER;
    *count = 0;
    if (filter->maximum < 1) return QXadd_eOK;
    Session s("QXadd_netGetServerConnectionList");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    std::u16string f = ClassIs(u"NETWSRVCONNECTION");
    if (filter->connectdn1[0] != u'\0') f += u"(connectdn1=" + Esc(filter->connectdn1) + u")";
    if (filter->sourcesrvid != 0) f += u"(sourcesrvid=" + Num(filter->sourcesrvid) + u")";
    if (filter->destsrvid != 0) f += u"(destsrvid=" + Num(filter->destsrvid) + u")";
    if (filter->netwprotocol != 0) f += u"(netwprotocol=" + Num(filter->netwprotocol) + u")";
    f += u")";
    auto names = Names(kConnection);
    std::uint32_t status = 0;
    rc = s.Search(f, names.data(), nullptr, &status);
    if (rc != QXadd_eOK) return rc;
    // The same three bounds as for servers. With 5 entries found and a maximum of 3, three records
    // are filled and *count is 3.
    std::uint32_t n = std::min<std::uint32_t>(std::min(s.Count(), filter->maximum), 65535);
    for (std::uint32_t i = 0; i < n; ++i) {
        ReadAll(s.result, kConnection, &records[i]);
        if (i + 1 < n) s.result.GetNextEntry();
        ++*count;
    }
    return QXadd_eOK;
}

// ---- locations

namespace {

// Builds the page filter for WalkPages. The returned function holds the pointer and not a copy, so
// the caller's filter must stay alive and unchanged until the walk ends.
std::function<std::u16string(const std::u16string*)> LocationFilter(const QXadd_net_tLocationFilter* filter) {
    return [filter](const std::u16string* key) {
        std::u16string f = ClassIs(u"NETWLOCATION");
        if (filter->netwsrvid != 0) f += u"(netwsrvid=" + Num(filter->netwsrvid) + u")";
        // The page key and the caller's location id are conditions on the same attribute, so on
        // later pages the key takes the place of the id. The server and name conditions stay on
        // each page.
        if (key != nullptr)
            f += u"(locationid>=" + EscapeFilterValue(*key) + u" )";
        else if (filter->locationid[0] != u'\0')
            f += u"(locationid=" + Esc(filter->locationid) + u")";
        if (filter->locationname[0] != u'\0') f += u"(locationname=" + Esc(filter->locationname) + u")";
        return f + u")";
    };
}

}  // namespace

// Counts by walking all locations, so the cost grows with their number. Only the key attribute is
// requested, which keeps the pages small.
QXadd_tStatus QXadd_netGetAllLocCount(std::uint16_t* count) {
    if (count == nullptr) return QXadd_eBAD_PARAMETER;
    *count = 0;
    Session s("QXadd_netGetAllLocCount");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    const char16_t* attrs[] = {u"locationid", nullptr};
    return WalkPages(
        s,
        [](const std::u16string* key) {
            return key == nullptr
                       ? std::u16string(u"(&(objectclass=NETWLOCATION)(locationid=*))")
                       : u"(&(objectclass=NETWLOCATION)(locationid>=" + EscapeFilterValue(*key) + u" ))";
        },
        attrs, u"locationid",
        [&](CLDAPClientResult&) {
            // The count stops at the largest 16-bit value and the walk ends with success, so 65535
            // means "that many or more".
            if (*count == 65535) return false;
            ++*count;
            return true;
        });
}

QXADD_EXPORT QXadd_tStatus QXadd_netGetFilterLocCount(const QXadd_net_tLocationFilter* filter,
                                                      std::uint16_t* count) {
    if (filter == nullptr || count == nullptr) return QXadd_eBAD_PARAMETER;
    *count = 0;
    // Here maximum is only a switch: 0 gives a count of 0 without a search, and any other value
    // counts all matches, even those beyond it.
    if (filter->maximum < 1) return QXadd_eOK;
    Session s("QXadd_netGetFilterLocCount");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    const char16_t* attrs[] = {u"locationid", nullptr};
    return WalkPages(s, LocationFilter(filter), attrs, u"locationid", [&](CLDAPClientResult&) {
        if (*count == 65535) return false;
        ++*count;
        return true;
    });
}

QXADD_EXPORT QXadd_tStatus QXadd_netGetLocationList(const QXadd_net_tLocationFilter* filter,
                                                    const char16_t* const* attrs, std::uint16_t* count,
                                                    QXadd_net_tLocationInfo* records) {
    if (filter == nullptr || attrs == nullptr || records == nullptr || count == nullptr)
        return QXadd_eBAD_PARAMETER;
    *count = 0;
    if (filter->maximum < 1) return QXadd_eOK;
    Session s("QXadd_netGetLocationList");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    // The key must come back to page on, whatever the caller asked for.
    std::vector<const char16_t*> names;
    bool has_key = false;
    for (std::size_t i = 0; attrs[i] != nullptr; ++i) {
        names.push_back(attrs[i]);
        has_key = has_key || qx::text::EqualsNoCase(std::u16string_view(attrs[i]), u"locationid");
    }
    // Added for the walk only. A caller who named the attribute already, in whatever case, does
    // not get it twice.
    if (!has_key) names.push_back(u"locationid");
    names.push_back(nullptr);
    // Keeps the limit within what *count can hold, since *count is also the index of the next
    // record.
    std::uint32_t maximum = std::min<std::uint32_t>(filter->maximum, 65535);
    return WalkPages(s, LocationFilter(filter), names.data(), u"locationid", [&](CLDAPClientResult& r) {
        if (*count >= maximum) return false;
        // Given the caller's own list and not names, so a key added for paging is not written to
        // the record.
        ReadNamed(r, attrs, kLocation, &records[*count]);
        ++*count;
        // Ends the walk as soon as the array is full, which saves asking for a page nobody can
        // take.
        return *count < maximum;
    });
}

// ---- codes

namespace {

// Describes how one kind of code is stored at a location: the attribute with the codes, the
// parallel one with their overlaps, and the text that failure reports carry.
struct CodeKind {
    std::uint32_t kind;
    const char16_t* code;
    const char16_t* overlap;  // null: none
    const char* context;
};
// The order of the rows is the order of the kinds in the returned array, because
// QXadd_netGetCodeList walks the table from top to bottom.
constexpr CodeKind kCodeKinds[] = {
    {QXadd_kNetMailboxPrefix, u"mbxpfx", nullptr, "QXadd_netGetCodeList (Mbox)"},
    {QXadd_kNetCDP, u"cdpcode", u"cdpcodeoverlap", "QXadd_netGetCodeList (CDP)"},
    {QXadd_kNetESN, u"esncode", u"esncodeoverlap", "QXadd_netGetCodeList (ESN)"},
    {QXadd_kNetSMTP, u"smtpcode", u"smtpcodeoverlap", "QXadd_netGetCodeList (SMTP)"},
};

}  // namespace

QXADD_EXPORT QXadd_tStatus QXadd_netGetCodeList(const QXadd_net_tCodeFilter* filter, std::uint16_t* count,
                                                QXadd_net_tCode** codes) {
    // The array handed out through codes comes from calloc or realloc, so the caller releases it
    // with free. It is null when nothing was found, and it can be non-null beside an error status,
    // holding what was read before the failure.
    if (filter == nullptr || count == nullptr || codes == nullptr) return QXadd_eBAD_PARAMETER;
    *count = 0;
    *codes = nullptr;
    if (filter->maximum == 0) return QXadd_eOK;
    Session s("QXadd_netGetCodeList");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    // "No limit" still means 65535 codes, the most that *count can express.
    std::uint32_t maximum = filter->maximum == kQXadd_NetNoLimit ? 65535u : std::min(filter->maximum, 65535u);
    QXadd_net_tCode* array = nullptr;
    std::uint32_t used = 0;
    QXadd_tStatus last = QXadd_eOK;
    // Each kind gets a walk of its own over the locations, while array and used carry on from kind
    // to kind. A location with CDP and ESN codes therefore shows up in two separate stretches of
    // the array.
    for (const auto& k : kCodeKinds) {
        if ((filter->kinds & k.kind) == 0) continue;
        // Needed because WalkPages returns success when the callback ends it; the flag carries the
        // allocation failure past that.
        bool grow_failed = false;
        // For mailbox prefixes k.overlap is null, so the list simply ends one element earlier.
        const char16_t* attrs[] = {u"locationid", k.code, k.overlap, nullptr};
        auto page_filter = [&](const std::u16string* key) {
            std::u16string f = ClassIs(u"NETWLOCATION");
            if (key != nullptr)
                f += u"(locationid>=" + EscapeFilterValue(*key) + u" )";
            else if (filter->locationid[0] != u'\0')
                f += u"(locationid=" + Esc(filter->locationid) + u")";
            // Either the wanted code or "=*", which keeps out locations that have no code of this
            // kind.
            if (filter->code[0] != u'\0')
                f += u"(" + std::u16string(k.code) + u"=" + Esc(filter->code) + u")";
            else
                f += u"(" + std::u16string(k.code) + u"=*)";
            return f + u")";
        };
        last = WalkPages(s, page_filter, attrs, u"locationid", [&](CLDAPClientResult& r) {
            // Needed when an earlier kind has filled the limit: the walk for the next kind then
            // ends at its first entry.
            if (used >= maximum) return false;
            std::uint32_t values = 0;
            r.GetValuecount(k.code, &values);
            // The entry's codes with their overlaps (parallel lists); with a code
            // in the filter, only the codes equal to it.
            std::vector<std::pair<std::u16string, std::uint16_t>> found;
            for (std::uint32_t i = 0; i < values; ++i) {
                char16_t code[31] = u"";
                std::uint16_t overlap = 0;
                // GetValue gives the first value and GetNextvalue each further one. Code and
                // overlap are both read before the comparison below can skip the code, otherwise
                // the two lists would fall out of step.
                if (i == 0) {
                    r.GetValue(k.code, code, 31);
                    if (k.overlap) r.GetValue(k.overlap, &overlap);
                } else {
                    r.GetNextvalue(k.code, code, 31);
                    if (k.overlap) r.GetNextvalue(k.overlap, &overlap);
                }
                // The server selects whole locations, so a match on one code brings the others
                // along. With codes 92 and 93 at a location and 93 in the filter, only 93 is kept,
                // with its own overlap.
                if (filter->code[0] != u'\0' &&
                    !qx::text::EqualsNoCase(std::u16string_view(code), std::u16string_view(filter->code)))
                    continue;
                found.emplace_back(code, overlap);
            }
            // Nothing to take from this location; the walk goes on with the next one.
            if (found.empty()) return true;
            // Takes only what still fits: with a maximum of 5, 4 used and 3 found, take is 1.
            std::uint32_t take =
                std::min<std::uint32_t>(static_cast<std::uint32_t>(found.size()), maximum - used);
            std::size_t bytes = (used + take) * sizeof(QXadd_net_tCode);
            // The array is null exactly while used is 0, so the first block needs room for take
            // elements only, and later ones for used + take.
            auto* grown = static_cast<QXadd_net_tCode*>(
                array == nullptr ? std::calloc(take, sizeof(QXadd_net_tCode)) : std::realloc(array, bytes));
            // The new pointer is checked before it replaces array. A failed realloc leaves the old
            // block allocated, and it is still reachable through array to be freed after the walk.
            if (grown == nullptr) {
                QXadd_FaultReport(k.context,
                                  array == nullptr ? "calloc returns NULL for QXadd_net_tCode"
                                                   : "realloc returns NULL for QXadd_net_tCode",
                                  QXadd_kFaultEvent, QXadd_eFAILED);
                grow_failed = true;
                return false;
            }
            array = grown;
            // realloc leaves the added part undefined, so the new elements are cleared before they
            // are filled.
            std::memset(array + used, 0, take * sizeof(QXadd_net_tCode));
            char16_t location[31] = u"";
            r.GetValue(u"locationid", location, 31);
            for (std::uint32_t i = 0; i < take; ++i) {
                QXadd_net_tCode& c = array[used + i];
                CopyText(c.locationid, 31, location);
                CopyText(c.code, 31, found[i].first.c_str());
                c.kind = k.kind;
                c.overlap = found[i].second;
            }
            // Raised only after the elements are complete, so used never counts a half-filled one.
            used += take;
            *count = static_cast<std::uint16_t>(used);
            return used < maximum;
        });
        // Running out of memory drops the codes of the earlier kinds too: the caller gets a count
        // of 0 and the null pointer set at the start.
        if (grow_failed) {
            std::free(array);
            *count = 0;
            return QXadd_eFAILED;
        }
    }
    *codes = array;
    *count = static_cast<std::uint16_t>(used);
    return last;
}

// ---- dialing translation

QXADD_EXPORT QXadd_tStatus QXadd_netGetAreaCodeList(std::uint32_t customer, std::uint16_t* count,
                                                    QXadd_net_tAreaCode* records, std::uint16_t capacity) {
    // The room is given by capacity here and not by a filter. Each text member of a record
    // receives at most 31 units.
    if (count == nullptr || records == nullptr) return QXadd_eBAD_PARAMETER;
    *count = 0;
    Session s("QXadd_netGetAreaCodeList");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    const char16_t* attrs[] = {u"areacode", u"definedprefix", u"defaultprefix", nullptr};
    // Tells "exactly full" from "too many", which the walk's status alone cannot do.
    bool full = false;
    rc = WalkPages(
        s,
        [&](const std::u16string* key) {
            std::u16string f = u"(&(objectclass=DIALTRANSLATION)(customerid=" + Num(customer) + u")";
            if (key != nullptr) f += u"(areacode>=" + EscapeFilterValue(*key) + u" )";
            return f + u")";
        },
        attrs, u"areacode",
        [&](CLDAPClientResult& r) {
            // Tested before storing, so the flag is set only by an entry that has no place. With
            // capacity 2, two entries end in success; a third sets full while the first two stay
            // in records.
            if (*count >= capacity) {
                full = true;
                return false;
            }
            QXadd_net_tAreaCode& a = records[*count];
            r.GetValue(u"areacode", a.areacode, 31);
            r.GetValue(u"definedprefix", a.definedprefix, 31);
            r.GetValue(u"defaultprefix", a.defaultprefix, 31);
            ++*count;
            return true;
        });
    // A failed walk keeps its own status; the overflow is told only when the walk itself went
    // well.
    if (rc == QXadd_eOK && full) return QXadd_eCONFLICT;
    return rc;
}

// The exchange codes are the values of one entry, so this reads a single entry value by value and
// needs no paging. records must be non-null even when only the count is wanted.
QXADD_EXPORT QXadd_tStatus QXadd_netGetExchangeList(const QXadd_net_tExchangeFilter* filter,
                                                    std::uint16_t* count, QXadd_net_tExchangeCode* records) {
    if (filter == nullptr || count == nullptr || records == nullptr) return QXadd_eBAD_PARAMETER;
    *count = 0;
    if (filter->maximum < 1) return QXadd_eOK;
    Session s("QXadd_netGetExchangeList");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    std::u16string f = ClassIs(u"DIALTRANSLATION");
    if (filter->customerid != 0) f += u"(customerid=" + Num(filter->customerid) + u")";
    if (filter->areacode[0] != u'\0') f += u"(areacode=" + Esc(filter->areacode) + u")";
    f += u")";
    const char16_t* attrs[] = {u"exchangecode", nullptr};
    std::uint32_t status = 0;
    rc = s.Search(f, attrs, nullptr, &status);
    if (rc != QXadd_eOK) return rc;
    std::uint32_t n = s.Count();
    // An area code without an entry has no exchange codes: success with a count of 0.
    if (n == 0) return QXadd_eOK;
    if (n > 1) return kLDAPClientNoEntry;  // 5912: more than one translation for the area code
    std::uint32_t values = 0;
    s.result.GetValuecount(u"exchangecode", &values);
    // Gives the number of values present, capped at 65535 but not at filter->maximum, so a caller
    // can use it to size the array for a second call.
    if (filter->count_only != 0) {
        *count = static_cast<std::uint16_t>(std::min<std::uint32_t>(values, 65535));
        return QXadd_eOK;
    }
    // With 40 values and a maximum of 25 the first 25 are returned, and the status does not show
    // that more exist.
    std::uint32_t take = std::min<std::uint32_t>(std::min(values, filter->maximum), 65535);
    for (std::uint32_t i = 0; i < take; ++i) {
        if (i == 0)
            s.result.GetValue(u"exchangecode", records[i].exchangecode, 31);
        else
            s.result.GetNextvalue(u"exchangecode", records[i].exchangecode, 31);
        ++*count;
    }
    return QXadd_eOK;
}

// Open SMTP prefixes are values of the delivery profile entry, so this follows the pattern of
// QXadd_netGetExchangeList: one search, then the values of the entry the result stands on.
QXADD_EXPORT QXadd_tStatus QXadd_netGetSMTPList(const QXadd_net_tSMTPFilter* filter, std::uint16_t* count,
                                                QXadd_net_tSMTPServer* records) {
    if (filter == nullptr || records == nullptr || count == nullptr) return QXadd_eBAD_PARAMETER;
    *count = 0;
    if (filter->maximum < 1) return QXadd_eOK;
    Session s("QXadd_netGetSMTPList");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    std::u16string f = ClassIs(u"NETWDELIVPROFILE");
    if (filter->netwdelivprofid != 0) f += u"(netwdelivprofid=" + Num(filter->netwdelivprofid) + u")";
    if (filter->opensmtppfx[0] != u'\0') f += u"(opensmtppfx=" + Esc(filter->opensmtppfx) + u")";
    f += u")";
    const char16_t* attrs[] = {u"netwdelivprofid", u"opensmtppfx", u"opensmtpfqdn", nullptr};
    std::uint32_t status = 0;
    rc = s.Search(f, attrs, nullptr, &status);
    if (rc != QXadd_eOK) return rc;
    if (s.Count() == 0) return QXadd_eOK;
    std::uint32_t values = 0;
    s.result.GetValuecount(u"opensmtppfx", &values);
    if (filter->count_only != 0) {
        *count = static_cast<std::uint16_t>(std::min<std::uint32_t>(values, 65535));
        return QXadd_eOK;
    }
    // The number of prefixes decides how many records are filled; the host names are read
    // alongside and not counted separately.
    std::uint32_t take = std::min<std::uint32_t>(std::min(values, filter->maximum), 65535);
    for (std::uint32_t i = 0; i < take; ++i) {
        QXadd_net_tSMTPServer& r = records[i];
        if (i == 0) {
            // A local of the type GetValue expects, started from the record's own value so that a
            // read that stores nothing changes nothing.
            unsigned id = r.netwdelivprofid;
            s.result.GetValue(u"netwdelivprofid", &id);
            r.netwdelivprofid = id;
            s.result.GetValue(u"opensmtppfx", r.opensmtppfx, 31);
            s.result.GetValue(u"opensmtpfqdn", r.opensmtpfqdn, 256);
        } else {
            // Prefix and host name are parallel lists, so both are advanced on each turn and value
            // i of one lands beside value i of the other.
            s.result.GetNextvalue(u"opensmtppfx", r.opensmtppfx, 31);
            s.result.GetNextvalue(u"opensmtpfqdn", r.opensmtpfqdn, 256);
        }
        ++*count;
    }
    return QXadd_eOK;
}

// ---- counts

namespace {

// Number of values of "attr" of the current entry and the sum of their lengths.
void CountValues(CLDAPClientResult& r, const char16_t* attr, std::uint32_t* n, std::uint32_t* chars) {
    // Adds to *n and *chars without resetting them, so totals build up over many entries and the
    // caller must zero them first. The values "92" and "613" add 2 to *n and 5 to *chars.
    std::uint32_t values = 0;
    r.GetValuecount(attr, &values);
    char16_t v[256];
    for (std::uint32_t i = 0; i < values; ++i) {
        v[0] = u'\0';
        // A value that cannot be read is left out of both totals, so *n may grow by less than the
        // value count. Lengths are measured after the 256-unit buffer, at most 255 for one value.
        if ((i == 0 ? r.GetValue(attr, v, 256) : r.GetNextvalue(attr, v, 256)) != kLDAPClientOk) continue;
        ++*n;
        *chars += static_cast<std::uint32_t>(std::u16string_view(v).size());
    }
}

}  // namespace

QXadd_tStatus QXadd_netGetOpenSMTPCount(std::uint32_t id, std::uint32_t* chars, std::uint32_t* count) {
    if (chars == nullptr || count == nullptr) return QXadd_eBAD_PARAMETER;
    *chars = 0;
    *count = 0;
    const char16_t* attrs[] = {u"opensmtppfx", nullptr};
    QXadd_tStatus rc =
        ReadProfile("QXadd_netGetOpenSMTPCount", u"NETWDELIVPROFILE", u"netwdelivprofid", id, attrs,
                    [&](CLDAPClientResult& r) { CountValues(r, u"opensmtppfx", count, chars); });
    // A customer without a delivery profile has no open prefixes: both totals are 0 by then and
    // the call succeeds.
    return rc == QXadd_eNOT_FOUND ? QXadd_eOK : rc;
}

// The first argument is unnamed and unused: the locations are counted for the whole directory.
// Totals are added to info, so the caller must have cleared it, as QXadd_netAddressingInfo does.
QXadd_tStatus QXadd_netGetIntegratedCount(std::uint32_t, QXadd_net_tAddressingInfo* info) {
    if (info == nullptr) return QXadd_eBAD_PARAMETER;
    Session s("QXadd_netGetIntegratedCount");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    const char16_t* attrs[] = {u"locationid", u"mbxpfx", u"cdpcode", u"esncode", u"smtpcode", nullptr};
    return WalkPages(
        s,
        [](const std::u16string* key) {
            return key == nullptr
                       ? std::u16string(u"(&(objectclass=NETWLOCATION)(locationid=*))")
                       : u"(&(objectclass=NETWLOCATION)(locationid>=" + EscapeFilterValue(*key) + u" ))";
        },
        attrs, u"locationid",
        [&](CLDAPClientResult& r) {
            // Only the length of the location id is wanted from this call. The number goes into a
            // throwaway, because locations are counted by entry on the next step.
            std::uint32_t one = 0;
            CountValues(r, u"locationid", &one, &info->location_id_chars);
            ++info->locations;
            CountValues(r, u"esncode", &info->esn_codes, &info->esn_code_chars);
            CountValues(r, u"cdpcode", &info->cdp_codes, &info->cdp_code_chars);
            CountValues(r, u"mbxpfx", &info->mailbox_prefixes, &info->mailbox_prefix_chars);
            CountValues(r, u"smtpcode", &info->smtp_codes, &info->smtp_code_chars);
            return true;
        });
}

// Adds to info just like the location count, but is limited to one customer through the page
// filter.
QXadd_tStatus QXadd_netGetDialTransCount(std::uint32_t customer, QXadd_net_tAddressingInfo* info) {
    if (info == nullptr) return QXadd_eBAD_PARAMETER;
    Session s("QXadd_netGetDialTransCount");
    QXadd_tStatus rc = QXadd_eOK;
    if (!s.Connect(&rc)) return rc;
    const char16_t* attrs[] = {u"areacode", u"exchangecode", nullptr};
    return WalkPages(
        s,
        [&](const std::u16string* key) {
            std::u16string f = u"(&(objectclass=DIALTRANSLATION)(customerid=" + Num(customer) + u")";
            if (key != nullptr) f += u"(areacode>=" + EscapeFilterValue(*key) + u" )";
            return f + u")";
        },
        attrs, u"areacode",
        [&](CLDAPClientResult& r) {
            std::uint32_t one = 0;
            CountValues(r, u"areacode", &one, &info->area_code_chars);
            ++info->translations;
            // An entry may hold many exchange codes, so this total can be far above the number of
            // translations.
            CountValues(r, u"exchangecode", &info->exchange_codes, &info->exchange_code_chars);
            return true;
        });
}

// Runs three counts one after another and stops at the first failure. The id serves as the
// delivery profile in the first count and as the customer in the third; the second ignores it.
QXADD_EXPORT QXadd_tStatus QXadd_netAddressingInfo(std::uint32_t id, QXadd_net_tAddressingInfo* info) {
    if (info == nullptr) return QXadd_eBAD_PARAMETER;
    // Cleared once, before the first count, since the later ones only add. Moving it further down
    // would wipe totals already gathered.
    std::memset(info, 0, sizeof *info);
    QXadd_tStatus rc =
        QXadd_netGetOpenSMTPCount(id, &info->open_smtp_prefix_chars, &info->open_smtp_prefixes);
    // Comes on top of the report made where the search failed and names the count concerned.
    // Counts that were not reached leave their members at 0.
    if (rc != QXadd_eOK) {
        QXadd_FaultReport("QXadd_netAddressingInfo", "QXadd_netGetOpenSMTPCount returns error",
                          QXadd_kFaultEvent, rc);
        return rc;
    }
    rc = QXadd_netGetIntegratedCount(id, info);
    if (rc != QXadd_eOK) {
        QXadd_FaultReport("QXadd_netAddressingInfo", "QXadd_netGetIntegratedCount returns error",
                          QXadd_kFaultEvent, rc);
        return rc;
    }
    rc = QXadd_netGetDialTransCount(id, info);
    // No early return is needed after the last count, as its status is returned either way.
    if (rc != QXadd_eOK)
        QXadd_FaultReport("QXadd_netAddressingInfo", "QXadd_netGetDialTransCount returns error",
                          QXadd_kFaultEvent, rc);
    return rc;
}
