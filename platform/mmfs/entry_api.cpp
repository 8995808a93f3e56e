// Entries of a cabinet: add, update and remove, with the summary callback of
// the cabinet's category inside the same transaction.
#include <cstring>

#include "platform/mmfs/internal/locks.h"
#include "platform/mmfs/internal/objects.h"
#include "platform/text/text.h"

using namespace qx::mmfs::internal;

namespace {

// Changes the entries of a cabinet. Each call turns its handles into objects, takes the volume
// lock and does its work in one WriteTx, so the entry and the cabinet's stored counts change
// together or not at all. Fail leaves by exception, which drops the uncommitted transaction, and
// Guard turns it into the returned code. Update and remove find their entry through NamedEntry;
// add refuses a name that is already there.
bool FidSet(const KWosa_tFID& f) {
    return (f.w0 | f.w1 | f.w2) != 0;
}

// The entry that a call names: through an open file, an old name, a file id or a name.
std::optional<EntryRow> NamedEntry(Volume& v, std::int64_t cab, const FileObj* f, const KWosa_tFileInfo& info,
                                   std::u16string_view old_name) {
    // An open file wins over both names and over the id in info.
    if (f) return EntryByFile(v, cab, f->num);
    if (!old_name.empty()) return EntryByName(v, cab, old_name);
    KWosa_tFID fid = info.fid;
    if (FidSet(fid)) {
        // The low 16 bits of w0 hold the volume number: 0x00050001 names volume 1. An id of
        // another volume counts as not found, because w1 is a file number within one volume.
        if ((fid.w0 & 0xFFFF) != v.number()) return std::nullopt;
        return EntryByFile(v, cab, fid.w1);
    }
    std::u16string name = InfoName(info);
    if (name.empty()) Fail(KWosa_eINVALID_ARG, "no entry named");
    return EntryByName(v, cab, name);
}

}  // namespace

extern "C" {

int KWosa_FileAdd(KWosa_tCabHandle cabinet, KWosa_tFileHandle file, const KWosa_tFileInfo* info,
                  std::uint32_t fields) {
    (void)fields;
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto cab = CabOf(cabinet);
        auto f = FileOf(file);
        // An entry refers to its file by number within the same volume, and one transaction covers
        // one volume.
        if (f->vol != cab->vol) Fail(KWosa_eINVALID_ARG, "the file lives on another volume");
        std::u16string name = InfoName(*info);
        if (!ValidEntryName(name)) Fail(KWosa_eBAD_PATH, "bad entry name");
        Volume& v = *cab->vol;
        VolumeLock g(v.mu());
        FileObj before = *f;  // restored when the transaction does not commit
        try {
            WriteTx tx(v);
            // Saves the handle's records inside this transaction, hence true; close and flush pass
            // false, having opened none. Records and entry are thus committed together.
            KeepChanges(*f, true);
            auto row = FindFile(v, f->num);
            if (!row || row->kind != kPlainFile) Fail(KWosa_eNO_SUCH_FID, "no such file");
            if (EntryByName(v, cab->num, name)) Fail(KWosa_eDUPLICATE_NAME, "an entry of that name exists");
            KWosa_tFileInfo stored = *info;
            // The caller's id and serial are replaced. File 7 on volume 1 is stored as {1, 7, 0},
            // the form NamedEntry looks up.
            stored.fid = {v.number(), static_cast<std::uint32_t>(f->num), 0};
            stored.serial = 1;
            InsertEntry(v, cab->num, f->num, stored);
            KWosa_tFileInfo cinfo = LoadCabInfo(v, cab->num);
            // The callback sees the information before CountEntry adds the new entry. Both work on
            // the copy in memory, which StoreCabInfo then writes once.
            RunSummary(cab->category, cinfo, stored, 1);
            CountEntry(cinfo, stored, 1);
            StoreCabInfo(v, cab->num, cinfo);
            tx.Commit();
        } catch (...) {
            // Rollback covers the database but not the handle. Without these lines the handle
            // could take its records for saved, and a later close would lose them.
            f->dirty = before.dirty;
            f->created_here = before.created_here;
            f->version = before.version;
            f->stored_bytes = before.stored_bytes;
            throw;
        }
    });
}

