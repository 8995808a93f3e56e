// The wire connection of the directory client: LDAP version 2 over TCP to
// qxdirsrv on the project's own BER codec, bound with the client's settings.
//
// Settings (registry key kLDAPClientKey, all strings): "Server" (default
// 127.0.0.1), "Port" (default: qxdirsrv's "LdapPort", else 389), "BindDN"
// (empty: anonymous), "TimeoutSeconds" (1 to 300, default 10) for the connect
// and for each answer PDU as a whole, "MaxEntryBytes" (the longest answer PDU
// taken, so the largest entry; default 4 MiB) and "MaxAnswerBytes" (what one
// search may hold in all; default 8 MiB), both 4096 to 1 GiB; a search takes
// at most its size limit of entries however many the server sends. The bind
// password is the "Password=" line of the
// owner-only file etc/ldapclient.pwd (never traced, wiped after reading). The
// suffix is QXLDAPCONF's "Suffix".
//
// SECURITY: talks to the configured directory server only; the password goes
// nowhere but the bind request.
// Thread-safety: one connection per thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "directory/client/ldap_client_connection.h"

inline constexpr char16_t kLDAPClientKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient";
inline constexpr char kLDAPClientPasswordFile[] = "etc/ldapclient.pwd";
// Named limits and the defaults of the settings above.
inline constexpr int kLDAPClientDefaultTimeoutSeconds = 10;
inline constexpr std::size_t kLDAPClientDefaultMaxEntryBytes = 4u << 20;
inline constexpr std::size_t kLDAPClientDefaultMaxAnswerBytes = 8u << 20;
inline constexpr std::size_t kLDAPClientMinLimitBytes = 4096;
inline constexpr std::size_t kLDAPClientMaxLimitBytes = std::size_t{1} << 30;
// A long PDU is read in pieces of this size, so a length that is announced
// but never sent costs no more memory than what did arrive.
inline constexpr std::size_t kLDAPClientReadPieceBytes = 64u << 10;

// What one connection takes from its server.
struct LDAPClientLimits {
    int timeout_seconds = kLDAPClientDefaultTimeoutSeconds;           // per answer PDU
    std::size_t max_entry_bytes = kLDAPClientDefaultMaxEntryBytes;    // per answer PDU
    std::size_t max_answer_bytes = kLDAPClientDefaultMaxAnswerBytes;  // per search
};

struct LDAPClientSettings {
    std::string server = "127.0.0.1";
    int port = 389;
    std::string bind_dn;
    std::string password;  // never traced
    std::string suffix;
    LDAPClientLimits limits;
};

// The settings of this root. A password file that is refused leaves the
// password empty (the bind then fails for a named DN).
LDAPClientSettings ReadLDAPClientSettings();

// Connects and binds with "settings". OUT *connection on 0; 5909 when the
// server cannot be reached or does not answer in time, or the bind's LDAP
// result otherwise (49 wrong password, ...).
std::uint32_t ConnectWire(const LDAPClientSettings& settings,
                          std::unique_ptr<LDAPClientConnection>* connection);
// The same with ReadLDAPClientSettings().
std::uint32_t ConnectWire(std::unique_ptr<LDAPClientConnection>* connection);

// A connection over the connected socket "sd" (taken over and closed with it),
// not bound: for tests and the fuzz target of the answer parsing, which play
// the server on the socket's other end.
std::unique_ptr<LDAPClientConnection> WireConnectionOnSocket(int sd, const std::string& suffix,
                                                             const LDAPClientLimits& limits = {});
