// Application files and cabinets on the file cabinet service.
#include "directory/objectclass/appbuilder/mmfs_helpers.h"

#include <cstring>

#include "platform/text/text.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/registry.h"

namespace {

constexpr unsigned kFlow = 0x204B;
constexpr unsigned kError = 0x20000;
// Callers pass the first pair; the second pair is what the records carry in the file.
// MapRecordType is the bridge between them.
constexpr std::uint16_t kDirTypeA = 14, kDirTypeB = 15;
constexpr std::uint16_t kOsaTypeA = 249, kOsaTypeB = 248;

std::string N(const std::u16string& s) {
    return qx::text::ToUtf8(s);
}

// Looks from the start of the file for the first match and makes it the current record, which the
// delete, info and write calls then act on without naming it again. Type 0 is a wildcard: it
// matches a record of any type with that number, which CutAndPasteRec relies on.
int Find(KWosa_tFileHandle file, std::uint16_t type, std::uint16_t number) {
    return KWosa_FileRecordFind(file, type, number, 1, KWosa_kFromFirst);
}

KWosa_tFileInfo InfoNamed(const std::u16string& name) {
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    qx::text::CopyBounded(info.name, KWosa_kNameChars, name);
    return info;
}

// Splits "path" into directory (with its trailing "\") and name + extension.
bool Split(const std::u16string& path, std::u16string& dir, std::u16string& name) {
    // The length is checked before the service splits the path into the fixed buffers below.
    if (path.size() > kMmfsPathChars) return false;
    char16_t d[KWosa_kSplitChars] = {}, drive[KWosa_kSplitChars] = {}, n[KWosa_kSplitChars] = {},
             e[KWosa_kSplitChars] = {};
    // A path that ends in a separator has no name part and is refused here, so callers never work
    // with an empty file name.
    if (KWosa_FileSplitPath(path.c_str(), drive, d, n, e) != 0 || n[0] == 0) return false;
    // For "_F1\MISA\1000\1\1000" the directory is "_F1\MISA\1000\1\" and the name "1000". Callers
    // cut the last separator off before they use the directory as a cabinet path.
    dir = std::u16string(drive) + d;
    name = std::u16string(n) + e;
    return true;
}

// Gives the parent of a cabinet path: "_F1\MISA\1000" becomes "_F1\MISA". Without a separator
// there is no parent and the result is empty, whereas AfterLast then returns the whole string.
std::u16string UpToLast(const std::u16string& s) {
    auto at = s.rfind(u'\\');
    return at == std::u16string::npos ? std::u16string() : s.substr(0, at);
}

std::u16string AfterLast(const std::u16string& s) {
    auto at = s.rfind(u'\\');
    return at == std::u16string::npos ? s : s.substr(at + 1);
}

}  // namespace

std::uint16_t CQXBeOcHelperMMFSAppBuilderFile::MapRecordType(std::uint16_t type) {
    return type == kDirTypeA ? kOsaTypeA : type == kDirTypeB ? kOsaTypeB : 0;
}

// The operations close their file themselves, so this is a backstop. A destructor can't return a
// status, hence the trace.
CQXBeOcHelperMMFSAppBuilderFile::~CQXBeOcHelperMMFSAppBuilderFile() {
    if (Close() != 0) tracer(kError, kMmfsUnknown, "Failed to close %s", N(file_name_).c_str());
}

int CQXBeOcHelperMMFSAppBuilderFile::Close() {
    if (file_ == 0) return 0;
    int rc = KWosa_FileClose(file_, 0);
    // The handle is forgotten whatever the service answered, so a failed close is reported once
    // and not tried again; the next call finds nothing open and returns 0. The file name stays for
    // later traces.
    file_ = 0;
    if (rc == 0) tracer(kFlow, 0, "CQXmmfsFile::Close saved file: %s\n", N(file_name_).c_str());
    return rc;
}

int CQXBeOcHelperMMFSAppBuilderFile::OpenForWrite(const std::u16string& file) {
    // The object holds one handle, so a file still open is closed before its handle is
    // overwritten.
    Close();
    int rc = KWosa_FileOpen(file.c_str(), KWosa_kAccessWrite, 0, &file_);
    if (rc != 0) {
        file_ = 0;
        return rc;
    }
    // Set only after a successful open: after a failure the name is still that of the last file
    // that did open.
    file_name_ = file;
    return 0;
}

