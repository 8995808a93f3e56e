#include "messaging/msgstore/core/folder.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "messaging/msgstore/core/item_list.h"
#include "messaging/msgstore/core/message.h"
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

void CopyText(char16_t* dst, std::size_t cap, std::u16string_view src) {
    std::size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n * 2);
    for (std::size_t i = n; i < cap; ++i) dst[i] = 0;
}

QXns_tSession SessionOf(const QXmsg_tFolderHandle* f) {
    return {f->env.session[0], f->env.session[1], f->env.session[2], f->env.session[3]};
}

// Sets client tag "tag" on the cabinet entry of a view entry and on the view entry.
std::int32_t SetEntryTag(QXmsg_tFolderHandle* folder, QXmsg_tItem* item, std::uint32_t tag) {
    ViewEntry* e = EntryOf(item);
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    info.fid = e->fid;
    if (KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessWrite, 4) != 0) return QXmsg_eFAILED;
    std::int32_t result = 0;
    if (KWosa_FileCabinetFIRRefresh(folder->cabinet, &info, 272) != 0) {
        result = QXmsg_eFAILED;
    } else {
        info.clientTags |= tag;
        if (tag & QXmsg_DeletedTag) info.attributes |= KWosa_kMarkedBit;
        if (KWosa_FileUpdateInfo(folder->cabinet, KWosa_NilFileHandle, &info, u"", kInfoMask) != 0) {
            result = QXmsg_eFAILED;
        } else {
            EnvelopeOf(e)->clientTags |= tag;
        }
    }
    KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0);
    return result;
}

// Tags of an entry.
bool Marked(const ViewEntry& e, std::uint32_t flags) {
    const QXmsg_tMsgData* env = reinterpret_cast<const QXmsg_tMsgData*>(e.envelope);
    if (env->clientTags & QXmsg_DeletedTag) return true;
    return (flags & 0x200) && (env->clientTags & QXmsg_PurgeTag);
}

void PurgeEntry(QXmsg_tFolderHandle* folder, QXmsg_tItem* item, bool gr) {
    ViewEntry* e = EntryOf(item);
    QXmsg_tMsgData* env = EnvelopeOf(e);
    std::uint32_t flags = folder->env.flags;
    bool by_tag4 = env->clientTags & QXmsg_DeletedTag;
    QXmsg_tHeader* h = reinterpret_cast<QXmsg_tHeader*>(e->header);
    if (env->clientTags & QXmsg_HoldBackTag) {
        std::uint32_t t = h->faxTime;
        if (t == 0) {
            t = h->deliveryTime;
            h->faxTime = t;
        }
        std::uint32_t now = Now();
        std::uint32_t dist = t > now ? t - now : now - t;
        if (static_cast<std::int32_t>(t) > 0 && dist < kHoldBackSeconds) {
            if (!by_tag4) {
                if (SetEntryTag(folder, item, QXmsg_DeletedTag) != 0)
                    ReportFault("CloseFolder", "QXmsg_SetMessageTag", QXmsg_eFAILED, folder);
            }
            return;
        }
    }
    std::u16string gr_id;
    std::uint8_t app[255] = {};
    std::uint8_t app_len = 0;
    if (gr) {
        QXmsg_tMessageHandle* m = nullptr;
        try {
            if (OpenMessage(folder, env->name, QXmsg_omRead, 0, &m) == 0) {
                HeaderFields fields{};
                bool loaded = false;
                for (QXmsg_tItem* it = m->parts ? m->parts->first : nullptr; it; it = it->next) {
                    if (DescOf(it).contentType != QXmsg_ctHeader) continue;
                    if (CoreSeams().loadHeaderPart(m, DescOf(it), &fields, &loaded) != 0)
                        ReportFault("CloseFolder", "Cannot get GR id from AppData", QXmsg_eFAILED, folder);
                    break;
                }
                if (loaded) {
                    gr_id = CoreSeams().grIdOf(fields.appData, fields.appDataLength);
                    std::memcpy(app, fields.appData, sizeof app);
                    app_len = fields.appDataLength;
                }
                CloseMessage(m, true);
                m = nullptr;
            }
        } catch (...) {
            if (m) CloseMessage(m, true);
        }
    }
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    info.fid = e->fid;
    std::memcpy(info.name, env->name, sizeof env->name);
    if (int rc = KWosa_FileRemove(folder->cabinet, KWosa_NilFileHandle, &info, 0); rc != 0) {
        ReportFault("CloseFolder", "Removing files marked", rc, folder);
        return;
    }
    if (flags & 0x6) {
        if (!(flags & 0x400) && !(flags & 0x800) && gr && !gr_id.empty()) {
            KWosa_tFileInfo stone = info;
            std::memset(stone.name, 0, sizeof stone.name);
            std::memcpy(stone.name, gr_id.data(),
                        std::min<std::size_t>(gr_id.size(), KWosa_kNameChars - 1) * 2);
            stone.attributes = 4;
            if (CoreSeams().createTombstone(folder, stone) != 0)
                ReportFault("CloseFolder", "Can not create tombstone", QXmsg_eFAILED, folder);
        }
        QXmsg_tMsgData data{};
        ItemTomsgData(*e, &data);
        std::memcpy(Hdr(data).appData, app, sizeof app);
        Hdr(data).appDataLength = app_len;
        unsigned long flag = (flags & 0x2) ? 0 : 1;
        if (folder->env.folderKind == 3) flag += 8;
        if (QXns_MsgNotify(SessionOf(folder), 3, flag, &data) != 0)
            ReportFault("CloseFolder", "Msg Delete Notification QXns_MsgNotify", QXmsg_eFAILED, folder);
    }
}

