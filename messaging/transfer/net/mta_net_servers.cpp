// The readers of servers, connections and locations, the server writers and
// the filter initialisers. Every value that comes from a caller or the
// directory is escaped before it goes into a filter.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "messaging/transfer/mta_text.h"
#include "messaging/transfer/net/mta_net_fields.h"
#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/net_client.h"
#include "messaging/transfer/qxmta_report.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

constexpr std::uint32_t kFilterTag = 99;
// Splits the flat value list of QXmta_netSetServer into one group per attribute. A value equal to
// this text cannot be written, as it would be taken for the mark.
constexpr const char* kEndAttrib = "%EndAttrib%";

void Fault(const char16_t* function, const char16_t* step, unsigned long status) {
    QXmta_vFault(QXmta_kModGeneral, QXmta_kEvCallFailed, QXmta_kSev17, status, function, step, nullptr);
}

// The UTF-8 form of an escaped wide filter value.
std::string Value(const char16_t* text) {
    // The value is escaped by itself, before it is joined to the filter: the filter's own brackets
    // must keep their meaning, while a bracket or star inside a name must lose it.
    return qx::text::ToUtf8(EscapeFilterValue(text));
}

std::u16string Wide(const std::string& text) {
    return qx::text::FromUtf8(text);
}

// An entry without an id gives 0. The paging loops lean on this: their next id is at least 1, so 0
// shows no progress and ends an open search instead of repeating it.
std::uint32_t EntryServerId(const DirEntry& entry) {
    const std::vector<std::u16string>* values = entry.Find(u"netwsrvid");
    if (values == nullptr || values->empty()) return 0;
    return static_cast<std::uint32_t>(qx::text::AtoI(values->front()));
}

// The entry of a server as the directory names it: by its id alone. (A name
// with the customer beside it, "netwsrvid=N,customerid=C", names no entry, so
// every write would fail; the directory holds the servers of customer 1 only.)
std::u16string ServerEntryName(std::uint32_t customer_id, std::uint32_t server_id) {
    (void)customer_id;
    // Server 7 becomes "netwsrvid=7" whatever customer the caller names.
    return Wide(Format("netwsrvid=%u", server_id));
}

// The client of one call, connected; null after the fault (step "step").
std::unique_ptr<DirClient> Connect(const char16_t* function, const char16_t* step) {
    std::unique_ptr<DirClient> client = MakeDirClient();
    unsigned rc = client == nullptr ? QXmta_net_eFAILED : client->Connect();
    // The fault is raised here, so callers that get null only return QXmta_net_eFAILED and do not
    // report it again.
    if (rc != 0) {
        Fault(function, step, rc);
        return nullptr;
    }
    return client;
}

// Counts NETWSRV entries page by page: "head" and "tail" go around the
// netwsrvid condition, which starts at 1 and moves past each page's last id.
QXmta_tStatus PagedServerCount(const char16_t* function, const char* trace_format, const std::string& head,
                               std::uint32_t fixed_id, const std::string& tail, std::uint32_t* count) {
    // Each page is added to *count, so the caller must set it to 0 first, as both callers here do.
    // After a failed later page it holds the sum so far.
    std::unique_ptr<DirClient> client = Connect(function, u"LDAPConnect");
    if (client == nullptr) return QXmta_net_eFAILED;
    client->SetSearchRetLimit(kDirPageEntries);
    std::uint32_t next = 1;
    for (;;) {
        // A fixed id takes the place of the moving lower bound. "head" must open the outer group
        // and "tail" must close it.
        std::string filter =
            head + (fixed_id != 0 ? Format("(netwsrvid=%u)", fixed_id) : Format("(netwsrvid>=%u)", next)) +
            tail;
        if (trace_format != nullptr) QXmta_vTrace(QXmta_kModGeneral, trace_format, filter.c_str());
        std::vector<DirEntry> entries;
        unsigned rc = client->Search(Wide(filter), {u"netwsrvid"}, u"netwsrvid", &entries);
        // A reached limit is not an error here: it means the page was cut, and its entries still
        // count.
        if (rc != 0 && rc != kDirSearchLimitReached) {
            Fault(function, u"LDAPSearch", rc);
            return QXmta_net_eFAILED;
        }
        *count += static_cast<std::uint32_t>(entries.size());
        // The total is tested, not the page, so an empty page after a full one ends the loop below
        // with success; only a search that has found nothing at all gives QXmta_net_eNO_ENTRY.
        if (*count == 0) {
            QXmta_vTrace(QXmta_kModGeneral, "No servers found in NetworkCount\n");
            return QXmta_net_eNO_ENTRY;
        }
        QXmta_vTrace(QXmta_kModGeneral, "QXmta_netNetworkCount: count=%u\n", *count);
        // The id of the last entry is taken as the highest of the page, so the answer has to come
        // in rising order of netwsrvid; otherwise servers could be counted twice.
        std::uint32_t last = next;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            last = EntryServerId(entries[i]);
            QXmta_vTrace(QXmta_kModGeneral, "QXmta_netNetworkCount: index=%zu serverid=%u\n", i, last);
        }
        // A cut answer asks for the next page, which must start further on.
        if (rc == 0 || fixed_id != 0 || entries.empty() || last + 1 <= next) break;
        next = last + 1;
    }
    return QXmta_eOK;
}