int CQXBeOcHelperMMFSAppBuilderFile::CreateEmptyRec(std::u16string file, std::uint16_t number,
                                                    std::uint16_t type) {
    tracer(kFlow, 0, "CQXBeOcHelperMMFSAppBuilderFile::CreateEmptyRec %s, %d, %d", N(file).c_str(), number,
           type);
    // A type other than 14 or 15 is not refused but becomes 0, and the new record is then stored
    // with type 0.
    const std::uint16_t t = MapRecordType(type);
    int rc = OpenForWrite(file);
    if (rc == 0) {
        // Find first, then delete, then create: the old record has to go before the new one is
        // made, or the number would appear twice. "Not found" is turned into 0 because a missing
        // record needs no delete.
        rc = Find(file_, t, number);
        if (rc == 0) {
            tracer(kFlow, 0, "Deleting existing record: %d from %s", number, N(file).c_str());
            rc = KWosa_FileRecordDelete(file_);
        } else if (rc == KWosa_eFILE_REC_NOT_FOUND) {
            rc = 0;
        }
        if (rc == 0) {
            tracer(kFlow, 0, "Creating record: %d in file %s", number, N(file).c_str());
            rc = KWosa_FileRecordCreate(file_, t, number, 0, nullptr, 0);
        }
        // The close runs even after a failed step, so the handle is not left open. An earlier
        // error takes precedence, and a close failure counts only when all else worked, since the
        // close is what saves the change.
        int closed = Close();
        if (closed != 0) tracer(kError, kMmfsUnknown, "Could not close %s", N(file).c_str());
        if (rc == 0) rc = closed;
    }
    if (rc != 0) {
        tracer(kError, kMmfsAddFailed,
               "CQXBeOcHelperMMFSAppBuilderFile::CreateEmptyRec - OSA problem in %s, rc=%d\n",
               N(file).c_str(), rc);
        return kMmfsAddFailed;
    }
    return 0;
}

int CQXBeOcHelperMMFSAppBuilderFile::RemoveRec(std::u16string file, std::uint16_t number,
                                               std::uint16_t type) {
    tracer(kFlow, 0, "CQXBeOcHelperMMFSAppBuilderFile::RemoveRec %s, %d, %d", N(file).c_str(), number, type);
    int rc = OpenForWrite(file);
    // Only a missing record is forgiven. A file that cannot be opened skips this block with its
    // status still set and ends as 54716.
    if (rc == 0) {
        rc = Find(file_, MapRecordType(type), number);
        if (rc == 0) {
            rc = KWosa_FileRecordDelete(file_);
        } else if (rc == KWosa_eFILE_REC_NOT_FOUND) {
            tracer(kFlow, 0,
                   "CQXBeOcHelperMMFSAppBuilderFile::RemoveRecord could not find record! - fileName = %s, "
                   "recId=%d",
                   N(file).c_str(), number);
            rc = 0;
        }
        int closed = Close();
        if (closed != 0) tracer(kError, kMmfsUnknown, "%s", N(file).c_str());
        if (rc == 0) rc = closed;
    }
    if (rc != 0) {
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::RemoveRec - OSA problem, rc=%d\n", rc);
        return kMmfsDeleteFailed;
    }
    return 0;
}

// Despite its name this keeps the record in the file; RemoveRec is the one that takes it out. An
// existing record is cut or extended to 14 bytes in two stages, first its block part and then its
// plain data.
int CQXBeOcHelperMMFSAppBuilderFile::DeleteRec(std::u16string file, std::uint16_t number,
                                               std::uint16_t type) {
    const std::uint16_t t = MapRecordType(type);
    int rc = OpenForWrite(file);
    if (rc == 0) {
        rc = Find(file_, t, number);
        if (rc == KWosa_eFILE_REC_NOT_FOUND) {
            rc = KWosa_FileRecordCreate(file_, t, number, 0, nullptr, 0);
        } else if (rc == 0) {
            KWosa_tRecInfo info{};
            rc = KWosa_FileRecordGetInfo(file_, 0, &info);
            // Replaces the whole block area, blockCount times blockSize bytes from offset 0, with
            // nothing.
            if (rc == 0) rc = KWosa_FileBlockWrite(file_, 0, 0, info.blockCount * info.blockSize, nullptr);
            // The size change counts from what the block write left.
            if (rc == 0) rc = KWosa_FileRecordGetInfo(file_, 0, &info);
            // The last argument is the size change at offset 14, not a new size. A length of 40
            // gives 14 - 40 = -26 and leaves 14 bytes. The cast comes before the subtraction
            // because unsigned arithmetic would wrap instead of going negative.
            if (rc == 0)
                rc = KWosa_FileSeekWrite(file_, 14, nullptr, 0, 14 - static_cast<std::int32_t>(info.length));
        }
        int closed = Close();
        if (rc == 0) rc = closed;
    }
    if (rc != 0) {
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::DeleteRec - OSA problem, rc=%d\n", rc);
        return kMmfsDeleteFailed;
    }
    return 0;
}

