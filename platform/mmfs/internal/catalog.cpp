/*
 * Maps the SQL rows of a volume to structs and back, and finds cabinets and files by path. A file
 * row owns its records through its number, and an entry ties a name in a cabinet to such a number,
 * so one file can have several entries. Path lookup goes from entry to file row, one cabinet at a
 * time. StoreRecords and DeleteFileRow change several rows together with the "used_bytes" total,
 * so they must run inside one transaction or the total drifts from the rows. A failed check throws
 * MmfsError through Fail.
 */
#include "platform/mmfs/internal/catalog.h"

#include <sys/statvfs.h>

#include <cstring>
#include <ctime>

#include "platform/base/root.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

namespace qx::mmfs::internal {
namespace {

std::string Utf8(std::u16string_view s) {
    return text::ToUtf8(s);
}

// The blob is the struct's memory image, so a change to the size of KWosa_tFileInfo makes rows
// stored earlier fail here as corrupt. The bytes are copied because the blob's memory belongs to
// the statement and need not be aligned.
KWosa_tFileInfo InfoOfBlob(const void* p, std::size_t n) {
    if (n != sizeof(KWosa_tFileInfo)) Fail(KWosa_eCORRUPT, "stored information has a wrong length");
    KWosa_tFileInfo info;
    std::memcpy(&info, p, sizeof info);
    return info;
}

// Reads columns by position, so it must stay in step with kEntryColumns. The information is copied
// out before the statement moves on, as the blob pointer does not outlive that.
EntryRow EntryOf(const Stmt& s) {
    EntryRow e;
    e.id = s.Int(0);
    e.cabinet = s.Int(1);
    e.file = s.Int(2);
    e.category = static_cast<std::uint32_t>(s.Int(3));
    std::size_t n = 0;
    const void* p = s.Blob(4, &n);
    e.info = InfoOfBlob(p, n);
    return e;
}

// The blank at the end lets callers append their WHERE clause directly.
constexpr const char* kEntryColumns = "SELECT id, cabinet, file, category, info FROM entries ";

// Counts the blocks open to unprivileged users: 1000 blocks of 4096 bytes give 4096000. When
// statvfs fails the result is the largest value, so CheckRoom then rests on the quota alone.
std::uint64_t FsFreeBytes() {
    struct statvfs st = {};
    if (::statvfs(qx::RootPath("mmfs").c_str(), &st) != 0) return UINT64_MAX;
    return static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
}

}  // namespace

std::uint32_t Now() {
    return static_cast<std::uint32_t>(::time(nullptr));
}

std::optional<FileRow> FindFile(Volume& v, std::int64_t num) {
    Stmt s(v, "SELECT num, kind, category, state, version, created, changed, bytes FROM files WHERE num=?");
    s.Bind(1, num);
    if (!s.Step()) return std::nullopt;
    FileRow r;
    r.num = s.Int(0);
    r.kind = static_cast<int>(s.Int(1));
    r.category = static_cast<std::uint32_t>(s.Int(2));
    r.state = static_cast<int>(s.Int(3));
    r.version = s.Int(4);
    r.created = s.Int(5);
    r.changed = s.Int(6);
    r.bytes = s.Int(7);
    // An unknown kind would slip past the comparisons with a single kind elsewhere, and a negative
    // size would spoil the used_bytes sums.
    if ((r.kind != kPlainFile && r.kind != kCabinetFile) || r.bytes < 0) Fail(KWosa_eCORRUPT, "bad file row");
    return r;
}

std::vector<Record> LoadRecords(Volume& v, std::int64_t num) {
    Stmt s(v, "SELECT type, subtype, length, data FROM records WHERE file=? ORDER BY pos");
    s.Bind(1, num);
    std::vector<Record> out;
    while (s.Step()) {
        Record r;
        // The values stay 64 bits wide until they are checked; narrowed first, a stored type of
        // 65537 would pass as 1.
        std::int64_t type = s.Int(0), subtype = s.Int(1), length = s.Int(2);
        std::size_t n = 0;
        const void* p = s.Blob(3, &n);
        if (type < 0 || type > 0xFFFF || subtype < 0 || subtype > 0xFFFF || length < 0 ||
            static_cast<std::uint64_t>(length) != n || n > KWosa_kMaxRecordBytes) {
            Fail(KWosa_eCORRUPT, "a record's stored length and data disagree");
        }
        r.type = static_cast<std::uint16_t>(type);
        r.subtype = static_cast<std::int32_t>(subtype);
        r.data.assign(static_cast<const char*>(p), n);
        out.push_back(std::move(r));
    }
    return out;
}

// A cabinet starts out kept, whereas a plain file stays in state created until StoreRecords runs
// for it. Both begin at version 1 with 0 bytes.
std::int64_t NewFileRow(Volume& v, FileKind kind, std::uint32_t category, const KWosa_tFileInfo* cab_info) {
    std::int64_t now = Now();
    Stmt s(v,
           "INSERT INTO files(kind, category, state, version, created, changed, bytes, cab_info)"
           " VALUES(?, ?, ?, 1, ?, ?, 0, ?)");
    s.Bind(1, kind)
        .Bind(2, category)
        .Bind(3, kind == kCabinetFile ? kKept : kCreated)
        .Bind(4, now)
        .Bind(5, now);
    // Without cab_info the sixth parameter stays unbound, which SQLite stores as NULL.
    if (cab_info) s.BindBlob(6, cab_info, sizeof *cab_info);
    s.Run();
    std::int64_t num = sqlite3_last_insert_rowid(v.db());
    // A file number has to fit the 32-bit w1 of an id. The row is already inserted at this point,
    // so the caller's transaction must roll back on the error.
    if (num > 0xFFFFFFFFll) Fail(KWosa_eDISK_FULL, "file numbers used up");
    return num;
}

std::int64_t RecordBytes(const std::vector<Record>& recs) {
    std::int64_t n = 0;
    for (const Record& r : recs) n += static_cast<std::int64_t>(r.data.size());
    return n;
}

// Growth of zero or less returns at once, so a file can still shrink on a full volume. A quota of
// 0 means no quota. With quota 1000 and 900 used, a growth of 100 passes and 101 fails.
void CheckRoom(Volume& v, std::int64_t growth) {
    if (growth <= 0) return;
    std::int64_t quota = GetMeta(v, "quota");
    std::int64_t used = GetMeta(v, "used_bytes");
    if (quota > 0 && used + growth > quota) Fail(KWosa_eDISK_FULL, "volume quota reached");
    // Growth equal to the free space is refused too.
    if (static_cast<std::uint64_t>(growth) >= FsFreeBytes()) Fail(KWosa_eDISK_FULL, "file system full");
}

// The old row is read first because its byte count is needed twice: for the growth, and to correct
// the total at the end. With 500 used, 100 old and 130 new bytes, the growth is 30 and the total
// becomes 530. Room is checked before the old records are deleted.
void StoreRecords(Volume& v, std::int64_t num, const std::vector<Record>& recs) {
    auto row = FindFile(v, num);
    if (!row) Fail(KWosa_eNO_SUCH_FID, "the file was deleted meanwhile");
    std::int64_t bytes = RecordBytes(recs);
    CheckRoom(v, bytes - row->bytes);
    Stmt del(v, "DELETE FROM records WHERE file=?");
    del.Bind(1, num).Run();
    Stmt ins(v, "INSERT INTO records VALUES(?, ?, ?, ?, ?, ?)");
    // Positions are numbered afresh from 1 in list order, which is the order LoadRecords returns.
    std::int64_t pos = 1;
    for (const Record& r : recs) {
        ins.Reset();
        ins.Bind(1, num).Bind(2, pos++).Bind(3, r.type).Bind(4, r.subtype);
        ins.Bind(5, static_cast<std::int64_t>(r.data.size())).BindBlob(6, r.data.data(), r.data.size()).Run();
    }
    Stmt up(v, "UPDATE files SET state=?, version=version+1, changed=?, bytes=? WHERE num=?");
    up.Bind(1, kKept).Bind(2, Now()).Bind(3, bytes).Bind(4, num).Run();
    SetMeta(v, "used_bytes", GetMeta(v, "used_bytes") - row->bytes + bytes);
}

// A missing row is not an error, so a second call does nothing. Entries are not touched; the
// caller must have removed them, or they would name a file that no longer exists.
void DeleteFileRow(Volume& v, std::int64_t num) {
    auto row = FindFile(v, num);
    if (!row) return;
    Stmt del(v, "DELETE FROM records WHERE file=?");
    del.Bind(1, num).Run();
    Stmt f(v, "DELETE FROM files WHERE num=?");
    f.Bind(1, num).Run();
    std::int64_t used = GetMeta(v, "used_bytes") - row->bytes;
    // The total never goes below zero, even if it was already too small.
    SetMeta(v, "used_bytes", used < 0 ? 0 : used);
}

KWosa_tFileInfo LoadCabInfo(Volume& v, std::int64_t cabinet) {
    Stmt s(v, "SELECT cab_info, kind FROM files WHERE num=?");
    s.Bind(1, cabinet);
    if (!s.Step()) Fail(KWosa_eFILE_NOT_FOUND, "the cabinet was removed meanwhile");
    if (s.Int(1) != kCabinetFile) Fail(KWosa_eCORRUPT, "a cabinet handle names a file");
    std::size_t n = 0;
    const void* p = s.Blob(0, &n);
    return InfoOfBlob(p, n);
}

// The condition kind=1 is kCabinetFile. For a plain file or an unknown number the update matches
// no row and changes nothing, without an error.
void StoreCabInfo(Volume& v, std::int64_t cabinet, const KWosa_tFileInfo& info) {
    Stmt s(v, "UPDATE files SET cab_info=?, changed=? WHERE num=? AND kind=1");
    s.BindBlob(1, &info, sizeof info).Bind(2, Now()).Bind(3, cabinet).Run();
}

// Nothing here folds case, so a match that ignores case depends on how the name column compares.
std::optional<EntryRow> EntryByName(Volume& v, std::int64_t cabinet, std::u16string_view name) {
    Stmt s(v, (std::string(kEntryColumns) + "WHERE cabinet=? AND name=?").c_str());
    s.Bind(1, cabinet).Bind(2, Utf8(name));
    if (!s.Step()) return std::nullopt;
    return EntryOf(s);
}

// A cabinet may list the same file more than once; the lowest entry id wins, which keeps the
// answer stable.
std::optional<EntryRow> EntryByFile(Volume& v, std::int64_t cabinet, std::int64_t file) {
    Stmt s(v, (std::string(kEntryColumns) + "WHERE file=? AND cabinet=? ORDER BY id LIMIT 1").c_str());
    s.Bind(1, file).Bind(2, cabinet);
    if (!s.Step()) return std::nullopt;
    return EntryOf(s);
}

std::optional<EntryRow> AnyEntryOf(Volume& v, std::int64_t file) {
    Stmt s(v, (std::string(kEntryColumns) + "WHERE file=? ORDER BY id LIMIT 1").c_str());
    s.Bind(1, file);
    if (!s.Step()) return std::nullopt;
    return EntryOf(s);
}

std::int64_t EntryCountOf(Volume& v, std::int64_t file) {
    Stmt s(v, "SELECT count(*) FROM entries WHERE file=?");
    s.Bind(1, file);
    // An aggregate without GROUP BY yields exactly one row, so the result of Step needs no check.
    s.Step();
    return s.Int(0);
}

// The name and category columns repeat what the info blob holds so that SQL can select on them.
// UpdateEntry rewrites all three from one struct for the same reason: they must agree.
std::int64_t InsertEntry(Volume& v, std::int64_t cabinet, std::int64_t file, const KWosa_tFileInfo& info) {
    Stmt s(v, "INSERT INTO entries(cabinet, name, file, category, info) VALUES(?, ?, ?, ?, ?)");
    s.Bind(1, cabinet)
        .Bind(2, Utf8(InfoName(info)))
        .Bind(3, file)
        .Bind(4, info.attributes & KWosa_kCategoryMask);
    s.BindBlob(5, &info, sizeof info).Run();
    return sqlite3_last_insert_rowid(v.db());
}

void UpdateEntry(Volume& v, std::int64_t id, const KWosa_tFileInfo& info) {
    Stmt s(v, "UPDATE entries SET name=?, category=?, info=? WHERE id=?");
    s.Bind(1, Utf8(InfoName(info))).Bind(2, info.attributes & KWosa_kCategoryMask);
    s.BindBlob(3, &info, sizeof info).Bind(4, id).Run();
}

// Removes only the listing. DropIfUnlisted afterwards decides whether the file goes too.
void DeleteEntry(Volume& v, std::int64_t id) {
    Stmt s(v, "DELETE FROM entries WHERE id=?");
    s.Bind(1, id).Run();
}

// Does nothing for the root, which no entry needs to list, or while an entry is left. If cabinet 7
// is dropped and its file 8 is also listed in cabinet 9, file 8 loses one entry and stays.
void DropIfUnlisted(Volume& v, std::int64_t file) {
    if (file == kRootCabinet || EntryCountOf(v, file) > 0) return;
    auto row = FindFile(v, file);
    if (!row) return;
    if (row->kind == kCabinetFile) {
        // Children first, breadth by breadth; a cabinet tree is bounded by the
        // volume, and every child leaves the list before its own drop.
        std::vector<std::pair<std::int64_t, std::int64_t>> children;
        {
            // The list is read completely and the statement closed before the loop deletes from
            // the same table.
            Stmt s(v, "SELECT id, file FROM entries WHERE cabinet=?");
            s.Bind(1, file);
            while (s.Step()) children.emplace_back(s.Int(0), s.Int(1));
        }
        for (auto& [id, child] : children) {
            // The entry must go before the recursive call, which would otherwise still count it
            // and leave the child in place.
            DeleteEntry(v, id);
            if (child != file) DropIfUnlisted(v, child);
        }
    }
    DeleteFileRow(v, file);
}

std::int64_t ResolveCabinet(Volume& v, const ParsedPath& path) {
    std::int64_t cab = path.start;
    auto row = FindFile(v, cab);
    // With no parts, the start is itself the last thing named, so it gets the code for a missing
    // last part.
    if (!row) Fail(path.parts.empty() ? KWosa_eFILE_NOT_FOUND : KWosa_ePATH_NOT_FOUND, "no such cabinet");
    if (row->kind != kCabinetFile) Fail(KWosa_eCAB_NOT_FOUND, "not a cabinet");
    for (std::size_t i = 0; i < path.parts.size(); ++i) {
        auto e = EntryByName(v, cab, path.parts[i]);
        bool last = i + 1 == path.parts.size();
        if (!e) Fail(last ? KWosa_eFILE_NOT_FOUND : KWosa_ePATH_NOT_FOUND, "no such cabinet");
        auto child = FindFile(v, e->file);
        if (!child) Fail(KWosa_eCORRUPT, "an entry names no file");
        if (child->kind != kCabinetFile) Fail(KWosa_eCAB_NOT_FOUND, "not a cabinet");
        cab = e->file;
    }
    return cab;
}

// A path without parts must carry an id, as in _F1.42. Otherwise the last part is looked up in the
// cabinet that the parts before it name.
std::int64_t ResolveFile(Volume& v, const ParsedPath& path) {
    if (path.parts.empty()) {
        if (!path.by_id) Fail(KWosa_eNOT_A_FILE, "a volume root is a cabinet");
        auto row = FindFile(v, path.start);
        if (!row) Fail(KWosa_eNO_SUCH_FID, "no file of that id");
        if (row->kind != kPlainFile) Fail(KWosa_eNOT_A_FILE, "a cabinet");
        return row->num;
    }
    ParsedPath parent = path;
    std::u16string name = parent.parts.back();
    parent.parts.pop_back();
    std::int64_t cab = 0;
    try {
        cab = ResolveCabinet(v, parent);
    } catch (const MmfsError& e) {
        // A file under a missing cabinet is simply not there.
        if (e.code == KWosa_eFILE_NOT_FOUND || e.code == KWosa_ePATH_NOT_FOUND)
            Fail(KWosa_eFILE_NOT_FOUND, e.text);
        // KWosa_eCAB_NOT_FOUND, raised when a plain file stands where a cabinet is needed, and
        // KWosa_eCORRUPT keep their codes.
        throw;
    }
    auto e = EntryByName(v, cab, name);
    if (!e) Fail(KWosa_eFILE_NOT_FOUND, "no such file");
    auto row = FindFile(v, e->file);
    if (!row) Fail(KWosa_eCORRUPT, "an entry names no file");
    if (row->kind != kPlainFile) Fail(KWosa_eNOT_A_FILE, "a cabinet");
    return row->num;
}

}  // namespace qx::mmfs::internal
