/*
 * Names, maps and creates the shared memory segments and works out how many of their rows can be
 * used. A segment name is a base followed by a version number: ComposeSegmentName settles the name
 * for the current version and NextSegmentName the one that follows it. GetFolder maps only what
 * exists, while CreateSegment allocates or takes over a segment of the same size. The row
 * functions then work on the mapped descriptor, limiting the counts in the shared header to what
 * the mapping can hold.
 */
#include "address/nad/nad_segments.h"

#include <algorithm>
#include <string_view>

#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

// OUT *version: the digits after "base" in "current" (0 for none).
QXadd_tStatus ParseVersion(const std::u16string& current, const std::u16string& base,
                           std::uint32_t* version) {
    // The name must begin with the base; the bare base passes too and gives version 0.
    if (current.empty() || current.size() > kQXadd_SegmentNameChars ||
        current.compare(0, base.size(), base) != 0)
        return QXadd_eBAD_PARAMETER;
    std::uint32_t v = 0;
    for (std::size_t i = base.size(); i < current.size(); ++i) {
        char16_t c = current[i];
        if (c < u'0' || c > u'9') return QXadd_eBAD_PARAMETER;
        v = v * 10 + static_cast<std::uint32_t>(c - u'0');
        // Tested after each digit, so v is at most 1000000 before the next step and 10000009 after
        // it, far from overflow.
        if (v > 1000000) return QXadd_eBAD_PARAMETER;  // no version is this long
    }
    *version = v;
    return QXadd_eOK;
}

}  // namespace

QXadd_tStatus ComposeSegmentName(const std::u16string& current, const std::u16string& base,
                                 std::uint32_t* version, std::u16string* name) {
    std::uint32_t v = 0;
    QXadd_tStatus rc = ParseVersion(current, base, &v);
    if (rc != 0) return rc;
    // No version yet: a bare base becomes version 1 with "1" appended. A base followed by 7 keeps
    // its name and gives 7.
    if (v == 0) {
        *version = 1;
        *name = base + u"1";
    } else {
        *version = v;
        *name = current;
    }
    return QXadd_eOK;
}

QXadd_tStatus NextSegmentName(const std::u16string& current, const std::u16string& base,
                              std::u16string* name) {
    std::uint32_t v = 0;
    QXadd_tStatus rc = ParseVersion(current, base, &v);
    if (rc != 0) return rc;
    // Version 0 goes to 1 and 4 goes to 5; from kQXadd_MaxVersion on, the number returns to
    // kQXadd_VersionAfterMax, so it doesn't grow without end.
    std::uint32_t next = v == 0 ? 1 : v >= kQXadd_MaxVersion ? kQXadd_VersionAfterMax : v + 1;
    *name = base + qx::text::FormatUInt(next);
    return QXadd_eOK;
}

namespace {

// Maps the existing segment "name" into *out; the OS layer's result.
// Named limit: allocations tried again after a dead segment of the name went.
constexpr int kDeadSegmentRetries = 3;

int MapExisting(const std::u16string& name, QXadd_tSegmentDesc* out) {
    void* address = nullptr;
    KWosa_tShmHandle handle = nullptr;
    const int rc = KWosa_MemGetSharedMem(name.c_str(), KWosa_kShmFlags, &address, &handle);
    // On failure *out is left untouched.
    if (rc != 0) return rc;
    // From here the descriptor owns the handle, and replacing or destroying the descriptor
    // releases the mapping.
    out->mapping.reset(handle);
    out->mapped = static_cast<unsigned char*>(address);
    out->name = name;
    return 0;
}

}  // namespace

void QXadd_tShmRelease::operator()(KWosa_SharedMem* handle) const {
    const int rc = KWosa_MemSharedFree(KWosa_MemSharedAddress(handle), handle);
    // A handle that is no longer mapped needs no release, so that result is not reported. Other
    // failures can only be reported, as a deleter has no caller to return a status to.
    if (rc != 0 && rc != KWosa_eSHM_NOT_MAPPED)
        QXadd_FaultReport("KWosa_MemSharedFree", "KWosa_MemSharedFree can't release shared memory.",
                          QXadd_kFaultEvent, static_cast<QXadd_tStatus>(rc));
}

QXadd_tStatus GetFolder(const char* function, const std::u16string& name, std::size_t bytes,
                        QXadd_tSegmentDesc* desc) {
    // A recorded size of zero means there is nothing to map; like a missing segment, this is
    // answered without a fault report.
    if (bytes == 0) return QXadd_eNOT_LOADED;
    // Mapped into a local first: on any failure *desc keeps its previous mapping, and a segment of
    // the wrong size is released on return.
    QXadd_tSegmentDesc mapped;
    const int rc = MapExisting(name, &mapped);
    if (rc == KWosa_eSHM_NOT_FOUND) return QXadd_eNOT_LOADED;
    if (rc != 0 || mapped.bytes() != bytes) {
        // Another size than the names table records is no mapping of it either.
        QXadd_FaultReport(function, "Kwosa_MemGetSharedMem can't map to created memory.", QXadd_kFaultEvent,
                          static_cast<QXadd_tStatus>(rc != 0 ? rc : KWosa_eMEM_FAILED));
        return QXadd_eFAILED;
    }
    *desc = std::move(mapped);  // the previous mapping is released
    return QXadd_eOK;
}

