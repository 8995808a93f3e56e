// Files: create, open, close, flush, mode changes, information, delete, copy.
#include <cstring>

#include "platform/mmfs/internal/locks.h"
#include "platform/mmfs/internal/objects.h"

using namespace qx::mmfs::internal;

namespace {

// Manages file handles and the files behind them. A handle holds its records in memory. Reading
// fills them through ReadStored, and KeepChanges writes them back on flush, close or when the file
// is added to a cabinet. Two locks work together: the volume lock guards short database work,
// while the writer lock belongs to a handle for as long as it may write. Create makes a row that
// no cabinet lists yet, and closing drops that row if it stays unlisted and is discarded or cannot
// be saved.
constexpr std::uint16_t kServiceRecordType = 1;  // record 1, made with every file

bool Writing(std::uint32_t access) {
    return (access & KWosa_kAccessWrite) != 0;
}

// Drops a file that a handle made, when no cabinet lists it.
void DropUnlisted(FileObj& f) {
    Volume& v = *f.vol;
    // Takes the volume lock itself, so callers come here after their own lock scope has ended.
    VolumeLock g(v.mu());
    auto row = FindFile(v, f.num);
    // A listed file stays, since its entry still needs the row. A row that is already gone is no
    // error.
    if (!row || EntryCountOf(v, f.num) > 0) return;
    WriteTx tx(v);
    DeleteFileRow(v, f.num);
    tx.Commit();
}

void ReleaseHandle(FileObj& f) {
    ReleaseWriterLock(f.lock_fd);
    // Marks the lock as gone, so that a second release does not act on a descriptor number that
    // may since belong to something else.
    f.lock_fd = -1;
}

}  // namespace

namespace qx::mmfs::internal {

// Lists a new file of "recs" as "target" (a full path whose entry must not
// exist), with the cabinet's summary callback and counts, in one transaction.
std::int64_t ListNewFile(const ParsedPath& tp, const std::vector<Record>& recs) {
    if (tp.parts.empty()) Fail(KWosa_eBAD_PATH, "the target needs a cabinet and a name");
    auto tv = OpenVolume(tp.volume);
    Volume& v = *tv;
    VolumeLock g(v.mu());
    ParsedPath parent = tp;
    std::u16string name = parent.parts.back();
    parent.parts.pop_back();
    std::int64_t cab = ResolveCabinet(v, parent);
    auto cab_row = FindFile(v, cab);
    WriteTx tx(v);
    // Checked inside the transaction and before any row is made, so a duplicate leaves nothing to
    // undo.
    if (EntryByName(v, cab, name)) Fail(KWosa_eDUPLICATE_NAME, "the target exists");
    std::int64_t num = NewFileRow(v, kPlainFile, 0, nullptr);
    StoreRecords(v, num, recs);
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    SetInfoName(info, name);
    info.fid = {v.number(), static_cast<std::uint32_t>(num), 0};
    info.serial = 1;
    // Whole blocks only: the division drops the remainder, and a file smaller than one block shows
    // 0.
    info.blocks = static_cast<std::uint32_t>(RecordBytes(recs) / KWosa_kBlockBytes);
    info.creationTime = info.changeTime = Now();
    InsertEntry(v, cab, num, info);
    KWosa_tFileInfo cinfo = LoadCabInfo(v, cab);
    // The same order as in KWosa_FileAdd: insert the entry, run the callback, count, then store
    // the cabinet information.
    RunSummary(cab_row->category, cinfo, info, 1);
    CountEntry(cinfo, info, 1);
    StoreCabInfo(v, cab, cinfo);
    tx.Commit();
    return num;
}

}  // namespace qx::mmfs::internal

