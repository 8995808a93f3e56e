/*
 * Reads the provider's configuration from the directory into g_db and serves it from memory.
 * InitDb runs a chain in which each step needs the one before: the connect type finds the provider
 * id, that finds the TSP id, and that selects the SMDI transports and the T1 links, each link with
 * its channels. The client exists only during InitDb; the accessors use the tables alone and need
 * a successful InitDb first. Nothing here locks, so InitDb and UninitDb must not overlap an
 * accessor. A failed step frees everything read so far, except that a link whose channels cannot
 * be read stays, without channels.
 */
#include "telephony/config/kwtl_cdb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/text/text.h"
#include "telephony/code_texts.h"
#include "telephony/config/dir_client.h"
#include "telephony/dbg_trc.h"
#include "telephony/event_log.h"

namespace {

// Return codes of the reading.
constexpr DWORD kRcNoMemory = 1;
// Returned by GetChannelInfo and by no step of the reading.
constexpr DWORD kRcNoChannelTable = 2;
// These values have to match the rows of kRcRows in code_texts.cpp, from which the log entries
// take their text.
constexpr DWORD kRcTooMany = 49;
constexpr DWORD kRcNoRecords = 50;
constexpr DWORD kRcException = 51;
constexpr DWORD kRcConnect = 52;
constexpr DWORD kRcSearch = 53;
constexpr DWORD kRcGetValue = 54;
constexpr DWORD kRcNextEntry = 55;
constexpr DWORD kRcClearResult = 56;

constexpr DWORD kEvConfig = 0xC001A5B0;
constexpr DWORD kEvConnect = 0xC001A5B1;
constexpr WORD kCatError = 4;
constexpr WORD kCatWarning = 5;

// Owns both arrays and each link's channel array; FreeSmdi and FreeLinks release them. Accessors
// hand out numbers and copies, so no pointer into the tables leaves this file.
struct Db {
    DWORD providerId = 0;
    DWORD tspId = 0;
    DWORD numSmdi = 0;
    DWORD numLinks = 0;
    std::unique_ptr<KWtl_CDirClient> client;
    // True only after Connect has succeeded. A client can exist without it, when Connect failed or
    // threw.
    bool connected = false;
    KWtl_SmdiTransport* smdi = nullptr;
    KWtl_T1Link* links = nullptr;
    LONG ldapRc = 0;  // the directory client's last non-zero result
};

Db g_db;

void Trace(const char* name) {
    KWtl_Trace(0, kKWtl_TrcFlow, 1, "%s", name);
}

// Keeps a client result for the failure entries and tells whether it failed.
bool Failed(LONG rc) {
    // A success leaves the old value, so a log entry for a code without a client failure, such as
    // 50, can show the result of an earlier step.
    if (rc != 0) g_db.ldapRc = rc;
    return rc != 0;
}

void FreeLinks() {
    if (g_db.links) {
        // Walks all numLinks slots, also those a failed read never reached: the array was
        // allocated zeroed, and delete[] on a null pointer does nothing.
        for (DWORD i = 0; i < g_db.numLinks; ++i) delete[] g_db.links[i].channels;
        delete[] g_db.links;
    }
    g_db.links = nullptr;
    g_db.numLinks = 0;
}

void FreeSmdi() {
    delete[] g_db.smdi;
    g_db.smdi = nullptr;
    g_db.numSmdi = 0;
}

// Builds one or two numeric conditions. With the class HALT1LINK, "tspid" and 7 the result is
// "(&(objectclass=HALT1LINK)(tspid=7))". Class and attribute names go in without escaping, so they
// have to be plain literals.
std::u16string Filter(const char* cls, const char* a1, DWORD v1, const char* a2 = nullptr, DWORD v2 = 0) {
    char text[256];
    if (a2) {
        std::snprintf(text, sizeof text, "(&(objectclass=%s)(%s=%d)(%s=%d))", cls, a1, static_cast<int>(v1),
                      a2, static_cast<int>(v2));
    } else {
        std::snprintf(text, sizeof text, "(&(objectclass=%s)(%s=%d))", cls, a1, static_cast<int>(v1));
    }
    return qx::text::FromUtf8(text);
}

// One search of the chain. Returns 0 with *count the entries found, or the
// step's code: 52 not connected, 53 search failed, 50 none, 49 more than one
// where "expect_one".
DWORD Search(const std::u16string& filter, const char16_t* const* attrs, const char16_t* const* sort,
             KWtl_CDirResult* result, DWORD* count, bool expect_one) {
    if (!g_db.connected || !g_db.client) return kRcConnect;
    if (Failed(
            g_db.client->Search(nullptr, filter.c_str(), attrs, result, sort, 0, kKWtl_SearchScopeSubtree)))
        return kRcSearch;
    *count = result->GetEntrycount();
    // An empty table is a failure: InitDb needs at least one SMDI transport and one T1 link. Only
    // for channels does the caller turn this into a warning.
    if (*count == 0) return kRcNoRecords;
    if (expect_one && *count > 1) return kRcTooMany;
    return 0;
}

// Clears "result"; a failure turns a success into 56.
DWORD Clear(KWtl_CDirResult* result, DWORD rc) {
    // Clears even after a failed step, but keeps that step's code, so the first cause is the one
    // reported.
    if (Failed(result->ClearResult()) && rc == 0) return kRcClearResult;
    return rc;
}

// Reads the number "want" from the single entry of "cls" whose "attr" equals "value". No entry
// gives 50 and more than one gives 49, because the later steps depend on an unambiguous id.
DWORD ReadOneNumber(const char* cls, const char* attr, DWORD value, const char16_t* want, DWORD* out) {
    const char16_t* attrs[] = {want, nullptr};
    auto result = g_db.client ? g_db.client->NewResult() : nullptr;
    if (!g_db.connected || !result) return kRcConnect;
    DWORD count = 0;
    DWORD rc = Search(Filter(cls, attr, value), attrs, nullptr, result.get(), &count, true);
    if (rc == 0 && Failed(result->GetValue(want, out))) rc = kRcGetValue;
    return Clear(result.get(), rc);
}

DWORD GetProviderTable() {
    DWORD rc = ReadOneNumber("SWITCHPROVIDER", "connecttype", kKWtl_SwitchConnectType, u"providerid",
                             &g_db.providerId);
    if (rc != 0) {
        EventLog(kCatError, kKWtl_EvError, kEvConfig, 0, nullptr,
                 "GetProviderTable Failed rc=%u (%s) LDAP Rc=%d ConnType=%u", rc, KWtl_GetRcText(rc),
                 g_db.ldapRc, kKWtl_SwitchConnectType);
    }
    return rc;
}

DWORD GetTSPConfigTable() {
    // Filters by the providerId that GetProviderTable has just stored, so it has to run after it.
    DWORD rc = ReadOneNumber("TSPCONFIG", "providerid", g_db.providerId, u"tspid", &g_db.tspId);
    if (rc != 0) {
        EventLog(kCatError, kKWtl_EvError, kEvConfig, 0, nullptr,
                 "GetTSPConfigTable Failed rc=%u (%s) LDAP Rc=%d providerId=%u", rc, KWtl_GetRcText(rc),
                 g_db.ldapRc, g_db.providerId);
    }
    return rc;
}

// The hardware data of the transport's resource: exactly one HWRESOURCE.
DWORD ReadSmdiInfo(KWtl_SmdiTransport* t) {
    const char16_t* attrs[] = {u"hwdata", nullptr};
    // A result of its own: this runs inside the loop of ReadTransports, whose cursor must stay on
    // the current transport.
    auto result = g_db.client ? g_db.client->NewResult() : nullptr;
    DWORD rc = kRcConnect;
    if (result) {
        DWORD count = 0;
        rc = Search(Filter("HWRESOURCE", "resourceid", t->resourceId), attrs, nullptr, result.get(), &count,
                    true);
        DWORD got = 0;
        // The transport was allocated zeroed, so hardware data shorter than the field leaves zeros
        // behind it.
        if (rc == 0 && Failed(result->GetValue(u"hwdata", t->hwData, kKWtl_HwDataBytes, &got)))
            rc = kRcGetValue;
        rc = Clear(result.get(), rc);
    }
    if (rc != 0) {
        EventLog(kCatError, kKWtl_EvError, kEvConfig, 0, nullptr,
                 "ReadSmdiInfo Failed rc=%u (%s) LDAP Rc=%d ResourceId=%u ", rc, KWtl_GetRcText(rc),
                 g_db.ldapRc, static_cast<unsigned>(t->resourceId));
    }
    return rc;
}

DWORD ReadTransports(KWtl_CDirResult* result, DWORD count) {
    g_db.smdi = new (std::nothrow) KWtl_SmdiTransport[count]();
    if (!g_db.smdi) return kRcNoMemory;
    g_db.numSmdi = count;
    for (DWORD i = 0; i < count; ++i) {
        KWtl_SmdiTransport& t = g_db.smdi[i];
        // Zeroed for each transport, so a short value neither leaves garbage nor shows bytes of
        // the previous transport. The buffer must be at least kKWtl_TransportDataBytes long, since
        // that many bytes are copied from it whatever "got" says.
        BYTE data[kKWtl_TransportDataReadBytes] = {};
        DWORD got = 0;
        if (Failed(result->GetValue(u"transportid", &t.transportId)) ||
            Failed(result->GetValue(u"resourceid", &t.resourceId)) ||
            Failed(result->GetValue(u"devid", &t.devId)) ||
            Failed(result->GetValue(u"transportdata", data, sizeof data, &got)))
            return kRcGetValue;
        std::memcpy(t.transportData, data, kKWtl_TransportDataBytes);
        if (DWORD rc = ReadSmdiInfo(&t); rc != 0) return rc;
        // The cursor already stands on the first entry after the search, so it moves count - 1
        // times; a move after the last entry would report failure.
        if (i + 1 < count && Failed(result->GetNextEntry())) return kRcNextEntry;
    }
    return 0;
}

DWORD GetTransportTable() {
    const char16_t* attrs[] = {u"transportid", u"resourceid", u"transportdata", u"devid", nullptr};
    auto result = g_db.client ? g_db.client->NewResult() : nullptr;
    DWORD rc = kRcConnect;
    if (result) {
        DWORD count = 0;
        rc = Search(Filter("HALTRANSPORT", "tspid", g_db.tspId, "transporttype", kKWtl_SmdiTransportType),
                    attrs, nullptr, result.get(), &count, false);
        if (rc == 0) rc = ReadTransports(result.get(), count);
        rc = Clear(result.get(), rc);
    }
    if (rc != 0) {
        // Drops a partly filled array, so numSmdi never counts transports that were not completely
        // read.
        FreeSmdi();
        EventLog(kCatError, kKWtl_EvError, kEvConfig, 0, nullptr,
                 "GetTransportTable Failed rc=%u (%s) LDAP Rc=%d TspId=%u TransportType=%u", rc,
                 KWtl_GetRcText(rc), g_db.ldapRc, g_db.tspId, kKWtl_SmdiTransportType);
    }
    return rc;
}

// Reads text "attr" into "field" of "size" units. A text that does not fit is
// not cut: a cut number or feature code would reach another party or another
// feature at the switch, so the field stays empty (no number, no code) and a
// warning names the channel. Non-zero only when the value cannot be read.
LONG ReadText(KWtl_CDirResult* result, const char16_t* attr, char16_t* field, std::size_t size,
              const KWtl_T1Channel& c) {
    // One unit more than the largest field, so that a text that just fits can be told from one
    // that is too long.
    char16_t text[std::max(kKWtl_DnChars, kKWtl_CodeChars) + 1] = {};
    // Guards the buffer should a caller pass a field larger than both known sizes.
    if (size + 1 > sizeof text / sizeof text[0]) return kRcGetValue;
    // Asks for size + 1 units, that is, up to "size" characters and the terminator. With a field
    // of 5, "1234" has length 4 and is copied; "12345" and anything longer give length 5, which
    // leaves no room for the terminator.
    LONG rc = result->GetValue(attr, text, static_cast<DWORD>(size + 1));
    if (rc != 0) return rc;
    std::size_t length = 0;
    while (length < size && text[length]) ++length;
    field[0] = 0;
    if (length >= size) {
        EventLog(kCatWarning, kKWtl_EvWarning, kEvConfig, 0, nullptr,
                 "Channel text too long, ignored: %s of LinkId=%u ChannelId=%u holds more than %u characters",
                 qx::text::ToUtf8(attr).c_str(), static_cast<unsigned>(c.linkId),
                 static_cast<unsigned>(c.channelId), static_cast<unsigned>(size - 1));
        return 0;
    }
    for (std::size_t i = 0; i <= length; ++i) field[i] = text[i];
    return 0;
}

// On failure the partly filled array stays attached to the link; GetT1ChannelTable frees it, or
// FreeLinks if a client call throws.
DWORD ReadChannels(KWtl_CDirResult* result, KWtl_T1Link* link, DWORD count) {
    link->channels = new (std::nothrow) KWtl_T1Channel[count]();
    if (!link->channels) return kRcNoMemory;
    for (DWORD i = 0; i < count; ++i) {
        KWtl_T1Channel& c = link->channels[i];
        c.linkId = link->linkId;
        // Each text with its own field's size: the codes are shorter than the numbers.
        if (Failed(result->GetValue(u"devid", &c.devId)) ||
            Failed(result->GetValue(u"channelid", &c.channelId)) ||
            Failed(ReadText(result, u"groupdn", c.groupDn, kKWtl_DnChars, c)) ||
            Failed(ReadText(result, u"agentdn", c.agentDn, kKWtl_DnChars, c)) ||
            Failed(result->GetValue(u"msgdesk", &c.msgDesk)) ||
            Failed(result->GetValue(u"termnum", &c.termNum)) ||
            Failed(ReadText(result, u"logincode", c.loginCode, kKWtl_CodeChars, c)) ||
            Failed(ReadText(result, u"logoutcode", c.logoutCode, kKWtl_CodeChars, c)) ||
            Failed(result->GetValue(u"intdnlen", &c.intDnLen)))
            return kRcGetValue;
        if (i + 1 < count && Failed(result->GetNextEntry())) return kRcNextEntry;
    }
    // Set only once all channels are read, so a link never reports channels that were not filled.
    link->numChannels = count;
    return 0;
}

// A link whose channels cannot be read keeps none: a warning, and reading goes on.
void GetT1ChannelTable(KWtl_T1Link* link) {
    const char16_t* attrs[] = {u"devid",   u"channelid", u"groupdn",    u"agentdn",  u"msgdesk",
                               u"termnum", u"logincode", u"logoutcode", u"intdnlen", nullptr};
    // The filter fixes the link, so channelid decides the order. Accessors number channels by
    // their position: with channel ids 3, 5 and 9, channel 2 is the one with id 5.
    const char16_t* sort[] = {u"t1chlinkid", u"channelid", nullptr};
    auto result = g_db.client ? g_db.client->NewResult() : nullptr;
    DWORD rc = kRcConnect;
    if (result) {
        DWORD count = 0;
        rc = Search(Filter("HALT1CHANNEL", "t1chlinkid", link->linkId), attrs, sort, result.get(), &count,
                    false);
        if (rc == 0) rc = ReadChannels(result.get(), link, count);
        rc = Clear(result.get(), rc);
    }
    if (rc != 0) {
        // Resets the pointer as well as freeing it: accessors test for null to recognize a link
        // without channels, and FreeLinks would otherwise free the array twice.
        delete[] link->channels;
        link->channels = nullptr;
        link->numChannels = 0;
        EventLog(kCatWarning, kKWtl_EvWarning, kEvConfig, 0, nullptr,
                 "GetT1ChannelTable Failed rc=%u (%s) LDAP Rc=%d TspId=%u LinkId=%u", rc, KWtl_GetRcText(rc),
                 g_db.ldapRc, g_db.tspId, static_cast<unsigned>(link->linkId));
    }
}

DWORD ReadLinks(KWtl_CDirResult* result, DWORD count) {
    // One slot more than the directory has links, for the control link added at the end. With 3
    // entries there are 4 links, and the control link is number 4.
    g_db.links = new (std::nothrow) KWtl_T1Link[count + 1]();
    if (!g_db.links) return kRcNoMemory;
    // Set before the loop so that, after a failure half way, FreeLinks reaches the channels of the
    // links already read.
    g_db.numLinks = count + 1;
    for (DWORD i = 0; i < count; ++i) {
        KWtl_T1Link& l = g_db.links[i];
        l.ctrlLink = 0;
        l.info.tspId = g_db.tspId;
        // Read as a WORD, so an id above 65535 counts as an unreadable value and ends the reading
        // of links.
        WORD link_id = 0;
        if (Failed(result->GetValue(u"t1llinkid", &link_id)) ||
            Failed(result->GetValue(u"customerid", &l.info.customerId)) ||
            Failed(result->GetValue(u"devid", &l.devId)) ||
            Failed(result->GetValue(u"nodeid", &l.info.nodeId)) ||
            Failed(result->GetValue(u"transportid", &l.info.transportId)) ||
            Failed(result->GetValue(u"lineinterfacetype", &l.info.lineInterfaceType)) ||
            Failed(result->GetValue(u"frameformat", &l.info.frameFormat)) ||
            Failed(result->GetValue(u"codingformat", &l.info.codingFormat)) ||
            Failed(result->GetValue(u"cablelen", &l.info.cableLen)) ||
            Failed(result->GetValue(u"debouncevalue", &l.info.debounceValue)) ||
            Failed(result->GetValue(u"hookflashtime", &l.info.hookFlashTime)))
            return kRcGetValue;
        l.linkId = link_id;
        l.info.linkId = link_id;
        // Its result is not checked: a link with unreadable channels still keeps its place, and
        // the numbers of the links after it do not shift.
        GetT1ChannelTable(&l);
        if (i + 1 < count && Failed(result->GetNextEntry())) return kRcNextEntry;
    }
    // The control link does not come from the directory. It has the fixed id kKWtl_CtrlLinkId and
    // a single channel, so accessors can treat it like any other link.
    KWtl_T1Link& ctrl = g_db.links[count];
    ctrl = KWtl_T1Link{};
    ctrl.linkId = kKWtl_CtrlLinkId;
    ctrl.ctrlLink = 1;
    ctrl.channels = new (std::nothrow) KWtl_T1Channel[1]();
    if (!ctrl.channels) {
        EventLog(kCatError, kKWtl_EvError, kEvConfig, 0, nullptr, "ReadChannelInfo: Out of memory.");
        return kRcNoMemory;
    }
    ctrl.channels[0].linkId = kKWtl_CtrlLinkId;
    ctrl.numChannels = 1;
    return 0;
}

DWORD GetT1LinkTable() {
    const char16_t* attrs[] = {u"t1llinkid",   u"customerid",        u"devid",         u"nodeid",
                               u"transportid", u"lineinterfacetype", u"frameformat",   u"codingformat",
                               u"cablelen",    u"debouncevalue",     u"hookflashtime", nullptr};
    auto result = g_db.client ? g_db.client->NewResult() : nullptr;
    DWORD rc = kRcConnect;
    if (result) {
        DWORD count = 0;
        rc = Search(Filter("HALT1LINK", "tspid", g_db.tspId), attrs, nullptr, result.get(), &count, false);
        if (rc == 0) rc = ReadLinks(result.get(), count);
        rc = Clear(result.get(), rc);
    }
    if (rc != 0) {
        // Frees the channels of the finished links too.
        FreeLinks();
        EventLog(kCatError, kKWtl_EvError, kEvConfig, 0, nullptr,
                 "GetT1LinkTable Failed rc=%u (%s) LDAP Rc=%d TspId=%u", rc, KWtl_GetRcText(rc), g_db.ldapRc,
                 g_db.tspId);
    }
    return rc;
}

DWORD LdapConnect() {
    Trace("KWtl_CDb::LdapConnect");
    if (!g_db.client) {
        // No factory, or one that returns null, gives 52 just as a failed connect does.
        const KWtl_DirClientFactory& factory = KWtl_GetDirClientFactory();
        if (factory) g_db.client = factory();
        if (!g_db.client) return kRcConnect;
    }
    if (Failed(g_db.client->Connect())) return kRcConnect;
    g_db.connected = true;
    return 0;
}

DWORD LdapDisconnect() {
    Trace("KWtl_CDb::LdapDisconnect");
    DWORD rc = 0;
    if (g_db.client) {
        // Catches here because InitDb also calls this outside its own try block, during cleanup.
        try {
            if (Failed(g_db.client->Disconnect())) rc = kRcConnect;
        } catch (...) {
            rc = kRcConnect;
        }
    }
    // The results the client made are locals of the reading functions and are gone by now, so none
    // outlives its client.
    g_db.client.reset();  // destroyed whether or not the disconnect worked
    g_db.connected = false;
    g_db.providerId = 0;
    return rc;
}

}  // namespace