int KWosa_FileUpdateInfo(KWosa_tCabHandle cabinet, KWosa_tFileHandle file, const KWosa_tFileInfo* info,
                         const char16_t* old_name, std::uint32_t fields) {
    (void)fields;
    if (!info) return KWosa_eINVALID_ARG;
    return Guard([&] {
        auto cab = CabOf(cabinet);
        std::shared_ptr<FileObj> f = file == KWosa_NilFileHandle ? nullptr : FileOf(file);
        auto old = ReadText(old_name, KWosa_kNameChars - 1);
        if (!old) Fail(KWosa_eBAD_PATH, "old name too long");
        Volume& v = *cab->vol;
        VolumeLock g(v.mu());
        WriteTx tx(v);
        // With a file or an old name given, the name in info is the new name. With neither, an id
        // in info finds the entry, or else the name itself does.
        auto e = NamedEntry(v, cab->num, f.get(), *info, *old);
        if (!e) Fail(KWosa_eFILE_NOT_FOUND, "no such entry");
        KWosa_tFileInfo next = *info;
        std::u16string name = InfoName(next);
        std::u16string was = InfoName(e->info);
        if (name.empty()) {
            SetInfoName(next, was);
            name = was;
        }
        if (!ValidEntryName(name)) Fail(KWosa_eBAD_PATH, "bad entry name");
        // A name that is unchanged, or changed in case only, skips the lookup, which would find
        // this same entry.
        if (!qx::text::EqualsNoCase(name, was)) {
            if (EntryByName(v, cab->num, name)) Fail(KWosa_eDUPLICATE_NAME, "an entry of that name exists");
        }
        // An update cannot point the entry at another file: id and serial come from the stored
        // entry.
        next.fid = e->info.fid;
        next.serial = e->info.serial;
        UpdateEntry(v, e->id, next);
        bool was_marked = (e->info.attributes & KWosa_kMarkedBit) != 0;
        bool is_marked = (next.attributes & KWosa_kMarkedBit) != 0;
        // The count moves only when the mark flips, so saving a marked entry again leaves it
        // alone. It stops at 0.
        if (was_marked != is_marked) {
            KWosa_tFileInfo cinfo = LoadCabInfo(v, cab->num);
            if (is_marked) {
                cinfo.marked += 1;
            } else if (cinfo.marked > 0) {
                cinfo.marked -= 1;
            }
            StoreCabInfo(v, cab->num, cinfo);
        }
        tx.Commit();
    });
}

int KWosa_FileRemove(KWosa_tCabHandle cabinet, KWosa_tFileHandle file, const KWosa_tFileInfo* info,
                     std::uint32_t flags) {
    (void)flags;
    return Guard([&] {
        auto cab = CabOf(cabinet);
        std::shared_ptr<FileObj> f = file == KWosa_NilFileHandle ? nullptr : FileOf(file);
        if (!f && !info) Fail(KWosa_eINVALID_ARG, "no entry named");
        Volume& v = *cab->vol;
        VolumeLock g(v.mu());
        auto e = NamedEntry(v, cab->num, f.get(), info ? *info : KWosa_NilFileInfo, u"");
        if (!e) Fail(KWosa_eFILE_NOT_FOUND, "no such entry");
        auto row = FindFile(v, e->file);
        if (!f && row && row->kind == kPlainFile) {
            // A file that another handle holds for writing stays.
            int fd = TakeWriterLock(v.number(), e->file, LockKind::kFile, 0);
            // A negative result is an error code with its sign turned.
            if (fd < 0) Fail(-fd, "the file is open for writing");
            ReleaseWriterLock(fd);
        }
        {
            WriteTx tx(v);
            // The remover's own handle ends here: its file may go with the entry.
            RemoveListedEntry(v, *e);
            tx.Commit();
        }
        // The handle goes after the commit, so a failed removal leaves it usable. Its unsaved
        // records are dropped without being written.
        if (f) {
            auto gone = Files().Take(file);
            if (gone) ReleaseWriterLock(gone->lock_fd);
        }
    });
}

}  // extern "C"
