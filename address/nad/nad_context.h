// The process's view of the network addressing data: its lock, the machine-wide
// table of current segment names (a small named segment of its own, filled with
// the base names once per machine) and one descriptor per segment. It is made
// at the first use in the process (the module's attach) and lives until the
// module is unloaded.
//
// A segment that is not needed (no entries) has its name recorded and no
// mapping behind it.
//
// Thread-safety: the context's fields change only under the write lock or all
// twenty read mutexes (nad_lock.h); "loaded" is atomic.
// Ownership: the context owns its mappings; handles point at it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "address/nad/nad_lock.h"
#include "address/qxadd_status.h"
#include "platform/osa/kwosa_shm.h"
#include "platform/win/shared_memory.h"

// Named limits: slots of the names table and their width in UTF-16 units.
inline constexpr std::size_t kQXadd_Segments = 10;
inline constexpr std::size_t kQXadd_SlotChars = 22;
inline constexpr std::size_t kQXadd_SegmentNameChars = 20;

// Slots of QXadd_SegmentNames, in its order.
enum QXadd_eSegment : std::size_t {
    kQXadd_LocTree = 0,
    kQXadd_LegacyTree,
    kQXadd_HybridTree,
    kQXadd_MBoxTree,
    kQXadd_SMTPTree,
    kQXadd_TxTree,
    kQXadd_LocInfo,
    kQXadd_SMTPInfo,
    kQXadd_TxInfo,
    kQXadd_SystemInfo,
};

// The base name of segment "slot" ("QXadd_LocInfo").
const char16_t* QXadd_BaseName(std::size_t slot);

// Releases a mapping with KWosa_MemSharedFree; a failure is reported
// ("KWosa_MemSharedFree can't release shared memory.").
struct QXadd_tShmRelease {
    void operator()(KWosa_SharedMem* handle) const;
};
using QXadd_tMapping = std::unique_ptr<KWosa_SharedMem, QXadd_tShmRelease>;

struct QXadd_tSegmentDesc {
    std::u16string name;              // under which this process maps it
    QXadd_tMapping mapping;           // the OS layer's handle; none when not mapped
    unsigned char* mapped = nullptr;  // the address the OS layer gave, while "mapping" holds
    unsigned char* address() const { return mapping ? mapped : nullptr; }
    // The mapped bytes (0 when not mapped).
    std::size_t bytes() const { return KWosa_MemSharedSize(mapping.get()); }
};

struct QXadd_tNADContext {
    std::unique_ptr<qx::address::NadLock> lock;
    std::unique_ptr<qx::win::SharedMemory> names;
    std::atomic<bool> loaded{false};
    QXadd_tSegmentDesc segments[kQXadd_Segments];

    // The name in "slot" of the shared table and the payload bytes of the
    // segment of that name (0 when it was not built: not needed or not yet).
    std::u16string SlotName(std::size_t slot) const;
    std::size_t SlotBytes(std::size_t slot) const;
    void SetSlot(std::size_t slot, const std::u16string& name, std::size_t bytes);
};

// Makes a context: opens the lock and the names table. 55501 after a report.
QXadd_tStatus QXadd_OpenContext(std::unique_ptr<QXadd_tNADContext>* out);

// The process's context, made at the first call; null after a fault report when
// the lock or the names table cannot be had (the next call tries again).
QXadd_tNADContext* QXadd_ProcessContext();

namespace qx::address::testing {
// Forgets the process's context (its mappings are released), as an unload would.
void ResetProcessContext();
}  // namespace qx::address::testing
