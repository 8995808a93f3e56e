#include "messaging/msgstore/tags/tags.h"

#include <bit>
#include <cstring>

#include "messaging/msgstore/core/app_data.h"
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

constexpr std::uint32_t kTag40000 = 0x40000;

bool VoiceSix(const QXmsg_tMsgData& d) {
    return Hdr(d).msgType == 1 && Hdr(d).subType == 6;
}

bool Notifies(const QXmsg_tFolderHandle* f) {
    return f->env.flags & 0x6;
}

unsigned long FlagUnlessTwo(const QXmsg_tFolderHandle* f) {
    return (f->env.flags & 0x2) ? 0 : 1;
}

// The view entry's client tags and change time from "data".
void StoreInEntry(QXmsg_tItem* item, const QXmsg_tMsgData& data, bool whole_envelope) {
    ViewEntry* e = EntryOf(item);
    if (whole_envelope) {
        std::memcpy(e->envelope, &data, QXmsg_kEnvelopeBytes);
    } else {
        EnvelopeOf(e)->clientTags = data.clientTags;
    }
    std::uint32_t change = Hdr(data).changeTime;
    std::memcpy(e->header + offsetof(QXmsg_tHeader, changeTime), &change, 4);
}

// The entry's information through the cabinet's writer lock; the service's code.
int UpdateInfo(QXmsg_tFolderHandle* folder, KWosa_tFileHandle file, const KWosa_tFileInfo& info) {
    if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessWrite, 4); rc != 0) return rc;
    int rc = KWosa_FileUpdateInfo(folder->cabinet, file, &info, u"", kInfoMask);
    KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0);
    return rc;
}

int UpdateHandleInfo(QXmsg_tMessageHandle* m, const KWosa_tFileInfo& info) {
    KWosa_tFileHandle file = m->openMode != QXmsg_omRead ? m->file : KWosa_NilFileHandle;
    return UpdateInfo(m->folder, file, info);
}

KWosa_tFileInfo InfoOf(const QXmsg_tMessageHandle* m) {
    KWosa_tFileInfo info = KWosa_NilFileInfo;
    info.fid = m->fid;
    info.extra = m->extra;
    MsgDataToInfo(m->data, &info);
    return info;
}

void LoadAppData(QXmsg_tMessageHandle* m) {
    if (!m->parts) return;
    for (QXmsg_tItem* it = m->parts->first; it; it = it->next) {
        const QXmsg_tPartDesc& d = DescOf(it);
        if (d.level != 1 || d.contentType != QXmsg_ctHeader) continue;
        HeaderFields fields{};
        bool loaded = false;
        if (CoreSeams().loadHeaderPart(m, d, &fields, &loaded) != 0) {
            ReportFault("QXmsg_SetHandleTag", "LoadHeaderPart", QXmsg_eFAILED, nullptr);
        } else if (loaded) {
            QXmsg_tHeader& h = Hdr(m->data);
            std::memcpy(h.appData, fields.appData, sizeof h.appData);
            h.appDataLength = fields.appDataLength;
        }
        return;
    }
}

}  // namespace

