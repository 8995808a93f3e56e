// The provider's directory client seam on the directory's own client
// (CLDAPClient of libqxldapclient.so): searches go to the directory server the
// client settings name.
//
// Thread-safety: as the seam (one thread per client and result).
#pragma once

#include "telephony/config/dir_client.h"

// Makes clients on CLDAPClient.
KWtl_DirClientFactory KWtl_LdapDirClientFactory();
