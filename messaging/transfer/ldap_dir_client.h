// The transfer utilities' directory-client seam on the directory's own client
// (CLDAPClient of libqxldapclient.so): searches go to the directory server that
// the client settings name, bound as the account they name.
//
// Thread-safety: as the seam (each reader makes and owns its client).
#pragma once

#include "messaging/transfer/net_client.h"

namespace qx::transfer {

// Makes clients on CLDAPClient; installed with SetDirClientFactory.
DirClientFactory LdapDirClientFactory();

}  // namespace qx::transfer