// Builds only the conditions the filter sets; a 0 or an empty text leaves its condition out and so
// matches anything. Customer 1 with legacy site 5 gives "(customerid=1)(legacysiteid=5)". The
// server id and the brackets around the whole are left to the callers.
std::string ServerFilterConditions(const QXmta_net_tServerFilter& f, bool with_fqdn_first) {
    std::string out;
    if (f.customerid != 0) out += Format("(customerid=%u)", f.customerid);
    // A text counts as empty when its first unit is 0, which is just what
    // QXmta_netReadyServerFilter sets.
    std::string fqdn = f.netwsrvfqdn[0] != 0 ? "(netwsrvfqdn=" + Value(f.netwsrvfqdn) + ")" : "";
    std::string name = f.netwsrvname[0] != 0 ? "(netwsrvname=" + Value(f.netwsrvname) + ")" : "";
    out += with_fqdn_first ? fqdn + name : name + fqdn;
    if (f.legacysiteid != 0) out += Format("(legacysiteid=%u)", f.legacysiteid);
    return out;
}

void TraceUnknownServerAttribute(const char16_t* name) {
    QXmta_vTrace(QXmta_kModGeneral, "QXmta_netGetServerList: attribute is not found, name=%s",
                 Narrow(name).c_str());
}

}  // namespace
}  // namespace qx::transfer

using namespace qx::transfer;

