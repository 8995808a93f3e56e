/*
 * Brings the ten segments of the addressing data up to date in this process, by mapping what is
 * already there or by building it. LoadNAD and RebuildNAD first take the directory's counts, then
 * hand a name for each slot to a loader, which tries to map that segment and builds it only when
 * it is not loaded. The counts fix a segment's size before its fill, and the location folder has
 * to come before the trees and SMTP records derived from it. A slot of the names table is written
 * only after a successful fill, so other processes do not find a half-filled segment there.
 */
#include "address/nad/nad_load.h"

#include <chrono>
#include <thread>

#include "address/nad/deca_tree.h"
#include "address/nad/nad_fill.h"
#include "address/nad/nad_records.h"
#include "address/nad/nad_segments.h"
#include "address/net_directory.h"
#include "address/qxadd_fault.h"
#include "platform/text/text.h"
#include "platform/win/named_event.h"

namespace {

using qx::address::NetAreaCode;
using qx::address::NetCode;
using qx::address::NetLocation;
using qx::address::NetOpenSmtp;

// The order in which LoadNAD loads the segments.
constexpr std::size_t kLoadOrder[] = {kQXadd_SystemInfo, kQXadd_LocInfo,  kQXadd_LocTree,  kQXadd_LegacyTree,
                                      kQXadd_HybridTree, kQXadd_MBoxTree, kQXadd_SMTPInfo, kQXadd_SMTPTree,
                                      kQXadd_TxInfo,     kQXadd_TxTree};

// True for the segments filled with the help of the location records. The two translation segments
// are built from area codes and exchanges alone and can stay when the locations change.
bool LocationDependent(std::size_t slot) {
    return slot == kQXadd_LocTree || slot == kQXadd_LegacyTree || slot == kQXadd_HybridTree ||
           slot == kQXadd_MBoxTree || slot == kQXadd_SMTPInfo || slot == kQXadd_SMTPTree;
}

// Relies on the six tree slots being numbered before the four folders, in the order the table in
// LoaderName shows.
bool IsTree(std::size_t slot) {
    return slot <= kQXadd_TxTree;
}

// The counts that size the segments, entries and their digits.
struct Counts {
    // The digit fields add up string lengths in UTF-16 units: locations "12" and "345" give a
    // count of 2 and 5 digits.
    std::uint64_t locations = 0, location_digits = 0;
    std::uint64_t esn = 0, esn_digits = 0;
    std::uint64_t cdp = 0, cdp_digits = 0;
    std::uint64_t mbox = 0, mbox_digits = 0;
    std::uint64_t smtp = 0, smtp_digits = 0;
    // Kept apart from the locations' SMTP codes because each open prefix gets its own row in the
    // SMTP folder, while a location takes one row however many SMTP codes it has.
    std::uint64_t open_smtp = 0, open_smtp_digits = 0;
    std::uint64_t areas = 0, area_digits = 0;
    std::uint64_t exchanges = 0, exchange_digits = 0;
};

QXadd_tStatus Fault(const char* function, const char* text, QXadd_tStatus status) {
    return QXadd_FaultReport(function, text, QXadd_kFaultEvent, status);
}

// Makes one read for the locations, four for the code kinds, one each for the open prefixes and
// the area codes, and one more for each area code: 9 reads with two area codes. The caller's
// counts are written only when all of them succeeded.
QXadd_tStatus AddressingInfo(std::uint32_t customer, Counts* counts) {
    const char* fn = "QXadd_netAddressingInfo";
    const char* text = "QXadd_netGetIntegratedCount returns error";
    auto* dir = qx::address::CurrentNetworkDirectory();
    Counts n;
    std::vector<NetLocation> locations;
    QXadd_tStatus rc = dir->GetLocationList(&locations);
    if (rc != 0) return Fault(fn, text, rc);
    n.locations = locations.size();
    for (const NetLocation& l : locations) n.location_digits += l.locationid.size();
    const struct {
        std::uint32_t kind;
        std::uint64_t *count, *digits;
    } kinds[] = {{kQXadd_CodeEsn, &n.esn, &n.esn_digits},
                 {kQXadd_CodeCdp, &n.cdp, &n.cdp_digits},
                 {kQXadd_CodeMbox, &n.mbox, &n.mbox_digits},
                 {kQXadd_CodeSmtp, &n.smtp, &n.smtp_digits}};
    for (const auto& k : kinds) {
        std::vector<NetCode> codes;
        rc = dir->GetCodeList(u"", k.kind, qx::address::kMaxNetRecords, &codes);
        if (rc != 0) return Fault(fn, text, rc);
        *k.count = codes.size();
        for (const NetCode& c : codes) *k.digits += c.code.size();
    }
    std::vector<NetOpenSmtp> open;
    rc = dir->GetOpenSmtpList(customer, &open);
    if (rc != 0) return Fault(fn, text, rc);
    n.open_smtp = open.size();
    for (const NetOpenSmtp& o : open) n.open_smtp_digits += o.opensmtppfx.size();
    std::vector<NetAreaCode> areas;
    rc = dir->GetAreaCodeList(customer, qx::address::kMaxNetRecords, &areas);
    if (rc != 0) return Fault(fn, text, rc);
    n.areas = areas.size();
    for (const NetAreaCode& a : areas) {
        n.area_digits += a.areacode.size();
        std::vector<std::u16string> exchanges;
        rc = dir->GetExchangeList(customer, a.areacode, &exchanges);
        if (rc != 0) return Fault(fn, text, rc);
        n.exchanges += exchanges.size();
        for (const std::u16string& e : exchanges) n.exchange_digits += e.size();
    }
    *counts = n;
    return QXadd_eOK;
}

// The default stands for the SMTP folder. A new folder kind needs its own case, or its segment is
// sized with the wrong record.
std::size_t RecordBytes(std::size_t slot) {
    switch (slot) {
        case kQXadd_SystemInfo:
            return sizeof(QXadd_tSystemInfoRec);
        case kQXadd_LocInfo:
            return sizeof(QXadd_tLocationRec);
        case kQXadd_TxInfo:
            return sizeof(QXadd_tTxRec);
        default:
            return sizeof(QXadd_tSMTPRec);
    }
}

const char* LoaderName(std::size_t slot) {
    static const char* const kLoader[kQXadd_Segments] = {
        "LoadLocTree", "LoadLegacyTree", "LoadHybridTree", "LoadMBoxPfxTree", "LoadSMTPTree",
        "LoadTxTree",  "LoadLocInfo",    "LoadSMTPInfo",   "LoadTxInfo",      "LoadSystemInfo"};
    return kLoader[slot];
}

// Creates, fills and hands over folder "slot" under "name" with "rows" records.
QXadd_tStatus BuildFolder(QXadd_tNADContext* c, std::uint32_t customer, std::uint32_t rows, std::size_t slot,
                          const std::u16string& name, std::uint32_t version) {
    const std::size_t bytes = sizeof(QXadd_tFolderHeader) + rows * RecordBytes(slot);
    QXadd_tSegmentDesc fresh;
    bool created = false;
    if (CreateSegment("BuildFolder", name, bytes, &fresh, &created) != 0) return QXadd_eFAILED;
    // A segment that this call did not create is taken over as it stands; only a created one needs
    // its header and rows.
    if (created) {
        QXadd_tFolderHeader* h = FolderHeader(fresh);
        h->Version = static_cast<std::uint16_t>(version);
        // The fill expects all rows free, numbered from 1. Once the single row of a one-row folder
        // is written, FirstFreeRow is 2 and FreeRowCount 0.
        h->FirstFreeRow = 1;
        h->FreeRowCount = h->TotalRows = rows;
        auto* dir = qx::address::CurrentNetworkDirectory();
        // Remains for a slot without a case below, so an unknown folder is refused instead of
        // being handed over empty.
        QXadd_tStatus rc = QXadd_eBAD_PARAMETER;
        switch (slot) {
            case kQXadd_SystemInfo:
                rc = FillSystemFolder(dir, customer, fresh);
                break;
            case kQXadd_LocInfo:
                rc = FillLocFolder(dir, customer, fresh);
                break;
            case kQXadd_SMTPInfo:
                rc = FillSMTPFolder(dir, customer, c->segments[kQXadd_LocInfo], fresh);
                break;
            case kQXadd_TxInfo:
                rc = FillTxFolder(dir, customer, fresh);
                break;
        }
        if (rc == QXadd_eBAD_PARAMETER) return rc;
        if (rc != 0) return QXadd_eFAILED;  // the fresh segment goes with "fresh"
    }
    // Reached only with a usable segment. Until here the context keeps its earlier mapping and the
    // names table its earlier entry, so a failed fill changes neither.
    c->segments[slot] = std::move(fresh);
    c->SetSlot(slot, name, bytes);
    return QXadd_eOK;
}

// Locations with SMTP codes, over every row of the mapped location folder.
std::uint32_t ShortcutLocations(const QXadd_tNADContext& c) {
    const QXadd_tSegmentDesc& loc = c.segments[kQXadd_LocInfo];
    if (loc.address() == nullptr) return 0;
    std::uint32_t n = 0;
    // Adds up the flag itself, so the sum is a number of locations only while the flag is 0 or 1.
    for (std::uint32_t r = 1; r <= TotalRows(loc, sizeof(QXadd_tLocationRec)); ++r)
        n += static_cast<const QXadd_tLocationRec*>(FolderRecord(loc, sizeof(QXadd_tLocationRec), r))
                 ->HasSMTPShortcut;
    return n;
}

// Records "name" for a segment that is not needed: no segment behind it.
QXadd_tStatus NotNeeded(QXadd_tNADContext* c, std::size_t slot, const std::u16string& name) {
    c->segments[slot].mapping.reset();
    c->segments[slot].mapped = nullptr;
    // The name has to match the slot even with no segment behind it; otherwise Current would
    // report the data as outdated at every check.
    c->segments[slot].name = name;
    c->SetSlot(slot, name, 0);
    return QXadd_eOK;
}

// Saturates instead of wrapping: 4294967296 would be 0 rows after a plain cast and is 4294967295
// here.
std::uint32_t Clamp(std::uint64_t v) {
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

// The loader of folder "slot": maps segment "name", or builds it when it is needed.
QXadd_tStatus LoadFolder(QXadd_tNADContext* c, std::uint32_t customer, const Counts& counts, std::size_t slot,
                         const std::u16string& name) {
    // The recorded size belongs to the recorded name. For the next version, which RebuildNAD asks
    // for, no size is known yet and 0 is passed.
    const std::size_t bytes = name == c->SlotName(slot) ? c->SlotBytes(slot) : 0;
    QXadd_tStatus rc = GetFolder(LoaderName(slot), name, bytes, &c->segments[slot]);
    if (rc == 0) {
        c->SetSlot(slot, name, bytes);
        return QXadd_eOK;
    }
    // Only "not loaded" leads to a build; other errors go back to the caller.
    if (rc != QXadd_eNOT_LOADED) return rc;
    std::uint32_t rows = 1;
    if (slot == kQXadd_LocInfo) {
        if (counts.locations == 0) {
            Fault("LoadLocInfo", "GetFolder can't find location.", QXadd_eNOT_LOADED);
            return QXadd_eFAILED;
        }
        rows = Clamp(counts.locations);
    } else if (slot == kQXadd_SMTPInfo) {
        if (counts.smtp_digits + counts.open_smtp_digits == 0) return NotNeeded(c, slot, name);
        // Reads the flags in the location records, so that folder must be loaded first. Two
        // locations with SMTP codes and one open prefix give 3 rows.
        rows = Clamp(ShortcutLocations(*c) + counts.open_smtp);
        if (rows == 0) return NotNeeded(c, slot, name);
    } else if (slot == kQXadd_TxInfo) {
        if (counts.areas == 0) return NotNeeded(c, slot, name);
        rows = Clamp(counts.areas);
    }
    std::uint32_t version = 0;
    std::u16string composed;
    // Called for the version number that goes into the folder header; the composed name is not
    // used.
    if (ComposeSegmentName(name, QXadd_BaseName(slot), &version, &composed) != 0) return QXadd_eBAD_PARAMETER;
    return BuildFolder(c, customer, rows, slot, name, version);
}

// The length of the ESN access code of the prime location (record 1).
std::uint64_t PrimeEsnAcLength(const QXadd_tNADContext& c) {
    const QXadd_tSegmentDesc& loc = c.segments[kQXadd_LocInfo];
    if (TotalRows(loc, sizeof(QXadd_tLocationRec)) < 1) return 0;
    const auto* rec =
        static_cast<const QXadd_tLocationRec*>(FolderRecord(loc, sizeof(QXadd_tLocationRec), 1));
    return qx::text::LengthBounded(rec->ESN_AC1, kQXadd_EsnAcChars);
}

// The loader of tree "slot": maps segment "name", or builds it when it is needed.
QXadd_tStatus LoadTree(QXadd_tNADContext* c, std::uint32_t customer, const Counts& counts, std::size_t slot,
                       const std::u16string& name) {
    const char* fn = LoaderName(slot);
    QXadd_tSegmentDesc& desc = c->segments[slot];
    const std::size_t bytes = name == c->SlotName(slot) ? c->SlotBytes(slot) : 0;
    QXadd_tStatus rc = GetDecaTree(name, bytes, &desc);
    if (rc == 0) {
        c->SetSlot(slot, name, bytes);
        return QXadd_eOK;
    }
    if (rc != QXadd_eNOT_LOADED) return rc;
    // A failed rebuild leaves the process without these two trees.
    if (slot == kQXadd_LocTree || slot == kQXadd_LegacyTree) {
        desc.mapping.reset();
        desc.mapped = nullptr;
    }
    const QXadd_tSegmentDesc& locations = c->segments[kQXadd_LocInfo];
    // The first four slots cannot be built without locations. The SMTP and translation trees look
    // at their own source folder below and count as not needed when it is absent.
    const bool location_tree = slot <= kQXadd_MBoxTree;
    if (location_tree && locations.address() == nullptr) {
        Fault(fn, "GetDecaTree can't find location", QXadd_eNOT_LOADED);
        return QXadd_eFAILED;
    }
    std::uint64_t n = 0, digits = 0;
    std::uint32_t kind = 0;
    const QXadd_tSegmentDesc* source = &locations;
    switch (slot) {
        case kQXadd_LocTree:
            n = counts.locations, digits = counts.location_digits, kind = kQXadd_TreeLocation;
            break;
        case kQXadd_LegacyTree:
            // Plans five digits for each location, whatever the length of its id: 3 locations give
            // 15.
            n = counts.locations, digits = 5 * counts.locations, kind = kQXadd_TreeLegacy;
            break;
        case kQXadd_HybridTree:
            n = counts.esn + counts.cdp;
            // An ESN entry is the prime location's access code followed by the ESN code, so the
            // access code counts once per ESN code. With a 1-digit access code, 3 ESN codes of 3
            // digits and 2 CDP codes of 1 digit, the budget is 3 * 1 + 9 + 2 = 14 digits for 5
            // entries.
            digits = counts.esn * PrimeEsnAcLength(*c) + counts.esn_digits + counts.cdp_digits;
            kind = kQXadd_TreeHybrid;
            break;
        case kQXadd_MBoxTree:
            n = counts.mbox, digits = counts.mbox_digits, kind = kQXadd_TreeMailbox;
            break;
        case kQXadd_SMTPTree:
            source = &c->segments[kQXadd_SMTPInfo];
            if (source->address() != nullptr) n = counts.smtp + counts.open_smtp;
            digits = counts.smtp_digits + counts.open_smtp_digits;
            kind = kQXadd_TreeSmtp;
            break;
        default:
            source = &c->segments[kQXadd_TxInfo];
            if (source->address() != nullptr && counts.areas != 0) {
                n = counts.areas + counts.exchanges;
                // Each exchange is budgeted together with an area code of average length, the + 1
                // making up for the integer division. Two area codes and 10 exchanges, all of 3
                // digits, give (6 / 2 + 1) * 10 + 30 + 6 = 76 digits for 12 entries. The condition
                // above also keeps the divisor from being zero.
                digits = (counts.area_digits / counts.areas + 1) * counts.exchanges + counts.exchange_digits +
                         counts.area_digits;
            }
            kind = kQXadd_TreeTx;
            break;
    }
    if (n == 0) return NotNeeded(c, slot, name);
    std::uint32_t rows = 0;
    rc = ComputeTreeRows(n, digits, &rows);
    if (rc != 0) return rc;
    auto* dir = qx::address::CurrentNetworkDirectory();
    const QXadd_tSegmentDesc* src = source;
    // Captures locals by reference, so it must not be kept beyond this call.
    QXadd_TreeFill fill = [&](const QXadd_tDecaTree& tree) -> QXadd_tStatus {
        if (kind == kQXadd_TreeSmtp) return FillSMTPDecaTree(dir, *src, locations, customer, tree);
        if (kind == kQXadd_TreeTx) return FillTxDecaTree(dir, *src, customer, tree);
        return FillLocDependentDecaTree(dir, *src, customer, kind, tree);
    };
    rc = CreateDecaTree(name, QXadd_BaseName(slot), rows, fill, &desc);
    if (rc != 0) return rc;
    c->SetSlot(slot, name, QXadd_TreeBytes(rows));
    return QXadd_eOK;
}

QXadd_tStatus LoadSegment(QXadd_tNADContext* c, std::uint32_t customer, const Counts& counts,
                          std::size_t slot, const std::u16string& name) {
    return IsTree(slot) ? LoadTree(c, customer, counts, slot, name)
                        : LoadFolder(c, customer, counts, slot, name);
}

// Compares the names mapped here with the names table, which a rebuild in another process changes.
// It needs no read of the directory.
bool Current(const QXadd_tNADContext& c) {
    for (std::size_t slot = 0; slot < kQXadd_Segments; ++slot) {
        if (c.segments[slot].name != c.SlotName(slot)) return false;
    }
    return true;
}

void PulseReadEvent() {
    // Manual reset, initially not set: the event stays set until ResetEvent, so the pulse releases
    // all threads waiting on it and not just one.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, kQXadd_ReadEventName);
    if (event == nullptr) {
        Fault("UpdateNetwkTable", "cannot open the update event", static_cast<QXadd_tStatus>(GetLastError()));
        return;
    }
    SetEvent(event);
    // RebuildNAD still holds the write lock here, so the pulse adds its full length to the time
    // the lock is held.
    std::this_thread::sleep_for(std::chrono::milliseconds(kQXadd_ReadEventPulseMs));
    ResetEvent(event);
    CloseHandle(event);
}

}  // namespace

QXadd_tStatus LoadNAD(QXadd_tNADContext* c, std::uint32_t customer) {
    if (c == nullptr) return QXadd_eINVALID_HANDLE;
    Counts counts;
    if (AddressingInfo(customer, &counts) != 0) {
        Fault("LoadNAD", "QXadd_netAddressingInfo returns error.", QXadd_eFAILED);
        return QXadd_eFAILED;
    }
    QXadd_tStatus result = QXadd_eOK;
    bool locations_loaded = false;
    for (std::size_t slot : kLoadOrder) {
        // An empty descriptor name, as RebuildNAD leaves it after a failure, differs from the
        // slot's and counts as stale too.
        const bool stale = c->segments[slot].name != c->SlotName(slot);
        // A new location folder can number its rows differently, so what was derived from the old
        // one is loaded again even if its own name is current. This works only because kLoadOrder
        // puts the locations before their dependents.
        const bool dependent = locations_loaded && LocationDependent(slot);
        if (!stale && !dependent) continue;
        std::uint32_t version = 0;
        std::u16string name;
        // A slot never recorded holds the bare base name; composing adds the version, as from
        // QXadd_LocInfo to QXadd_LocInfo1.
        QXadd_tStatus rc = ComposeSegmentName(c->SlotName(slot), QXadd_BaseName(slot), &version, &name);
        if (rc == 0) rc = LoadSegment(c, customer, counts, slot, name);
        if (slot == kQXadd_LocInfo && rc == 0) locations_loaded = true;
        if (rc != 0 && (slot == kQXadd_SystemInfo || slot == kQXadd_LocInfo)) return rc;
        // The failure is remembered and the remaining segments are still loaded, so a later
        // attempt has less to do.
        if (rc != 0) result = QXadd_eFAILED;
    }
    if (result == 0) c->loaded = true;
    return result;
}

QXadd_tStatus RefreshNAD(QXadd_tNADContext* c, std::uint32_t customer) {
    if (Current(*c)) return QXadd_eOK;
    int index = 0;
    // Waits for the readers to leave, because LoadNAD replaces mappings into which they may hold
    // record pointers.
    QXadd_tStatus rc = c->lock->ObjLockSem(true, kQXadd_RoutineRefresh, &index);
    if (rc != 0) {
        Fault("RefreshNAD", "ObjLockSem can't lock all read mutices.", rc);
        return QXadd_eFAILED;
    }
    QXadd_tStatus result = LoadNAD(c, customer);
    // The mutexes are given back whatever the load returned, and a failed unlock outweighs the
    // load's result.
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
        if (AddressingInfo(customer, &counts) != 0)
            return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eFAILED, token);
        // Zero is the only special value; other masks lead to the same full rebuild. The counts
        // come first, so an unreadable directory fails the call even with mask 0.
        if (mask == 0) return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eOK, token);
        std::u16string name;
        // Moving from QXadd_LocInfo1 to QXadd_LocInfo2 makes the loader build a fresh segment, and
        // the changed table entry shows other processes that theirs is outdated.
        rc = NextSegmentName(c->SlotName(kQXadd_LocInfo), QXadd_BaseName(kQXadd_LocInfo), &name);
        if (rc == 0) rc = LoadFolder(c, customer, counts, kQXadd_LocInfo, name);
        if (rc != 0) {
            // The cleared name no longer matches the slot, so the next LoadNAD loads the location
            // folder again and its dependents with it.
            c->segments[kQXadd_LocInfo].name.clear();
            return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eFAILED, token);
        }
        QXadd_tStatus result = QXadd_eOK;
        for (std::size_t slot : kLoadOrder) {
            if (slot == kQXadd_SystemInfo || slot == kQXadd_LocInfo) continue;
            rc = NextSegmentName(c->SlotName(slot), QXadd_BaseName(slot), &name);
            if (rc == 0) rc = LoadSegment(c, customer, counts, slot, name);
            if (rc != 0) result = QXadd_eFAILED;
        }
        // The system record keeps its segment and is written again in place.
        const QXadd_tSegmentDesc& sys = c->segments[kQXadd_SystemInfo];
        if (RowCapacity(sys, sizeof(QXadd_tSystemInfoRec)) >= 1) {
            QXadd_tFolderHeader* h = FolderHeader(sys);
            auto* rec =
                static_cast<QXadd_tSystemInfoRec*>(FolderRecord(sys, sizeof(QXadd_tSystemInfoRec), 1));
            QXadd_tSystemInfoRec before = *rec;
            *rec = QXadd_tSystemInfoRec{};
            // Marks the rows as free again, so the fill writes row 1 as it would in a fresh
            // folder.
            h->FirstFreeRow = 1;
            h->FreeRowCount = h->TotalRows;
            if (FillSystemFolder(qx::address::CurrentNetworkDirectory(), customer, sys) != 0) {
                *rec = before;  // readers keep a whole record
                // The state of a one-row folder that is full, to go with the restored record.
                h->FirstFreeRow = 2;
                h->FreeRowCount = 0;
                return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eFAILED, token);
            }
        }
        PulseReadEvent();
        rc = LeaveNAD(c, kQXadd_LockWrite, customer, token);
        // A segment that failed to rebuild takes precedence over the status of the unlock.
        return result != 0 ? result : rc;
    } catch (...) {
        // Reading lists and composing names allocate memory and can throw; the write lock has to
        // be given back then too.
        return LeaveAndReturn(c, kQXadd_LockWrite, customer, QXadd_eFAILED, token);
    }
}