extern "C" {

int KWosa_FileCreate(const char16_t* path, std::uint32_t access, KWosa_tFileHandle* file) {
    (void)access;
    if (!file) return KWosa_eINVALID_ARG;
    return Guard([&] {
        ParsedPath p = ParseOrFail(path);
        if (p.by_id && p.parts.empty()) Fail(KWosa_eBAD_PATH, "an id names an existing file");
        auto f = std::make_shared<FileObj>();
        f->vol = OpenVolume(p.volume);
        Volume& v = *f->vol;
        {
            VolumeLock g(v.mu());
            if (!p.parts.empty()) {
                ParsedPath parent = p;
                std::u16string name = parent.parts.back();
                parent.parts.pop_back();
                // Stays 0 when the cabinet does not exist yet, which skips the duplicate check
                // below.
                std::int64_t cab = 0;
                try {
                    cab = ResolveCabinet(v, parent);
                } catch (const MmfsError& e) {
                    // The cabinet may come later (the caller makes it before adding).
                    if (e.code != KWosa_eFILE_NOT_FOUND && e.code != KWosa_ePATH_NOT_FOUND) throw;
                }
                // An early refusal only. The name is not stored here, so KWosa_FileAdd checks
                // again when it lists the file.
                if (cab && EntryByName(v, cab, name))
                    Fail(KWosa_eDUPLICATE_NAME, "a file of that name exists");
            }
            WriteTx tx(v);
            // The row is committed first because the writer lock needs the file number that it
            // yields.
            f->num = NewFileRow(v, kPlainFile, 0, nullptr);
            tx.Commit();
        }
        int fd = TakeWriterLock(p.volume, f->num, LockKind::kFile, 0);
        if (fd < 0) {
            // The row is already committed, so it has to be deleted explicitly.
            DropUnlisted(*f);
            Fail(-fd, "file writer lock");
        }
        f->lock_fd = fd;
        f->write = true;
        f->created_here = true;
        // Close looks at this flag to decide whether an unlisted file may be dropped.
        f->made_here = true;
        f->dirty = true;
        f->version = 1;
        // So far this record exists in memory only; dirty makes a later save write it.
        f->recs.push_back(Record{kServiceRecordType, 1, {}});
        // Records count from 1, and 0 means that none is current.
        f->current = 1;
        *file = Files().Add(f);
    });
}

int KWosa_FileOpen(const char16_t* name, std::uint32_t access, std::uint32_t options,
                   KWosa_tFileHandle* file) {
    (void)options;
    if (!file) return KWosa_eINVALID_ARG;
    return Guard([&] {
        ParsedPath p = ParseOrFail(name);
        auto f = std::make_shared<FileObj>();
        f->vol = OpenVolume(p.volume);
        {
            VolumeLock g(f->vol->mu());
            f->num = ResolveFile(*f->vol, p);
        }
        if (Writing(access)) {
            // Taken before the records are read, so that no other writer can change them between
            // the read and the handle's first write.
            int fd = TakeWriterLock(p.volume, f->num, LockKind::kFile, 0);
            if (fd < 0) Fail(-fd, "file writer lock");
            f->lock_fd = fd;
            f->write = true;
        }
        try {
            VolumeLock g(f->vol->mu());
            ReadStored(*f);
        } catch (...) {
            // The handle is not registered yet, so no later close could release the lock.
            ReleaseHandle(*f);
            throw;
        }
        *file = Files().Add(f);
    });
}

int KWosa_FileClose(KWosa_tFileHandle file, std::uint32_t flags) {
    // Taking the handle out first means that a second close gets KWosa_eBAD_HANDLE. The handle is
    // gone even when saving fails, and the code is then the only sign of the loss.
    auto f = Files().Take(file);
    if (!f) return KWosa_eBAD_HANDLE;
    int rc = 0;
    if (f->write) {
        if (flags & KWosa_kCloseDiscard) {
            // A file this handle made and no cabinet lists goes, kept before or not.
            if (f->made_here) rc = Guard([&] { DropUnlisted(*f); });
        } else {
            rc = Guard([&] {
                VolumeLock g(f->vol->mu());
                KeepChanges(*f, false);
            });
            // A new file that could not be kept leaves nothing behind.
            if (rc != 0 && f->made_here) Guard([&] { DropUnlisted(*f); });
        }
    }
    // Released last, so that no other writer gets in while records are being saved or the file is
    // dropped.
    ReleaseHandle(*f);
    return rc;
}

int KWosa_FileFlush(KWosa_tFileHandle file) {
    return Guard([&] {
        auto f = FileOf(file);
        // A read handle has nothing to save, and flushing it succeeds.
        if (!f->write) return;
        VolumeLock g(f->vol->mu());
        KeepChanges(*f, false);
    });
}

int KWosa_FileChangeMode(KWosa_tFileHandle file, std::uint32_t access, std::uint32_t options, int* changed) {
    (void)options;
    return Guard([&] {
        auto f = FileOf(file);
        int was_changed = 0;
        if (Writing(access)) {
            if (!f->write) {
                int fd = TakeWriterLock(f->vol->number(), f->num, LockKind::kFile, 0);
                if (fd < 0) Fail(-fd, "file writer lock");
                f->lock_fd = fd;
                try {
                    VolumeLock g(f->vol->mu());
                    auto row = FindFile(*f->vol, f->num);
                    if (!row) Fail(KWosa_eNO_SUCH_FID, "the file was deleted");
                    // Another writer may have saved while this handle was reading. Opened at
                    // version 3 with 5 now stored, the handle reads the records again and reports
                    // the change.
                    if (row->version != f->version) {
                        std::size_t current = f->current;
                        ReadStored(*f);
                        // Keeps the position if that record still exists: with 4 current and 3
                        // records left it becomes 0.
                        f->current = current <= f->recs.size() ? current : 0;
                        was_changed = 1;
                    }
                } catch (...) {
                    ReleaseHandle(*f);
                    throw;
                }
                // Set after the checks, so a failure leaves an ordinary read handle without a
                // lock.
                f->write = true;
            }
        } else if (f->write) {
            // Giving up write access drops unsaved changes by reading the stored records again. A
            // file still marked created_here is exempt and keeps its records in memory.
            if (f->dirty && !f->created_here) {
                std::size_t current = f->current;
                VolumeLock g(f->vol->mu());
                ReadStored(*f);
                f->current = current <= f->recs.size() ? current : 0;
            }
            // Comes after the reread: if that fails, the handle stays a writer and keeps its lock.
            ReleaseHandle(*f);
            f->write = false;
        }
        if (changed) *changed = was_changed;
    });
}

int KWosa_FileGetInfo(KWosa_tFileHandle file, std::uint32_t mask, KWosa_tFileInfo* info) {
    (void)mask;
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto f = FileOf(file);
        Volume& v = *f->vol;
        VolumeLock g(v.mu());
        auto row = FindFile(v, f->num);
        auto e = AnyEntryOf(v, f->num);
        // A listed file answers from one of its entries, so unsaved changes do not show there.
        KWosa_tFileInfo out = e ? e->info : KWosa_NilFileInfo;
        out.fid = {v.number(), static_cast<std::uint32_t>(f->num), 0};
        out.serial = 1;
        if (!e) {
            // Without an entry the size comes from the records in memory, unsaved ones included.
            out.blocks = static_cast<std::uint32_t>(RecordBytes(f->recs) / KWosa_kBlockBytes);
            out.creationTime = row ? static_cast<std::uint32_t>(row->created) : Now();
            out.changeTime = row ? static_cast<std::uint32_t>(row->changed) : Now();
        }
        *info = out;
    });
}

