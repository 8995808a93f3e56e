// Filling the folders of the network addressing data from the network
// configuration readers: the system record, the location records (the local
// prime location first, the others in the directory's order; IsLocal 1 for the
// local server's locations and 2 for the GR partner's), their addressing codes
// and dialing prefixes, and the SMTP records of the locations with SMTP codes.
//
// Thread-safety: under the write lock (nad_lock.h); the segments are this
// process's fresh ones until they are handed over.
#pragma once

#include <cstdint>

#include "address/nad/nad_context.h"
#include "address/net_directory.h"
#include "address/qxadd_status.h"

// Each returns 0, or 55501 after a report (FillLocFolder also 55502 passed on
// from a reader). "folder" is the fresh, zeroed segment with its header written.
QXadd_tStatus FillSystemFolder(qx::address::NetworkDirectory* dir, std::uint32_t customer,
                               const QXadd_tSegmentDesc& folder);
QXadd_tStatus FillLocFolder(qx::address::NetworkDirectory* dir, std::uint32_t customer,
                            const QXadd_tSegmentDesc& folder);
// Writes SMTPLocIndex into the records of "locations".
QXadd_tStatus FillSMTPFolder(qx::address::NetworkDirectory* dir, std::uint32_t customer,
                             const QXadd_tSegmentDesc& locations, const QXadd_tSegmentDesc& folder);
