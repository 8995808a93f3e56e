// Procedures of the bind: DN forms, SSL requirement, client versions, local
// addresses and the logon notice.
#include "directory/backend/ops/bind_dn.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "directory/backend/be_cache.h"
#include "directory/protocol/backends/bei.h"
#include "platform/sql/qxsql.h"
#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

namespace {

// Works out who a bind names and whether the client may connect. ResolveBindDN splits the RDN and
// settles the MLId, LogicalId and UserId forms from the text alone; the mail and MMC forms go on
// to ResolveMail, which checks the domain against this server's names and addresses and then looks
// up the SMTP prefix in the database. CheckClientVersion compares the client's version with
// restriction rows and loads the server version on the way, which later calls reuse. The address
// source and the server test are function pointers that can be exchanged, and null puts the
// default back.
constexpr long kNoData = 54754;
constexpr int kInvalidDnSyntax = 34;
constexpr int kInvalidCredentials = 49;
constexpr int kOperationsError = 1;
constexpr unsigned long kTraceFlow = 2;
constexpr std::size_t kHostNameBytes = 260;
constexpr std::size_t kSslRequiredBytes = 10;  // the value's buffer, terminator included
constexpr int kSmtpPrefixCodeType = 8;

// Guards g_server_version, which is read, filled and cleared under this lock.
std::mutex g_version_mu;
std::string g_server_version;
qx::notify::MtaDirectory* g_mta_directory = nullptr;

// Declared ahead of its body because the initialiser of g_addresses needs it.
bool ResolverAddresses(std::vector<std::string>* out);
LocalAddressFn g_addresses = &ResolverAddresses;
BindIsServerFn g_is_server = &bei_IsServer;

// Compares byte by byte; the casts matter because tolower is undefined for negative char values.
bool EqualsNoCase(const std::string& a, const char* b) {
    std::size_t n = std::strlen(b);
    if (a.size() != n) return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Takes exactly 32 hex digits in either case, so an identifier written with hyphens or braces is
// refused.
bool IsHex32(const std::string& s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// Splits at the first "sep"; without one both parts are the whole text.
void SplitAt(const std::string& value, char sep, std::string* left, std::string* right) {
    std::size_t p = value.find(sep);
    if (p == std::string::npos) {
        *left = *right = value;
    } else {
        *left = value.substr(0, p);
        *right = value.substr(p + 1);
    }
}

// Returns -1 so that a caller can leave with one return statement; the LDAP code itself travels
// through ldap_code.
int Fail(int code, const char* text, int* ldap_code, std::string* error_text) {
    *ldap_code = code;
    *error_text = text;
    return -1;
}

// The IPv4 addresses of the host's interfaces, in the kernel's order.
bool InterfaceAddresses(std::vector<std::string>* out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (ifaddrs* a = list; a; a = a->ifa_next) {
        // An interface can be listed without an address, so the null test must come before the
        // family is read.
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out->push_back(text);
    }
    freeifaddrs(list);
    return true;
}

bool ResolverAddresses(std::vector<std::string>* out) {
    // The buffer starts zeroed and gethostname gets one byte less than its size, so the name stays
    // terminated even if it is cut.
    char host[kHostNameBytes] = {};
    if (gethostname(host, sizeof host - 1) != 0) {
        tracer(kTraceFlow, 0, "iBind->CompareWithIP: Fail to define local host name.");
        return false;
    }
    addrinfo hints{};
    // With no socket type in the hints the same address may come back several times, which does
    // not matter to CompareWithIP, as it stops at the first match.
    hints.ai_family = AF_INET;
    addrinfo* list = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &list) != 0) {
        // A host whose name no resolver knows still has its interfaces: a bind
        // must not depend on the name service.
        tracer(kTraceFlow, 0, "iBind->CompareWithIP: Fail to define host information.");
        return InterfaceAddresses(out);
    }
    for (addrinfo* a = list; a; a = a->ai_next) {
        if (a->ai_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN] = {};
        auto* in = reinterpret_cast<sockaddr_in*>(a->ai_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) out->push_back(text);
    }
    freeaddrinfo(list);
    return true;
}

// The mail forms: the domain must be this server's, and the local part must
// start with exactly one SMTP prefix code of a location.
int ResolveMail(CQXSQLStmt* stmt, const std::string& value, BindDnParts* out, int* ldap_code,
                std::string* error_text) {
    out->kind = kBindDnMailbox;
    std::string local, domain;
    // Without an '@' the whole value serves as both local part and domain, so it must itself name
    // this server to get further.
    SplitAt(value, '@', &local, &domain);
    CQXBeCache* cache = GetBeCache();
    std::u16string fqdn;
    if (!cache || cache->GetLocalFQDN(fqdn) != 0) return Fail(kOperationsError, "", ldap_code, error_text);
    std::u16string wdomain = qx::text::FromUtf8(domain);
    // The names are tried first; the host's addresses are fetched only when none of the three
    // fits.
    bool ours = qx::text::EqualsNoCase(wdomain, fqdn) ||
                qx::text::EqualsNoCase(wdomain, CQXBeCache::GetComputerName(true)) ||
                qx::text::EqualsNoCase(wdomain, CQXBeCache::GetComputerName(false));
    if (!ours) {
        bool matched = false;
        // A false return means the addresses could not be read and gives code 1; a domain that
        // merely matches none of them gives 49.
        if (!CompareWithIP(domain, &matched))
            return Fail(kOperationsError, "fail to define local IP address", ldap_code, error_text);
        if (!matched) return Fail(kInvalidCredentials, "invalid FQDN", ldap_code, error_text);
    }
    std::u16string server, prime;
    if (cache->GetLocalServerW(u"1", server, prime) != 0)
        return Fail(kOperationsError, "", ldap_code, error_text);

    std::u16string literal;
    // The condition below is SQL text, so the local part has to enter it as the literal
    // FormatValue builds, not as raw text.
    if (CQXSQLStmt::FormatValue(kSqlTypeVarChar, qx::text::FromUtf8(local), false, true, literal) != 0)
        return Fail(kInvalidDnSyntax, "SMTP pfx not found", ldap_code, error_text);
    // Selects the codes that the local part begins with: for "4912345" a code "4912" fits, because
    // the first four characters are equal, while "4913" does not.
    std::u16string cond = u"QXMsgLocation.Location = QXCodes.Location AND QXCodes.Type = " +
                          qx::text::FormatInt(kSmtpPrefixCodeType) + u" AND substr(" + literal +
                          u", 1, length(QXCodes.Code)) = QXCodes.Code";
    CQXSQLStmt::CAttrList first, second;
    first.Pushback(u"Location");
    second.Pushback(u"Code");
    second.Pushback(u"Overlap");
    const char16_t* tables[] = {u"QXMsgLocation", u"QXCodes"};
    const CQXSQLStmt::CAttrList* cols[] = {&first, &second};
    CQXSQLResultObM r;
    long rc = stmt->Search(2, tables, cols, cond.c_str(), r, nullptr);
    if (rc == kNoData) return Fail(kInvalidDnSyntax, "SMTP pfx not found", ldap_code, error_text);
    if (rc != 0) return Fail(kOperationsError, "SMTP pfx search failed", ldap_code, error_text);
    long long location = 0, overlap = 0;
    std::u16string code;
    // Result columns follow the order of the lists above: 0 is Location, 1 is Code and 2 is
    // Overlap.
    r.GetInteger(0, location);
    r.GetDataStr(1, code);
    r.GetInteger(2, overlap);
    // Search leaves the result on its first row, so a successful NextRow means a second prefix
    // matched and the location would be ambiguous.
    if (r.NextRow() == 0)
        return Fail(kOperationsError, "more than one SMTP pfx matched", ldap_code, error_text);
    out->location = std::to_string(location);
    // Overlap is the number of trailing code characters that also belong to the mailbox. With
    // local part "4912345", code "4912" and overlap 1, from is 3 and the mailbox is "2345". An
    // overlap longer than the code counts from 0, and a start at or past the end gives an empty
    // mailbox.
    long long from = static_cast<long long>(code.size()) - overlap;
    if (from < 0) from = 0;
    out->mailbox =
        static_cast<std::size_t>(from) < local.size() ? local.substr(static_cast<std::size_t>(from)) : "";
    return 0;
}

}  // namespace