std::int32_t SetClientTag(bool set, std::uint32_t tag, std::uint32_t* word) {
    if (std::popcount(tag) != 1) return QXmsg_eINVALID_TAG;
    *word = set ? (*word | tag) : (*word & ~tag);
    return 0;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_SetHandleTag(QXmsg_tMessageHandle* m, std::uint8_t set, std::uint32_t tag) {
    return RunExport("QXmsg_SetHandleTag", [&]() -> std::int32_t {
        if (!m) return QXmsg_eINVALID_HANDLE;
        const std::uint32_t before = m->data.clientTags;
        if (std::int32_t rc = SetClientTag(set != 0, tag, m->data); rc != 0) return rc;
        m->dirty = 1;
        Hdr(m->data).changeTime = Now();
        if (m->isNew || !IsRealFolder(m->folder)) return 0;
        QXmsg_tFolderHandle* folder = m->folder;
        if (m->viewEntry && (folder->env.flags & 0x400)) {
            if (std::int32_t rc = CoreSeams().vfTagChanged(m, tag, before); rc != 0) return rc;
        } else if (m->viewEntry) {
            StoreInEntry(static_cast<QXmsg_tItem*>(m->viewEntry), m->data, false);
        }
        if (int rc = UpdateHandleInfo(m, InfoOf(m)); rc != 0) {
            ReportFault("QXmsg_SetHandleTag", "KWosa_FileUpdateInfo", rc, folder);
            return QXmsg_eFAILED;
        }
        if (Notifies(folder)) {
            unsigned long code = 0, flag = 0;
            bool send = true;
            if (tag == QXmsg_ReadTag) {
                code = 1;
                flag = FlagUnlessTwo(folder);
            } else if (tag == QXmsg_DeletedTag) {
                code = 2;
                flag = 1;
            } else if (tag == QXmsg_UrgentTag && VoiceSix(m->data)) {
                code = 8;
                flag = FlagUnlessTwo(folder);
            } else {
                send = false;
            }
            if (send) Notify(folder, code, flag, m->data, "QXmsg_SetHandleTag", "QXns_MsgNotify");
        }
        int gr = 0;
        if (ProbeGR(&gr) != 0) {
            ReportFault("QXmsg_SetHandleTag", "IsGRConfigured", QXmsg_eFAILED, folder);
            gr = 0;
        }
        QXmsg_tHeader& h = Hdr(m->data);
        bool replicate = gr && folder->env.folderKind != 3 && tag != QXmsg_DeletedTag;
        // The cabinet keeps only the header's summary: the application data
        // comes from the header part when the handle has not read it yet.
        if (replicate && h.appDataLength == 0) LoadAppData(m);
        if (replicate && h.appDataLength > 0) {
            std::optional<std::u16string> id = TokenValue(AppText(h.appData, h.appDataLength), u"#GI");
            if (!id || id->empty()) {
                ReportFault("QXmsg_SetHandleTag", "QXmsg_GetPrefixTcs", QXmsg_eFAILED, folder);
            } else {
                QXns_tSession s{folder->env.session[0], folder->env.session[1], folder->env.session[2],
                                folder->env.session[3]};
                if (unsigned long rc =
                        QXns_MsgTagNotify(s, *id, m->data.clientTags, folder->env.folderKind == 1 ? 1 : 0);
                    rc != 0)
                    ReportFault("QXmsg_SetHandleTag", "QXns_MsgTagNotify", static_cast<std::int32_t>(rc),
                                folder);
            }
        }
        return 0;
    });
}

extern "C" std::int32_t QXmsg_SetMessageTag(QXmsg_tFolderHandle* folder, const char16_t* name,
                                            std::uint8_t set, std::uint32_t tag) {
    return RunExport("QXmsg_SetMessageTag", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !name) return QXmsg_eINVALID_HANDLE;
        char16_t vname[QXmsg_kNameChars] = {};
        QXmsg_tItem* entry = nullptr;
        if (std::int32_t rc = ValidateMsgName(folder, name, vname, &entry); rc != 0) return rc;
        KWosa_tFileInfo info = KWosa_NilFileInfo;
        QXmsg_tMsgData data{};
        if (std::int32_t rc = LocateFileInCab(folder, vname, &info, &data, true, 0); rc != 0) return rc;
        if (std::int32_t rc = SetClientTag(set != 0, tag, data); rc != 0) return rc;
        Hdr(data).changeTime = Now();
        MsgDataToInfo(data, &info);
        if (entry) StoreInEntry(entry, data, true);
        if (int rc = UpdateInfo(folder, KWosa_NilFileHandle, info); rc != 0) {
            ReportFault("QXmsg_SetMessageTag", "KWosa_FileUpdateInfo", rc, folder);
            return QXmsg_eFAILED;
        }
        if (!Notifies(folder)) return 0;
        unsigned long code = 0, flag = FlagUnlessTwo(folder);
        bool send = true;
        if (tag == QXmsg_ReadTag) {
            code = 1;
        } else if (tag == QXmsg_DeletedTag) {
            code = 2;
            if (VoiceSix(data)) flag = 1;
        } else if (tag == QXmsg_UrgentTag && VoiceSix(data)) {
            code = 8;
        } else if (tag == kTag40000 && !VoiceSix(data)) {
            code = 12;
        } else {
            send = false;
        }
        if (send) Notify(folder, code, flag, data, "QXmsg_SetMessageTag", "Notification Lost");
        return 0;
    });
}

