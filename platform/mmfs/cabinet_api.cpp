// Cabinets: open, close, create, writer mode, information and searches.
#include <cstring>

#include "platform/mmfs/internal/locks.h"
#include "platform/mmfs/internal/objects.h"
#include "platform/text/text.h"

using namespace qx::mmfs::internal;

namespace {

constexpr int kWalkBatch = 256;  // entries read per statement of a walk

// A file id counts as unset when its three words are all zero. The ids made in
// KWosa_FileCabinetCreate hold the volume number in w0 and the file number in w1.
bool FidSet(const KWosa_tFID& f) {
    return (f.w0 | f.w1 | f.w2) != 0;
}

// Copies the filter's name bytes into an empty file record so that InfoName can read them by the
// same rules as a stored name. This needs the name field to have the same size and layout in both
// structures.
std::u16string FilterName(const KWosa_tFileFilter& filter) {
    KWosa_tFileInfo probe = KWosa_NilFileInfo;
    std::memcpy(reinterpret_cast<char*>(&probe) + offsetof(KWosa_tFileInfo, name),
                reinterpret_cast<const char*>(&filter) + offsetof(KWosa_tFileFilter, name),
                sizeof(probe.name));
    return InfoName(probe);
}

// Runs the category's filter callback, else the base filter; true on a match.
bool Selects(KWosa_tFilterFn fn, const KWosa_tFileFilter& filter, const KWosa_tFileInfo& info,
             std::uint32_t flags) {
    // Starting at 0 makes a callback that sets nothing count as no match. A non-zero return code
    // is different: it ends the whole search call instead of skipping the entry.
    int match = 0;
    int rc = fn ? fn(&filter, &info, flags, &match) : KWosa_FileBaseFilter(&filter, &info, flags, &match);
    if (rc != 0) Fail(rc, "filter callback failed");
    return match != 0;
}

// Reads column 1, so a statement passed in must select the id first and the info second. The
// length is checked before the copy, as a shorter blob would be read past its end.
KWosa_tFileInfo EntryInfo(const Stmt& s) {
    std::size_t n = 0;
    const void* p = s.Blob(1, &n);
    if (n != sizeof(KWosa_tFileInfo)) Fail(KWosa_eCORRUPT, "stored information has a wrong length");
    KWosa_tFileInfo entry;
    std::memcpy(&entry, p, sizeof entry);
    return entry;
}

// Whether entry "id" is still listed; refreshes "entry" with what is stored now.
bool StillListed(Volume& v, std::int64_t id, KWosa_tFileInfo* entry) {
    Stmt s(v, "SELECT id, info FROM entries WHERE id=?");
    s.Bind(1, id);
    if (!s.Step()) return false;
    *entry = EntryInfo(s);
    return true;
}

}  // namespace

extern "C" {

int KWosa_FileCabinetOpen(const char16_t* path, std::uint32_t access, std::uint32_t options,
                          KWosa_tClientID client, KWosa_tCabHandle* cabinet) {
    (void)options;
    (void)client;
    if (!cabinet) return KWosa_eINVALID_ARG;
    return Guard([&] {
        ParsedPath p = ParseOrFail(path);
        auto obj = std::make_shared<CabObj>();
        obj->vol = OpenVolume(p.volume);
        {
            // The volume lock ends with this block, before the wait for the writer lock, so that
            // other users of the volume are not held up meanwhile.
            VolumeLock g(obj->vol->mu());
            obj->num = ResolveCabinet(*obj->vol, p);
            obj->category = FindFile(*obj->vol, obj->num)->category;
        }
        if (access & KWosa_kAccessWrite) {
            // A negative result is a negated error code. The descriptor stays in the object, where
            // KWosa_FileCabinetClose and KWosa_FileCabinetChangeMode find it to release the lock.
            int fd = TakeWriterLock(p.volume, obj->num, LockKind::kCabinet, CabinetLockWaitMs());
            if (fd < 0) Fail(-fd, "cabinet writer lock");
            obj->lock_fd = fd;
        }
        *cabinet = Cabinets().Add(obj);
    });
}

int KWosa_FileCabinetClose(KWosa_tCabHandle cabinet, std::uint32_t flags) {
    (void)flags;
    auto obj = Cabinets().Take(cabinet);
    if (!obj) return KWosa_eBAD_HANDLE;
    ReleaseWriterLock(obj->lock_fd);
    return 0;
}

// A cabinet is stored twice: as its own record under its file number, and as an entry in the
// parent that names it. Both are written in one transaction with the parent's counts, so that none
// of them appears without the others.
int KWosa_FileCabinetCreate(KWosa_tCabHandle parent, std::uint32_t flags, KWosa_tClientID client,
                            KWosa_tFileInfo* info) {
    (void)flags;
    (void)client;
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto cab = CabOf(parent);
        std::u16string name = InfoName(*info);
        if (!ValidEntryName(name)) Fail(KWosa_eBAD_PATH, "bad cabinet name");
        Volume& v = *cab->vol;
        VolumeLock g(v.mu());
        // Declared after the lock, so the transaction ends before the lock is released.
        WriteTx tx(v);
        if (EntryByName(v, cab->num, name)) Fail(KWosa_eDUPLICATE_NAME, "an entry of that name exists");
        KWosa_tFileInfo own = *info;
        std::memset(reinterpret_cast<char*>(&own) + 16, 0, 70 - 16);  // counters and summary start at 0
        // The row must exist first, because its number becomes w1 of the file id; the record is
        // then stored again with that id.
        std::int64_t num = NewFileRow(v, kCabinetFile, info->attributes & KWosa_kCategoryMask, &own);
        own.fid = {v.number(), static_cast<std::uint32_t>(num), 0};
        StoreCabInfo(v, num, own);
        KWosa_tFileInfo entry = *info;
        entry.fid = own.fid;
        entry.serial = 1;
        InsertEntry(v, cab->num, num, entry);
        KWosa_tFileInfo pinfo = LoadCabInfo(v, cab->num);
        pinfo.entries += 1;
        if (entry.attributes & KWosa_kMarkedBit) pinfo.marked += 1;
        StoreCabInfo(v, cab->num, pinfo);
        tx.Commit();
        // Set after the commit, so a failed create leaves the caller's record as it was.
        info->fid = own.fid;
    });
}