// Returns 0, or -1 with ldap_code and error_text set. Fields of out may already be filled when it
// fails, so they count only after a 0.
int ResolveBindDN(CQXSQLStmt* stmt, const std::string& rdn, BindDnParts* out, int* ldap_code,
                  std::string* error_text, bool server_mode) {
    std::size_t eq = rdn.find('=');
    if (eq == std::string::npos || eq == 0)
        return Fail(kInvalidDnSyntax, "DN is not valid", ldap_code, error_text);
    out->attribute = rdn.substr(0, eq);
    std::string value = rdn.substr(eq + 1);
    if (EqualsNoCase(out->attribute, "MLId")) {
        out->kind = kBindDnMailbox;
        out->by_mailbox = true;
        // "MLId=1234+5" gives mailbox "1234" and location "5"; without a '+' both become "1234".
        SplitAt(value, '+', &out->mailbox, &out->location);
        // Location "-1" marks the in-process form, in which the part before the '+' is a user id
        // and not a mailbox. Server mode refuses it with 49.
        if (out->location == "-1") {
            if (server_mode) return Fail(kInvalidCredentials, "", ldap_code, error_text);
            out->kind = kBindDnUserIdInProcess;
            out->user_id = out->mailbox;
            if (!IsHex32(out->user_id)) return Fail(kInvalidCredentials, "", ldap_code, error_text);
        }
        return 0;
    }
    if (EqualsNoCase(out->attribute, "LogicalId")) {
        out->kind = kBindDnLogical;
        out->user_id = value;
        return 0;
    }
    if (EqualsNoCase(out->attribute, "UserId")) {
        out->kind = kBindDnUserId;
        out->user_id = value;
        if (!IsHex32(value)) return Fail(kInvalidCredentials, "", ldap_code, error_text);
        return 0;
    }
    if (!EqualsNoCase(out->attribute, "mail") && !EqualsNoCase(out->attribute, "MMC"))
        return Fail(kInvalidDnSyntax, "DN is not valid", ldap_code, error_text);
    return ResolveMail(stmt, value, out, ldap_code, error_text);
}

