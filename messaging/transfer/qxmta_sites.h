// The delivery site tables of the transfer agent: one record per networked
// server (site), one entry per open-networking protocol, one entry per kind of
// local delivery, each with message counters, sessions and a status that the
// counters drive. The agent allocates the table records; the library makes
// and frees the site records. Every update runs under the table's lock.
//
// Thread-safety: each table's own recursive lock; the two finders take none
// (called with the lock held or by the single owner).
#pragma once

#include <cstdint>
#include <mutex>

#include "messaging/transfer/qxmta_status.h"

// The lock inside each table: made by the Init functions.
using QXmta_tCriticalSection = std::recursive_mutex;

inline constexpr std::uint32_t kQXmtaMaxServerId = 500;

struct _QXmta_MDSNetStruct {
    std::uint32_t server_id;
    std::uint32_t site_id;
    std::uint32_t status;
    std::uint32_t protocol;
    std::uint32_t type1_count;
    std::uint32_t type2_count;
    std::uint32_t type0_count;
    std::uint32_t sessions_out;
    std::uint32_t reason;
    _QXmta_MDSNetStruct* next;
};

struct _QXmta_MDSNetSites {
    QXmta_tCriticalSection lock;
    _QXmta_MDSNetStruct* first;
    _QXmta_MDSNetStruct* last;
};

struct _QXmta_MDSOpenEntry {
    std::uint32_t type1_count;
    std::uint32_t type2_count;
    std::uint32_t type0_count;
    std::uint32_t sessions_out;
    std::uint32_t status;
};

struct _QXmta_MDSOpenSites {
    QXmta_tCriticalSection lock;
    _QXmta_MDSOpenEntry entries[2];
};

struct _QXmta_MDSLocalEntry {
    std::uint32_t msg_count;
    std::uint32_t active_count;
    std::uint32_t status;
};

struct _QXmta_MDSLocalSite {
    QXmta_tCriticalSection lock;
    _QXmta_MDSLocalEntry entries[5];
};

extern "C" {
QXMTA_EXPORT QXmta_tStatus QXmta_MDSInitNetList(_QXmta_MDSNetSites* list);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetFindByServerID(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                      _QXmta_MDSNetStruct** record);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetFindByENSiteID(_QXmta_MDSNetSites* list, std::uint32_t site_id,
                                                      _QXmta_MDSNetStruct** record);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetInitSiteRecord(_QXmta_MDSNetStruct* record, std::uint32_t server_id,
                                                      std::uint32_t protocol, std::uint32_t site_id);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetAddSite(_QXmta_MDSNetSites* list, _QXmta_MDSNetStruct* record);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetDeleteSite(_QXmta_MDSNetSites* list, std::uint32_t server_id);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetIncludeSiteRecord(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                         std::uint32_t protocol, std::uint32_t site_id,
                                                         std::int32_t msg_transfer,
                                                         std::int32_t server_status);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetMakeList(_QXmta_MDSNetSites* list);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetEnableDisableSite(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                         std::uint32_t enable);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetChangeSiteId(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                    std::uint32_t site_id);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetChangeProtocol(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                      std::uint32_t protocol);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetChangeStatus(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                    std::uint32_t status, std::uint32_t* changed);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSIncrementNetMsgCount(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                         std::uint32_t msg_type);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSDecrementNetMsgCount(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                         std::uint32_t msg_type);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSIncrementNetSessionsOut(_QXmta_MDSNetSites* list,
                                                            std::uint32_t server_id);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSDecrementNetSessionsOut(_QXmta_MDSNetSites* list,
                                                            std::uint32_t server_id);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetInitDiagTst(_QXmta_MDSNetSites* list, _QXmta_MDSNetStruct** record);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSNetSetDiagTstResult(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                                        std::uint32_t result, std::uint32_t enabled);

QXMTA_EXPORT QXmta_tStatus QXmta_MDSInitOpenArray(_QXmta_MDSOpenSites* table, std::uint32_t init_lock);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSGetOpenIndex(std::uint32_t protocol);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSIncrementOpenMsgCount(_QXmta_MDSOpenSites* table, std::uint32_t protocol,
                                                          std::uint32_t msg_type);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSDecrementOpenMsgCount(_QXmta_MDSOpenSites* table, std::uint32_t protocol,
                                                          std::uint32_t msg_type);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSIncrementOpenSessionsOut(_QXmta_MDSOpenSites* table,
                                                             std::uint32_t protocol);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSDecrementOpenSessionsOut(_QXmta_MDSOpenSites* table,
                                                             std::uint32_t protocol);

QXMTA_EXPORT QXmta_tStatus QXmta_MDSInitLocalArray(_QXmta_MDSLocalSite* table, std::uint32_t init_lock);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSGetLocalIndex(std::uint32_t kind);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSIncrementLocalMsgCount(_QXmta_MDSLocalSite* table, std::uint32_t kind);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSDecrementLocalMsgCount(_QXmta_MDSLocalSite* table, std::uint32_t kind);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSIncrementLocalActiveMsgCount(_QXmta_MDSLocalSite* table,
                                                                 std::uint32_t kind);
QXMTA_EXPORT QXmta_tStatus QXmta_MDSDecrementLocalActiveMsgCount(_QXmta_MDSLocalSite* table,
                                                                 std::uint32_t kind);
}
