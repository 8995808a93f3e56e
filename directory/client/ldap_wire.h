// The wire connection of the directory client: LDAP version 2 over TCP to
// qxdirsrv on the project's own BER codec, bound with the client's settings.
//
// Settings (registry key kLDAPClientKey, all strings): "Server" (default
// 127.0.0.1), "Port" (default: qxdirsrv's "LdapPort", else 389), "BindDN"
// (empty: anonymous), "TimeoutSeconds" (1 to 300, default 10) for the connect
// and every answer; the bind password is the "Password=" line of the
// owner-only file etc/ldapclient.pwd (never traced, wiped after reading). The
// suffix is QXLDAPCONF's "Suffix".
//
// SECURITY: talks to the configured directory server only; the password goes
// nowhere but the bind request.
// Thread-safety: one connection per thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "directory/client/ldap_client_connection.h"

inline constexpr char16_t kLDAPClientKey[] = u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\LDAPClient";
inline constexpr char kLDAPClientPasswordFile[] = "etc/ldapclient.pwd";
// Named limits: the longest answer PDU taken, and the seconds an answer may take.
inline constexpr std::uint32_t kLDAPClientMaxPduBytes = 64u << 20;
inline constexpr int kLDAPClientDefaultTimeoutSeconds = 10;

struct LDAPClientSettings {
    std::string server = "127.0.0.1";
    int port = 389;
    std::string bind_dn;
    std::string password;  // never traced
    std::string suffix;
    int timeout_seconds = kLDAPClientDefaultTimeoutSeconds;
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
std::unique_ptr<LDAPClientConnection> WireConnectionOnSocket(int sd, const std::string& suffix);