// The source is held in the member handle and the target in a local one, since the object can keep
// only one file open. Each step of the chain runs only if the one before it returned 0, and all
// paths meet at the common closing code below, which also handles files that were never opened.
int CQXBeOcHelperMMFSAppBuilderFile::CutAndPasteRec(std::u16string source, std::uint16_t source_number,
                                                    std::u16string target, std::uint16_t target_number,
                                                    bool cut) {
    tracer(kFlow, 0,
           "CQXBeOcHelperMMFSAppBuilderFile::Cut_CopyAndPasteRec - SrcFileName = %s, SrcRecId=%d, "
           "SrcFileName = %s, "
           "SrcRecId=%d, Cut=%d.\n",
           N(source).c_str(), source_number, N(target).c_str(), target_number, cut ? 1 : 0);
    KWosa_tFileHandle dest = 0;
    std::uint32_t dest_close = 0;
    int rc = OpenForWrite(source);
    if (rc != 0) {
        tracer(kError, rc,
               "CQXBeOcHelperMMFSAppBuilderFile::Cut_CopyAndPasteRec - failed to open src file, rc = %d.",
               rc);
    } else if ((rc = KWosa_FileOpen(target.c_str(), KWosa_kAccessWrite, 0, &dest)) != 0) {
        dest = 0;
        tracer(kError, rc,
               "CQXBeOcHelperMMFSAppBuilderFile::Cut_CopyAndPasteRec - failed to open dest file, rc = %d.",
               rc);
    } else if ((rc = Find(file_, 0, source_number)) != 0) {
        tracer(kError, rc,
               "CQXBeOcHelperMMFSAppBuilderFile::Cut_CopyAndPasteRec - failed to find src recId, rc = %d.",
               rc);
    } else {
        // An old record under the target number is deleted before the copy, even if its type
        // differs, so the number stays unique in the target.
        rc = Find(dest, 0, target_number);
        if (rc == 0) {
            tracer(
                kFlow, 0,
                "CQXBeOcHelperMMFSAppBuilderFile::Cut_CopyAndPasteRec - delete existing rec from dest file");
            rc = KWosa_FileRecordDelete(dest);
        } else if (rc == KWosa_eFILE_REC_NOT_FOUND) {
            rc = 0;
        }
        if (rc == 0) rc = KWosa_FileRecordCopy(file_, dest, 0, target_number);
        if (rc == 0 && cut) {
            // The delete takes no record number, so the source record is selected again before it
            // is removed.
            rc = Find(file_, 0, source_number);
            if (rc == 0) rc = KWosa_FileRecordDelete(file_);
            // Nothing has been saved yet at this point, so closing with discard undoes the copy in
            // the target too.
            if (rc != 0) dest_close = KWosa_kCloseDiscard;
        }
    }
    // A failed cut must not leave the copy without the removal: the source is
    // then dropped as well as the target.
    if (dest_close != 0 && file_ != 0) {
        KWosa_FileClose(file_, KWosa_kCloseDiscard);
        // Cleared so that the Close below finds nothing open and does not save the source after
        // all.
        file_ = 0;
    }
    int closed = Close();
    if (closed != 0) tracer(kError, kMmfsUnknown, "Failed to close: %s", N(file_name_).c_str());
    if (dest != 0) {
        int dest_rc = KWosa_FileClose(dest, dest_close);
        // The first failure wins: a step of the operation, then the target's close, then the
        // source's close.
        if (rc == 0) rc = dest_rc;
    }
    if (rc == 0) rc = closed;
    if (rc != 0) {
        tracer(kError, kMmfsModifyFailed,
               "CQXBeOcHelperMMFSAppBuilderFile::CutAndPasteRec - OSA problem, rc=%d", rc);
        return kMmfsModifyFailed;
    }
    return 0;
}