// True only when the value reads "Yes" in any case; a missing key, a missing value or a wrong type
// gives false, just like any other text.
bool ReadServerRegistry() {
    const char16_t* key_name = u"SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV";
    HKEY key = nullptr;
    LSTATUS rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, key_name, 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        std::printf("Unable to open key %s, error=%d\n\n", "SOFTWARE\\Dravik\\KTRZ\\QXDIRSRV",
                    static_cast<int>(rc));
        return false;
    }
    // Ten bytes hold five characters, enough for "Yes" and its terminator. A longer value makes
    // the query fail and so counts as false.
    char16_t buffer[kSslRequiredBytes / sizeof(char16_t)] = {};
    DWORD type = 0, bytes = sizeof buffer;
    rc = RegQueryValueExW(key, u"SSLRequired", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) {
        std::printf("Unable to read data from key %s, error=%d\n\n", "SSLRequired", static_cast<int>(rc));
        return false;
    }
    if (type != REG_SZ) return false;
    // Registry strings need not be stored with a terminator, so the length comes from the byte
    // count, and trailing zeros are then stripped.
    std::size_t units = bytes / sizeof(char16_t);
    std::u16string value(buffer, units < std::size(buffer) ? units : std::size(buffer));
    while (!value.empty() && value.back() == u'\0') value.pop_back();
    return qx::text::EqualsNoCase(value, u"Yes");
}

