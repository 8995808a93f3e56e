// The directory client of the transfer utilities on the wire: a DirClient
// over the directory client library's CLDAPClient, bound with the library's
// own settings. LdapDirClientFactory is what SetDirClientFactory installs
// for a process that talks to a running directory server.
//
// Thread-safety: one client per thread (as CLDAPClient). Ownership: each
// client owns its connection until it ends.
#pragma once

#include <memory>

#include "messaging/transfer/net_client.h"

namespace qx::transfer {

std::unique_ptr<DirClient> MakeLdapDirClient();
inline constexpr DirClientFactory LdapDirClientFactory = &MakeLdapDirClient;

}  // namespace qx::transfer
