// The library's default DirClient: the directory client library's CLDAPClient
// (its wire connection to qxdirsrv, settings from the registry of QX_ROOT).
// Entries come back as UTF-16 names and values; writes go out as the client's
// value lists (each attribute's values, then the end mark). A refused write
// returns the directory's own code when its result names one (60664 a logged-on
// user not deleted, 60696 no such entry), else the client's status.
//
// Thread-safety: one LdapDirClient per call and thread, like its CLDAPClient.
// Ownership: the client owns its connection and gives it back at its end.
#pragma once

#include <memory>

#include "messaging/transfer/net_client.h"

namespace qx::transfer {

// Makes a client of the directory client library (not yet connected).
std::unique_ptr<DirClient> MakeLdapDirClient();
// The same as a factory, for SetDirClientFactory.
inline constexpr DirClientFactory LdapDirClientFactory = &MakeLdapDirClient;

}  // namespace qx::transfer
