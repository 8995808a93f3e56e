// Folder creation, deletion and listing, and the root cabinets of each volume.
#include <chrono>
#include <cstring>
#include <new>
#include <string>
#include <thread>

#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

// Counts characters without the terminator and applies to the last step of a path, so a
// sub-folder's parent path may be longer.
constexpr std::size_t kMaxFolderName = 20;

// Copies at most cap - 1 characters and fills the rest with zeros, so the result is terminated
// even when cut short: "abcdef" with a cap of 4 becomes "abc". The whole buffer is written, so dst
// must really hold cap characters, and cap must be at least 1.
void CopyText(char16_t* dst, std::size_t cap, std::u16string_view src) {
    std::size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n * 2);
    for (std::size_t i = n; i < cap; ++i) dst[i] = 0;
}

// Starts from the nil record so that fields not set here keep their neutral values. A name too
// long for the record is cut by CopyText.
KWosa_tFileInfo CabInfo(std::u16string_view name, std::uint32_t length, std::uint32_t category) {
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    info.word0 = length;
    info.attributes = category;
    CopyText(info.name, KWosa_kNameChars, name);
    info.creationTime = Now();
    return info;
}

// State of one running folder search, kept behind the filter's opaque state pointer.
// QXmsg_GetNextFolder allocates it on the first call and QXmsg_EndFolderSearch frees it, so a
// caller who skips the end call leaks the cabinet handle and this block.
struct FolderSearch {
    KWosa_tCabHandle cabinet = 0;
    KWosa_tFindHandle find = 0;
    KWosa_tFileInfo info{};
    KWosa_tFileFilter filter{};
};

}  // namespace

