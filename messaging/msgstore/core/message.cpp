#include "messaging/msgstore/core/message.h"

#include <cstring>
#include <new>

#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_file.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "platform/ns/qxns.h"

namespace qx::msgstore {
namespace {

std::size_t Len(const char16_t* s, std::size_t cap = 0x10000) {
    std::size_t n = 0;
    while (n < cap && s[n]) ++n;
    return n;
}

void CopyText(char16_t* dst, std::size_t cap, std::u16string_view src) {
    std::size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n * 2);
    for (std::size_t i = n; i < cap; ++i) dst[i] = 0;
}

// "_F" + the id text without its first character.
void FormFileName(QXmsg_tMessageHandle* m) {
    char16_t text[KWosa_kFIDTextChars] = {};
    KWosa_UtilFIDToStr(&m->fid, text);
    std::u16string name = u"_F";
    name += text + 1;
    CopyText(m->fileName, QXmsg_kFileNameChars, name);
}

QXns_tSession SessionOf(const QXmsg_tFolderHandle* f) {
    return {f->env.session[0], f->env.session[1], f->env.session[2], f->env.session[3]};
}

bool ViewFolder(const QXmsg_tFolderHandle* f) {
    return f->env.flags & 0x400;
}

void FreeHandle(QXmsg_tMessageHandle* m) {
    CloseOpenParts(m, true);
    ReleaseDelivery(m);
    delete m;
}

}  // namespace

void ReleaseDelivery(QXmsg_tMessageHandle* m) {
    if (m->deliveries) {
        for (QXmsg_tItem* it = m->deliveries->first; it; it = it->next) {
            const DeliveryCopy* c = it->As<DeliveryCopy>();
            if (int rc = KWosa_FileClose(c->file, KWosa_kCloseDiscard); rc != 0)
                ReportFault("ReleaseDelivery", "KWosa_FileClose", rc, nullptr);
        }
    }
    FreeList(&m->deliveries);
    m->deliveryCount = 0;
}

std::u16string VolumeOf(const char16_t* path) {
    if (!path || path[0] != u'_' || (path[1] != u'F' && path[1] != u'f')) return {};
    std::size_t i = 2;
    while (path[i] >= u'0' && path[i] <= u'9' && i < 7) ++i;
    if (i == 2 || i > 7) return {};
    if (path[i] != u'\\' && path[i] != u'.' && path[i] != 0) return {};
    return std::u16string(path + 2, i - 2);
}

void Notify(QXmsg_tFolderHandle* folder, unsigned long code, unsigned long flag, const QXmsg_tMsgData& data,
            const char* function, const char* step) {
    if (unsigned long rc = QXns_MsgNotify(SessionOf(folder), code, flag, &data); rc != 0)
        ReportFault(function, step, static_cast<std::int32_t>(rc), folder);
}

void SyncViewEntry(QXmsg_tMessageHandle* m) {
    if (!m->viewEntry) return;
    ViewEntry* e = EntryOf(static_cast<QXmsg_tItem*>(m->viewEntry));
    std::memcpy(e->envelope, &m->data, QXmsg_kEnvelopeBytes);
    std::memcpy(e->header, m->data.header, QXmsg_kHeaderFixedBytes);
}

