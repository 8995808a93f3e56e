// The delivery site tables and their state rules.
#include <cstdlib>
#include <mutex>
#include <new>

#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/qxmta_report.h"
#include "messaging/transfer/qxmta_sites.h"

namespace {

// Status values.
constexpr std::uint32_t kIdle = 1;
constexpr std::uint32_t kWaiting = 2;
constexpr std::uint32_t kSending = 4;
constexpr std::uint32_t kUnavailable = 8;
constexpr std::uint32_t kDisabled = 16;
constexpr std::uint32_t kUnderTest = 32;

// Reason values.
constexpr std::uint32_t kReasonNone = 0;
constexpr std::uint32_t kReasonEnabled = 1;
constexpr std::uint32_t kReasonUnavailable = 2;
constexpr std::uint32_t kReasonDisabled = 3;
constexpr std::uint32_t kReasonTesting = 4;
constexpr std::uint32_t kReasonTestPassed = 5;
constexpr std::uint32_t kReasonTestFailed = 6;

constexpr std::uint32_t kTestPassed = 4;
// The local server: it never gets a site record.
constexpr std::uint32_t kLocalServerId = 2;

bool KnownProtocol(std::uint32_t protocol) {
    return protocol == 1 || protocol == 4 || protocol == 2;
}

bool NoMessages(const _QXmta_MDSNetStruct* r) {
    return r->type1_count == 0 && r->type2_count == 0 && r->type0_count == 0;
}

bool AllZero(const _QXmta_MDSNetStruct* r) {
    return NoMessages(r) && r->sessions_out == 0;
}

std::uint32_t* Counter(_QXmta_MDSNetStruct* r, std::uint32_t type) {
    switch (type) {
        case 1:
            return &r->type1_count;
        case 2:
            return &r->type2_count;
        case 0:
            return &r->type0_count;
        default:
            return nullptr;
    }
}

std::uint32_t* Counter(_QXmta_MDSOpenEntry* e, std::uint32_t type) {
    switch (type) {
        case 1:
            return &e->type1_count;
        case 2:
            return &e->type2_count;
        case 0:
            return &e->type0_count;
        default:
            return nullptr;
    }
}

// Runs "change" on the record of "server_id" under the list's lock; the
// finder's status when there is none, 54156 on an exception.
template <typename F>
QXmta_tStatus WithSite(_QXmta_MDSNetSites* list, std::uint32_t server_id, F change) {
    if (list == nullptr) return QXmta_eBAD_ARGUMENT;
    try {
        std::lock_guard<QXmta_tCriticalSection> hold(list->lock);
        _QXmta_MDSNetStruct* record = nullptr;
        QXmta_tStatus rc = QXmta_MDSNetFindByServerID(list, server_id, &record);
        if (rc != 0) return rc;
        return change(record);
    } catch (...) {
        return QXmta_eEXCEPTION;
    }
}

template <typename Table, typename F>
QXmta_tStatus WithTable(Table* table, F change) {
    if (table == nullptr) return QXmta_eBAD_ARGUMENT;
    try {
        std::lock_guard<QXmta_tCriticalSection> hold(table->lock);
        return change();
    } catch (...) {
        return QXmta_eEXCEPTION;
    }
}

void SiteFault(std::uint32_t server_id, const char16_t* function, const char16_t* step,
               QXmta_tStatus status) {
    QXmta_vFault(QXmta_kModSites, QXmta_kEvCallFailed, QXmta_kSev17, status, function, step, "%u,%x",
                 server_id, 0u);
}

}  // namespace

