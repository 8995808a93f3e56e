#include "address/nad/nad_load.h"

#include <chrono>
#include <thread>

#include "address/nad/nad_fill.h"
#include "address/nad/nad_records.h"
#include "address/nad/nad_segments.h"
#include "address/net_directory.h"
#include "address/qxadd_fault.h"
#include "platform/win/named_event.h"

namespace {

using qx::address::NetCode;
using qx::address::NetLocation;

// The folders this module builds, in the order LoadNAD loads them.
constexpr std::size_t kBuilt[] = {kQXadd_SystemInfo, kQXadd_LocInfo, kQXadd_SMTPInfo};

// The counts that size the folders.
struct Counts {
    std::uint32_t locations = 0;
    std::uint32_t smtp_codes = 0;
    std::uint32_t smtp_digits = 0;
};

QXadd_tStatus Fault(const char* function, const char* text, QXadd_tStatus status) {
    return QXadd_FaultReport(function, text, QXadd_kFaultEvent, status);
}

QXadd_tStatus AddressingInfo(Counts* counts) {
    auto* dir = qx::address::CurrentNetworkDirectory();
    std::vector<NetLocation> locations;
    QXadd_tStatus rc = dir->GetLocationList(&locations);
    if (rc != 0) return Fault("QXadd_netAddressingInfo", "QXadd_netGetIntegratedCount returns error", rc);
    std::vector<NetCode> codes;
    rc = dir->GetCodeList(u"", kQXadd_CodeSmtp, qx::address::kMaxNetRecords, &codes);
    if (rc != 0) return Fault("QXadd_netAddressingInfo", "QXadd_netGetIntegratedCount returns error", rc);
    *counts = Counts{};
    counts->locations = static_cast<std::uint32_t>(locations.size());
    counts->smtp_codes = static_cast<std::uint32_t>(codes.size());
    for (const NetCode& c : codes) counts->smtp_digits += static_cast<std::uint32_t>(c.code.size());
    return QXadd_eOK;
}

std::size_t RecordBytes(std::size_t slot) {
    switch (slot) {
        case kQXadd_SystemInfo:
            return sizeof(QXadd_tSystemInfoRec);
        case kQXadd_LocInfo:
            return sizeof(QXadd_tLocationRec);
        default:
            return sizeof(QXadd_tSMTPRec);
    }
}

// Creates, fills and hands over folder "slot" under "name" with "rows" records.
QXadd_tStatus BuildFolder(QXadd_tNADContext* c, std::uint32_t customer, std::uint32_t rows, std::size_t slot,
                          const std::u16string& name, std::uint32_t version) {
    const std::size_t bytes = sizeof(QXadd_tFolderHeader) + rows * RecordBytes(slot);
    QXadd_tSegmentDesc fresh;
    bool created = false;
    if (CreateSegment("BuildFolder", name, bytes, &fresh, &created) != 0) return QXadd_eFAILED;
    if (created) {
        QXadd_tFolderHeader* h = FolderHeader(fresh);
        h->Version = static_cast<std::uint16_t>(version);
        h->FirstFreeRow = 1;
        h->FreeRowCount = h->TotalRows = rows;
        auto* dir = qx::address::CurrentNetworkDirectory();
        QXadd_tStatus rc = slot == kQXadd_SystemInfo ? FillSystemFolder(dir, customer, fresh)
                           : slot == kQXadd_LocInfo
                               ? FillLocFolder(dir, customer, fresh)
                               : FillSMTPFolder(dir, customer, c->segments[kQXadd_LocInfo], fresh);
        if (rc != 0) return QXadd_eFAILED;  // the fresh segment goes with "fresh"
    }
    c->segments[slot] = std::move(fresh);
    c->SetSlot(slot, name, bytes);
    return QXadd_eOK;
}

// Locations with SMTP codes, over every row of the mapped location folder.
std::uint32_t ShortcutLocations(const QXadd_tNADContext& c) {
    const QXadd_tSegmentDesc& loc = c.segments[kQXadd_LocInfo];
    if (loc.address() == nullptr) return 0;
    std::uint32_t n = 0;
    for (std::uint32_t r = 1; r <= TotalRows(loc, sizeof(QXadd_tLocationRec)); ++r)
        n += static_cast<const QXadd_tLocationRec*>(FolderRecord(loc, sizeof(QXadd_tLocationRec), r))
                 ->HasSMTPShortcut;
    return n;
}

// The loader of folder "slot": maps segment "name", or builds it when it is needed.
QXadd_tStatus LoadFolder(QXadd_tNADContext* c, std::uint32_t customer, const Counts& counts, std::size_t slot,
                         const std::u16string& name) {
    static const char* const kLoader[kQXadd_Segments] = {
        "LoadLocTree", "LoadLegacyTree", "LoadHybridTree", "LoadMBoxPfxTree", "LoadSMTPTree",
        "LoadTxTree",  "LoadLocInfo",    "LoadSMTPInfo",   "LoadTxInfo",      "LoadSystemInfo"};
    const std::size_t bytes = name == c->SlotName(slot) ? c->SlotBytes(slot) : 0;
    QXadd_tStatus rc = GetFolder(kLoader[slot], name, bytes, &c->segments[slot]);
    if (rc == 0) {
        c->SetSlot(slot, name, bytes);
        return QXadd_eOK;
    }
    if (rc != QXadd_eNOT_LOADED) return rc;
    std::uint32_t rows = 1;
    if (slot == kQXadd_LocInfo) {
        if (counts.locations == 0) {
            Fault("LoadLocInfo", "GetFolder can't find location.", QXadd_eNOT_LOADED);
            return QXadd_eFAILED;
        }
        rows = counts.locations;
    } else if (slot == kQXadd_SMTPInfo) {
        rows = ShortcutLocations(*c);
        if (counts.smtp_digits == 0 || rows == 0) {  // not needed: the name is recorded, nothing behind it
            c->segments[slot].mapping.reset();
            c->segments[slot].name = name;
            c->SetSlot(slot, name, 0);
            return QXadd_eOK;
        }
    }
    std::uint32_t version = 0;
    std::u16string composed;
    if (ComposeSegmentName(name, QXadd_BaseName(slot), &version, &composed) != 0) return QXadd_eBAD_PARAMETER;
    return BuildFolder(c, customer, rows, slot, name, version);
}

bool Current(const QXadd_tNADContext& c) {
    for (std::size_t slot : kBuilt) {
        if (c.segments[slot].name != c.SlotName(slot)) return false;
    }
    return true;
}

void PulseReadEvent() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kQXadd_ReadEventName);
    if (event == nullptr) {
        Fault("UpdateNetwkTable", "cannot open the update event", static_cast<QXadd_tStatus>(GetLastError()));
        return;
    }
    SetEvent(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(kQXadd_ReadEventPulseMs));
    ResetEvent(event);
    CloseHandle(event);
}

}  // namespace