std::int32_t CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                           std::uint16_t sub_type, QXmsg_tMessageHandle** out) {
    *out = nullptr;
    if (Len(name, QXmsg_kNameChars) >= QXmsg_kNameChars) return QXmsg_eINVALID_MESSAGE;
    std::u16string volume = VolumeOf(folder->path);
    if (volume.empty()) return QXmsg_eINVALID_FOLDER;
    auto* m = new (std::nothrow) QXmsg_tMessageHandle{};
    if (!m || CreateList(&m->parts) != 0) {
        delete m;
        ReportFault("CreateMessage", "malloc", QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    m->openMode = QXmsg_omWrite;
    m->dirty = 1;
    m->isNew = 1;
    m->folder = folder;
    m->data.clientTags = QXmsg_ReadTag;
    QXmsg_tHeader& h = Hdr(m->data);
    h.formatVersion = 1;
    h.msgType = type;
    h.subType = sub_type;
    h.createMark = 1;
    h.creationTime = h.changeTime = h.archivalTime = Now();
    std::u16string vpath = u"_F" + volume;
    int rc = KWosa_FileCreate(vpath.c_str(), 0, &m->file);
    bool created = rc == 0;
    KWosa_tFileInfo fi{};
    if (rc == 0) rc = KWosa_FileGetInfo(m->file, 0x27, &fi);
    char16_t text[KWosa_kFIDTextChars] = {};
    if (rc == 0) {
        m->fid = fi.fid;
        rc = KWosa_UtilFIDToStr(&m->fid, text);
    }
    if (rc == 0) {
        FormFileName(m);
        if (name[0]) {
            CopyText(m->data.name, QXmsg_kNameChars, name);
        } else {
            std::u16string derived(text + 1 + volume.size());
            CopyText(m->data.name, QXmsg_kNameChars, derived);
            CopyText(name, QXmsg_kNameChars, derived);
        }
        m->currentRecord = kMsgDataRecord;
        KWosa_tRecInfo ri{};
        rc = KWosa_FileRecordCreate(m->file, kMsgDataType, 2, 0, &ri, 0);
    }
    if (rc != 0) {
        if (created) KWosa_FileClose(m->file, KWosa_kCloseDiscard);
        ReportFault("CreateMessage", "File Initialization", rc, folder);
        FreeHandle(m);
        return rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
    }
    ++folder->openMessages;
    *out = m;
    return 0;
}

std::int32_t FileInfoByFIDS(const char16_t* folder_path, const char16_t* file_name, QXmsg_tMsgData* data,
                            KWosa_tFileInfo* info) {
    KWosa_tCabHandle cab = KWosa_NilCabHandle;
    if (KWosa_FileCabinetOpen(folder_path, KWosa_kAccessRead, 8192, KWosa_NilClientID, &cab) != 0)
        return QXmsg_eINVALID_MESSAGE;
    std::u16string text = u".";
    if (Len(file_name) > 2) text += file_name + 2;
    KWosa_tFileFilter f = KWosa_NilFileFilter;
    std::int32_t result = 0;
    int rc = KWosa_UtilStrToFID(text.c_str(), &f.fid);
    if (rc != 0) {
        // A name that is no file id names no message; the service's code stays in the report.
        ReportFault("FileInfoByFIDS", "KWosa_UtilStrToFID", rc, nullptr);
        result = QXmsg_eINVALID_MESSAGE;
    } else {
        KWosa_tFindHandle find = KWosa_NilFileFindHandle;
        KWosa_tFileInfo e{};
        rc = KWosa_FileCabinetFilter(cab, &f, kFlagsHeaders, &find, &e);
        if (rc == 0) {
            if (data) InfoToMsgData(e, data);
            if (info) *info = e;
        } else if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNOT_A_FILE) {
            result = QXmsg_eINVALID_MESSAGE;
        } else {
            ReportFault("FileInfoByFIDS", "KWosa_FileCabinetFilter", rc, nullptr);
            result = QXmsg_eFAILED;
        }
        if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
    }
    KWosa_FileCabinetClose(cab, 0);
    return result;
}

std::int32_t OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name, std::uint8_t mode,
                         std::uint32_t options, QXmsg_tMessageHandle** out) {
    *out = nullptr;
    std::uint32_t access;
    switch (mode) {
        case QXmsg_omRead:
            access = KWosa_kAccessRead;
            break;
        case QXmsg_omWrite:
            access = KWosa_kAccessWrite;
            break;
        case QXmsg_omQuickWrite:
            access = KWosa_kAccessWrite;
            options |= 4;
            break;
        default:
            return QXmsg_eINVALID_MODE;
    }
    auto* m = new (std::nothrow) QXmsg_tMessageHandle{};
    if (!m) {
        ReportFault("QXmsg_OpenMessage", "malloc", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    m->folder = folder;
    auto pseudo = reinterpret_cast<std::uintptr_t>(folder);
    std::u16string open_name;
    if (pseudo == QXmsg_kByFileName) {
        open_name = name;
        CopyText(m->fileName, QXmsg_kFileNameChars, open_name);
    } else if (pseudo == QXmsg_kByPath) {
        std::u16string path(name);
        std::size_t cut = path.rfind(u'\\');
        if (cut == std::u16string::npos) {
            delete m;
            return QXmsg_eINVALID_MESSAGE;
        }
        std::u16string file = path.substr(cut + 1);
        KWosa_tFileInfo info{};
        std::int32_t rc = FileInfoByFIDS(path.substr(0, cut).c_str(), file.c_str(), &m->data, &info);
        if (rc != 0) {
            delete m;
            return rc;
        }
        m->fid = info.fid;
        m->extra = info.extra;
        FormFileName(m);
        open_name = m->fileName;
    } else {
        char16_t vname[QXmsg_kNameChars] = {};
        QXmsg_tItem* entry = nullptr;
        ViewEntry shared{};
        bool in_shared = false;
        void* shared_entry = nullptr;
        std::uint8_t flag = 0;
        std::int32_t rc = ViewFolder(folder) ? CoreSeams().lookupVF(folder, name, vname, &in_shared, &shared,
                                                                    &flag, &shared_entry)
                                             : ValidateMsgName(folder, name, vname, &entry);
        if (rc != 0) {
            delete m;
            return rc;
        }
        if (entry || in_shared) {
            const ViewEntry* e = entry ? EntryOf(entry) : &shared;
            ItemTomsgData(*e, &m->data);
            m->fid = e->fid;
            m->extra = e->extra;
            m->viewEntry = entry ? static_cast<void*>(entry) : shared_entry;
        } else {
            KWosa_tFileInfo info{};
            rc = LocateFileInCab(folder, vname, &info, &m->data, true, 0);
            if (rc != 0) {
                delete m;
                return rc;
            }
            m->fid = info.fid;
            m->extra = info.extra;
        }
        FormFileName(m);
        open_name = m->fileName;
    }
    int rc = KWosa_FileOpen(open_name.c_str(), access, options, &m->file);
    if (rc != 0) {
        delete m;
        if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNOT_A_FILE || rc == KWosa_eNO_SUCH_FID)
            return QXmsg_eINVALID_MESSAGE;
        if (rc == KWosa_eWRITE_LOCKED || rc == KWosa_eIN_USE) return QXmsg_eACCESS_CONFLICT;
        ReportFault("QXmsg_OpenMessage", "KWosa_FileOpen", rc, IsRealFolder(folder) ? folder : nullptr);
        return QXmsg_eFAILED;
    }
    m->openMode = mode;
    m->currentRecord = 0;
    if (std::int32_t lrc = LoadMD(m->file, &m->currentRecord, &m->parts); lrc != 0) {
        KWosa_FileClose(m->file, KWosa_kCloseDiscard);
        delete m;
        return lrc;
    }
    std::uint32_t audio, fax, bytes;
    GetMediaTotals(m->parts, &audio, &fax, &bytes);
    if (bytes < Hdr(m->data).totalSize) {
        if (std::int32_t src = ReSyncSize(m); src != 0) {
            KWosa_FileClose(m->file, KWosa_kCloseDiscard);
            FreeHandle(m);
            return src;
        }
        if (mode != QXmsg_omRead) m->dirty = 1;
    }
    if (!IsRealFolder(folder)) {
        m->openedByPath = 1;
    } else {
        ++folder->openMessages;
    }
    *out = m;
    return 0;
}

std::int32_t FlushMessage(QXmsg_tMessageHandle* m, bool add) {
    if (m->openMode == QXmsg_omRead) return QXmsg_eMODE_CONFLICT;
    Hdr(m->data).changeTime = Now();
    if (std::int32_t rc = FlushOpenParts(m); rc != 0) return rc;
    if (std::int32_t rc = WriteMD(m, &m->currentRecord); rc != 0) return rc;
    StoreMediaTotals(m);
    if (!add) return 0;
    QXmsg_tFolderHandle* folder = m->folder;
    if (!IsRealFolder(folder)) {
        // A message opened by path has no cabinet of its own here: its file is kept.
        if (int rc = KWosa_FileFlush(m->file); rc != 0) {
            ReportFault("FlushMessage", "KWosa_FileFlush", rc, m);
            return QXmsg_eFAILED;
        }
        m->dirty = 0;
        return 0;
    }
    if (folder->vfName[0]) return CoreSeams().flushVFMessage(m);
    if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessWrite, 4); rc != 0) {
        ReportFault("FlushMessage", "KWosa_FileCabinetChangeMode", rc, m);
        return QXmsg_eFAILED;
    }
    std::int32_t result = 0;
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    if (m->isNew) {
        if (int rc = AssignIds(folder->cabinet, &m->data, false); rc != 0) {
            ReportFault("FlushMessage", "AssignIds", rc, m);
            result = QXmsg_eFAILED;
        } else {
            info.fid = m->fid;
            info.extra = m->extra;
            MsgDataToInfo(m->data, &info);
            info.attributes = (info.attributes & ~KWosa_kCategoryMask) | 1;
            if (int arc = KWosa_FileAdd(folder->cabinet, m->file, &info, kInfoMask); arc != 0) {
                ReportFault("FlushMessage", "KWosa_FileAdd", arc, m);
                result = arc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
            } else {
                // Only a filled view takes the new entry; an unfilled one reads it from
                // the cabinet when it is filled, so that no message is in it twice.
                if ((folder->env.flags & 0x1) && folder->view && folder->viewBuilt) {
                    QXmsg_tItem* item = nullptr;
                    if (AddListItem(folder->view, sizeof(ViewEntry), &m->data, QXmsg_kEnvelopeBytes, &item) !=
                        0) {
                        ReportFault("FlushMessage", "AddListItem", QXmsg_eFAILED, m);
                        result = QXmsg_eFAILED;
                    } else {
                        m->viewEntry = item;
                        SyncViewEntry(m);
                        EntryOf(item)->fid = m->fid;
                        EntryOf(item)->extra = m->extra;
                    }
                }
                m->isNew = 0;
                m->dirty = 0;
            }
        }
    } else {
        bool numbered = true;
        if (m->data.msgNumber == 0 && (m->data.systemTags & (QXmsg_FaxSysTag | QXmsg_TextSysTag))) {
            if (int rc = AssignIds(folder->cabinet, &m->data, true); rc != 0) {
                // Reported and mapped like the other failures of the write-back.
                ReportFault("FlushMessage", "AssignIds", rc, m);
                result = rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
                numbered = false;
            }
        }
        if (numbered) {
            info.fid = m->fid;
            info.extra = m->extra;
            MsgDataToInfo(m->data, &info);
            info.attributes = (info.attributes & ~KWosa_kCategoryMask) | CategoryOf(Hdr(m->data).msgType, 1);
            if (int rc = KWosa_FileUpdateInfo(folder->cabinet, m->file, &info, u"", kInfoMask); rc != 0) {
                ReportFault("FlushMessage", "KWosa_FileUpdateInfo", rc, m);
                result = rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
            } else {
                SyncViewEntry(m);
                m->dirty = 0;
            }
        }
    }
    if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0); rc != 0) {
        ReportFault("FlushMessage", "KWosa_FileCabinetChangeMode2", rc, m);
        if (result == 0) result = QXmsg_eFAILED;
    }
    return result;
}