// Returns 0 with all tables loaded, or a code with none. Exceptions from the client or the factory
// do not pass through; they become 51.
DWORD KWtl_CDb::InitDb() {
    Trace("KWtl_CDb::InitDb");
    if (g_db.links || g_db.smdi) UninitDb();  // a repeated enumeration reads afresh
    g_db.ldapRc = 0;
    DWORD rc = kRcException;
    try {
        rc = LdapConnect();
        if (rc == 0) rc = GetProviderTable();
        if (rc == 0) rc = GetTSPConfigTable();
        if (rc == 0) rc = GetTransportTable();
        if (rc == 0) rc = GetT1LinkTable();
        // A failed disconnect counts as a failed read: the tables, though complete, are freed
        // below.
        if (rc == 0) rc = LdapDisconnect();
    } catch (...) {
        // Not connected means that making the client or connecting threw. A connect that merely
        // returns an error has only the general entry below.
        if (!g_db.connected) {
            EventLog(kCatError, kKWtl_EvError, kEvConnect, 0, nullptr, "LdapConnect Failed rc=%u (%s)",
                     kRcException, KWtl_GetRcText(kRcException));
        }
        rc = kRcException;
    }
    if (rc != 0) {
        EventLog(kCatError, kKWtl_EvError, kEvConfig, 0, nullptr,
                 "Unknown error during VX300 config startup. rc = %u (%s)", rc, KWtl_GetRcText(rc));
        UninitDb();
        // Also runs when Connect failed and only the client exists, so that the next InitDb asks
        // the factory for a new one.
        if (g_db.connected || g_db.client) (void)LdapDisconnect();
    }
    return rc;
}

