/*
 * Looks up the objects behind handles, moves records between an open file and the volume store,
 * and keeps cabinet information in step with the entries listed in it. ReadStored fills a file
 * object, and KeepChanges writes it back and renews its version. RemoveListedEntry runs the
 * summary callback and the counts on one loaded copy of the cabinet information and stores it
 * once. The internal functions throw through Fail, whereas the C functions here return their
 * codes.
 */
#include "platform/mmfs/internal/objects.h"

#include <atomic>
#include <cstring>

#include "platform/mmfs/mmfs_admin.h"
#include "platform/text/text.h"

namespace qx::mmfs::internal {
namespace {

struct Callbacks {
    std::mutex mu;
    std::map<std::uint32_t, KWosa_tSummaryFn> summary;
    std::map<std::uint32_t, KWosa_tFilterFn> filter;
};
Callbacks& Registry() {
    static Callbacks* c = new Callbacks;  // used from static initialisers of other libraries
    return *c;
}

std::atomic<bool> g_fail_installs{false};

// Category ids are ten bits wide, so 1 and 1023 are accepted while 0 and 1024 are refused. A null
// fn removes the callback, and removing an absent one also returns 0.
template <typename Fn>
int Install(std::map<std::uint32_t, Fn>& map, std::uint32_t id, std::uint32_t flags, Fn fn) {
    if (id == 0 || id > KWosa_kCategoryMask || flags != 0) return KWosa_eINVALID_ARG;
    if (g_fail_installs) return KWosa_eIO;
    std::lock_guard<std::mutex> g(Registry().mu);
    if (fn) {
        map[id] = fn;
    } else {
        map.erase(id);
    }
    return 0;
}

}  // namespace

HandleTable<FileObj>& Files() {
    static auto* t = new HandleTable<FileObj>;
    return *t;
}
HandleTable<CabObj>& Cabinets() {
    static auto* t = new HandleTable<CabObj>;
    return *t;
}
HandleTable<FindObj>& Finds() {
    static auto* t = new HandleTable<FindObj>;
    return *t;
}

std::shared_ptr<FileObj> FileOf(KWosa_tFileHandle h) {
    auto f = Files().Get(h);
    if (!f) Fail(KWosa_eBAD_HANDLE, "no such file handle");
    return f;
}

std::shared_ptr<CabObj> CabOf(KWosa_tCabHandle h) {
    auto c = Cabinets().Get(h);
    if (!c) Fail(KWosa_eBAD_HANDLE, "no such cabinet handle");
    return c;
}

void ReadStored(FileObj& f) {
    auto row = FindFile(*f.vol, f.num);
    if (!row) Fail(KWosa_eNO_SUCH_FID, "no file of that id");
    f.recs = LoadRecords(*f.vol, f.num);
    f.version = row->version;
    f.stored_bytes = RecordBytes(f.recs);
    if (f.stored_bytes != row->bytes) Fail(KWosa_eCORRUPT, "a file's size and its records disagree");
    f.current = 0;
    f.dirty = false;
}

// A write handle that made its file counts as pending even without edits, so a new file is stored
// though nothing set dirty.
void KeepChanges(FileObj& f, bool in_tx) {
    if (!f.write || (!f.dirty && !f.created_here)) return;
    // SQLite does not nest BEGIN on one connection, so a caller already inside a WriteTx has to
    // pass in_tx.
    if (in_tx) {
        StoreRecords(*f.vol, f.num, f.recs);
    } else {
        WriteTx tx(*f.vol);
        StoreRecords(*f.vol, f.num, f.recs);
        tx.Commit();
    }
    auto row = FindFile(*f.vol, f.num);
    f.version = row ? row->version : f.version;
    f.stored_bytes = RecordBytes(f.recs);
    f.dirty = false;
    f.created_here = false;
}

KWosa_tSummaryFn SummaryFnOf(std::uint32_t category) {
    // The pointer is copied out and the lock released before the callback runs, so a callback may
    // itself use the registry without deadlocking on its non-recursive mutex.
    std::lock_guard<std::mutex> g(Registry().mu);
    auto it = Registry().summary.find(category);
    return it == Registry().summary.end() ? nullptr : it->second;
}

KWosa_tFilterFn FilterFnOf(std::uint32_t category) {
    std::lock_guard<std::mutex> g(Registry().mu);
    auto it = Registry().filter.find(category);
    return it == Registry().filter.end() ? nullptr : it->second;
}

void RunSummary(std::uint32_t category, KWosa_tFileInfo& cab, const KWosa_tFileInfo& entry, int direction) {
    KWosa_tSummaryFn fn = SummaryFnOf(category);
    if (!fn) return;
    // The callback works on a copy, so a failing one leaves cab as it was. The 38 bytes from
    // offset 32 end at 69, which takes in the first two bytes of attributes at 68.
    std::uint8_t area[KWosa_kSummaryBytes];
    std::memcpy(area, reinterpret_cast<const char*>(&cab) + KWosa_kSummaryOffset, sizeof area);
    int rc = fn(area, &entry, direction);
    if (rc != 0) Fail(rc, "summary callback failed");
    std::memcpy(reinterpret_cast<char*>(&cab) + KWosa_kSummaryOffset, area, sizeof area);
}

void CountEntry(KWosa_tFileInfo& cab, const KWosa_tFileInfo& entry, int direction) {
    bool marked = (entry.attributes & KWosa_kMarkedBit) != 0;
    if (direction > 0) {
        cab.entries += 1;
        if (marked) cab.marked += 1;
    } else {
        // The counts are unsigned and stop at 0 instead of wrapping: with entries 2 and marked 0,
        // removing a marked entry gives 1 and 0.
        if (cab.entries > 0) cab.entries -= 1;
        if (marked && cab.marked > 0) cab.marked -= 1;
    }
}

// The entry is deleted before DropIfUnlisted, which would otherwise still find it listed. A
// throwing summary callback leaves the deletion to be rolled back by the caller's WriteTx.
void RemoveListedEntry(Volume& v, const EntryRow& e) {
    auto cab = FindFile(v, e.cabinet);
    if (!cab) Fail(KWosa_eCORRUPT, "an entry of no cabinet");
    DeleteEntry(v, e.id);
    KWosa_tFileInfo cinfo = LoadCabInfo(v, e.cabinet);
    RunSummary(cab->category, cinfo, e.info, -1);
    CountEntry(cinfo, e.info, -1);
    StoreCabInfo(v, e.cabinet, cinfo);
    DropIfUnlisted(v, e.file);
}

ParsedPath ParseOrFail(const char16_t* path) {
    if (!path) Fail(KWosa_eINVALID_ARG, "no path");
    auto text = ReadText(path, KWosa_kPathChars - 1);
    if (!text) Fail(KWosa_eBAD_PATH, "path too long");
    auto p = ParsePath(*text);
    if (!p) Fail(KWosa_eBAD_PATH, "malformed path");
    return *p;
}

}  // namespace qx::mmfs::internal