std::int32_t CloseMessage(QXmsg_tMessageHandle* m, bool discard, QXmsg_tMsgData* final_data) {
    if (!m->openedByPath && IsRealFolder(m->folder)) --m->folder->openMessages;
    ReleaseDelivery(m);
    std::int32_t result = 0;
    if (m->openMode != QXmsg_omRead && !discard) {
        if (m->dirty) {
            result = FlushMessage(m, true);
            if (result != 0) discard = true;
        } else {
            discard = true;
        }
    }
    if (final_data) *final_data = m->data;
    if (int rc = KWosa_FileClose(m->file, discard ? KWosa_kCloseDiscard : 0); rc != 0)
        ReportFault("CloseMessage", "KWosa_FileClose", rc, IsRealFolder(m->folder) ? m->folder : nullptr);
    FreeHandle(m);
    return result;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_CreateMessage(QXmsg_tFolderHandle* folder, char16_t* name, std::uint16_t type,
                                            std::uint16_t sub_type, QXmsg_tMessageHandle** message) {
    return RunExport("QXmsg_CreateMessage", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !message || !name) return QXmsg_eINVALID_HANDLE;
        return CreateMessage(folder, name, type, sub_type, message);
    });
}

extern "C" std::int32_t QXmsg_OpenMessage(QXmsg_tFolderHandle* folder, const char16_t* name,
                                          std::uint8_t mode, QXmsg_tMessageHandle** message) {
    return RunExport("QXmsg_OpenMessage", [&]() -> std::int32_t {
        if (!folder || !message || !name) return QXmsg_eINVALID_HANDLE;
        return OpenMessage(folder, name, mode, 0, message);
    });
}