// Can be called repeatedly, since freeing resets the pointers and counts. It does not touch the
// client.
DWORD KWtl_CDb::UninitDb() {
    Trace("KWtl_CDb::UninitDb");
    FreeSmdi();
    FreeLinks();
    g_db.providerId = 0;
    g_db.tspId = 0;
    return 0;
}

DWORD KWtl_CDb::GetNumSmdi() {
    Trace("KWtl_CDb::GetNumSmdi");
    return g_db.numSmdi;
}

// Includes the control link.
DWORD KWtl_CDb::GetNumLinks() {
    Trace("KWtl_CDb::GetNumLinks");
    return g_db.numLinks;
}

// Links are numbered from 1 to GetNumLinks(), here and in the other accessors that take "link";
// the number is not checked. Gives 0 for a link whose channels could not be read and 1 for the
// control link.
DWORD KWtl_CDb::GetNumChannels(DWORD link) {
    Trace("KWtl_CDb::GetNumChannels");
    return g_db.links[link - 1].numChannels;
}

bool KWtl_CDb::CtrlLink(DWORD link) {
    Trace("KWtl_CDb::CtrlLink");
    return g_db.links[link - 1].ctrlLink != 0;
}

// Finds the transport with the link's transport id and returns its index, counted from 0 as
// GetSmdiInfo expects, unlike link numbers. Compare the result with kKWtl_NoSmdi before using it
// as an index.
DWORD KWtl_CDb::GetAssociatedSmdi(DWORD link) {
    Trace("KWtl_CDb::GetAssociatedSmdi");
    const DWORD transport = g_db.links[link - 1].info.transportId;
    for (DWORD i = 0; i < g_db.numSmdi; ++i) {
        if (g_db.smdi[i].transportId == transport) return i;
    }
    return kKWtl_NoSmdi;
}