namespace qx::mmfs::testing {
void FailCallbackInstalls(bool fail) {
    internal::g_fail_installs = fail;
}
void InstalledCallbacks(std::uint32_t id, KWosa_tSummaryFn* summary, KWosa_tFilterFn* filter) {
    if (summary) *summary = internal::SummaryFnOf(id);
    if (filter) *filter = internal::FilterFnOf(id);
}
}  // namespace qx::mmfs::testing

using namespace qx::mmfs::internal;

extern "C" {

const KWosa_tFileHandle KWosa_NilFileHandle = 0;
const KWosa_tCabHandle KWosa_NilCabHandle = 0;
const KWosa_tFindHandle KWosa_NilFileFindHandle = 0;
const KWosa_tClientID KWosa_NilClientID = 0;
const KWosa_tFID KWosa_NilFID = {0, 0, 0};
const KWosa_tFileInfo KWosa_NilFileInfo = {};
const KWosa_tFileFilter KWosa_NilFileFilter = {};

int KWosa_FileInstallSummaryFunction(std::uint32_t id, std::uint32_t flags, KWosa_tSummaryFn fn) {
    return Install(Registry().summary, id, flags, fn);
}

int KWosa_FileInstallFilterFunction(std::uint32_t id, std::uint32_t flags, KWosa_tFilterFn fn) {
    return Install(Registry().filter, id, flags, fn);
}

int KWosa_FileBaseFilter(const KWosa_tFileFilter* filter, const KWosa_tFileInfo* entry, std::uint32_t flags,
                         int* match) {
    (void)flags;
    if (!filter || !entry || !match) return KWosa_eINVALID_ARG;
    bool ok = true;
    if (filter->category != 0 && (entry->attributes & KWosa_kCategoryMask) != filter->category) ok = false;
    KWosa_tFID want = filter->fid, have = entry->fid;
    if (ok && (want.w0 | want.w1 | want.w2) != 0) {
        // Only the low 16 bits of w0 are the volume, so 0x00050001 and 0x00010001 with equal w1
        // select the same file.
        ok = (want.w0 & 0xFFFF) == (have.w0 & 0xFFFF) && want.w1 == have.w1;
    }
    if (ok) {
        // InfoName takes a KWosa_tFileInfo, so the filter's name at offset 20 is carried into a
        // blank one at offset 86.
        KWosa_tFileInfo probe = KWosa_NilFileInfo;
        std::memcpy(reinterpret_cast<char*>(&probe) + offsetof(KWosa_tFileInfo, name),
                    reinterpret_cast<const char*>(filter) + offsetof(KWosa_tFileFilter, name),
                    sizeof(probe.name));
        std::u16string name = InfoName(probe);
        if (!name.empty()) ok = qx::text::EqualsNoCase(name, InfoName(*entry));
    }
    *match = ok ? 1 : 0;
    return 0;
}

}  // extern "C"