extern "C" std::int32_t QXmsg_OpenMessageWithFlags(QXmsg_tFolderHandle* folder, const char16_t* name,
                                                   std::uint8_t mode, std::uint32_t options,
                                                   QXmsg_tMessageHandle** message) {
    return RunExport("QXmsg_OpenMessageWithFlags", [&]() -> std::int32_t {
        if (!folder || !message || !name) return QXmsg_eINVALID_HANDLE;
        return OpenMessage(folder, name, mode, options, message);
    });
}

extern "C" std::int32_t QXmsg_CloseMessage(QXmsg_tMessageHandle** message, std::uint8_t discard) {
    return RunExport("QXmsg_CloseMessage", [&]() -> std::int32_t {
        if (!message || !*message) return QXmsg_eINVALID_HANDLE;
        QXmsg_tMessageHandle* m = *message;
        *message = nullptr;
        QXmsg_tFolderHandle* folder = IsRealFolder(m->folder) ? m->folder : nullptr;
        bool announce = m->isNew && !discard && folder && (folder->env.flags & 0x2);
        // The copy is taken after the write-back, so it carries the new identifier and number.
        QXmsg_tMsgData copy{};
        std::int32_t rc = CloseMessage(m, discard != 0, &copy);
        if (announce && rc == 0)
            Notify(folder, 6, 0, copy, "QXmsg_CloseMessage", "Notification Lost QXns_MsgNotify");
        return rc;
    });
}