// Each output may be null to skip it. "index" must be below GetNumSmdi(); "data" and "hw" need
// room for the whole transportData and hwData fields.
DWORD KWtl_CDb::GetSmdiInfo(DWORD index, DWORD* dev_id, BYTE* data, BYTE* hw) {
    Trace("KWtl_CDb::GetSmdiInfo");
    const KWtl_SmdiTransport& t = g_db.smdi[index];
    if (dev_id) *dev_id = t.devId;
    if (data) std::memcpy(data, t.transportData, sizeof t.transportData);
    if (hw) std::memcpy(hw, t.hwData, sizeof t.hwData);
    return 0;
}

DWORD KWtl_CDb::GetTrunkLinkDeviceId(DWORD link) {
    Trace("KWtl_CDb::GetTrunkLinkDeviceId");
    return g_db.links[link - 1].devId;
}

// "channel" counts from 1 in channel id order and must not exceed GetNumChannels(link). The null
// test covers only a link without channels.
DWORD KWtl_CDb::GetTrunkLineDeviceId(DWORD link, DWORD channel) {
    Trace("KWtl_CDb::GetTrunkLineDeviceId");
    const KWtl_T1Link& l = g_db.links[link - 1];
    return l.channels ? l.channels[channel - 1].devId : kKWtl_NoDevice;
}

