// The catalogue of one volume: file rows with their records, cabinet
// information, entries, and path resolution. Every function runs on a Volume
// whose mutex the caller holds (and, for changes, inside a WriteTx).
//
// Thread-safety: as the Volume's mutex. Errors: MmfsError.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/mmfs/internal/names.h"
#include "platform/mmfs/internal/store.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::mmfs::internal {

struct Record {
    std::uint16_t type = 0;
    std::int32_t subtype = 0;
    std::string data;
};

enum FileKind { kPlainFile = 0, kCabinetFile = 1 };
enum FileState { kCreated = 0, kKept = 1 };

struct FileRow {
    std::int64_t num = 0;
    int kind = kPlainFile;
    std::uint32_t category = 0;
    int state = kCreated;
    std::int64_t version = 0;
    std::int64_t created = 0;
    std::int64_t changed = 0;
    std::int64_t bytes = 0;
};

struct EntryRow {
    std::int64_t id = 0;
    std::int64_t cabinet = 0;
    std::int64_t file = 0;
    std::uint32_t category = 0;
    KWosa_tFileInfo info{};
};

std::optional<FileRow> FindFile(Volume& v, std::int64_t num);
// The records of file "num" in order; KWosa_eCORRUPT when a stored length and
// its data disagree or a record is larger than KWosa_kMaxRecordBytes.
std::vector<Record> LoadRecords(Volume& v, std::int64_t num);
std::int64_t NewFileRow(Volume& v, FileKind kind, std::uint32_t category, const KWosa_tFileInfo* cab_info);
// Replaces the records of file "num" (state kept, version + 1), within the
// volume's quota and the file system's free space (else KWosa_eDISK_FULL).
void StoreRecords(Volume& v, std::int64_t num, const std::vector<Record>& recs);
// Whether "growth" more bytes fit on the volume.
void CheckRoom(Volume& v, std::int64_t growth);
std::int64_t RecordBytes(const std::vector<Record>& recs);
void DeleteFileRow(Volume& v, std::int64_t num);

KWosa_tFileInfo LoadCabInfo(Volume& v, std::int64_t cabinet);
void StoreCabInfo(Volume& v, std::int64_t cabinet, const KWosa_tFileInfo& info);

std::optional<EntryRow> EntryByName(Volume& v, std::int64_t cabinet, std::u16string_view name);
std::optional<EntryRow> EntryByFile(Volume& v, std::int64_t cabinet, std::int64_t file);
// First entry of "file" in any cabinet.
std::optional<EntryRow> AnyEntryOf(Volume& v, std::int64_t file);
std::int64_t EntryCountOf(Volume& v, std::int64_t file);
std::int64_t InsertEntry(Volume& v, std::int64_t cabinet, std::int64_t file, const KWosa_tFileInfo& info);
void UpdateEntry(Volume& v, std::int64_t id, const KWosa_tFileInfo& info);
void DeleteEntry(Volume& v, std::int64_t id);
// Deletes a file no cabinet lists any more; a cabinet takes its entries along.
void DropIfUnlisted(Volume& v, std::int64_t file);

// The cabinet that "path" names (its parts walked from its start).
// KWosa_ePATH_NOT_FOUND for a missing part on the way, KWosa_eFILE_NOT_FOUND
// for a missing last part, KWosa_eCAB_NOT_FOUND when it is not a cabinet.
std::int64_t ResolveCabinet(Volume& v, const ParsedPath& path);
// The file that "path" names: an id name, or a cabinet path and entry name.
std::int64_t ResolveFile(Volume& v, const ParsedPath& path);

std::uint32_t Now();

}  // namespace qx::mmfs::internal