extern "C" std::int32_t QXmsg_CommitMessage(QXmsg_tMessageHandle* message, std::uint16_t* position,
                                            std::uint16_t* number) {
    return RunExport("QXmsg_CommitMessage", [&]() -> std::int32_t {
        if (!message) return QXmsg_eINVALID_HANDLE;
        if (position) *position = 0;
        if (number) *number = 0;
        std::int32_t rc = FlushMessage(message, true);
        if (rc != 0) {
            if (rc != QXmsg_eMODE_CONFLICT) ReportFault("QXmsg_CommitMessage", "FlushMessage", rc, message);
            return rc;
        }
        if (position && message->viewEntry)
            *position = static_cast<std::uint16_t>(static_cast<QXmsg_tItem*>(message->viewEntry)->number);
        if (number) *number = message->data.msgNumber;
        return 0;
    });
}

extern "C" std::int32_t QXmsg_QueryMessage(QXmsg_tFolderHandle* folder, const char16_t* name,
                                           QXmsg_tMsgData* data) {
    return RunExport("QXmsg_QueryMessage", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !name || !data) return QXmsg_eINVALID_HANDLE;
        char16_t vname[QXmsg_kNameChars] = {};
        QXmsg_tItem* entry = nullptr;
        if (std::int32_t rc = ValidateMsgName(folder, name, vname, &entry); rc != 0) return rc;
        if (entry) {
            ItemTomsgData(*EntryOf(entry), data);
            return 0;
        }
        return LocateFileInCab(folder, vname, nullptr, data, true, 0);
    });
}