// Returns 0 when a verdict was reached, 34 for a malformed RDN and 1 when a query failed. The
// verdict is 1 for no restriction, 2 when the client gave no version or application id, and 3 when
// a row restricts it. It means nothing after a non-zero return, so test that first.
int CheckClientVersion(CQXSQLStmt* stmt, const std::string& rdn, int client_app_id,
                       const char* client_version, int* restriction) {
    std::size_t eq = rdn.find('=');
    if (eq == std::string::npos || eq == 0) return kInvalidDnSyntax;
    std::string attribute = rdn.substr(0, eq), mailbox, location;
    SplitAt(rdn.substr(eq + 1), '+', &mailbox, &location);
    if (!EqualsNoCase(attribute, "MLId") || location == "-1") {
        *restriction = 1;
        return 0;
    }
    {
        // The lock is held across the query, so binds arriving together wait and then use the
        // loaded value. A failed query or an empty version leaves the string empty, and the next
        // call asks again.
        std::lock_guard<std::mutex> lock(g_version_mu);
        if (g_server_version.empty()) {
            CQXSQLStmt::CAttrList cols;
            cols.Pushback(u"VersionID");
            CQXSQLResultObM r;
            if (stmt->Search(u"KWServiceRecord", cols, u"ServiceName = 'KTRZ'", r, nullptr) != 0) return 1;
            std::string v;
            r.GetDataStrA(0, v);
            g_server_version = v;
        }
    }
    std::string version = client_version ? client_version : "";
    if (version.empty() || client_app_id == 0) {
        *restriction = 2;
        return 0;
    }
    *restriction = 1;
    CQXSQLStmt::CAttrList cols;
    cols.Pushback(u"MinVersion");
    cols.Pushback(u"MaxVersion");
    std::u16string cond = u"ClientAppID = " + qx::text::FormatInt(client_app_id);
    CQXSQLResultObM r;
    long rc = stmt->Search(u"QXRestrictClientApps", cols, cond.c_str(), r, nullptr);
    // No rows for this application means nothing restricts it.
    if (rc == kNoData) return 0;
    if (rc != 0) return 1;
    // Starts at 0 because Search has already placed the result on the first row; NextRow is called
    // only after that row has been tested.
    for (long step = 0; step == 0; step = r.NextRow()) {
        std::string lo, hi;
        // A bound that cannot be read counts as empty, that is, as open on that side.
        if (r.GetDataStrA(0, lo) != 0) lo.clear();
        if (r.GetDataStrA(1, hi) != 0) hi.clear();
        // Bounds are inclusive. A row from "6.0" to "6.5" restricts "6.5", one with only a minimum
        // of "6.0" restricts it too, and a row with neither bound restricts every version.
        bool restricts = (!lo.empty() && !hi.empty() && lo <= version && version <= hi) ||
                         (!lo.empty() && hi.empty() && lo <= version) ||
                         (lo.empty() && !hi.empty() && version <= hi) || (lo.empty() && hi.empty());
        if (restricts) {
            tracer(kTraceFlow, 0, "iBind->CheckClientVersion restriction for %s occurs", version.c_str());
            *restriction = 3;
            return 0;
        }
    }
    return 0;
}

// Gives a copy made under the lock; it is empty until CheckClientVersion has loaded the version.
std::string BindServerVersion() {
    std::lock_guard<std::mutex> lock(g_version_mu);
    return g_server_version;
}

// After this the next check that gets as far as the version reads it from the database again.
void ResetBindServerVersion() {
    std::lock_guard<std::mutex> lock(g_version_mu);
    g_server_version.clear();
}

bool CompareWithIP(const std::string& address, bool* matched) {
    std::vector<std::string> addresses;
    if (!g_addresses(&addresses)) return false;
    *matched = false;
    for (const std::string& a : addresses) {
        tracer(kTraceFlow, 0, "iBind->CompareWithIP: IP Address:%s", a.c_str());
        if (a == address) {
            *matched = true;
            return true;
        }
    }
    return true;
}

void SetLocalAddressSource(LocalAddressFn fn) {
    g_addresses = fn ? fn : &ResolverAddresses;
}

// Keeps the bare pointer and does not delete it, so the directory must outlive its use here or be
// replaced by null first.
void SetBindMtaDirectory(qx::notify::MtaDirectory* directory) {
    g_mta_directory = directory;
}

qx::notify::MtaDirectory* BindMtaDirectory() {
    return g_mta_directory;
}

void SetBindIsServer(BindIsServerFn fn) {
    g_is_server = fn ? fn : &bei_IsServer;
}

bool BindIsServer() {
    return g_is_server() != 0;
}