int KWosa_FileDelete(const char16_t* path) {
    return Guard([&] {
        ParsedPath p = ParseOrFail(path);
        auto vol = OpenVolume(p.volume);
        Volume& v = *vol;
        VolumeLock g(v.mu());
        std::int64_t num = ResolveFile(v, p);
        // Taken and released at once, just to learn whether a writer holds the file.
        int fd = TakeWriterLock(v.number(), num, LockKind::kFile, 0);
        if (fd < 0) Fail(-fd, "the file is open for writing");
        ReleaseWriterLock(fd);
        WriteTx tx(v);
        if (p.parts.empty()) {
            // By id: out of every cabinet that lists it.
            while (auto e = AnyEntryOf(v, num)) RemoveListedEntry(v, *e);
            // Needed for a file that no cabinet lists, where the loop above does nothing.
            DeleteFileRow(v, num);
        } else {
            ParsedPath parent = p;
            std::u16string name = parent.parts.back();
            parent.parts.pop_back();
            auto e = EntryByName(v, ResolveCabinet(v, parent), name);
            if (!e) Fail(KWosa_eFILE_NOT_FOUND, "no such file");
            // A path removes this one entry; entries in other cabinets stay.
            RemoveListedEntry(v, *e);
        }
        tx.Commit();
    });
}

int KWosa_FileCopy(const char16_t* source, const char16_t* target, std::uint32_t flags) {
    (void)flags;
    return Guard([&] {
        ParsedPath sp = ParseOrFail(source);
        ParsedPath tp = ParseOrFail(target);
        // Checked before the source is read, so a bad target is reported even when the source is
        // missing too.
        if (tp.parts.empty()) Fail(KWosa_eBAD_PATH, "the target needs a cabinet and a name");
        std::vector<Record> recs;
        try {
            auto sv = OpenVolume(sp.volume);
            // Ends with the try block, before ListNewFile locks the target volume. A copy within
            // one volume therefore does not lock it twice, and two volume locks are never held
            // together.
            VolumeLock g(sv->mu());
            std::int64_t num = ResolveFile(*sv, sp);
            auto row = FindFile(*sv, num);
            recs = LoadRecords(*sv, num);
            // Refuses to copy a file whose stored size differs from the sum of its records, which
            // would spread the damage.
            if (!row || RecordBytes(recs) != row->bytes) Fail(KWosa_eCORRUPT, "size and records disagree");
        } catch (const MmfsError& e) {
            // Renames "not found" for the source alone. ListNewFile runs outside the try, so a
            // missing target cabinet keeps its own code.
            bool missing = e.code == KWosa_eFILE_NOT_FOUND || e.code == KWosa_ePATH_NOT_FOUND ||
                           e.code == KWosa_eNO_SUCH_FID || e.code == KWosa_eNO_VOLUME;
            if (missing) Fail(KWosa_eSOURCE_NOT_FOUND, e.text);
            throw;
        }
        ListNewFile(tp, recs);
    });
}

}  // extern "C"