QXadd_tStatus LoadNAD(QXadd_tNADContext* c, std::uint32_t customer) {
    if (c == nullptr) return QXadd_eINVALID_HANDLE;
    Counts counts;
    if (AddressingInfo(&counts) != 0) {
        Fault("LoadNAD", "QXadd_netAddressingInfo returns error.", QXadd_eFAILED);
        return QXadd_eFAILED;
    }
    QXadd_tStatus result = QXadd_eOK;
    bool locations_loaded = false;
    for (std::size_t slot : kBuilt) {
        const bool stale = c->segments[slot].name != c->SlotName(slot);
        const bool dependent = slot == kQXadd_SMTPInfo && locations_loaded;
        if (!stale && !dependent) continue;
        std::uint32_t version = 0;
        std::u16string name;
        QXadd_tStatus rc = ComposeSegmentName(c->SlotName(slot), QXadd_BaseName(slot), &version, &name);
        if (rc == 0) rc = LoadFolder(c, customer, counts, slot, name);
        if (slot == kQXadd_LocInfo && rc == 0) locations_loaded = true;
        if (rc != 0 && slot != kQXadd_SMTPInfo) return rc;
        if (rc != 0) result = QXadd_eFAILED;
    }
    if (result == 0) c->loaded = true;
    return result;
}

QXadd_tStatus RefreshNAD(QXadd_tNADContext* c, std::uint32_t customer) {
    if (Current(*c)) return QXadd_eOK;
    int index = 0;
    QXadd_tStatus rc = c->lock->ObjLockSem(true, kQXadd_RoutineRefresh, &index);
    if (rc != 0) {
        Fault("RefreshNAD", "ObjLockSem can't lock all read mutices.", rc);
        return QXadd_eFAILED;
    }
    QXadd_tStatus result = LoadNAD(c, customer);
    if (c->lock->UnlockAllRead("RefreshNAD", "ObjUnLockSem can't unlock read mutices.") != 0)
        return QXadd_eFAILED;
    return result;
}

QXadd_tStatus RebuildNAD(QXadd_tNADContext* c, std::uint32_t customer, std::uint32_t mask) {
    if (c == nullptr) return QXadd_eINVALID_HANDLE;
    qx::address::NadToken token;
    QXadd_tStatus rc = EnterNAD(c, kQXadd_LockWrite, customer, &token);
    if (rc != 0) return rc;
    try {
        Counts counts;
        if (AddressingInfo(&counts) != 0)
            return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eFAILED, token);
        if (mask == 0) return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eOK, token);
        std::u16string name;
        rc = NextSegmentName(c->SlotName(kQXadd_LocInfo), QXadd_BaseName(kQXadd_LocInfo), &name);
        if (rc == 0) rc = LoadFolder(c, customer, counts, kQXadd_LocInfo, name);
        if (rc != 0) {
            c->segments[kQXadd_LocInfo].name.clear();
            return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eFAILED, token);
        }
        QXadd_tStatus result = QXadd_eOK;
        rc = NextSegmentName(c->SlotName(kQXadd_SMTPInfo), QXadd_BaseName(kQXadd_SMTPInfo), &name);
        if (rc == 0) rc = LoadFolder(c, customer, counts, kQXadd_SMTPInfo, name);
        if (rc != 0) result = QXadd_eFAILED;
        // The system record keeps its segment and is written again in place.
        const QXadd_tSegmentDesc& sys = c->segments[kQXadd_SystemInfo];
        if (RowCapacity(sys, sizeof(QXadd_tSystemInfoRec)) >= 1) {
            QXadd_tFolderHeader* h = FolderHeader(sys);
            auto* rec =
                static_cast<QXadd_tSystemInfoRec*>(FolderRecord(sys, sizeof(QXadd_tSystemInfoRec), 1));
            QXadd_tSystemInfoRec before = *rec;
            *rec = QXadd_tSystemInfoRec{};
            h->FirstFreeRow = 1;
            h->FreeRowCount = h->TotalRows;
            if (FillSystemFolder(qx::address::CurrentNetworkDirectory(), customer, sys) != 0) {
                *rec = before;  // readers keep a whole record
                h->FirstFreeRow = 2;
                h->FreeRowCount = 0;
                return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eFAILED, token);
            }
        }
        PulseReadEvent();
        rc = LeaveNAD(c, kQXadd_LockWrite, customer, token);
        return result != 0 ? result : rc;
    } catch (...) {
        return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eFAILED, token);
    }
}