DWORD KWtl_CDb::GetChannelInfo(DWORD link, DWORD channel, KWtl_T1Channel* out) {
    Trace("KWtl_CDb::GetChannelInfo");
    const KWtl_T1Link& l = g_db.links[link - 1];
    // "out" is left untouched in this case.
    if (!l.channels) return kRcNoChannelTable;
    *out = l.channels[channel - 1];
    return 0;
}

DWORD KWtl_CDb::GetLinkInfo(DWORD link, KWtl_LinkInfo* out) {
    Trace("KWtl_CDb::GetLinkInfo");
    *out = g_db.links[link - 1].info;
    return 0;
}

// Returns the directory's link id, not the link number; GetLinkNumber converts it. If two links
// share a device id, the first one read wins.
bool KWtl_CDb::GetLinkId(DWORD dev_id, DWORD* link_id) {
    Trace("KWtl_CDb::GetLinkId");
    for (DWORD i = 0; i < g_db.numLinks; ++i) {
        if (g_db.links[i].devId == dev_id) {
            *link_id = g_db.links[i].linkId;
            return true;
        }
    }
    return false;
}

// Turns a link id into the 1-based number the other accessors take: a match at index 0 gives 1.
// Check for kKWtl_NoLinkNumber before passing the result on.
DWORD KWtl_CDb::GetLinkNumber(DWORD link_id) {
    Trace("KWtl_CDb::GetLinkNumber");
    for (DWORD i = 0; i < g_db.numLinks; ++i) {
        if (g_db.links[i].linkId == link_id) return i + 1;
    }
    return kKWtl_NoLinkNumber;
}

DWORD KWtl_CDb::GetProviderId() {
    return g_db.providerId;
}

DWORD KWtl_CDb::GetTspId() {
    return g_db.tspId;
}