// Opens the root "root_path" (volume path + "\" + root name), installing it when missing.
std::int32_t VerifyRootMBX(const std::u16string& volume_path, const std::u16string& root_path,
                           const std::u16string& root_name, KWosa_tCabHandle* cabinet) {
    // The usual case: the root exists and this one open is all that happens. The caller owns the
    // returned cabinet and must close it.
    int rc = KWosa_FileCabinetOpen(root_path.c_str(), KWosa_kAccessRead, 8192, KWosa_NilClientID, cabinet);
    if (rc == 0) return 0;
    if (rc == KWosa_eNO_VOLUME) return QXmsg_eINVALID_VOLUME;
    // These four codes mean that the root may simply be missing, which leads to the installation
    // below. Any other error is reported, and nothing is created.
    if (rc != KWosa_eFILE_NOT_FOUND && rc != KWosa_eNOT_A_FILE && rc != KWosa_ePATH_NOT_FOUND &&
        rc != KWosa_eCAB_NOT_FOUND) {
        ReportFault("VerifyRootMBX", "Error opening root folder", rc, nullptr);
        return QXmsg_eFAILED;
    }
    KWosa_tCabHandle vol = 0;
    if ((rc = KWosa_FileCabinetOpen(volume_path.c_str(), KWosa_kAccessRead, 8192, KWosa_NilClientID, &vol)) !=
        0)
        return rc == KWosa_eNO_VOLUME ? QXmsg_eINVALID_VOLUME : QXmsg_eINVALID_FOLDER;
    // A root may be a path of its own ("cust\cust1"): each missing step is made.
    std::u16string at = volume_path;
    std::size_t start = 0;
    std::int32_t result = 0;
    KWosa_tCabHandle parent = vol;
    // For "cust\cust1" on "_F1" the first round finds the cut at 4 and handles "_F1\cust". The
    // second starts at 5, finds no further cut, handles "_F1\cust\cust1" and leaves the loop.
    while (start <= root_name.size()) {
        std::size_t cut = root_name.find(u'\\', start);
        std::u16string step =
            root_name.substr(start, cut == std::u16string::npos ? std::u16string::npos : cut - start);
        at += u"\\" + step;
        KWosa_tCabHandle next = 0;
        if (KWosa_FileCabinetOpen(at.c_str(), KWosa_kAccessRead, 8192, KWosa_NilClientID, &next) != 0) {
            KWosa_tFileInfo info = CabInfo(step, 192, 1020);
            // A duplicate name is accepted because another process may have made the same step
            // after the failed open. The open that follows then picks up that one.
            if ((rc = KWosa_FileCabinetCreate(parent, 0, KWosa_NilClientID, &info)) != 0 &&
                rc != KWosa_eDUPLICATE_NAME) {
                ReportFault("VerifyRootMBX", "Unable to install root folder", rc, nullptr);
                result = QXmsg_eFAILED;
                break;
            }
            if (KWosa_FileCabinetOpen(at.c_str(), KWosa_kAccessRead, 8192, KWosa_NilClientID, &next) != 0) {
                ReportFault("VerifyRootMBX", "Unable to open root folder", rc, nullptr);
                result = QXmsg_eFAILED;
                break;
            }
        }
        // Once the next level is open its parent is no longer needed. The volume handle is spared
        // here because it is closed separately after the loop.
        if (parent != vol) KWosa_FileCabinetClose(parent, 0);
        parent = next;
        if (cut == std::u16string::npos) break;
        start = cut + 1;
    }
    if (parent != vol && result != 0) KWosa_FileCabinetClose(parent, 0);
    // One report is made per installed root, however many steps it took. The creation test counts
    // this text, so changing it breaks that test.
    if (result == 0) {
        KWosa_FileCabinetClose(parent, 0);
        ReportFault("VerifyRootMBX", "Installed root folder", 0, nullptr);
    }
    if (int crc = KWosa_FileCabinetClose(vol, 0); crc != 0) {
        ReportFault("VerifyRootMBX", "Unable to close root folder", crc, nullptr);
        return QXmsg_eFAILED;
    }
    if (result != 0) return result;
    // The walk has closed its own handles, so the root is opened afresh for the caller. The output
    // is thus set the same way as when the root already existed.
    if ((rc = KWosa_FileCabinetOpen(root_path.c_str(), KWosa_kAccessRead, 8192, KWosa_NilClientID,
                                    cabinet)) != 0) {
        ReportFault("VerifyRootMBX", "Unable to open root folder", rc, nullptr);
        return QXmsg_eFAILED;
    }
    return 0;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

// Creates a folder of the given kind and opens it. The name is read as input and then overwritten
// with the full path, padded with zeros to QXmsg_kFolderPathChars, so the caller's buffer must
// have that size even for a short name. On success the caller owns the handle.
extern "C" std::int32_t QXmsg_CreateFolder(const char16_t* volume, std::uint16_t kind, char16_t* name,
                                           QXmsg_tFolderHandle** folder) {
    return RunExport("QXmsg_CreateFolder", [&]() -> std::int32_t {
        if (!folder || !name) return QXmsg_eINVALID_HANDLE;
        *folder = nullptr;
        if (!volume || !volume[0]) return QXmsg_eINVALID_FOLDER;
        // Accepts a bare volume or its path: both "1" and "_F1" become "_F1".
        std::u16string vol_path = volume[0] == u'_' ? std::u16string(volume) : u"_F" + std::u16string(volume);
        std::u16string given(name);
        std::u16string folder_name = given, parent;
        // A sub-folder's name carries its parent's path. "_F1\cust\cust1\box\saved" is split at
        // the last backslash into the parent "_F1\cust\cust1\box" and the name "saved". Without a
        // backslash there is no parent, and the call fails.
        if (kind == 3) {
            std::size_t cut = given.rfind(u'\\');
            if (given.empty() || cut == std::u16string::npos) return QXmsg_eINVALID_FOLDER;
            parent = given.substr(0, cut);
            folder_name = given.substr(cut + 1);
            if (folder_name.empty() || folder_name.size() > kMaxFolderName) return QXmsg_eINVALID_FOLDER;
        }
        if (kind != 3 && folder_name.size() > kMaxFolderName) return QXmsg_eINVALID_FOLDER;
        bool unnamed = false;
        std::u16string root_path;
        KWosa_tCabHandle root = 0;
        std::int32_t rc = 0;
        if (kind == 1) {
            root_path = vol_path + u"\\users";
            // The number that will name the folder comes from its file ID, which exists only after
            // creation. Until then the entry is called "temp".
            if (folder_name.empty()) {
                folder_name = u"temp";
                unnamed = true;
            }
            rc = VerifyRootMBX(vol_path, root_path, u"users", &root);
        } else if (kind == 3) {
            root_path = parent;
            // The parent is opened but not installed when missing, unlike the fixed roots of the
            // other kinds.
            int orc =
                KWosa_FileCabinetOpen(parent.c_str(), KWosa_kAccessRead, 8192, KWosa_NilClientID, &root);
            if (orc == KWosa_eNO_VOLUME) return QXmsg_eINVALID_VOLUME;
            if (orc != 0 && orc != KWosa_eFILE_NOT_FOUND && orc != KWosa_eNOT_A_FILE) {
                ReportFault("QXmsg_CreateFolder", "Error opening root folder", orc, nullptr);
                return QXmsg_eINVALID_FOLDER;
            }
            if (orc != 0) return QXmsg_eINVALID_FOLDER;  // nothing to create the sub-folder in
        } else {
            // Kind 4 goes under cust\cust1 and every other remaining kind under server. There is
            // no placeholder name for these, so an empty one is refused.
            if (folder_name.empty()) return QXmsg_eINVALID_FOLDER;
            root_path = vol_path + (kind == 4 ? u"\\cust\\cust1" : u"\\server");
            rc = VerifyRootMBX(vol_path, root_path, kind == 4 ? u"cust\\cust1" : u"server", &root);
        }
        if (rc != 0) return rc;
        std::u16string path = root_path + u"\\" + folder_name;
        // A failing close of the root is reported but doesn't change the result. From here on each
        // way out has to call this, or the root handle leaks.
        auto close_root = [&] {
            if (int crc = KWosa_FileCabinetClose(root, 0); crc != 0)
                ReportFault("QXmsg_CreateFolder", "KWosa_FileCabinetClose", crc, nullptr);
        };
        // Looks for an existing folder before trying to create one. Kinds 1 and 3 skip this and
        // rely on the duplicate-name answer from the create call.
        if (kind != 1 && kind != 3) {
            KWosa_tCabHandle existing = 0;
            int orc =
                KWosa_FileCabinetOpen(path.c_str(), KWosa_kAccessRead, 8192, KWosa_NilClientID, &existing);
            if (orc == 0) {
                KWosa_FileCabinetClose(existing, 0);
                CopyText(name, QXmsg_kFolderPathChars, path);
                close_root();
                return QXmsg_eALREADY_EXISTS;
            }
            if (!NoSuchFolder(orc)) {
                ReportFault("QXmsg_CreateFolder", "KWosa_FileCabinetOpen", orc, nullptr);
                close_root();
                return QXmsg_eFAILED;
            }
        }
        KWosa_tFileInfo info = CabInfo(folder_name, 208, KWosa_kCallbackMessages);
        int crc = KWosa_FileCabinetCreate(root, 0, KWosa_NilClientID, &info);
        if (crc != 0) {
            close_root();
            if (crc == KWosa_ePATH_NOT_FOUND) return QXmsg_eINVALID_FOLDER;
            // Still needed after the check above, since another process can create the same folder
            // in between. The caller gets the full path here as well.
            if (crc == KWosa_eDUPLICATE_NAME) {
                CopyText(name, QXmsg_kFolderPathChars, path);
                return QXmsg_eALREADY_EXISTS;
            }
            if (crc == KWosa_eDISK_FULL) return QXmsg_eRESOURCE_LIMIT;
            ReportFault("QXmsg_CreateFolder", "KWosa_FileCabinetCreate", crc, nullptr);
            return QXmsg_eFAILED;
        }
        KWosa_tFileInfo made = info;
        // Undoes the creation when a later step fails. It combines the new file ID with a name
        // given by the caller, because the entry may have been renamed by then.
        auto remove_entry = [&](std::u16string_view entry_name) {
            KWosa_tFileInfo gone = KWosa_NilFileInfo;
            gone.fid = made.fid;
            CopyText(gone.name, KWosa_kNameChars, entry_name);
            return KWosa_FileRemove(root, KWosa_NilFileHandle, &gone, 0);
        };
        if (unnamed) {
            char16_t text[KWosa_kFIDTextChars] = {};
            KWosa_UtilFIDToStr(&made.fid, text);
            std::u16string id_text(text);
            // With the ID text ".1.N" and the volume path "_F1", both prefixes are 3 characters
            // long, so cutting at 3 leaves "N". The std::min keeps substr from throwing if the
            // text is shorter than that.
            std::u16string number = id_text.substr(std::min(id_text.size(), vol_path.size()));
            KWosa_tFileInfo renamed = made;
            renamed.word0 = 64;
            CopyText(renamed.name, KWosa_kNameChars, number);
            renamed.attributes = (renamed.attributes | 0x400 | 0x1000) & ~0x800u;
            if (int urc = KWosa_FileUpdateInfo(root, KWosa_NilFileHandle, &renamed, u"temp", 0x2040);
                urc != 0) {
                // After a failed rename it isn't known which name the entry has, so the number is
                // tried first and then "temp".
                if (remove_entry(number) != 0) remove_entry(u"temp");
                ReportFault("QXmsg_CreateFolder", "KWosa_FileUpdateInfo", urc, nullptr);
                close_root();
                return QXmsg_eFAILED;
            }
            // Swaps the leading dot for "_F", so ".1.N" becomes "_F1.N". QXmsg_DeleteFolder
            // reverses this step, so the two must change together.
            path = u"_F" + id_text.substr(1);
        }
        QXmsg_tFolderHandle* f = nullptr;
        if (OpenFolder(path.c_str(), nullptr, &f) != 0) {
            remove_entry(unnamed ? path : folder_name);
            ReportFault("QXmsg_CreateFolder", "KWosa_FileCabinetOpen", QXmsg_eFAILED, nullptr);
            close_root();
            return QXmsg_eFAILED;
        }
        // From here on the caller's buffer holds the path, even if the set-up below fails.
        CopyText(name, QXmsg_kFolderPathChars, path);
        // Runs one message through create, close and delete, so a mailbox that can't store
        // messages is found now and not at first use. The folder is empty again afterwards.
        if (kind == 1) {
            char16_t temp[QXmsg_kNameChars] = u"temp";
            QXmsg_tMessageHandle* m = nullptr;
            std::int32_t src = CreateMessage(f, temp, 1, 0, &m);
            if (src == 0) src = CloseMessage(m, false);
            if (src == 0) src = QXmsg_DeleteMessage(f, temp);
            if (src != 0) {
                ReportFault("QXmsg_CreateFolder", "Setting up folder", src, f);
                KWosa_FileCabinetClose(f->cabinet, 0);
                delete f;
                // Removes the entry by file ID alone, which works whether it is called "temp", by
                // its number or by a name the caller gave.
                KWosa_tFileInfo gone = KWosa_NilFileInfo;
                gone.fid = made.fid;
                KWosa_FileRemove(root, KWosa_NilFileHandle, &gone, 0);
                close_root();
                return QXmsg_eFAILED;
            }
            if (unsigned ms = MailboxSetupWaitMs())
                std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        }
        // The handle is passed out after all steps have succeeded, so the caller doesn't see one
        // on failure.
        close_root();
        *folder = f;
        return 0;
    });
}

// Finds the folder's entry in its parent cabinet and removes it. A path with a backslash is looked
// up by name in that parent, while the numbered form is looked up by file ID in the volume's users
// root.
extern "C" std::int32_t QXmsg_DeleteFolder(const char16_t* path) {
    return RunExport("QXmsg_DeleteFolder", [&]() -> std::int32_t {
        if (!path || !path[0]) return QXmsg_eINVALID_FOLDER;
        std::u16string p(path);
        std::size_t cut = p.rfind(u'\\');
        std::u16string parent, entry;
        KWosa_tFileFilter f = KWosa_NilFileFilter;
        if (cut == std::u16string::npos) {
            std::u16string vol = VolumeOf(path);
            // For "_F1.N" the volume is "1", so the character at index 3 must be the dot. The
            // length is checked first, which keeps the index inside the string.
            if (vol.empty() || p.size() <= 2 + vol.size() || p[2 + vol.size()] != u'.')
                return QXmsg_eINVALID_FOLDER;
            parent = u"_F" + vol + u"\\users";
            // Rebuilds the ID text from the path: "_F1.N" loses "_F" and gains a dot, giving
            // ".1.N".
            std::u16string text = u"." + p.substr(2);
            if (KWosa_UtilStrToFID(text.c_str(), &f.fid) != 0) return QXmsg_eINVALID_FOLDER;
        } else {
            parent = p.substr(0, cut);
            entry = p.substr(cut + 1);
            CopyText(f.name, KWosa_kNameChars, entry);
        }
        KWosa_tCabHandle cab = 0;
        int rc = KWosa_FileCabinetOpen(parent.c_str(), KWosa_kAccessWrite, 8192, KWosa_NilClientID, &cab);
        if (rc != 0) {
            if (NoSuchFolder(rc)) return QXmsg_eINVALID_FOLDER;
            ReportFault("QXmsg_DeleteFolder", "KWosa_FileCabinetOpen:2", rc, nullptr);
            return QXmsg_eFAILED;
        }
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        KWosa_tFileInfo found{};
        std::int32_t result;
        // The filter started as nil and has either the ID or the name set, so the first match is
        // the folder to remove.
        rc = KWosa_FileCabinetFilter(cab, &f, kFlagsNoHeaders, &find, &found);
        if (rc == 0) {
            result = KWosa_FileRemove(cab, KWosa_NilFileHandle, &found, 0);
        } else if (rc == KWosa_eFILE_NOT_FOUND) {
            result = QXmsg_eINVALID_FOLDER;
        } else {
            ReportFault("QXmsg_DeleteFolder", "Unable to delete folder", rc, nullptr);
            result = QXmsg_eFAILED;
        }
        // The find handle is closed whether or not the entry was found. An answer that it is
        // closed already is normal and isn't reported.
        if (find != KWosa_NilFileFindHandle) {
            int frc = KWosa_FileFindClose(find);
            if (frc != 0 && frc != KWosa_eFIND_CLOSED)
                ReportFault("QXmsg_DeleteFolder", "KWosa_FileFindClose", frc, nullptr);
        }
        if (int crc = KWosa_FileCabinetClose(cab, 0); crc != 0)
            ReportFault("QXmsg_DeleteFolder", "KWosa_FileCabinetClose", crc, nullptr);
        return result;
    });
}

// Must be called before a search, after which the caller fills in the path. It overwrites the
// state without freeing it, so a running search has to be ended first.
extern "C" void QXmsg_ReadyFolderFilter(QXmsg_tFolderFilter* filter) {
    RunVoidExport("QXmsg_ReadyFolderFilter", [&] {
        if (!filter) return;
        filter->state = QXmsg_kFilterReady;
        std::memset(filter->path, 0, sizeof filter->path);
        filter->unused = 0xFFFFFFFFu;
    });
}

extern "C" std::int32_t QXmsg_GetNextFolder(QXmsg_tFolderFilter* filter, char16_t* path,
                                            QXmsg_tFolderData* data) {
    return RunExport("QXmsg_GetNextFolder", [&]() -> std::int32_t {
        if (!filter || !filter->state) return QXmsg_eINVALID_FILTER;
        if (data) std::memset(data, 0, sizeof(*data));
        FolderSearch* s;
        // The first call opens the cabinet named by the path. Later calls find the search block in
        // the state and carry on from its find handle.
        if (filter->state == QXmsg_kFilterReady) {
            s = new FolderSearch{};
            s->filter = KWosa_NilFileFilter;
            filter->state = s;
            int rc =
                KWosa_FileCabinetOpen(filter->path, KWosa_kAccessRead, 8192, KWosa_NilClientID, &s->cabinet);
            if (rc != 0) {
                delete s;
                // Goes back to the ready state, so the freed block can't be reached again and the
                // caller may correct the path and retry.
                filter->state = QXmsg_kFilterReady;
                ReportFault("QXmsg_GetNextFolder", "KWosa_FileCabinetOpen", rc, nullptr);
                return NoSuchFolder(rc) ? QXmsg_eINVALID_FOLDER : QXmsg_eFAILED;
            }
        }
        s = static_cast<FolderSearch*>(filter->state);
        int rc = KWosa_FileCabinetFilter(s->cabinet, &s->filter, kFlagsNoHeaders, &s->find, &s->info);
        // The search stays allocated at the end of the list, so QXmsg_EndFolderSearch is still
        // required.
        if (rc == KWosa_eFILE_NOT_FOUND) return QXmsg_eEND_OF_LIST;
        if (rc != 0) {
            ReportFault("QXmsg_GetNextFolder", "KWosa_FileCabinetFilter", rc, nullptr);
            return QXmsg_eFAILED;
        }
        if (path) {
            // The result is built from the filter's own path on every call, so the caller must
            // leave that path unchanged while the search runs.
            std::u16string full(filter->path);
            full += u"\\";
            full += s->info.name;
            CopyText(path, QXmsg_kFolderPathChars, full);
        }
        return 0;
    });
}

extern "C" std::int32_t QXmsg_EndFolderSearch(QXmsg_tFolderFilter* filter) {
    return RunExport("QXmsg_EndFolderSearch", [&]() -> std::int32_t {
        if (!filter) return QXmsg_eINVALID_FILTER;
        // A filter that is merely ready, or already ended, owns nothing. Ending it is harmless and
        // returns 0, also when done twice.
        if (filter->state && filter->state != QXmsg_kFilterReady) {
            auto* s = static_cast<FolderSearch*>(filter->state);
            if (s->find != KWosa_NilFileFindHandle) KWosa_FileFindClose(s->find);
            KWosa_FileCabinetClose(s->cabinet, 0);
            delete s;
        }
        // With a null state QXmsg_GetNextFolder refuses the filter until it is made ready again.
        filter->state = nullptr;
        return 0;
    });
}