QXadd_tStatus CreateSegment(const char* function, const std::u16string& name, std::size_t bytes,
                            QXadd_tSegmentDesc* fresh, bool* created) {
    void* address = nullptr;
    KWosa_tShmHandle handle = nullptr;
    int rc = KWosa_MemAllocSharedMem(name.c_str(), KWosa_kShmFlags, bytes, &address, &handle);
    // A segment of that name left by processes that died (a writer killed in
    // a build) with another size is refused as existing; the attempt to map
    // it removes it, so the next allocation makes the segment anew.
    for (int retry = 0; retry < kDeadSegmentRetries && rc == KWosa_eSHM_EXISTS; ++retry) {
        QXadd_tSegmentDesc probe;
        // Only "not found" shows that the name is free again. If the segment maps, or fails in
        // another way, a new allocation would not help, and the code below deals with it.
        if (MapExisting(name, &probe) != KWosa_eSHM_NOT_FOUND) break;
        rc = KWosa_MemAllocSharedMem(name.c_str(), KWosa_kShmFlags, bytes, &address, &handle);
    }
    if (rc == 0) {
        *created = true;
        // Ownership passes to the caller's descriptor, which drops any mapping it held before.
        fresh->mapping.reset(handle);
        fresh->mapped = static_cast<unsigned char*>(address);
        fresh->name = name;
        return QXadd_eOK;
    }
    if (rc == KWosa_eSHM_EXISTS) {
        QXadd_tSegmentDesc existing;
        rc = MapExisting(name, &existing);
        // An existing segment is taken over only when its size matches exactly, since rows are
        // located by computed offsets. *created = false then tells the caller that the contents
        // were there before this call.
        if (rc != 0 || existing.bytes() != bytes) {
            QXadd_FaultReport(function, "KWosa_MemGetSharedMem can't map to existing shared memory",
                              QXadd_kFaultEvent,
                              static_cast<QXadd_tStatus>(rc != 0 ? rc : KWosa_eMEM_FAILED));
            return QXadd_eFAILED;
        }
        *created = false;
        *fresh = std::move(existing);
        return QXadd_eOK;
    }
    // The logged text depends on the caller: for "BuildDecaTree" it has no full stop at the end.
    const bool tree = std::string_view(function) == "BuildDecaTree";
    QXadd_FaultReport(function,
                      rc == KWosa_eMEM_NO_MEMORY ? "KWosa_MemAllocSharedMem can't allocate shared memory"
                      : tree                     ? "KWosa_MemAllocSharedMem returns error"
                                                 : "KWosa_MemAllocSharedMem returns error.",
                      QXadd_kFaultEvent, static_cast<QXadd_tStatus>(rc));
    return QXadd_eFAILED;
}

QXadd_tFolderHeader* FolderHeader(const QXadd_tSegmentDesc& desc) {
    return reinterpret_cast<QXadd_tFolderHeader*>(desc.address());
}

void* FolderRecord(const QXadd_tSegmentDesc& desc, std::size_t record_bytes, std::uint32_t row) {
    // Rows count from 1 and follow the 16-byte header: with records of 124 bytes, row 3 begins at
    // 16 + 2 * 124 = 264. Row 0 would wrap around in the unsigned subtraction, so callers must
    // rule out 0 (none) first.
    return desc.address() + sizeof(QXadd_tFolderHeader) + (row - 1) * record_bytes;
}

std::uint32_t RowCapacity(const QXadd_tSegmentDesc& desc, std::size_t record_bytes) {
    // Without this check, a segment shorter than the header would wrap the subtraction below to a
    // huge count.
    if (desc.address() == nullptr || desc.bytes() < sizeof(QXadd_tFolderHeader)) return 0;
    // A partial record at the end doesn't count: 1000 bytes with records of 124 give 984 / 124 = 7
    // rows.
    return static_cast<std::uint32_t>((desc.bytes() - sizeof(QXadd_tFolderHeader)) / record_bytes);
}

std::uint32_t TotalRows(const QXadd_tSegmentDesc& desc, std::size_t record_bytes) {
    if (desc.address() == nullptr) return 0;
    // The header is shared data, so its count is cut to the rows really mapped, and a loop up to
    // this result stays inside the segment.
    return std::min(FolderHeader(desc)->TotalRows, RowCapacity(desc, record_bytes));
}

std::uint32_t UsedRows(const QXadd_tSegmentDesc& desc, std::size_t record_bytes) {
    if (desc.address() == nullptr) return 0;
    const QXadd_tFolderHeader* h = FolderHeader(desc);
    // More free rows than rows in total would wrap below zero, so such a header counts as having
    // none in use. With 10 rows and 3 free, 7 are used, or 5 if only 5 fit the mapping.
    const std::uint32_t used = h->FreeRowCount > h->TotalRows ? 0 : h->TotalRows - h->FreeRowCount;
    return std::min(used, RowCapacity(desc, record_bytes));
}