extern "C" std::int32_t QXmsg_QueryMessageHandle(QXmsg_tMessageHandle* message, QXmsg_tMsgData* data) {
    return RunExport("QXmsg_QueryMessageHandle", [&]() -> std::int32_t {
        if (!message || !data) return QXmsg_eINVALID_HANDLE;
        // The header part is loaded first, so that the caller gets this call's
        // subject and application data, not those of the previous query.
        if (!message->isNew && message->parts) {
            for (QXmsg_tItem* it = message->parts->first; it; it = it->next) {
                const QXmsg_tPartDesc& d = DescOf(it);
                if (d.level != 1 || d.contentType != QXmsg_ctHeader) continue;
                std::uint16_t record = static_cast<std::uint16_t>(d.number + 2);
                if (message->currentRecord != record) {
                    int rc =
                        KWosa_FileRecordFind(message->file, 0, KWosa_kAnySubtype, record, KWosa_kFromFirst);
                    message->currentRecord = rc == 0 ? record : 0;
                    if (rc != 0) {
                        ReportFault("QXmsg_QueryMessageHandle", "LoadHeaderPart", rc, message);
                        return QXmsg_eFAILED;
                    }
                }
                HeaderFields fields{};
                bool loaded = false;
                if (CoreSeams().loadHeaderPart(message, d, &fields, &loaded) != 0) {
                    ReportFault("QXmsg_QueryMessageHandle", "LoadHeaderPart", QXmsg_eFAILED, message);
                    return QXmsg_eFAILED;
                }
                if (loaded) {
                    QXmsg_tHeader& h = Hdr(message->data);
                    std::memcpy(h.subject, fields.subject, sizeof h.subject);
                    std::memcpy(h.appData, fields.appData, sizeof h.appData);
                    h.appDataLength = fields.appDataLength;
                }
                break;
            }
        }
        *data = message->data;
        return 0;
    });
}

extern "C" std::int32_t QXmsg_ChangeMode(QXmsg_tMessageHandle* message, std::uint8_t mode) {
    return RunExport("QXmsg_ChangeMode", [&]() -> std::int32_t {
        if (!message) return QXmsg_eINVALID_HANDLE;
        std::uint32_t access, options = 0;
        switch (mode) {
            case 0:
                access = KWosa_kAccessRead;
                break;
            case 1:
                access = KWosa_kAccessWrite;
                break;
            case 2:
                access = KWosa_kAccessWrite;
                options = 4;
                break;
            default:
                return QXmsg_eINVALID_MODE;
        }
        if (message->openMode != QXmsg_omRead) {
            message->currentRecord = 0;
            if (int rc = KWosa_FileFlush(message->file); rc != 0) {
                ReportFault("QXmsg_ChangeMode", "KWosa_FileFlush", rc, message);
                return QXmsg_eFAILED;
            }
        }
        int changed = 0;
        int rc = KWosa_FileChangeMode(message->file, access, options, &changed);
        if (rc == KWosa_eWRITE_LOCKED) return QXmsg_eACCESS_CONFLICT;
        if (rc != 0) {
            ReportFault("QXmsg_ChangeMode", "KWosa_FileChangeMode", rc, message);
            return QXmsg_eFAILED;
        }
        message->currentRecord = 0;
        if (mode == 0) {
            message->openMode = QXmsg_omRead;
            return 0;
        }
        message->openMode = mode;
        if (changed) {
            message->dirty = 1;
            if (std::int32_t src = ReSyncSize(message); src != 0) {
                message->openMode = QXmsg_omRead;
                return src;
            }
        }
        return 0;
    });
}