int KWosa_FileCabinetChangeMode(KWosa_tCabHandle cabinet, std::uint32_t access, std::uint32_t mode) {
    (void)mode;
    return Guard([&] {
        auto cab = CabOf(cabinet);
        if (access & KWosa_kAccessWrite) {
            // Taking the lock again would overwrite the first descriptor, which could then no
            // longer be released.
            if (cab->lock_fd >= 0) return;
            int fd = TakeWriterLock(cab->vol->number(), cab->num, LockKind::kCabinet, CabinetLockWaitMs());
            if (fd < 0) Fail(-fd, "cabinet writer lock");
            cab->lock_fd = fd;
        } else {
            ReleaseWriterLock(cab->lock_fd);
            cab->lock_fd = -1;
        }
    });
}

int KWosa_FileCabinetGetInfo(KWosa_tCabHandle cabinet, KWosa_tFileInfo* info, std::uint32_t flags) {
    (void)flags;
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto cab = CabOf(cabinet);
        VolumeLock g(cab->vol->mu());
        *info = LoadCabInfo(*cab->vol, cab->num);
    });
}

int KWosa_FileCabinetSetInfo(KWosa_tCabHandle cabinet, const KWosa_tFileInfo* info, std::uint32_t flags) {
    (void)flags;
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto cab = CabOf(cabinet);
        Volume& v = *cab->vol;
        VolumeLock g(v.mu());
        WriteTx tx(v);
        // The caller's record may be older than the last add or remove. The four fields below come
        // from the store, read under the lock, so writing back a stale copy cannot undo the counts
        // or the identity.
        KWosa_tFileInfo stored = LoadCabInfo(v, cab->num);
        KWosa_tFileInfo next = *info;
        next.entries = stored.entries;
        next.marked = stored.marked;
        next.serial = stored.serial;
        next.fid = stored.fid;
        StoreCabInfo(v, cab->num, next);
        tx.Commit();
    });
}