// Opens the file itself for reading instead of using OpenForWrite, so a lookup leaves the
// remembered file name alone. Callers must test for 0 rather than for 54713 alone, because an
// unexpected lookup failure comes back as the service's own status.
int CQXBeOcHelperMMFSAppBuilderFile::FindRec(std::u16string file, std::uint16_t number, std::uint16_t type) {
    Close();
    int rc = KWosa_FileOpen(file.c_str(), KWosa_kAccessRead, 0, &file_);
    if (rc != 0) {
        file_ = 0;
        tracer(kError, kMmfsSearchFailed,
               "CQXBeOcHelperMMFSAppBuilderFile::FindRec KWosa_FileOpen failed: %s, rc=%d\n", N(file).c_str(),
               rc);
        return kMmfsSearchFailed;
    }
    rc = Find(file_, MapRecordType(type), number);
    // The file is closed before the result is judged, so no return below has to do it.
    KWosa_FileClose(file_, 0);
    file_ = 0;
    if (rc == 0) return 0;
    if (rc == KWosa_eFILE_REC_NOT_FOUND) {
        tracer(
            kFlow, 0,
            "CQXBeOcHelperMMFSAppBuilderFile::FindRec - KWosa_FileRecordFind = KWosa_eFILE_REC_NOT_FOUND\n");
        return kMmfsSearchFailed;
    }
    tracer(kError, kMmfsSearchFailed,
           "CQXBeOcHelperMMFSAppBuilderFile::FindRec KWosa_FileRecordFind failed: %s, rc=%d\n",
           N(file).c_str(), rc);
    return rc;
}