extern "C" {

QXmta_tStatus QXmta_netGetServerCount(const QXmta_net_tServerFilter* filter, std::uint32_t* count) {
    const char16_t* fn = u"QXmta_netGetServerCount";
    if (filter == nullptr) {
        Fault(fn, u"NULL entry for ServerFilter", QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    if (count == nullptr) {
        Fault(fn, u"NULL entry for ServerCount", QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    *count = 0;
    try {
        // The id condition of PagedServerCount falls between head and tail. For customer 1 and
        // legacy site 5 the first filter is
        // (&(objectclass=NETWSRV)(customerid=1)(netwsrvid>=1)(legacysiteid=5)). The filter's
        // maximum has no part in the count.
        std::string head = "(&(objectclass=NETWSRV)";
        if (filter->customerid != 0) head += Format("(customerid=%u)", filter->customerid);
        // The customer already stands in the head, so it is set to 0 in a copy to keep it out of
        // the tail; the caller's filter stays unchanged.
        QXmta_net_tServerFilter rest = *filter;
        rest.customerid = 0;
        std::string tail = ServerFilterConditions(rest, true) + ")";
        return PagedServerCount(fn, "(QXmta_netGetServerCount) LDAP Search filter: %s\n", head,
                                filter->netwsrvid, tail, count);
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}

QXmta_tStatus QXmta_netGetServerList(const QXmta_net_tServerFilter* filter, QXmta_net_tAttrList attributes,
                                     QXmta_net_tServer* servers) {
    const char16_t* fn = u"QXmta_netGetServerList";
    if (filter == nullptr || attributes == nullptr || servers == nullptr) {
        Fault(fn, u"NULL entry parameter", QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    try {
        std::unique_ptr<DirClient> client = Connect(fn, u"objLDAPClient.Connect");
        if (client == nullptr) return QXmta_net_eFAILED;
        // The outer group is left open here; the two brackets at the end of each id condition
        // below close that condition and the group.
        std::string fixed = "(&(objectclass=NETWSRV)" + ServerFilterConditions(*filter, true);
        unsigned rc = client->SetSearchRetLimit(kDirPageEntries);
        if (rc != 0) {
            Fault(fn, u"objLDAPClient.SetSearchRetLimit", rc);
            return QXmta_net_eFAILED;
        }
        // The search always carries netwsrvid, which the paging needs; only the
        // caller's attributes are written into the records.
        std::vector<std::u16string> wanted = AttributeVector(attributes);
        bool has_id = false;
        for (const auto& name : wanted) has_id = has_id || qx::text::EqualsNoCase(name, u"netwsrvid");
        if (!has_id) wanted.push_back(u"netwsrvid");
        std::vector<DirEntry> page;
        std::size_t position = 0;
        std::uint32_t next = 1;
        std::uint32_t filled = 0;
        // One turn fills one record, and a new page is fetched only when the last is used up.
        // "servers" must have room for "maximum" records. With a maximum of 0 nothing is searched
        // and the result is QXmta_net_eNO_ENTRY.
        for (std::uint32_t i = 0; i < filter->maximum; ++i) {
            if (position >= page.size()) {
                page.clear();
                position = 0;
                std::string ldap_filter =
                    fixed + (filter->netwsrvid != 0 ? Format("(netwsrvid=%u))", filter->netwsrvid)
                                                    : Format("(netwsrvid>=%u))", next));
                QXmta_vTrace(QXmta_kModGeneral, "QXmta_netGetServerList: ui32ServerIndex=%u, szLDAPFilter=%s",
                             i, ldap_filter.c_str());
                rc = client->Search(Wide(ldap_filter), wanted, u"netwsrvid", &page);
                if (rc != 0 && rc != kDirSearchLimitReached) {
                    Fault(fn, u"objLDAPClient.Search", rc);
                    return QXmta_net_eFAILED;
                }
                // For an open search this is the usual end when fewer servers exist than were
                // asked for: the status 0 of a complete page does not stop the loop, so one more
                // search runs and comes back empty.
                if (page.empty()) break;
            }
            const DirEntry& entry = page[position];
            // Attributes the table does not know are traced and passed over. Fields that get no
            // value keep what the caller's record held.
            FillRecord(&servers[i], kServerFields, kServerFieldCount, attributes, entry,
                       TraceUnknownServerAttribute);
            ++filled;
            ++position;
            // The next page starts after this entry's id, read from the entry
            // itself (searched for above), whether or not the caller asked for it.
            if (position >= page.size()) {
                std::uint32_t id = EntryServerId(entry);
                // After a page ending at id 12 the next search starts at 13. A last id below the
                // present start, or one that wraps to 0, would fetch the same servers again, so
                // the loop stops.
                if (filter->netwsrvid == 0 && id + 1 <= next) break;
                next = id + 1;
            }
        }
        // Success says only that at least one record was filled, not how many. When a later search
        // fails, the records already filled stay written although the call returns
        // QXmta_net_eFAILED.
        return filled == 0 ? QXmta_net_eNO_ENTRY : QXmta_eOK;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}

QXmta_tStatus QXmta_netGetServerConnectionList(const QXmta_net_tConnectionFilter* filter,
                                               QXmta_net_tAttrList attributes,
                                               QXmta_net_tServerConnection* connection) {
    const char16_t* fn = u"QXmta_netGetServerConnectionList";
    // A null record raises a fault, while the two checks after it only leave a trace; the status
    // is the same for all three.
    if (connection == nullptr) {
        Fault(fn, u"NULL entry for ConnectionInfo", QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    if (EmptyList(attributes)) {
        QXmta_vTrace(QXmta_kModGeneral, "\nNULL entry for Attributes in GetServerConnectionList\n");
        return QXmta_net_eFAILED;
    }
    if (filter == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "\nNULL entry for Filter in GetServerConnectionList\n");
        return QXmta_net_eFAILED;
    }
    try {
        // Fields that are 0 or empty add no condition. Source 2 and destination 7 give
        // (&(objectclass=NETWSRVCONNECTION)(sourcesrvid=2)(destsrvid=7)).
        std::string f = "(&(objectclass=NETWSRVCONNECTION)";
        if (filter->connectdn1[0] != 0) f += "(connectdn1=" + Value(filter->connectdn1) + ")";
        if (filter->sourcesrvid != 0) f += Format("(sourcesrvid=%u)", filter->sourcesrvid);
        if (filter->destsrvid != 0) f += Format("(destsrvid=%u)", filter->destsrvid);
        if (filter->netwprotocol != 0) f += Format("(netwprotocol=%u)", filter->netwprotocol);
        f += ")";
        std::unique_ptr<DirClient> client = Connect(fn, u"LDAPConnect");
        if (client == nullptr) return QXmta_net_eFAILED;
        std::vector<DirEntry> entries;
        unsigned rc = client->Search(Wide(f), AttributeVector(attributes), u"", &entries);
        if (rc != 0) {
            Fault(fn, u"LDAPSearch", rc);
            return QXmta_net_eFAILED;
        }
        // The filter must single out one connection: a wider one that matches several gives
        // QXmta_net_eNO_ENTRY, just as no match does, and the filter's maximum is not looked at.
        if (entries.size() != 1) {
            QXmta_vTrace(QXmta_kModGeneral, "\nError with GetServerConnectionList. iNumEntries = %d\n",
                         static_cast<int>(entries.size()));
            return QXmta_net_eNO_ENTRY;
        }
        FillRecord(connection, kConnectionFields, kConnectionFieldCount, attributes, entries.front());
        return QXmta_eOK;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}

QXmta_tStatus QXmta_netNetworkCount(std::uint32_t counter, std::uint32_t* count) {
    const char16_t* fn = u"QXmta_net_NetworkCount";
    if (count == nullptr) {
        Fault(fn, u"NULL entry for NetworkCount", QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    *count = 0;
    try {
        // Counter 1 counts the servers of customer 1; its first filter is
        // (&(objectclass=NETWSRV)(netwsrvid>=1)(customerid=1)). The null trace format keeps the
        // filter out of the trace.
        if (counter == 1)
            return PagedServerCount(fn, nullptr, "(&(objectclass=NETWSRV)", 0, "(customerid=1))", count);
        if (counter == 2) {
            std::unique_ptr<DirClient> client = Connect(fn, u"LDAPConnect");
            if (client == nullptr) return QXmta_net_eFAILED;
            std::vector<DirEntry> entries;
            unsigned rc = client->Search(u"(&(objectclass=NETWDELIVPROFILE)(netwdelivprofid=1))",
                                         {u"opensmtppfx", u"opensmtpfqdn"}, u"", &entries);
            if (rc != 0) {
                Fault(fn, u"LDAPSearch", rc);
                return QXmta_net_eFAILED;
            }
            // Counter 2 counts the values of one attribute, not entries: a profile whose
            // opensmtppfx has three values gives 3. No profile, no such attribute and no values
            // are all QXmta_net_eNO_ENTRY.
            const std::vector<std::u16string>* values =
                entries.empty() ? nullptr : entries.front().Find(u"opensmtppfx");
            if (values == nullptr || values->empty()) {
                QXmta_vTrace(QXmta_kModGeneral,
                             "(QXmta_netNetworkCount) No Entries found for OpenSMTPServers\n");
                return QXmta_net_eNO_ENTRY;
            }
            *count = static_cast<std::uint32_t>(values->size());
            return QXmta_eOK;
        }
        // Any other counter is refused with its number in the step text, as in "Wrong
        // CounterId=3"; *count is 0 by then.
        std::u16string step = Wide(Format("Wrong CounterId=%d", static_cast<int>(counter)));
        Fault(fn, step.c_str(), QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}

QXmta_tStatus QXmta_netGetLocationList(const QXmta_net_tLocationFilter* filter,
                                       QXmta_net_tAttrList attributes,
                                       QXmta_net_tLocation* const* locations) {
    const char16_t* fn = u"QXmta_netGetLocationList";
    if (locations == nullptr) {
        Fault(fn, u"NULL entry for LocationInfo", QXmta_net_eFAILED);
        return QXmta_net_eFAILED;
    }
    if (EmptyList(attributes)) {
        QXmta_vTrace(QXmta_kModGeneral, "\nNULL entry for Attributes in GetLocationList\n");
        return QXmta_net_eFAILED;
    }
    if (filter == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "\nNULL entry for Filter in GetLocationList\n");
        return QXmta_net_eFAILED;
    }
    try {
        std::string f = "(&(objectclass=NETWLOCATION)";
        if (filter->netwsrvid != 0) f += Format("(netwsrvid=%d)", static_cast<int>(filter->netwsrvid));
        // The location id condition is always there. Without an id it is a bare star, which
        // matches every entry that has a locationid; the star does not go through Value, since
        // escaping would make it a plain character to look for.
        f += "(locationid=" + (filter->locationid[0] != 0 ? Value(filter->locationid) : std::string("*")) +
             ")";
        if (filter->locationname[0] != 0) f += "(locationname=" + Value(filter->locationname) + ")";
        f += ")";
        std::unique_ptr<DirClient> client = Connect(fn, u"LDAPConnect");
        if (client == nullptr) return QXmta_net_eFAILED;
        client->SetSearchRetLimit(kDirPageEntries);
        std::vector<DirEntry> entries;
        // One answer only: a cut one (the limit reached) is a failure.
        unsigned rc = client->Search(Wide(f), AttributeVector(attributes), u"locationid", &entries);
        if (rc != 0) {
            Fault(fn, u"LDAPSearch", rc);
            return QXmta_net_eFAILED;
        }
        if (entries.empty()) {
            QXmta_vTrace(QXmta_kModGeneral, "\nError with GetLocationList. iNumEntries = %d\n", 0);
            return QXmta_net_eNO_ENTRY;
        }
        // "locations" is an array of pointers that ends at "maximum" or at the first null,
        // whichever comes first. With a maximum of 3 and five entries, three records are filled
        // and the call succeeds; the caller is not told of the other two.
        for (std::size_t i = 0; i + 1 <= filter->maximum && i < entries.size(); ++i) {
            if (locations[i] == nullptr) break;
            FillRecord(locations[i], kLocationFields, kLocationFieldCount, attributes, entries[i]);
        }
        return QXmta_eOK;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}

QXmta_tStatus QXmta_netSetServer(std::uint32_t customer_id, std::uint32_t server_id,
                                 QXmta_net_tAttrList attributes, const char16_t* const* values) {
    const char16_t* fn = u"QXmta_netSetServer";
    if (EmptyList(attributes)) {
        QXmta_vTrace(QXmta_kModGeneral, "\nNULL entry for Attributes in QXmta_netSetServer\n");
        return QXmta_net_eFAILED;
    }
    // At least one value or end mark must be given; a list that starts with its null is refused
    // before any connection is made.
    if (values == nullptr || values[0] == nullptr) {
        QXmta_vTrace(QXmta_kModGeneral, "\nNULL entry for AttributeValues in QXmta_netSetServer\n");
        return QXmta_net_eFAILED;
    }
    try {
        std::vector<std::u16string> names = AttributeVector(attributes);
        // Each attribute's values end at an end mark; the last group at the null.
        std::vector<std::vector<std::u16string>> groups(1);
        const std::u16string end_mark = Wide(kEndAttrib);
        // The list a, mark, b, c gives the groups {a} and {b, c}, for the first and second
        // attribute. The number of groups is not compared with the number of names here, so the
        // caller must keep the two lists in step.
        for (std::size_t i = 0; values[i] != nullptr; ++i) {
            if (values[i] == end_mark) {
                groups.emplace_back();
                continue;
            }
            groups.back().emplace_back(values[i]);
        }
        // A mark after the last value has opened a group that nothing belongs to, so that one is
        // dropped: a, mark gives {a}. Only one is dropped, so a, mark, mark gives {a} and an empty
        // group for the second attribute.
        if (groups.back().empty() && groups.size() > 1) groups.pop_back();
        std::unique_ptr<DirClient> client = Connect(fn, u"LDAPConnect");
        if (client == nullptr) return QXmta_net_eFAILED;
        std::u16string name = ServerEntryName(customer_id, server_id);
        unsigned rc = client->Update(name, names, groups, 0);
        if (rc != 0) {
            Fault(fn, u"LDAPUpdate", rc);
            return QXmta_net_eFAILED;
        }
        QXmta_vTrace(QXmta_kModGeneral, "\nServer was updated successfully\n");
        return QXmta_eOK;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}

QXmta_tStatus QXmta_netSetServerStatus(std::uint32_t customer_id, std::uint32_t server_id,
                                       std::uint32_t status) {
    const char16_t* fn = u"QXmta_netSetServerStatus";
    try {
        std::string value = Format("%u", status);
        QXmta_vTrace(QXmta_kModGeneral, "(QXmta_netSetServerStatus) LDAP Attribute values: %s\n",
                     value.c_str());
        std::unique_ptr<DirClient> client = Connect(fn, u"LDAPConnect");
        if (client == nullptr) return QXmta_net_eFAILED;
        std::u16string name = ServerEntryName(customer_id, server_id);
        // One name goes with one group of one value, the same shape QXmta_netSetServer builds; a
        // status of 3 is sent as the text "3".
        unsigned rc = client->Update(name, {u"netwsrvstatus"}, {{Wide(value)}}, 0);
        if (rc != 0) {
            Fault(fn, u"LDAPUpdate", rc);
            return QXmta_net_eFAILED;
        }
        QXmta_vTrace(QXmta_kModGeneral, "\nServerStatus was updated successfully\n");
        return QXmta_eOK;
    } catch (...) {
        QXmta_vFault(QXmta_kModGeneral, QXmta_kEvExceptionCaught, QXmta_kSev17, 0, fn, nullptr, nullptr);
        return QXmta_net_eFAILED;
    }
}

// The initialisers clear a text by its first unit only and set nothing else.
void QXmta_netReadyServerFilter(QXmta_net_tServerFilter* f) {
    if (f == nullptr) return;
    // With these settings QXmta_netGetServerList accepts any server from id 1 upwards and stops
    // after one record. A caller that wants more must raise "maximum" and supply that many
    // records.
    f->tag = kFilterTag;
    f->customerid = 0;
    f->maximum = 1;
    f->netwsrvid = 0;
    f->netwsrvname[0] = 0;
    f->legacysiteid = 0;
    f->netwsrvfqdn[0] = 0;
}

void QXmta_netReadyServerConnectionFilter(QXmta_net_tConnectionFilter* f) {
    if (f == nullptr) return;
    f->tag = kFilterTag;
    f->maximum = 1;
    f->connectdn1[0] = 0;
    // Unlike the other ids this one does not start at 0, so an unchanged filter searches for
    // (sourcesrvid=2). The caller must set it to 0 to leave the source out of the search.
    f->sourcesrvid = 2;
    f->destsrvid = 0;
    f->netwprotocol = 0;
}

void QXmta_netReadyLocationFilter(QXmta_net_tLocationFilter* f) {
    if (f == nullptr) return;
    // Left as it is, this filter makes QXmta_netGetLocationList search with (locationid=*) on any
    // server and fill at most one record.
    f->tag = kFilterTag;
    f->maximum = 1;
    f->netwsrvid = 0;
    f->locationid[0] = 0;
    f->locationname[0] = 0;
}

void QXmta_netReadyCodeFilter(QXmta_net_tCodeFilter* f) {
    // Null is passed over, as in the other initialisers. The fields are set one by one, so a field
    // added to the type has to be set here as well, or it keeps whatever the caller's memory held.
    if (f == nullptr) return;
    f->tag = kFilterTag;
    f->location[0] = 0;
    f->kinds = 65535;
    f->maximum = 1;
    f->code[0] = 0;
}
}
