// Small shared services: one registry string or number under
// HKEY_LOCAL_MACHINE, the storage threshold checks, the time-to-deliver queue
// and the lookup from a native address to its server's records.
//
// Storage thresholds are minimum free space in megabytes, kept as REG_DWORD
// values under SOFTWARE\Dravik\KTRZ\QXMTA (a missing value takes the default;
// 0 turns the measurement off):
//   "DBFreeSpaceThresholdMB"    the database folder db/          default 64
//   "MMFSFreeSpaceThresholdMB"  the multimedia volumes mmfs/     default 64
//   "DriveFreeSpaceThresholdMB" the file system of a given path  default 64
// A check also answers "exceeded" while the directory refuses writes for that
// reason (the full-disk state: 60656 database, 60658 multimedia, 60657 drive).
//
// Thread-safety: the registry and threshold functions keep no state; a queue
// belongs to one thread at a time.
#pragma once

#include <cstdint>

#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/qxmta_status.h"

inline constexpr const char* kQXmtaRegistryKey = "SOFTWARE\\Dravik\\KTRZ\\QXMTA";
inline constexpr std::uint32_t kQXmtaDefaultFreeSpaceMB = 64;

// Named limit: UTF-16 units a registry string is read into (and bytes it is
// written out as), with its terminator.
inline constexpr unsigned kQXmtaRegistryChars = 260;

inline constexpr unsigned kQXmtaTimeToDeliverItemBytes = 1660;
struct QXmta_tTimeToDeliverItem {
    unsigned char bytes[kQXmtaTimeToDeliverItemBytes];
};

struct QXmta_tTimeToDeliverNode {
    QXmta_tTimeToDeliverItem* item;
    std::int32_t time;
    QXmta_tTimeToDeliverNode* next;
};

struct QXmta_tTimeToDeliverQueue {
    std::uint32_t count;
    QXmta_tTimeToDeliverNode* head;
};

extern "C" {
// Reads the REG_SZ value "name" of key "key" into "destination" ("size" bytes,
// UTF-8). 0; the registry's own code when the read fails; 54166 otherwise
// (a value of another type, a text that does not fit: "destination" untouched).
QXMTA_EXPORT QXmta_tStatus QXmta_GetRegistryString(const char* key, const char* name, char* destination,
                                                   std::uint32_t size);
QXMTA_EXPORT QXmta_tStatus QXmta_GetRegistryDWord(const char* key, const char* name, std::uint32_t* value);

// 0 not exceeded, 54165 exceeded, 54166 the check could not be made.
QXMTA_EXPORT QXmta_tStatus QXmta_IsDBSizeThresholdExceeded(const char* path);
QXMTA_EXPORT QXmta_tStatus QXmta_IsDriveSizeThresholdExceeded(const char* path);
// OUT: *low_space 1 when the free space is below the threshold, *volume_full
// 1 in the full-disk state.
QXMTA_EXPORT QXmta_tStatus QXmta_IsMMFSSizeThresholdExceeded(const char* path, std::uint32_t* low_space,
                                                             std::uint32_t* volume_full);

QXMTA_EXPORT QXmta_tStatus InitTimeToDeliverQueue(QXmta_tTimeToDeliverQueue** queue);
QXMTA_EXPORT QXmta_tStatus AddTimeToDeliver(QXmta_tTimeToDeliverQueue* queue,
                                            const QXmta_tTimeToDeliverItem* item, std::int32_t time);
QXMTA_EXPORT void PopTimeToDeliver(QXmta_tTimeToDeliverQueue* queue);

// Fills servers[0] with "attributes" of the server that owns the location in
// the host part of "address".
QXMTA_EXPORT QXmta_tStatus AddressToServerInfo(QXmta_net_tAttrList attributes, const char16_t* address,
                                               QXmta_net_tServer* servers);
}