void ReplicateUnsent(QXmsg_tFolderHandle* folder, ViewEntry* e) {
    QXmsg_tMsgData* env = EnvelopeOf(e);
    if ((env->systemTags & QXmsg_DepositedSysTag) || (env->clientTags & QXmsg_DeletedTag)) return;
    QXmsg_tMessageHandle* m = nullptr;
    if (OpenMessage(folder, env->name, QXmsg_omRead, 0, &m) != 0) return;
    HeaderFields fields{};
    bool loaded = false;
    for (QXmsg_tItem* it = m->parts ? m->parts->first : nullptr; it; it = it->next) {
        if (DescOf(it).contentType != QXmsg_ctHeader) continue;
        CoreSeams().loadHeaderPart(m, DescOf(it), &fields, &loaded);
        break;
    }
    if (!loaded || !CoreSeams().hasAppTag(fields.appData, fields.appDataLength)) {
        if (QXns_MsgNotify(SessionOf(folder), 13, 0, &m->data) != 0)
            ReportFault("CloseFolder", "cannot perform unsent message replication", QXmsg_eFAILED, folder);
    }
    CloseMessage(m, true);
}

void PurgeWalk(QXmsg_tFolderHandle* folder, bool gr) {
    std::uint32_t flags = folder->env.flags;
    QXmsg_tItemList* shared_copy = nullptr;  // a view folder's entries, walked like a view
    if (flags & 0x400) {
        QXmsg_tMsgFilter filter{};
        filter.state = QXmsg_kFilterReady;
        filter.useView = 1;
        filter.rebuildView = 1;
        filter.category = 1;
        filter.include = 0xFFFFFFFFu;
        std::vector<ViewEntry> entries;
        bool skip = false;
        if (CoreSeams().purgeListVF(folder, &filter, &entries, &skip) != 0 || skip) return;
        if (CreateList(&shared_copy) != 0) {
            ReportFault("CloseFolder", "CreateList", QXmsg_eFAILED, folder);
            return;
        }
        for (const ViewEntry& e : entries) {
            if (AddListItem(shared_copy, sizeof(ViewEntry), &e, sizeof(ViewEntry), nullptr) != 0) {
                ReportFault("CloseFolder", "AddListItem", QXmsg_eFAILED, folder);
                FreeList(&shared_copy);
                return;
            }
        }
        for (QXmsg_tItem* it = shared_copy->first; it; it = it->next) {
            ViewEntry* e = EntryOf(it);
            if (gr && folder->env.folderKind == 1) ReplicateUnsent(folder, e);
            if (Marked(*e, flags)) PurgeEntry(folder, it, gr);
        }
        FreeList(&shared_copy);
        return;
    }
    if (flags & 0x1) {
        CloseHeaderCache(folder);
    } else if (!folder->view && CreateList(&folder->view) != 0) {
        ReportFault("CloseFolder", "CreateList", QXmsg_eFAILED, folder);
        return;
    }
    QXmsg_tMsgFilter filter{};
    filter.state = QXmsg_kFilterReady;
    filter.category = 1;
    filter.include = (flags & 0x200) ? 0x100004 : 0x4;
    // The replication of unsent messages needs every message of the folder in the
    // list, not only the marked ones; the tag tests of the walk still choose what is purged.
    if (gr && folder->env.folderKind == 1) filter.include = 0xFFFFFFFFu;
    filter.noHeaders = 0;
    if (InitViewRetrieval(folder, 0, &filter) != 0) {
        ReportFault("CloseFolder", "InitViewRetrieval", QXmsg_eFAILED, folder);
        return;
    }
    EndSearch(&filter);
    for (QXmsg_tItem* it = folder->view ? folder->view->first : nullptr; it; it = it->next) {
        ViewEntry* e = EntryOf(it);
        if (gr && folder->env.folderKind == 1) ReplicateUnsent(folder, e);
        if (Marked(*e, flags)) PurgeEntry(folder, it, gr);
    }
}

}  // namespace