extern "C" std::int32_t QXmsg_SetMsgSystemClientTags(QXmsg_tMessageHandle* m, std::uint32_t client,
                                                     std::uint32_t system) {
    return RunExport("QXmsg_SetMsgSystemClientTags", [&]() -> std::int32_t {
        if (!m) return QXmsg_eINVALID_HANDLE;
        m->dirty = 1;
        if (client) m->data.clientTags = client;
        if (system) m->data.systemTags = system;
        // A message not yet in its cabinet gets its tags when it is written back.
        if (m->isNew || !IsRealFolder(m->folder)) return 0;
        if (int rc = UpdateHandleInfo(m, InfoOf(m)); rc != 0) {
            ReportFault("QXmsg_SetMsgSystemClientTags", "KWosa_FileUpdateInfo", rc, m->folder);
            return QXmsg_eFAILED;
        }
        return 0;
    });
}

extern "C" std::int32_t QXmsg_SetMsgSystemTags(QXmsg_tMessageHandle* m, std::uint32_t system) {
    return RunExport("QXmsg_SetMsgSystemTags", [&]() -> std::int32_t {
        if (!m) {
            ReportFault("QXmsg_SetMsgSystemTags", "invalid message handle", 0, nullptr);
            ReportFault("QXmsg_SetMsgSystemTags", "unexpected exeption", QXmsg_eFAILED, nullptr);
            return QXmsg_eFAILED;
        }
        m->data.systemTags = system;
        return 0;
    });
}

extern "C" std::int32_t QXmsg_SetPrintStatus(QXmsg_tMessageHandle* m, std::uint32_t, std::uint32_t status,
                                             const char16_t* text) {
    return RunExport("QXmsg_SetPrintStatus", [&]() -> std::int32_t {
        if (!m) return QXmsg_eINVALID_HANDLE;
        QXmsg_tHeader& h = Hdr(m->data);
        h.faxTime = status;
        // At most 24 characters and the terminator; a longer text is cut.
        char16_t field[25] = {};
        for (std::size_t i = 0; text && i < 24 && text[i]; ++i) field[i] = text[i];
        std::memcpy(h.faxText, field, sizeof field);
        m->dirty = 1;
        h.changeTime = Now();
        if (m->isNew || !IsRealFolder(m->folder)) return 0;
        SyncViewEntry(m);
        if (int rc = UpdateHandleInfo(m, InfoOf(m)); rc != 0) {
            ReportFault("QXmsg_SetPrintStatus", "KWosa_FileUpdateInfo", rc, m->folder);
            return QXmsg_eFAILED;
        }
        return 0;
    });
}

extern "C" std::int32_t QXmsg_SetArchivalTime(QXmsg_tMessageHandle** pm, std::uint32_t time) {
    return RunExport("QXmsg_SetArchivalTime", [&]() -> std::int32_t {
        if (!pm || !*pm) return QXmsg_eINVALID_HANDLE;
        QXmsg_tMessageHandle* m = *pm;
        if (m->openMode == QXmsg_omRead) return QXmsg_eMODE_CONFLICT;
        Hdr(m->data).archivalTime = time ? time : Now();
        if (std::int32_t rc = FlushMessage(m, true); rc != 0) {
            ReportFault("QXmsg_SetArchivalTime", "FlushMessage", rc, nullptr);
            *pm = nullptr;
            CloseMessage(m, false);
            return QXmsg_eFAILED;
        }
        return 0;
    });
}

extern "C" std::int32_t QXmsg_GetArchivalTime(QXmsg_tMessageHandle** pm, std::uint32_t* time) {
    return RunExport("QXmsg_GetArchivalTime", [&]() -> std::int32_t {
        if (!pm || !*pm || !time) return QXmsg_eINVALID_HANDLE;
        *time = Hdr((*pm)->data).archivalTime;
        return 0;
    });
}