extern "C" {

QXmta_tStatus QXmta_MDSInitNetList(_QXmta_MDSNetSites* list) {
    if (list == nullptr) return QXmta_eBAD_ARGUMENT;
    new (&list->lock) QXmta_tCriticalSection;
    list->first = nullptr;
    list->last = nullptr;
    return QXmta_eOK;
}

QXmta_tStatus QXmta_MDSNetFindByServerID(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                         _QXmta_MDSNetStruct** record) {
    if (list == nullptr || record == nullptr || server_id < 1 || server_id > kQXmtaMaxServerId)
        return QXmta_eBAD_ARGUMENT;
    for (_QXmta_MDSNetStruct* r = list->first; r != nullptr; r = r->next) {
        if (r->server_id == server_id) {
            *record = r;
            return QXmta_eOK;
        }
    }
    return QXmta_eNO_SERVER;
}

QXmta_tStatus QXmta_MDSNetFindByENSiteID(_QXmta_MDSNetSites* list, std::uint32_t site_id,
                                         _QXmta_MDSNetStruct** record) {
    if (list == nullptr || record == nullptr || site_id < 1 || site_id > kQXmtaMaxServerId)
        return QXmta_eBAD_ARGUMENT;
    for (_QXmta_MDSNetStruct* r = list->first; r != nullptr; r = r->next) {
        if (r->site_id == site_id) {
            *record = r;
            return QXmta_eOK;
        }
    }
    return QXmta_eNO_SITE;
}

QXmta_tStatus QXmta_MDSNetInitSiteRecord(_QXmta_MDSNetStruct* record, std::uint32_t server_id,
                                         std::uint32_t protocol, std::uint32_t site_id) {
    if (record == nullptr) return QXmta_eBAD_ARGUMENT;
    record->server_id = server_id;
    record->site_id = site_id;
    record->status = kIdle;
    record->reason = kReasonNone;
    if (KnownProtocol(protocol)) record->protocol = protocol;
    record->type1_count = record->type2_count = record->type0_count = record->sessions_out = 0;
    record->next = nullptr;
    return QXmta_eOK;
}

QXmta_tStatus QXmta_MDSNetAddSite(_QXmta_MDSNetSites* list, _QXmta_MDSNetStruct* record) {
    if (list == nullptr || record == nullptr) return QXmta_eBAD_ARGUMENT;
    return WithTable(list, [&] {
        record->next = nullptr;
        if (list->first == nullptr) {
            list->first = list->last = record;
        } else {
            list->last->next = record;
            list->last = record;
        }
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSNetDeleteSite(_QXmta_MDSNetSites* list, std::uint32_t server_id) {
    if (list == nullptr) return QXmta_eBAD_ARGUMENT;
    if (server_id == 0 || server_id > kQXmtaMaxServerId) return QXmta_eNO_SERVER;
    return WithTable(list, [&] {
        _QXmta_MDSNetStruct* prev = nullptr;
        for (_QXmta_MDSNetStruct* r = list->first; r != nullptr; prev = r, r = r->next) {
            if (r->server_id != server_id) continue;
            (prev == nullptr ? list->first : prev->next) = r->next;
            if (list->last == r) list->last = prev;
            std::free(r);
            return QXmta_eOK;
        }
        return QXmta_eNO_SERVER;
    });
}

QXmta_tStatus QXmta_MDSNetIncludeSiteRecord(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                            std::uint32_t protocol, std::uint32_t site_id,
                                            std::int32_t msg_transfer, std::int32_t server_status) {
    if (list == nullptr) return QXmta_eBAD_ARGUMENT;
    auto* record = static_cast<_QXmta_MDSNetStruct*>(std::calloc(1, sizeof(_QXmta_MDSNetStruct)));
    if (record == nullptr) {
        SiteFault(server_id, u"QXmta_MDSNetIncludeSiteRecord", u"NOT ENOUGH MEMORY", QXmta_eNO_SITE_MEMORY);
        return QXmta_eNO_SITE_MEMORY;
    }
    QXmta_tStatus rc = QXmta_MDSNetInitSiteRecord(record, server_id, protocol, site_id);
    if (rc != 0) {
        std::free(record);
        SiteFault(server_id, u"QXmta_MDSNetIncludeSiteRecord", u"QXmta_MDSNetInitSiteRecord", rc);
        return rc;
    }
    if (msg_transfer == 0) {
        record->status = kDisabled;
        record->reason = kReasonDisabled;
    } else if (server_status == 0) {
        record->status = kUnavailable;
        record->reason = kReasonUnavailable;
    }
    rc = QXmta_MDSNetAddSite(list, record);
    if (rc != 0) {
        std::free(record);
        SiteFault(server_id, u"QXmta_MDSNetIncludeSiteRecord", u"QXmta_MDSNetAddSite", rc);
        return rc;
    }
    return QXmta_eOK;
}

QXmta_tStatus QXmta_MDSNetMakeList(_QXmta_MDSNetSites* list) {
    if (list == nullptr) return QXmta_eBAD_ARGUMENT;
    const char16_t* fn = u"QXmta_MDSNetMakeList";
    std::uint32_t count = 0;
    QXmta_tStatus rc = QXmta_netNetworkCount(1, &count);
    if (rc != 0) {
        QXmta_vFault(QXmta_kModSites, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn, u"NetworkCount", "%u,%x", 0u,
                     0u);
        return rc;
    }
    auto* servers = static_cast<QXmta_net_tServer*>(std::calloc(count, sizeof(QXmta_net_tServer)));
    if (servers == nullptr) {
        QXmta_vFault(QXmta_kModSites, QXmta_kEvCallFailed, QXmta_kSev17, QXmta_eNO_SITE_MEMORY, fn,
                     u"SERVERINFO IS NULL", "%u,%x", 0u, 0u);
        return QXmta_eNO_SITE_MEMORY;
    }
    QXmta_net_tServerFilter filter;
    QXmta_netReadyServerFilter(&filter);
    filter.maximum = static_cast<std::uint16_t>(count > 0xFFFF ? 0xFFFF : count);
    const char16_t* server_attributes[] = {u"netwsrvid", u"legacysiteid", u"msgtransfer", u"netwsrvstatus",
                                           nullptr};
    rc = QXmta_netGetServerList(&filter, server_attributes, servers);
    if (rc != 0) {
        QXmta_vFault(QXmta_kModSites, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn, u"GetServerList", "%u,%x",
                     0u, 0u);
        std::free(servers);
        return rc;
    }
    const char16_t* connection_attributes[] = {u"netwprotocol", nullptr};
    for (std::uint32_t i = 0; i < filter.maximum; ++i) {
        const QXmta_net_tServer& server = servers[i];
        if (server.netwsrvid == kLocalServerId || server.netwsrvid == 0) continue;
        QXmta_net_tConnectionFilter cfilter;
        QXmta_netReadyServerConnectionFilter(&cfilter);
        cfilter.sourcesrvid = kLocalServerId;
        cfilter.destsrvid = server.netwsrvid;
        QXmta_net_tServerConnection connection{};
        rc = QXmta_netGetServerConnectionList(&cfilter, connection_attributes, &connection);
        if (rc != 0) {
            QXmta_vFault(QXmta_kModSites, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn,
                         u"GetServerConnectionList", "%u,%x", server.netwsrvid, 0u);
            continue;
        }
        rc = QXmta_MDSNetIncludeSiteRecord(list, server.netwsrvid,
                                           static_cast<std::uint32_t>(connection.netwprotocol),
                                           server.legacysiteid, server.msgtransfer, server.netwsrvstatus);
        if (rc != 0)
            QXmta_vFault(QXmta_kModSites, QXmta_kEvCallFailed, QXmta_kSev17, rc, fn,
                         u"QXmta_MDSNetIncludeSiteRecord", "%u,%x", server.netwsrvid, 0u);
    }
    std::free(servers);
    return QXmta_eOK;
}

QXmta_tStatus QXmta_MDSNetEnableDisableSite(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                            std::uint32_t enable) {
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        if (enable == 0) {
            if (r->status != kUnderTest) {
                r->status = kDisabled;
                r->reason = kReasonDisabled;
            }
        } else if (enable == 1) {
            if (r->status != kUnderTest && r->status != kSending) {
                r->status = AllZero(r) ? kIdle : kWaiting;
                r->reason = kReasonEnabled;
            }
        }
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSNetChangeSiteId(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                       std::uint32_t site_id) {
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        r->site_id = site_id;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSNetChangeProtocol(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                         std::uint32_t protocol) {
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        if (KnownProtocol(protocol)) r->protocol = protocol;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSNetChangeStatus(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                       std::uint32_t status, std::uint32_t* changed) {
    if (changed != nullptr) *changed = 0;
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        bool did = false;
        if (status == kIdle) {
            r->status = kIdle;
            r->reason = kReasonNone;
            did = true;
        } else if (status == kSending && r->status == kUnavailable) {
            r->status = kSending;
            r->reason = kReasonNone;
            did = true;
        } else if (status == kUnavailable && r->status != kDisabled && r->status != kUnderTest) {
            r->status = kUnavailable;
            r->reason = kReasonUnavailable;
            did = true;
        }
        if (did && changed != nullptr) *changed = 1;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSIncrementNetMsgCount(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                            std::uint32_t type) {
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        std::uint32_t* counter = Counter(r, type);
        if (counter == nullptr) return QXmta_eBAD_COUNT;
        ++*counter;
        if (r->status == kIdle) r->status = kWaiting;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSDecrementNetMsgCount(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                            std::uint32_t type) {
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        std::uint32_t* counter = Counter(r, type);
        if (counter == nullptr || *counter == 0) return QXmta_eBAD_COUNT;
        --*counter;
        if (AllZero(r) && r->status == kWaiting) r->status = kIdle;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSIncrementNetSessionsOut(_QXmta_MDSNetSites* list, std::uint32_t server_id) {
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        ++r->sessions_out;
        if (r->status == kWaiting) r->status = kSending;
        if (r->status != kUnderTest) r->reason = kReasonNone;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSDecrementNetSessionsOut(_QXmta_MDSNetSites* list, std::uint32_t server_id) {
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        if (r->sessions_out > 0) --r->sessions_out;
        if (r->status == kSending && r->sessions_out == 0) r->status = kWaiting;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSNetInitDiagTst(_QXmta_MDSNetSites* list, _QXmta_MDSNetStruct** record) {
    if (record == nullptr || *record == nullptr) return QXmta_eBAD_ARGUMENT;
    return WithTable(list, [&] {
        (*record)->status = kUnderTest;
        (*record)->reason = kReasonTesting;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSNetSetDiagTstResult(_QXmta_MDSNetSites* list, std::uint32_t server_id,
                                           std::uint32_t result, std::uint32_t enabled) {
    return WithSite(list, server_id, [&](_QXmta_MDSNetStruct* r) {
        if (result == kTestPassed) {
            r->reason = kReasonTestPassed;
            r->status = AllZero(r) ? kIdle : kWaiting;
        } else {
            r->reason = kReasonTestFailed;
            r->status = kUnavailable;
        }
        if (enabled == 0)
            r->status = kDisabled;
        else if (r->sessions_out > 0 && result == kTestPassed)
            r->status = kSending;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSInitOpenArray(_QXmta_MDSOpenSites* table, std::uint32_t init_lock) {
    if (table == nullptr) return QXmta_eBAD_ARGUMENT;
    if (init_lock != 0) new (&table->lock) QXmta_tCriticalSection;
    for (auto& e : table->entries) e = {0, 0, 0, 0, kIdle};
    return QXmta_eOK;
}

QXmta_tStatus QXmta_MDSGetOpenIndex(std::uint32_t protocol) {
    switch (protocol) {
        case 5:
            return 0;
        case 10:
            return 1;
        default:
            return QXmta_eUNKNOWN_INDEX;
    }
}

QXmta_tStatus QXmta_MDSIncrementOpenMsgCount(_QXmta_MDSOpenSites* table, std::uint32_t protocol,
                                             std::uint32_t type) {
    return WithTable(table, [&] {
        QXmta_tStatus index = QXmta_MDSGetOpenIndex(protocol);
        if (index == QXmta_eUNKNOWN_INDEX) return QXmta_eUNKNOWN_COUNTER;
        _QXmta_MDSOpenEntry& e = table->entries[index];
        std::uint32_t* counter = Counter(&e, type);
        if (counter == nullptr) return QXmta_eBAD_COUNT;
        ++*counter;
        if (e.status == kIdle) e.status = kWaiting;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSDecrementOpenMsgCount(_QXmta_MDSOpenSites* table, std::uint32_t protocol,
                                             std::uint32_t type) {
    return WithTable(table, [&] {
        QXmta_tStatus index = QXmta_MDSGetOpenIndex(protocol);
        if (index == QXmta_eUNKNOWN_INDEX) return QXmta_eUNKNOWN_COUNTER;
        _QXmta_MDSOpenEntry& e = table->entries[index];
        std::uint32_t* counter = Counter(&e, type);
        if (counter == nullptr || *counter == 0) return QXmta_eBAD_COUNT;
        --*counter;
        // Sessions are not looked at here.
        if (e.type1_count == 0 && e.type2_count == 0 && e.type0_count == 0 && e.status == kWaiting)
            e.status = kIdle;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSIncrementOpenSessionsOut(_QXmta_MDSOpenSites* table, std::uint32_t protocol) {
    return WithTable(table, [&] {
        QXmta_tStatus index = QXmta_MDSGetOpenIndex(protocol);
        if (index == QXmta_eUNKNOWN_INDEX) return QXmta_eUNKNOWN_COUNTER;
        _QXmta_MDSOpenEntry& e = table->entries[index];
        ++e.sessions_out;
        if (e.status == kWaiting) e.status = kSending;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSDecrementOpenSessionsOut(_QXmta_MDSOpenSites* table, std::uint32_t protocol) {
    return WithTable(table, [&] {
        QXmta_tStatus index = QXmta_MDSGetOpenIndex(protocol);
        if (index == QXmta_eUNKNOWN_INDEX) return QXmta_eUNKNOWN_COUNTER;
        _QXmta_MDSOpenEntry& e = table->entries[index];
        if (e.sessions_out > 0) --e.sessions_out;
        if (e.status == kSending && e.sessions_out == 0) e.status = kWaiting;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSInitLocalArray(_QXmta_MDSLocalSite* table, std::uint32_t init_lock) {
    if (table == nullptr) return QXmta_eBAD_ARGUMENT;
    if (init_lock != 0) new (&table->lock) QXmta_tCriticalSection;
    for (auto& e : table->entries) e = {0, 0, kIdle};
    return QXmta_eOK;
}

QXmta_tStatus QXmta_MDSGetLocalIndex(std::uint32_t kind) {
    switch (kind) {
        case 9:
            return 0;
        case 1:
            return 1;
        case 2:
            return 2;
        case 3:
        case 12:
        case 14:
        case 15:
        case 16:
            return 3;
        case 99:
            return 4;
        default:
            return QXmta_eUNKNOWN_INDEX;
    }
}

QXmta_tStatus QXmta_MDSIncrementLocalMsgCount(_QXmta_MDSLocalSite* table, std::uint32_t kind) {
    return WithTable(table, [&] {
        QXmta_tStatus index = QXmta_MDSGetLocalIndex(kind);
        if (index == QXmta_eUNKNOWN_INDEX) return QXmta_eUNKNOWN_COUNTER;
        _QXmta_MDSLocalEntry& e = table->entries[index];
        ++e.msg_count;
        if (e.status == kIdle) e.status = kWaiting;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSDecrementLocalMsgCount(_QXmta_MDSLocalSite* table, std::uint32_t kind) {
    return WithTable(table, [&] {
        QXmta_tStatus index = QXmta_MDSGetLocalIndex(kind);
        if (index == QXmta_eUNKNOWN_INDEX) return QXmta_eUNKNOWN_COUNTER;
        _QXmta_MDSLocalEntry& e = table->entries[index];
        if (e.msg_count > 0) --e.msg_count;
        if (e.msg_count == 0 && e.status == kWaiting) e.status = kIdle;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSIncrementLocalActiveMsgCount(_QXmta_MDSLocalSite* table, std::uint32_t kind) {
    return WithTable(table, [&] {
        QXmta_tStatus index = QXmta_MDSGetLocalIndex(kind);
        if (index == QXmta_eUNKNOWN_INDEX) return QXmta_eUNKNOWN_COUNTER;
        _QXmta_MDSLocalEntry& e = table->entries[index];
        ++e.active_count;
        if (e.status == kWaiting) e.status = kSending;
        return QXmta_eOK;
    });
}

QXmta_tStatus QXmta_MDSDecrementLocalActiveMsgCount(_QXmta_MDSLocalSite* table, std::uint32_t kind) {
    return WithTable(table, [&] {
        QXmta_tStatus index = QXmta_MDSGetLocalIndex(kind);
        if (index == QXmta_eUNKNOWN_INDEX) return QXmta_eUNKNOWN_COUNTER;
        _QXmta_MDSLocalEntry& e = table->entries[index];
        if (e.active_count > 0) --e.active_count;
        if (e.active_count == 0 && e.status == kSending) e.status = kWaiting;
        return QXmta_eOK;
    });
}
}
