#include "address/nad/nad_segments.h"

#include <algorithm>

#include "address/qxadd_fault.h"
#include "platform/text/text.h"

namespace {

constexpr std::uint32_t kSegmentLayoutVersion = 1;
constexpr char kSegmentKind[] = "nad";

// OUT *version: the digits after "base" in "current" (0 for none).
QXadd_tStatus ParseVersion(const std::u16string& current, const std::u16string& base,
                           std::uint32_t* version) {
    if (current.empty() || current.size() > kQXadd_SegmentNameChars ||
        current.compare(0, base.size(), base) != 0)
        return QXadd_eBAD_PARAMETER;
    std::uint32_t v = 0;
    for (std::size_t i = base.size(); i < current.size(); ++i) {
        char16_t c = current[i];
        if (c < u'0' || c > u'9') return QXadd_eBAD_PARAMETER;
        v = v * 10 + static_cast<std::uint32_t>(c - u'0');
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
    std::uint32_t next = v == 0 ? 1 : v >= kQXadd_MaxVersion ? kQXadd_VersionAfterMax : v + 1;
    *name = base + qx::text::FormatUInt(next);
    return QXadd_eOK;
}

QXadd_tStatus GetFolder(const char* function, const std::u16string& name, std::size_t bytes,
                        QXadd_tSegmentDesc* desc) {
    if (bytes == 0) return QXadd_eNOT_LOADED;
    auto shm = qx::win::SharedMemory::OpenKind(kSegmentKind, qx::text::ToUtf8(name), kSegmentLayoutVersion,
                                               bytes, true, nullptr, nullptr);
    if (!shm.ok()) {
        if (shm.status().code() == qx::Status::Code::kNotFound) return QXadd_eNOT_LOADED;
        QXadd_FaultReport(function, "Kwosa_MemGetSharedMem can't map to created memory.", QXadd_kFaultEvent,
                          static_cast<QXadd_tStatus>(shm.status().code()));
        return QXadd_eFAILED;
    }
    desc->mapping = std::move(shm).value();
    desc->name = name;
    return QXadd_eOK;
}

QXadd_tStatus CreateSegment(const char* function, const std::u16string& name, std::size_t bytes,
                            QXadd_tSegmentDesc* fresh, bool* created) {
    auto shm = qx::win::SharedMemory::OpenKind(kSegmentKind, qx::text::ToUtf8(name), kSegmentLayoutVersion,
                                               bytes, false, nullptr, nullptr);
    if (!shm.ok()) {
        QXadd_FaultReport(function,
                          shm.status().code() == qx::Status::Code::kInvalidArgument
                              ? "KWosa_MemAllocSharedMem can't allocate shared memory"
                              : "KWosa_MemAllocSharedMem returns error.",
                          QXadd_kFaultEvent, static_cast<QXadd_tStatus>(shm.status().code()));
        return QXadd_eFAILED;
    }
    *created = shm.value()->created();
    fresh->mapping = std::move(shm).value();
    fresh->name = name;
    return QXadd_eOK;
}

QXadd_tFolderHeader* FolderHeader(const QXadd_tSegmentDesc& desc) {
    return reinterpret_cast<QXadd_tFolderHeader*>(desc.address());
}

void* FolderRecord(const QXadd_tSegmentDesc& desc, std::size_t record_bytes, std::uint32_t row) {
    return desc.address() + sizeof(QXadd_tFolderHeader) + (row - 1) * record_bytes;
}

std::uint32_t RowCapacity(const QXadd_tSegmentDesc& desc, std::size_t record_bytes) {
    if (desc.address() == nullptr || desc.mapping->payload_size() < sizeof(QXadd_tFolderHeader)) return 0;
    return static_cast<std::uint32_t>((desc.mapping->payload_size() - sizeof(QXadd_tFolderHeader)) /
                                      record_bytes);
}

std::uint32_t TotalRows(const QXadd_tSegmentDesc& desc, std::size_t record_bytes) {
    if (desc.address() == nullptr) return 0;
    return std::min(FolderHeader(desc)->TotalRows, RowCapacity(desc, record_bytes));
}

std::uint32_t UsedRows(const QXadd_tSegmentDesc& desc, std::size_t record_bytes) {
    if (desc.address() == nullptr) return 0;
    const QXadd_tFolderHeader* h = FolderHeader(desc);
    const std::uint32_t used = h->FreeRowCount > h->TotalRows ? 0 : h->TotalRows - h->FreeRowCount;
    return std::min(used, RowCapacity(desc, record_bytes));
}
