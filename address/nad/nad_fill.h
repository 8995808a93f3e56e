// Filling the folders of the network addressing data from the network
// configuration readers: the system record, the location records (the local
// prime location first, the others in the directory's order; IsLocal 1 for the
// local server's locations and 2 for the GR partner's), their addressing codes
// and dialing prefixes, the SMTP records of the locations with SMTP codes and
// the open SMTP prefixes, the dialing-translation records, and the six digit
// trees over them. A directory that changed between the count and the fill is
// cut to the room and reported (55558); nothing is written beyond a folder's rows.
//
// Thread-safety: under the write lock (nad_lock.h); the segments are this
// process's fresh ones until they are handed over.
#pragma once

#include <cstdint>

#include "address/nad/deca_tree.h"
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
// The translation folder: at most its rows of entries, the rest reported (55558).
QXadd_tStatus FillTxFolder(qx::address::NetworkDirectory* dir, std::uint32_t customer,
                           const QXadd_tSegmentDesc& folder);

// Tree kinds of the build routines.
inline constexpr std::uint32_t kQXadd_TreeLocation = 1;
inline constexpr std::uint32_t kQXadd_TreeLegacy = 2;
inline constexpr std::uint32_t kQXadd_TreeHybrid = 4;
inline constexpr std::uint32_t kQXadd_TreeMailbox = 8;
inline constexpr std::uint32_t kQXadd_TreeSmtp = 16;
inline constexpr std::uint32_t kQXadd_TreeTx = 32;

// The trees: 0, 55501 after a report when a read failed, 55598 when the tree
// ran out of rows (55503 for another kind). Entries the tree refuses otherwise
// are reported and left out; an ESN entry longer than a code field too.
QXadd_tStatus FillLocDependentDecaTree(qx::address::NetworkDirectory* dir,
                                       const QXadd_tSegmentDesc& locations, std::uint32_t customer,
                                       std::uint32_t kind, const QXadd_tDecaTree& tree);
QXadd_tStatus FillSMTPDecaTree(qx::address::NetworkDirectory* dir, const QXadd_tSegmentDesc& smtp,
                               const QXadd_tSegmentDesc& locations, std::uint32_t customer,
                               const QXadd_tDecaTree& tree);
QXadd_tStatus FillTxDecaTree(qx::address::NetworkDirectory* dir, const QXadd_tSegmentDesc& tx,
                             std::uint32_t customer, const QXadd_tDecaTree& tree);
