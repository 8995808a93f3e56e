// The procedures of the bind: the bind DN forms, the SSL requirement, the
// client version check, the local-address comparison, and the seam of the
// logon notice to the geographic-redundancy partner.
//
// Thread-safety: every procedure may run on any worker at once. The server
// version is filled once under its own lock. The seams are set at start-up or
// by tests before binds run.
#pragma once

#include <string>
#include <vector>

class CQXSQLStmt;
namespace qx::notify {
class MtaDirectory;
}

// DN kinds of a bind.
inline constexpr int kBindDnUserId = 0;
inline constexpr int kBindDnMailbox = 1;
inline constexpr int kBindDnLogical = 2;
inline constexpr int kBindDnUserIdInProcess = 3;

inline constexpr int kBindServerRequestedSsl = 60686;
inline constexpr int kBindUnsupportedVersion = 60687;

// What ResolveBindDN found.
struct BindDnParts {
    int kind = -1;
    std::string attribute;  // as the DN gives it
    std::string user_id, mailbox, location;
    bool by_mailbox = false;
};

// Reads the relative DN "rdn" (attribute = value; the attribute compared
// without regard to case). Returns 0, or -1 with *ldap_code and *error_text.
// The "mail" and "MMC" forms resolve the address's domain and SMTP prefix.
int ResolveBindDN(CQXSQLStmt* stmt, const std::string& rdn, BindDnParts* out, int* ldap_code,
                  std::string* error_text, bool server_mode);

// "SSLRequired" of the server's registry key reads "Yes" (any case).
bool ReadServerRegistry();

// Restriction: 1 allowed, 2 unsupported client, 3 restricted version.
// Returns 0 or a failure code (34 for a DN without "=", 1 for a failed read).
int CheckClientVersion(CQXSQLStmt* stmt, const std::string& rdn, int client_app_id,
                       const char* client_version, int* restriction);
// The version text of the service record "KTRZ" (empty until the first check).
std::string BindServerVersion();
// Forgets the server version (tests).
void ResetBindServerVersion();

// OUT *matched: "address" is one of the local host's IPv4 addresses. Returns
// false when those cannot be learnt.
bool CompareWithIP(const std::string& address, bool* matched);

// The directory that the bind's logon notice to the GR partner reads instead of
// the back end's own (tests); none restores the back end's. Borrowed; it
// outlives every bind.
void SetBindMtaDirectory(qx::notify::MtaDirectory* directory);
qx::notify::MtaDirectory* BindMtaDirectory();

// The local addresses CompareWithIP walks (tests); none restores the resolver.
using LocalAddressFn = bool (*)(std::vector<std::string>* addresses);
void SetLocalAddressSource(LocalAddressFn fn);

// Server mode (1, the directory server) or in-process mode (0); default
// bei_IsServer. None restores the default.
using BindIsServerFn = int (*)();
void SetBindIsServer(BindIsServerFn fn);
bool BindIsServer();