// Builds two cabinet levels and puts the file in the lower one. The path must have the form
// top\id\version\name, and the top cabinet must exist already. The file is created first and stays
// open and unsaved while the cabinets are made, so any failure can still discard it. From there
// each step is guarded by rc == 0, and the shared code at the end closes and undoes.
int CQXBeOcHelperMMFSAppBuilderFile::CreateFile(std::u16string path, std::uint16_t first,
                                                std::uint16_t type) {
    const std::uint16_t t = MapRecordType(type);
    tracer(kFlow, 0, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - Create MISA file at %s, type = %d",
           N(path).c_str(), t);
    std::u16string dir, name;
    if (!Split(path, dir, name)) {
        tracer(kError, kMmfsAddFailed,
               "CQXBeOcHelperMMFSAppBuilderFile::Create file, Failed to split path -> %s!", N(path).c_str());
        return kMmfsAddFailed;
    }
    const KWosa_tFileInfo info = InfoNamed(name);
    KWosa_tFileHandle file = 0;
    // Runs before any cabinet is touched, so a refused duplicate leaves nothing to undo.
    int rc = KWosa_FileCreate(path.c_str(), 0, &file);
    if (rc == KWosa_eDUPLICATE_NAME) {
        // Someone else's file (a deleted application's version survives its
        // delete): the caller must not count it as its own, nor remove it.
        tracer(kError, kMmfsFileExists, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - duplicate file name");
        return kMmfsFileExists;
    }
    if (rc != 0) {
        tracer(kError, kMmfsAddFailed, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - osa failed, rc = %d",
               rc);
        return kMmfsAddFailed;
    }
    if (first != 0) {
        tracer(kFlow, 0, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - add recId:%d to file", first);
        rc = KWosa_FileRecordCreate(file, t, first, 0, nullptr, 0);
    }
    // For "_F1\MISA\1000\1\1000" the version cabinet is "_F1\MISA\1000\1", the ID cabinet
    // "_F1\MISA\1000" and the top "_F1\MISA".
    const std::u16string version = dir.empty() ? dir : dir.substr(0, dir.size() - 1);
    const std::u16string id = UpToLast(version), top = UpToLast(id);
    CQXBeOcHelperMMFSCabinet top_cab, id_cab, ver_cab;
    if (rc == 0 && (rc = top_cab.Open(top, true)) != 0)
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - Open cab %s failed rc=%d\n",
               N(top).c_str(), rc);
    // An ID cabinet that already exists makes this step fail, so a second version of the same
    // application cannot be created through this method.
    if (rc == 0 && (rc = top_cab.Create(top_cab.GetHandle(), AfterLast(id))) != 0)
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - Create ID cab (%s) failed rc=%d\n",
               N(id).c_str(), rc);
    // Records that the ID cabinet is this call's own work. Without it, the cleanup after a refused
    // creation would remove a cabinet that belongs to an earlier call, with all its versions.
    const bool id_made = rc == 0;
    if (rc == 0 && (rc = id_cab.Open(id, true)) != 0)
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - Open ID cab (%s) failed rc=%d\n",
               N(id).c_str(), rc);
    if (rc == 0 && (rc = id_cab.Create(id_cab.GetHandle(), AfterLast(version))) != 0)
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - Create ver cab (%s) failed rc=%d\n",
               N(version).c_str(), rc);
    if (rc == 0 && (rc = ver_cab.Open(version, true)) != 0)
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::Open Cab (%s) failed rc=%d\n",
               N(version).c_str(), rc);
    // Until this step the file belongs to no cabinet; here it is entered in the version cabinet
    // under its name.
    if (rc == 0 && (rc = KWosa_FileAdd(*ver_cab.GetHandle(), file, &info, 0)) != 0)
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::Add file to cabinet failed, rc=%d\n", rc);
    if (rc == 0) {
        // The close with flag 0 saves the file, so its status counts as part of the creation. The
        // handle is zeroed even on failure, which keeps the cleanup below from closing it twice.
        rc = KWosa_FileClose(file, 0);
        file = 0;
    }
    // The inner cabinets are closed before the ID cabinet is removed, while the top one must still
    // be open because Remove works on an open cabinet. Removing the ID cabinet takes the version
    // cabinet with it.
    ver_cab.Close();
    id_cab.Close();
    if (rc != 0 && id_made) top_cab.Remove(AfterLast(id));  // the cabinets made here go again
    top_cab.Close();
    if (rc != 0) {
        if (file != 0) KWosa_FileClose(file, KWosa_kCloseDiscard);
        tracer(kError, kMmfsAddFailed, "CQXBeOcHelperMMFSAppBuilderFile::CreateFile - OSA problem, rc=%d\n",
               rc);
        return kMmfsAddFailed;
    }
    return 0;
}

// Call it only for a path that CreateFile has just made. It removes the whole ID cabinet and not
// just the named file: for "_F1\MISA\2000\1\2000" the entry "2000" goes from "_F1\MISA" with
// everything below it.
int CQXBeOcHelperMMFSAppBuilderFile::RemoveCreatedFile(std::u16string path) {
    tracer(kFlow, 0, "CQXBeOcHelperMMFSAppBuilderFile::RemoveCreatedFile -> %s\n", N(path).c_str());
    std::u16string dir, name;
    if (!Split(path, dir, name)) return kMmfsDeleteFailed;
    const std::u16string id = UpToLast(dir.empty() ? dir : dir.substr(0, dir.size() - 1));
    CQXBeOcHelperMMFSCabinet top;
    if (top.Open(UpToLast(id), true) != 0) return kMmfsDeleteFailed;
    return top.Remove(AfterLast(id));
}

int CQXBeOcHelperMMFSAppBuilderFile::DeleteFile(std::u16string path) {
    tracer(kFlow, 0, "CQXBeOcHelperMMFSAppBuilderFile::Deleting file -> %s\n", N(path).c_str());
    std::u16string dir, name;
    if (!Split(path, dir, name)) {
        tracer(kError, kMmfsDeleteFailed,
               "CQXBeOcHelperMMFSAppBuilderFile::Delete file, Failed to split path -> %s!", N(path).c_str());
        return kMmfsDeleteFailed;
    }
    const KWosa_tFileInfo info = InfoNamed(name);
    const std::u16string cabinet = dir.empty() ? dir : dir.substr(0, dir.size() - 1);
    KWosa_tCabHandle cab = 0;
    // The removal needs the containing cabinet as well as the file, so a cabinet that cannot be
    // opened is a failure.
    int rc = KWosa_FileCabinetOpen(cabinet.c_str(), KWosa_kAccessRead, 0, KWosa_NilClientID, &cab);
    if (rc == 0) {
        KWosa_tFileHandle file = 0;
        rc = KWosa_FileOpen(path.c_str(), KWosa_kAccessWrite, 0, &file);
        // The file may be missing at the open or vanish before the removal; both count as success,
        // so a delete can be repeated.
        if (rc == KWosa_eFILE_NOT_FOUND) {
            rc = 0;
        } else if (rc == 0) {
            rc = KWosa_FileRemove(cab, file, &info, 0);
            if (rc == KWosa_eFILE_NOT_FOUND) rc = 0;
        }
        KWosa_FileCabinetClose(cab, 0);
    }
    if (rc != 0) {
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::DeleteFile - OSA problem, rc=%d\n", rc);
        return kMmfsDeleteFailed;
    }
    return 0;
}