extern "C" std::int32_t QXmsg_DeleteMessage(QXmsg_tFolderHandle* folder, const char16_t* name) {
    return RunExport("QXmsg_DeleteMessage", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !name) return QXmsg_eINVALID_HANDLE;
        char16_t vname[QXmsg_kNameChars] = {};
        QXmsg_tItem* entry = nullptr;
        if (std::int32_t rc = ValidateMsgName(folder, name, vname, &entry); rc != 0) return rc;
        if (ViewFolder(folder)) {
            bool in_shared = false;
            ViewEntry shared{};
            std::uint8_t flag = 0;
            void* shared_entry = nullptr;
            if (std::int32_t rc =
                    CoreSeams().lookupVF(folder, name, vname, &in_shared, &shared, &flag, &shared_entry);
                rc != 0)
                return rc;
            if (in_shared && flag) return QXmsg_eACCESS_CONFLICT;
        }
        KWosa_tFileInfo info = KWosa_NilFileInfo;
        QXmsg_tMsgData data{};
        if (entry) {
            if (entry->flag) return QXmsg_eACCESS_CONFLICT;
            ViewEntry* e = EntryOf(entry);
            ItemTomsgData(*e, &data);
            info.fid = e->fid;
            info.extra = e->extra;
            std::memcpy(info.name, data.name, sizeof data.name);
        } else {
            std::int32_t rc = LocateFileInCab(folder, vname, &info, &data, true, 0);
            if (rc == QXmsg_eINVALID_MESSAGE) return rc;
            if (rc != 0) {
                ReportFault("QXmsg_DeleteMessage", "LocateFileInCab", rc, folder);
                return rc;
            }
        }
        int gr = 0;
        if (ProbeGR(&gr) != 0) {
            ReportFault("QXmsg_DeleteMessage", "IsGRConfigured", QXmsg_eFAILED, folder);
            gr = 0;
        }
        std::u16string gr_id;
        if (entry && gr) {
            try {
                QXmsg_tMessageHandle* m = nullptr;
                if (OpenMessage(folder, vname, QXmsg_omRead, 0, &m) == 0) {
                    HeaderFields fields{};
                    bool loaded = false;
                    if (m->parts) {
                        for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
                            if (DescOf(it).contentType != QXmsg_ctHeader) continue;
                            if (CoreSeams().loadHeaderPart(m, DescOf(it), &fields, &loaded) != 0)
                                ReportFault("QXmsg_DeleteMessage", "Can not get GR id from AppData",
                                            QXmsg_eFAILED, folder);
                            break;
                        }
                    }
                    if (loaded) gr_id = CoreSeams().grIdOf(fields.appData, fields.appDataLength);
                    CloseMessage(m, true, nullptr);
                }
            } catch (...) {
                ReportFault("QXmsg_DeleteMessage", "Unexpected exception when getting GR id from app data",
                            QXmsg_eFAILED, folder);
            }
        }
        int rc = KWosa_FileRemove(folder->cabinet, KWosa_NilFileHandle, &info, 0);
        if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNOT_A_FILE || rc == KWosa_eNO_SUCH_FID)
            return QXmsg_eINVALID_MESSAGE;
        if (rc == KWosa_eWRITE_LOCKED) return QXmsg_eACCESS_CONFLICT;
        if (rc != 0) {
            ReportFault("QXmsg_DeleteMessage", "KWosa_FileRemove", rc, folder);
            return QXmsg_eFAILED;
        }
        if (folder->env.flags & 0x6) {
            if (!ViewFolder(folder) && !(folder->env.flags & 0x800) && entry && gr && !gr_id.empty()) {
                KWosa_tFileInfo stone = info;
                std::memset(stone.name, 0, sizeof stone.name);
                std::memcpy(stone.name, gr_id.data(),
                            std::min<std::size_t>(gr_id.size(), KWosa_kNameChars - 1) * 2);
                stone.attributes = (stone.attributes & ~KWosa_kCategoryMask) | 4;
                if (CoreSeams().createTombstone(folder, stone) != 0)
                    ReportFault("QXmsg_DeleteMessage", "Can not create tombstone", QXmsg_eFAILED, folder);
            }
            unsigned long flag = (folder->env.flags & 0x2) ? 0 : 1;
            Notify(folder, 3, flag, data, "QXmsg_DeleteMessage", "Notification Lost");
        }
        return 0;
    });
}