std::int32_t OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env, QXmsg_tFolderHandle** out) {
    *out = nullptr;
    if (!path || !path[0]) return QXmsg_eINVALID_FOLDER;
    auto* f = new (std::nothrow) QXmsg_tFolderHandle{};
    if (!f) {
        ReportFault("OpenFolder", "malloc", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    if (env) f->env = *env;
    CopyText(f->path, QXmsg_kFolderPathChars, path);
    if (f->env.flags & 0x1) {
        if (std::int32_t rc = CreateList(&f->view); rc != 0) {
            delete f;
            return rc;
        }
    }
    auto drop = [&] {
        FreeList(&f->view);
        delete f;
    };
    if (f->env.flags & 0x8) {
        std::uint32_t kind = (f->env.flags & 0x20) ? 1 : (f->env.flags & 0x100) ? 7 : 0;
        std::uint32_t login[10];  // the packed record's words, aligned for the call
        std::memcpy(login, f->env.login, sizeof login);
        unsigned long rc = QXns_Login(SessionOf(f), kind, login, f->env.loginLast);
        if (rc != 0) {
            drop();
            if (rc == QXns_eSESSION_EXISTS) return QXmsg_eSESSION_ALREADY;
            ReportFault("OpenFolder", "QXns_Login", static_cast<std::int32_t>(rc), nullptr);
            return QXmsg_eFAILED;
        }
    }
    int rc = KWosa_FileCabinetOpen(path, KWosa_kAccessRead, 8192, KWosa_NilClientID, &f->cabinet);
    if (rc != 0) {
        if (f->env.flags & 0x8) QXns_Logout(SessionOf(f));
        drop();
        if (NoSuchFolder(rc)) return QXmsg_eINVALID_FOLDER;
        ReportFault("OpenFolder", "KWosa_FileCabinetOpen", rc, nullptr);
        return QXmsg_eFAILED;
    }
    if (f->env.flags & 0x80) {
        if (std::int32_t erc = CoreSeams().processEvents(f); erc != 0) {
            ReportFault("OpenFolder", "ProcessEvents", erc, f);
            if (f->env.flags & 0x8) QXns_Logout(SessionOf(f));
            KWosa_FileCabinetClose(f->cabinet, 0);
            drop();
            return QXmsg_eFAILED;
        }
    }
    *out = f;
    return 0;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_OpenFolder(const char16_t* path, const QXmsg_tFolderEnv* env,
                                         QXmsg_tFolderHandle** folder) {
    return RunExport("QXmsg_OpenFolder", [&]() -> std::int32_t {
        if (!folder) return QXmsg_eINVALID_HANDLE;
        return OpenFolder(path, env, folder);
    });
}

extern "C" std::int32_t QXmsg_OpenVF(const char16_t* path, const char* view_name, const QXmsg_tFolderEnv* env,
                                     QXmsg_tFolderHandle** folder) {
    return RunExport("QXmsg_OpenVF", [&]() -> std::int32_t {
        if (!folder) return QXmsg_eINVALID_HANDLE;
        *folder = nullptr;
        if (!env) return QXmsg_eINVALID_HANDLE;
        if (env->flags & 0x400) return CoreSeams().openVF(path, view_name, env, folder);
        std::int32_t rc = OpenFolder(path, env, folder);
        if (rc == 0 && view_name) std::strncpy((*folder)->vfName, view_name, QXmsg_kVfNameBytes - 1);
        return rc;
    });
}

extern "C" std::int32_t QXmsg_CloseFolder(QXmsg_tFolderHandle** pfolder) {
    return RunExport("QXmsg_CloseFolder", [&]() -> std::int32_t {
        if (!pfolder || !*pfolder) return QXmsg_eINVALID_HANDLE;
        QXmsg_tFolderHandle* folder = *pfolder;
        if (folder->openMessages > 0) return QXmsg_eOPEN;
        *pfolder = nullptr;
        try {
            int gr = 0;
            if (ProbeGR(&gr) != 0) {
                ReportFault("CloseFolder", "IsGRConfigured", QXmsg_eFAILED, folder);
                gr = 0;
            }
            if (folder->env.flags & 0x240) PurgeWalk(folder, gr != 0);
            QXns_MsgTagNotify(SessionOf(folder), u"", 0, 0);
        } catch (...) {
            ReportFault("CloseFolder", "Unexpected exception", QXmsg_eFAILED, folder);
        }
        if (folder->env.flags & 0x400) {
            CoreSeams().closeVF(folder);
        } else {
            CloseHeaderCache(folder);
        }
        if (int rc = KWosa_FileCabinetClose(folder->cabinet, 0); rc != 0)
            ReportFault("CloseFolder", "KWosa_FileCabinetClose", rc, folder);
        if (folder->env.flags & 0x8) {
            if (unsigned long rc = QXns_Logout(SessionOf(folder)); rc != 0)
                ReportFault("CloseFolder", "QXns_Logout", static_cast<std::int32_t>(rc), folder);
        }
        FreeList(&folder->view);
        delete folder;
        return 0;
    });
}