int CQXBeOcHelperMMFSAppBuilderFile::CopyFile(std::u16string source, std::u16string& target) {
    tracer(kFlow, 0, "CQXBeOcHelperMMFSAppBuilderFile::CopyFile %s -> %s\n", N(source).c_str(),
           N(target).c_str());
    // Clears the way for the copy. A target that does not exist yet is the normal case and no
    // error.
    DeleteFile(target);
    int rc = KWosa_FileCopy(source.c_str(), target.c_str(), 0);
    if (rc != 0) {
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::CopyFile - OSA problem, rc=%d\n", rc);
        if (rc == KWosa_eSOURCE_NOT_FOUND)
            tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::CopyFile - Source file not found, rc=%d\n",
                   rc);
        return kMmfsCommon;
    }
    // GetFID overwrites its argument, so it works on a copy and the caller's name changes only
    // after success.
    std::u16string name = target;
    rc = GetFID(name);
    if (rc == 0) target = name;
    return rc;
}

int CQXBeOcHelperMMFSAppBuilderFile::GetFID(std::u16string& name) {
    KWosa_tFileHandle file = 0;
    int rc = KWosa_FileOpen(name.c_str(), KWosa_kAccessRead, 0, &file);
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    if (rc == 0) {
        rc = KWosa_FileGetInfo(file, 0, &info);
        KWosa_FileClose(file, 0);
    }
    char16_t text[KWosa_kFIDTextChars] = {};
    if (rc == 0) rc = KWosa_UtilFIDToStr(&info.fid, text);
    if (rc != 0) {
        tracer(kError, rc, "CQXBeOcHelperMMFSAppBuilderFile::GetFID %s failed, rc=%d\n", N(name).c_str(), rc);
        return kMmfsCommon;
    }
    // Swaps the first character of the service's text for "_F": a text that continues with "1.57"
    // becomes "_F1.57". The name is assigned only here, so a failure leaves it as it was.
    name = u"_F" + std::u16string(text + 1);
    return 0;
}

int CQXBeOcHelperMMFSAppBuilderFile::GetFullFileName(std::u16string& name, int first, int second) {
    std::u16string stem;
    const auto slash = name.find(u'\\');
    const auto f = name.find(u"_F"), dot = name.find(u'.');
    // A separator decides first, so a path with "_F" and a dot in it is still treated as a path.
    // "_F1\x\y" gives the stem "_F1".
    if (slash != std::u16string::npos) {
        stem = name.substr(0, slash);
    } else if (f != std::u16string::npos && dot != std::u16string::npos) {
        stem = name.substr(f, dot);
    } else {
        tracer(kError, kMmfsCommon,
               "CQXBeOcHelperMMFSAppBuilderFile::GetFullFileName invalid path specified\n");
        return kMmfsCommon;
    }
    // Past this point the old name is gone, so a failed registry read below returns with an empty
    // name, while the form check above leaves the name untouched.
    name.clear();
    std::u16string root;
    HKEY key = nullptr;
    // A missing key is accepted and leaves the root empty, which shows as two separators in a row:
    // "_F9\\5\6\5". A key that exists without a readable value is an error instead.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kAbdKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        BYTE data[128] = {};
        // Offers 126 of the 128 bytes, room for 63 characters. A longer value makes the query fail
        // and the call returns 54703.
        DWORD size = sizeof data - sizeof(char16_t), type = 0;
        LSTATUS st = RegQueryValueExW(key, kAbdRootValue, nullptr, &type, data, &size);
        RegCloseKey(key);
        if (st != ERROR_SUCCESS) {
            tracer(kError, kMmfsCommon,
                   "CQXBeOcHelperMMFSAppBuilderFile::GetFullFileName failed to read registry\n");
            return kMmfsCommon;
        }
        const auto* text = reinterpret_cast<const char16_t*>(data);
        // Registry strings need not end in a null character, so the scan stops at the returned
        // size as well.
        std::size_t n = 0;
        while (n < size / sizeof(char16_t) && text[n] != 0) ++n;
        root.assign(text, n);
    }
    const std::u16string a = qx::text::FromUtf8(std::to_string(first));
    // Stem "_F1", root "MISA", first 1000 and second 2 give "_F1\MISA\1000\2\1000", the four-level
    // form that CreateFile takes apart again.
    name = stem + u"\\" + root + u"\\" + a + u"\\" + qx::text::FromUtf8(std::to_string(second)) + u"\\" + a;
    tracer(kFlow, 0, "CQXBeOcHelperMMFSAppBuilderFile::GetFullFileName %s\n", N(name).c_str());
    return 0;
}