int KWosa_FileCabinetFilter(KWosa_tCabHandle cabinet, const KWosa_tFileFilter* filter, std::uint32_t flags,
                            KWosa_tFindHandle* find, KWosa_tFileInfo* info) {
    if (!find || !info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto cab = CabOf(cabinet);
        const KWosa_tFileFilter& f = filter ? *filter : KWosa_NilFileFilter;
        std::shared_ptr<FindObj> obj;
        // A nil handle starts a search. The new handle reaches the caller before anything is
        // looked up, so it must be closed with KWosa_FileFindClose even when this first call finds
        // nothing.
        if (*find == KWosa_NilFileFindHandle) {
            obj = std::make_shared<FindObj>();
            obj->vol = cab->vol;
            obj->cabinet = cab->num;
            *find = Finds().Add(obj);
        } else {
            obj = Finds().Get(*find);
            if (!obj) Fail(KWosa_eFIND_CLOSED, "no such search");
            if (obj->cabinet != cab->num || obj->vol != cab->vol)
                Fail(KWosa_eINVALID_ARG, "another cabinet's search");
        }
        // Once the end was reached the search stays ended, even if entries are added later.
        if (obj->done) Fail(KWosa_eFILE_NOT_FOUND, "end of the cabinet");
        Volume& v = *cab->vol;
        VolumeLock g(v.mu());
        KWosa_tFilterFn fn = FilterFnOf(cab->category);
        std::u16string name = FilterName(f);
        KWosa_tFID fid = f.fid;
        if (!name.empty() || FidSet(fid)) {
            // A look-up by name or id goes straight to its entries through an index.
            const char* sql = !name.empty()
                                  ? "SELECT id, info FROM entries WHERE cabinet=?1 AND name=?2 AND id>?3"
                                  : "SELECT id, info FROM entries WHERE file=?2 AND cabinet=?1 AND id>?3"
                                    " ORDER BY id";
            // The low 16 bits of w0 are the volume number. This check applies even when a name is
            // given, although the name then picks the entries.
            if (FidSet(fid) && (fid.w0 & 0xFFFF) != v.number())
                Fail(KWosa_eFILE_NOT_FOUND, "another volume's file");
            Stmt s(v, sql);
            s.Bind(1, cab->num).Bind(3, obj->last_id);
            if (!name.empty()) {
                s.Bind(2, qx::text::ToUtf8(name));
            } else {
                s.Bind(2, static_cast<std::int64_t>(fid.w1));
            }
            while (s.Step()) {
                // Moved on before the filter runs, so a rejected entry is not met again, and the
                // next call on this search starts after this id.
                obj->last_id = s.Int(0);
                KWosa_tFileInfo entry = EntryInfo(s);
                if (Selects(fn, f, entry, flags)) {
                    *info = entry;
                    return;
                }
            }
        } else {
            // A walk reads ahead in batches; an entry read ahead is looked up
            // again before it is handed out, so a removed one is never returned.
            for (;;) {
                // True on the first call, when the list is empty, and whenever a batch is used up.
                // With 600 entries the reads give 256, 256 and 88 rows, and a fourth gives none,
                // which ends the search.
                if (obj->next == obj->ahead.size()) {
                    obj->ahead.clear();
                    obj->next = 0;
                    Stmt s(v, "SELECT id, info FROM entries WHERE cabinet=?1 AND id>?2 ORDER BY id LIMIT ?3");
                    s.Bind(1, cab->num).Bind(2, obj->last_id).Bind(3, kWalkBatch);
                    while (s.Step()) obj->ahead.emplace_back(s.Int(0), EntryInfo(s));
                    if (obj->ahead.empty()) break;
                }
                std::int64_t id = obj->ahead[obj->next].first;
                KWosa_tFileInfo entry = obj->ahead[obj->next].second;
                // The first entry of a batch was read in this call, under the lock still held, so
                // it needs no second look-up. The others may date from an earlier call.
                bool first_of_batch = obj->next == 0;
                ++obj->next;
                obj->last_id = id;
                if (!Selects(fn, f, entry, flags)) continue;
                if (!first_of_batch && !StillListed(v, id, &entry)) continue;
                *info = entry;
                return;
            }
        }
        obj->done = true;
        Fail(KWosa_eFILE_NOT_FOUND, "end of the cabinet");
    });
}

int KWosa_FileFindClose(KWosa_tFindHandle find) {
    return Finds().Take(find) ? 0 : KWosa_eFIND_CLOSED;
}

int KWosa_FileCabinetFIRRefresh(KWosa_tCabHandle cabinet, KWosa_tFileInfo* info, std::uint32_t flags) {
    (void)flags;
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto cab = CabOf(cabinet);
        VolumeLock g(cab->vol->mu());
        // A set id wins over the name. An id from another volume matches neither branch, so e
        // stays empty and the result is KWosa_eFILE_NOT_FOUND; the name is used just for an unset
        // id.
        KWosa_tFID fid = info->fid;
        std::optional<EntryRow> e;
        if (FidSet(fid) && (fid.w0 & 0xFFFF) == cab->vol->number()) {
            e = EntryByFile(*cab->vol, cab->num, fid.w1);
        } else if (!FidSet(fid)) {
            e = EntryByName(*cab->vol, cab->num, InfoName(*info));
        }
        if (!e) Fail(KWosa_eFILE_NOT_FOUND, "no such entry");
        *info = e->info;
    });
}

}  // extern "C"
