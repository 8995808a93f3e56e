// Segments of the network addressing data: their versioned names (the base
// name followed by the version 1..999; after 999 comes 101) and the primitives
// that map an existing segment or create a new one. A segment is a named
// shared-memory object of the runtime root (platform/win SharedMemory) whose
// payload is the 16-byte folder header and the records; it disappears when the
// last process releases it.
//
// Thread-safety: called only under the write lock or all twenty read mutexes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "address/nad/nad_context.h"
#include "address/nad/nad_records.h"
#include "address/qxadd_status.h"

// Named limit: the highest version; the one after it is kQXadd_VersionAfterMax.
inline constexpr std::uint32_t kQXadd_MaxVersion = 999;
inline constexpr std::uint32_t kQXadd_VersionAfterMax = 101;

// OUT *version and *name for the current name "current" of segment "base": the
// name itself, or base + "1" (version 1) for the bare base name. 55503 when
// "current" is empty, does not begin with "base" or has a non-digit after it.
QXadd_tStatus ComposeSegmentName(const std::u16string& current, const std::u16string& base,
                                 std::uint32_t* version, std::u16string* name);
// OUT *name: the name of the version after the one in "current". 55503 as above.
QXadd_tStatus NextSegmentName(const std::u16string& current, const std::u16string& base,
                              std::u16string* name);

// Maps the existing segment "name" of "bytes" payload bytes (as its slot in the
// names table records) into "desc", its previous mapping released. 55599 when
// there is none (or "bytes" is 0), 55501 after a report under "function" on failure.
QXadd_tStatus GetFolder(const char* function, const std::u16string& name, std::size_t bytes,
                        QXadd_tSegmentDesc* desc);

// Creates segment "name" of "bytes" payload bytes into "fresh". OUT *created
// false when a segment of that name exists already (it is mapped instead).
// 55501 after a report under "function" when it can be neither made nor mapped.
QXadd_tStatus CreateSegment(const char* function, const std::u16string& name, std::size_t bytes,
                            QXadd_tSegmentDesc* fresh, bool* created);

// The header and record "row" (1-based) of a mapped folder.
QXadd_tFolderHeader* FolderHeader(const QXadd_tSegmentDesc& desc);
void* FolderRecord(const QXadd_tSegmentDesc& desc, std::size_t record_bytes, std::uint32_t row);
// Rows the mapping holds room for: a header that another process damaged never
// leads a reader beyond the segment (0 for an unmapped folder).
std::uint32_t RowCapacity(const QXadd_tSegmentDesc& desc, std::size_t record_bytes);
// TotalRows, at most RowCapacity.
std::uint32_t TotalRows(const QXadd_tSegmentDesc& desc, std::size_t record_bytes);
// Records in use: TotalRows - FreeRowCount, at most RowCapacity (0 for an unmapped folder).
std::uint32_t UsedRows(const QXadd_tSegmentDesc& desc, std::size_t record_bytes);