CQXBeOcHelperMMFSCabinet::~CQXBeOcHelperMMFSCabinet() {
    Close();
}

int CQXBeOcHelperMMFSCabinet::Open(const std::u16string& path, bool read) {
    tracer(kFlow, 0, "CQXBeOcHelperMMFSCabinet::Open Cab -> %s\n", N(path).c_str());
    // An object can be reused for another cabinet; the old one is closed first, and a failed open
    // leaves the object closed.
    Close();
    int rc = KWosa_FileCabinetOpen(path.c_str(), read ? KWosa_kAccessRead : KWosa_kAccessWrite, 0,
                                   KWosa_NilClientID, &cabinet_);
    if (rc != 0) {
        cabinet_ = 0;
        tracer(kError, rc, "CQXBeOcHelperMMFSCabinet::Open - OSA problem for cabinet %s, rc=%d\n",
               N(path).c_str(), rc);
        return kMmfsCommon;
    }
    open_ = true;
    return 0;
}

// Works on the parent handle it is given and not on this object's own state, though CreateFile
// passes the object's own handle. The new cabinet has to be opened by its path before anything can
// be put in it. A null parent and a name already taken both end as 54703.
int CQXBeOcHelperMMFSCabinet::Create(KWosa_tCabHandle* parent, const std::u16string& name) {
    tracer(kFlow, 0, "CQXBeOcHelperMMFSCabinet::Create Cab -> %s\n", N(name).c_str());
    KWosa_tFileInfo info = InfoNamed(name);
    info.word0 = 192;
    info.attributes |= KWosa_kCategoryMask;
    int rc = parent ? KWosa_FileCabinetCreate(*parent, 0, KWosa_NilClientID, &info) : KWosa_eINVALID_ARG;
    if (rc != 0) {
        tracer(kError, kMmfsCommon, "Create cab (%s) failed, rc = %d", N(name).c_str(), rc);
        return kMmfsCommon;
    }
    return 0;
}

int CQXBeOcHelperMMFSCabinet::Remove(const std::u16string& name) {
    tracer(kFlow, 0, "CQXBeOcHelperMMFSCabinet::Remove -> %s\n", N(name).c_str());
    const KWosa_tFileInfo info = InfoNamed(name);
    // The nil file handle means the entry is identified by its name alone, so it need not be
    // opened first. A cabinet object that is not open is refused before the service is called.
    int rc = open_ ? KWosa_FileRemove(cabinet_, KWosa_NilFileHandle, &info, 0) : KWosa_eINVALID_ARG;
    if (rc != 0 && rc != KWosa_eFILE_NOT_FOUND) {
        tracer(kError, rc, "Remove (%s) failed, rc = %d", N(name).c_str(), rc);
        return kMmfsDeleteFailed;
    }
    return 0;
}

void CQXBeOcHelperMMFSCabinet::Close() {
    // Open and the destructor both call this without knowing the state, so a closed object must be
    // accepted.
    if (!open_) return;
    KWosa_FileCabinetClose(cabinet_, 0);
    cabinet_ = 0;
    open_ = false;
}
