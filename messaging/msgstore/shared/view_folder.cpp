#include "messaging/msgstore/shared/view_folder.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"
#include "messaging/msgstore/tags/tags.h"
#include "platform/mmfs/kwosa_file.h"
#include "platform/ns/qxns.h"
#include "platform/shmdr/qxshmdr.h"

namespace qx::msgstore {
namespace {

constexpr std::size_t kFlagAt = 12, kEnvelopeAt = 13, kHeaderAt = 65, kFidAt = 216, kExtraAt = 228,
                      kPendingAt = 232;
static_assert(kEnvelopeAt + QXmsg_kEnvelopeBytes == 65 && kHeaderAt + QXmsg_kHeaderFixedBytes == 215);
static_assert(QXvf_kRecordBytes == kSharedRecordBytes);

// Folders whose close holds the view lock (taken in purgeListVF, given up in closeVF).
std::mutex g_locked_mu;
std::set<const QXmsg_tFolderHandle*> g_locked;

std::atomic<int> g_notify_threads{0};

QXns_tSession SessionOf(const QXmsg_tFolderHandle* f) {
    return {f->env.session[0], f->env.session[1], f->env.session[2], f->env.session[3]};
}

void ToRecord(const KWosa_tFileInfo& info, std::uint8_t* rec) {
    std::memset(rec, 0, kSharedRecordBytes);
    QXmsg_tMsgData env{};
    InfoToEnv(info, &env);
    std::memcpy(rec + kEnvelopeAt, &env, QXmsg_kEnvelopeBytes);
    InfoToSecHead(info, rec + kHeaderAt);
    std::memcpy(rec + kFidAt, &info.fid, sizeof info.fid);
    std::memcpy(rec + kExtraAt, &info.extra, 4);
    rec[kPendingAt] = 0;
}

void RecordOfData(const QXmsg_tMsgData& data, const KWosa_tFID& fid, std::uint32_t extra, std::uint8_t* rec) {
    std::memset(rec, 0, kSharedRecordBytes);
    std::memcpy(rec + kEnvelopeAt, &data, QXmsg_kEnvelopeBytes);
    std::memcpy(rec + kHeaderAt, data.header, QXmsg_kHeaderFixedBytes);
    std::memcpy(rec + kFidAt, &fid, sizeof fid);
    std::memcpy(rec + kExtraAt, &extra, 4);
}

ViewEntry FromRecord(const void* p) {
    const auto* rec = static_cast<const std::uint8_t*>(p);
    ViewEntry e{};
    std::memcpy(e.envelope, rec + kEnvelopeAt, QXmsg_kEnvelopeBytes);
    std::memcpy(e.header, rec + kHeaderAt, QXmsg_kHeaderFixedBytes);
    std::memcpy(&e.fid, rec + kFidAt, sizeof e.fid);
    std::memcpy(&e.extra, rec + kExtraAt, 4);
    e.headerPending = 0;
    return e;
}

bool SameFid(const KWosa_tFID& a, const KWosa_tFID& b) {
    return a.w0 == b.w0 && a.w1 == b.w1 && a.w2 == b.w2;
}

std::u16string NameOf(const char16_t* p, std::size_t cap) {
    std::u16string s;
    for (std::size_t i = 0; i < cap && p[i]; ++i) s += p[i];
    return s;
}

std::int32_t InitVFViewRetrieval(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter) {
    std::uint32_t view = folder->vfView;
    if (QXvf_ViewLock(view) != 0) {
        ReportFault("InitVFViewRetrieval", "QXvf_ViewLock", QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    if (filter->rebuildView) {
        if (QXvf_ListErase(view) != 0)
            ReportFault("InitVFViewRetrieval", "QXvf_ListErase", QXmsg_eFAILED, folder);
        folder->cachePos = 0;
        folder->viewBuilt = 0;
    }
    if (IsRunning(filter)) EndSearch(filter);
    filter->state = QXmsg_kFilterReady;
    if (std::int32_t rc = InitMsgFilter(folder, filter); rc != 0) {
        QXvf_ViewUnlock(view);
        return rc;
    }
    if (folder->viewBuilt) {
        QXvf_ViewUnlock(view);
        return 0;
    }
    folder->viewBuilt = 1;
    if (filter->noHeaders) {
        QXvf_ViewUnlock(view);
        return QXmsg_eFAILED;
    }
    folder->cachePos = -1;
    SearchState* s = StateOf(filter);
    s->flags = kFlagsHeaders | (filter->extraFlag ? kFlagExtra : 0);
    if (filter->category) s->cabFilter.category = filter->category;
    s->cabFilter.context = filter;
    s->flagsFixed = true;
    std::uint8_t rec[kSharedRecordBytes];
    for (;;) {
        KWosa_tFileInfo info{};
        if (KWosa_FileCabinetFilter(folder->cabinet, &s->cabFilter, s->flags, &s->find, &info) != 0) break;
        ToRecord(info, rec);
        if (int rc = QXvf_ListAdd(view, rec); rc != 0) {
            ReportFault("InitViewRetrieval", "QXvf_ListAdd", rc, folder);
            EndSearch(filter);
            filter->state = nullptr;
            QXvf_ViewUnlock(view);
            return QXmsg_eFAILED;
        }
    }
    if (s->find != KWosa_NilFileFindHandle) KWosa_FileFindClose(s->find);
    s->find = KWosa_NilFileFindHandle;
    QXvf_ListSetStart(view);
    QXvf_ViewUnlock(view);
    return 0;
}

bool Matches(const QXmsg_tMsgFilter* filter, const ViewEntry& e) {
    return MsgMatch(filter, reinterpret_cast<const QXmsg_tMsgData*>(e.envelope), e.header);
}

std::int32_t WalkVF(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, int direction,
                    std::uint16_t* position, std::uint16_t* view_size, QXmsg_tMsgData* data) {
    static const char* const kNames[] = {"GetNextVFViewMsg", "GetPrevVFViewMsg", "GetLastVFViewMsg"};
    const char* name = kNames[direction];
    std::uint32_t view = folder->vfView;
    if (position) *position = 0;
    if (QXvf_ViewLock(view) != 0) {
        ReportFault(name, "QXvf_ViewLock", QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    struct Unlock {
        std::uint32_t v;
        ~Unlock() { QXvf_ViewUnlock(v); }
    } unlock{view};
    if (view_size) *view_size = static_cast<std::uint16_t>(QXvf_ListSize(view));
    void* entry = nullptr;
    if (direction == 0) {
        if (QXvf_ListIsEnd(view) || QXvf_ListIsEmpty(view)) return QXmsg_eEND_OF_LIST;
        int rc = QXvf_ListIsStart(view) ? QXvf_ListFirst(view, &entry) : QXvf_ListNext(view, &entry);
        while (rc == 0) {
            ViewEntry e = FromRecord(entry);
            if (Matches(filter, e)) {
                ItemTomsgData(e, data);
                return 0;
            }
            rc = QXvf_ListNext(view, &entry);
        }
        if (rc != QXvf_eNONE) {
            ReportFault(name, "QXvf_ListNext", rc, folder);
            return QXmsg_eFAILED;
        }
        return QXmsg_eEND_OF_LIST;
    }
    if (direction == 2 && QXvf_ListSetEnd(view) != 0) {
        ReportFault(name, "QXvf_ListSetEnd", QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    if (QXvf_ListIsEmpty(view) || QXvf_ListIsStart(view)) return QXmsg_eSTART_OF_LIST;
    int rc = QXvf_ListIsEnd(view) ? QXvf_ListLast(view, &entry) : QXvf_ListPrev(view, &entry);
    while (rc == 0) {
        ViewEntry e = FromRecord(entry);
        if (Matches(filter, e)) {
            ItemTomsgData(e, data);
            return 0;
        }
        rc = QXvf_ListPrev(view, &entry);
    }
    if (rc == QXvf_eNONE) return QXmsg_eSTART_OF_LIST;
    ReportFault(name, "QXvf_ListPrev", rc, folder);
    return QXmsg_eFAILED;
}

std::int32_t ValidateMsgNameVF(QXmsg_tFolderHandle* folder, const char16_t* name, char16_t* out, bool* found,
                               ViewEntry* copy, std::uint8_t* flag, void** shared) {
    *found = false;
    *flag = 0;
    *shared = nullptr;
    if (!name || !name[0]) return QXmsg_eINVALID_MESSAGE;
    std::u16string n = NameOf(name, QXmsg_kNameChars - 1);
    std::memset(out, 0, QXmsg_kNameChars * 2);
    std::memcpy(out, n.data(), n.size() * 2);
    std::uint32_t view = folder->vfView;
    if ((folder->env.flags & 0x401) == 0x401 && name[0] >= u'1' && name[0] <= u'9') {
        unsigned long pos = 0;
        for (std::size_t i = 0; name[i] >= u'0' && name[i] <= u'9' && pos <= 0x10000; ++i)
            pos = pos * 10 + (name[i] - u'0');
        // A position inside the shared list cannot name a message here.
        return pos <= QXvf_ListSize(view) ? QXmsg_eFAILED : 0;
    }
    bool by_id = name[0] == u'_';
    QXmsg_tMsgId id{};
    if (by_id) QXmsg_HexStrToMsgId(name, &id);
    if (QXvf_ViewLock(view) != 0) {
        ReportFault("ValidateMsgNameVF", "QXvf_ViewLock", QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    void* entry = nullptr;
    int rc = QXvf_ListFirst(view, &entry);
    while (rc == 0) {
        ViewEntry e = FromRecord(entry);
        bool hit;
        if (by_id) {
            hit = reinterpret_cast<const QXmsg_tHeader*>(e.header)->msgId.low == id.low;
        } else {
            hit = NameOf(reinterpret_cast<const QXmsg_tMsgData*>(e.envelope)->name, 20) == n;
        }
        if (hit) {
            *found = true;
            *copy = e;
            *flag = static_cast<const std::uint8_t*>(entry)[kFlagAt];
            *shared = entry;
            std::memset(out, 0, QXmsg_kNameChars * 2);
            std::memcpy(out, reinterpret_cast<const QXmsg_tMsgData*>(e.envelope)->name, 20 * 2);
            break;
        }
        rc = QXvf_ListNext(view, &entry);
    }
    QXvf_ViewUnlock(view);
    if (rc != 0 && rc != QXvf_eNONE) {
        ReportFault("ValidateMsgNameVF", "QXvf_ListNext", rc, folder);
        return QXmsg_eFAILED;
    }
    return 0;
}

// Walks the shared list from its first entry for a position or an identifier sequence. OUT: *data when found.
std::int32_t FindInShared(QXmsg_tFolderHandle* folder, bool by_id, std::uint32_t key, const char* lock_step,
                          bool* found, QXmsg_tMsgData* data) {
    *found = false;
    std::uint32_t view = folder->vfView;
    const char* function = by_id ? "QXmsg_GetMessageByID" : "QXmsg_GetMessageNumber";
    if (QXvf_ViewLock(view) != 0) {
        ReportFault(function, lock_step, QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    void* entry = nullptr;
    int rc = QXvf_ListFirst(view, &entry);
    for (; rc == 0; rc = QXvf_ListNext(view, &entry)) {
        const auto* rec = static_cast<const std::uint8_t*>(entry);
        bool hit;
        if (by_id) {
            std::uint32_t sequence;
            std::memcpy(&sequence, rec + kHeaderAt + offsetof(QXmsg_tHeader, msgId), 4);
            hit = sequence == key;
        } else {
            std::uint32_t position;
            std::memcpy(&position, rec + 8, 4);
            hit = static_cast<std::uint16_t>(position) == static_cast<std::uint16_t>(key);
        }
        if (hit) {
            ItemTomsgData(FromRecord(entry), data);
            *found = true;
            break;
        }
    }
    QXvf_ViewUnlock(view);
    if (rc != 0 && rc != QXvf_eNONE) {
        ReportFault(function, "QXvf_ListNext", rc, folder);
        return QXmsg_eFAILED;
    }
    return 0;
}

std::int32_t FindVF(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, bool by_id, std::uint32_t key,
                    std::uint16_t* position, QXmsg_tMsgData* data) {
    const char* function = by_id ? "QXmsg_GetMessageByID" : "QXmsg_GetMessageNumber";
    if (position) *position = 0;
    if (filter->state == QXmsg_kFilterReady) {
        if (std::int32_t rc = InitVFViewRetrieval(folder, filter); rc != 0) {
            ReportFault(function, "InitVFViewRetrieval1", rc, folder);
            return rc;
        }
    }
    bool found = false;
    if (std::int32_t rc = FindInShared(folder, by_id, key, "QXvf_ViewLock1", &found, data); rc != 0)
        return rc;
    if (found) return 0;
    if (!by_id) return QXmsg_eEND_OF_LIST;
    // Not in the caller's list: look among the messages marked deleted or in use.
    QXmsg_tMsgFilter wider{};
    wider.state = QXmsg_kFilterReady;
    wider.useView = 1;
    wider.rebuildView = 1;
    wider.category = 1;
    wider.include = 0x10000004;
    std::int32_t rc = InitVFViewRetrieval(folder, &wider);
    EndSearch(&wider);
    if (rc != 0) {
        ReportFault(function, "InitVFViewRetrieval2", rc, folder);
        return rc;
    }
    if (std::int32_t frc = FindInShared(folder, by_id, key, "QXvf_ViewLock2", &found, data); frc != 0)
        return frc;
    // The caller's list again, whether found or not.
    filter->rebuildView = 1;
    filter->noHeaders = 0;
    rc = InitVFViewRetrieval(folder, filter);
    if (rc != 0) {
        ReportFault(function, "InitVFViewRetrieval3", rc, folder);
        return rc;
    }
    if (found) return 0;
    ReportFault(function, "End of list has been reached", QXmsg_eEND_OF_LIST, folder);
    return QXmsg_eEND_OF_LIST;
}

void DetachViewAndQueue(QXmsg_tFolderHandle* f) {
    if (f->vfQueue) QXvf_QueueDetach(f->vfQueue);
    if (f->vfView) QXvf_ViewDetach(f->vfView);
    f->vfQueue = f->vfView = 0;
}

std::int32_t OpenVF(const char16_t* path, const char* view_name, const QXmsg_tFolderEnv* env,
                    QXmsg_tFolderHandle** out) {
    *out = nullptr;
    if (QXshm_SegmentAttach(kVFSegmentName, kVFSegmentBytes) != 0) {
        ReportFault("QXmsg_OpenVF", "QXshm_SegmentAttach", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    if (!path || !path[0]) return QXmsg_eINVALID_FOLDER;
    if ((env->flags & 0x401) != 0x401) return QXmsg_eFAILED;
    std::uint32_t view = view_name ? QXvf_ViewAttach(view_name) : 0;
    if (!view) {
        ReportFault("QXmsg_OpenVF", "QXvf_ViewAttach", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    std::uint32_t queue = QXvf_QueueAttach(kVFQueueName, kVFQueueCapacity);
    if (!queue) {
        ReportFault("QXmsg_OpenVF", "QXvf_QueueAttach", QXmsg_eFAILED, nullptr);
        QXvf_ViewDetach(view);
        return QXmsg_eFAILED;
    }
    QXmsg_tFolderHandle* f = nullptr;
    if (std::int32_t rc = OpenFolder(path, env, &f); rc != 0) {
        QXvf_QueueDetach(queue);
        QXvf_ViewDetach(view);
        return rc;
    }
    FreeList(&f->view);  // the shared list is the view
    f->vfView = view;
    f->vfQueue = queue;
    QXmsg_tMsgFilter filter{};
    filter.state = QXmsg_kFilterReady;
    filter.useView = 1;
    filter.rebuildView = 1;
    filter.category = 1;
    filter.include = 0xFFFFFFFFu;
    std::int32_t rc = InitVFViewRetrieval(f, &filter);
    EndSearch(&filter);
    if (rc != 0) {
        ReportFault("QXmsg_OpenVF", "InitVFViewRetrieval", rc, f);
        DetachViewAndQueue(f);
        KWosa_FileCabinetClose(f->cabinet, 0);
        if (f->env.flags & 0x8) QXns_Logout(SessionOf(f));
        delete f;
        return QXmsg_eFAILED;
    }
    std::strncpy(f->vfName, view_name, QXmsg_kVfNameBytes - 1);
    *out = f;
    return 0;
}

std::int32_t PurgeListVF(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                         std::vector<ViewEntry>* entries, bool* skip) {
    *skip = true;
    std::uint32_t view = folder->vfView;
    if (QXvf_ViewLock(view) != 0) {
        ReportFault("CloseFolder", "QXvf_ViewLock", QXmsg_eFAILED, folder);
        return 0;
    }
    {
        std::lock_guard<std::mutex> g(g_locked_mu);
        g_locked.insert(folder);
    }
    std::uint32_t users = 0;
    if (QXvf_ViewUsers(view, &users) != 0 || users >= 2) return 0;
    // The in-use marks go first: nobody else has the folder open.
    std::vector<std::u16string> in_use;
    void* entry = nullptr;
    for (int rc = QXvf_ListFirst(view, &entry); rc == 0; rc = QXvf_ListNext(view, &entry)) {
        ViewEntry e = FromRecord(entry);
        const auto* env = reinterpret_cast<const QXmsg_tMsgData*>(e.envelope);
        if (env->clientTags & QXmsg_InUseTag) in_use.push_back(NameOf(env->name, 20));
    }
    for (const std::u16string& n : in_use) {
        if (QXmsg_SetMessageTag(folder, n.c_str(), 0, QXmsg_InUseTag) != 0)
            ReportFault("CloseFolder", "QXmsg_SetMessageTag InUse", QXmsg_eFAILED, folder);
    }
    std::int32_t rc = InitVFViewRetrieval(folder, filter);
    EndSearch(filter);
    if (rc != 0) {
        ReportFault("CloseFolder", "InitVFViewRetrieval", rc, folder);
        return 0;
    }
    for (int lrc = QXvf_ListFirst(view, &entry); lrc == 0; lrc = QXvf_ListNext(view, &entry))
        entries->push_back(FromRecord(entry));
    *skip = false;
    return 0;
}

void CloseVF(QXmsg_tFolderHandle* folder) {
    bool locked = false;
    {
        std::lock_guard<std::mutex> g(g_locked_mu);
        locked = g_locked.erase(folder) > 0;
    }
    if (locked) QXvf_ViewUnlock(folder->vfView);
    DetachViewAndQueue(folder);
}

std::int32_t VFTagChanged(QXmsg_tMessageHandle* m, std::uint32_t tag, std::uint32_t before) {
    QXmsg_tFolderHandle* folder = m->folder;
    std::uint32_t view = folder->vfView;
    if (QXvf_ViewLock(view) != 0) {
        ReportFault("QXmsg_SetHandleTag", "QXvf_ViewLock", QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    // The entry found at open, when it still holds this message; else the one that does.
    auto* rec = static_cast<std::uint8_t*>(m->viewEntry);
    void* current = nullptr;
    if (QXvf_ListGetCurrent(view, &current) != 0 || current != rec) {
        current = nullptr;
        void* entry = nullptr;
        for (int rc = QXvf_ListFirst(view, &entry); rc == 0; rc = QXvf_ListNext(view, &entry)) {
            if (entry == rec) {
                current = entry;
                break;
            }
        }
    }
    if (current && !SameFid(FromRecord(current).fid, m->fid)) current = nullptr;
    if (!current) {
        void* entry = nullptr;
        for (int rc = QXvf_ListFirst(view, &entry); rc == 0; rc = QXvf_ListNext(view, &entry)) {
            if (SameFid(FromRecord(entry).fid, m->fid)) {
                current = entry;
                break;
            }
        }
    }
    QXmsg_tMsgId id{};
    if (current) {
        auto* r = static_cast<std::uint8_t*>(current);
        std::memcpy(r + kEnvelopeAt + offsetof(QXmsg_tMsgData, clientTags), &m->data.clientTags, 4);
        std::uint32_t change = Hdr(m->data).changeTime;
        std::memcpy(r + kHeaderAt + offsetof(QXmsg_tHeader, changeTime), &change, 4);
        std::memcpy(&id, r + kHeaderAt + offsetof(QXmsg_tHeader, msgId), sizeof id);
        m->viewEntry = current;
    }
    QXvf_ViewUnlock(view);
    if (current && folder->vfQueue &&
        (tag == QXmsg_UrgentTag || tag == QXmsg_DeletedTag || tag == QXmsg_InUseTag)) {
        std::uint32_t record[8] = {folder->env.session[0],
                                   folder->env.session[1],
                                   folder->env.session[2],
                                   folder->env.session[3],
                                   id.low,
                                   id.high,
                                   before,
                                   m->data.clientTags};
        if (int rc = QXvf_QueueSend(folder->vfQueue, record); rc != 0)
            ReportFault("QXmsg_SetHandleTag", "QXvf_QueueSend", rc, folder);
    }
    return 0;
}

std::int32_t FlushVFMessage(QXmsg_tMessageHandle* m) {
    QXmsg_tFolderHandle* folder = m->folder;
    if (QXshm_SegmentAttach(kVFSegmentName, kVFSegmentBytes) != 0) {
        ReportFault("FlushVFMessage", "QXshm_SegmentAttach", QXmsg_eFAILED, nullptr);
        return QXmsg_eFAILED;
    }
    std::uint32_t view = folder->vfView;
    bool attached_here = false;
    if (!view) {
        view = QXvf_ViewAttach(folder->vfName);
        if (!view) {
            ReportFault("FlushVFMessage", "QXvf_ViewAttach", 0, m);
            return QXmsg_eFAILED;
        }
        attached_here = true;
    }
    auto done = [&](std::int32_t rc) {
        if (attached_here) QXvf_ViewDetach(view);
        return rc;
    };
    if (QXvf_ViewLock(view) != 0) {
        ReportFault("FlushVFMessage", "QXvf_ViewLock", QXmsg_eFAILED, m);
        return done(QXmsg_eFAILED);
    }
    if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessWrite, 4); rc != 0) {
        ReportFault("FlushVFMessage", "KWosa_FileCabinetChangeMode", rc, m);
        QXvf_ViewUnlock(view);
        return done(QXmsg_eFAILED);
    }
    std::int32_t result = 0;
    if (m->isNew) {
        KWosa_tFileInfo info = KWosa_NilFileInfo;
        if (int rc = AssignIds(folder->cabinet, &m->data, false); rc != 0) {
            ReportFault("FlushVFMessage", "AssignIds", rc, m);
            result = QXmsg_eFAILED;
        } else {
            info.fid = m->fid;
            info.extra = m->extra;
            MsgDataToInfo(m->data, &info);
            info.attributes = (info.attributes & ~KWosa_kCategoryMask) | 1;
            if (int rc = KWosa_FileAdd(folder->cabinet, m->file, &info, kInfoMask); rc != 0) {
                ReportFault("FlushVFMessage", "KWosa_FileAdd", rc, m);
                result = rc == KWosa_eDISK_FULL ? QXmsg_eRESOURCE_LIMIT : QXmsg_eFAILED;
            } else {
                std::uint32_t users = 0;
                if (QXvf_ViewUsers(view, &users) == 0 && users >= 2) {
                    std::uint8_t rec[kSharedRecordBytes];
                    RecordOfData(m->data, m->fid, m->extra, rec);
                    if (QXvf_ListAdd(view, rec) != 0) {
                        ReportFault("FlushVFMessage", "QXvf_ListAdd", QXmsg_eFAILED, m);
                        result = QXmsg_eFAILED;
                    }
                }
                m->isNew = 0;
                m->dirty = 0;
            }
        }
    } else {
        m->dirty = 0;
    }
    QXvf_ViewUnlock(view);
    KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0);
    return done(result);
}

}  // namespace

void InstallViewFolderSeams(Seams& seams) {
    seams.openVF = OpenVF;
    seams.initVFView = InitVFViewRetrieval;
    seams.walkVF = WalkVF;
    seams.findVF = FindVF;
    seams.lookupVF = ValidateMsgNameVF;
    seams.purgeListVF = PurgeListVF;
    seams.closeVF = CloseVF;
    seams.vfTagChanged = VFTagChanged;
    seams.flushVFMessage = FlushVFMessage;
}

}  // namespace qx::msgstore

namespace qx::msgstore::testing {
int NotifyThreadsRunning() {
    return g_notify_threads.load();
}
}  // namespace qx::msgstore::testing

using namespace qx::msgstore;

extern "C" std::int32_t QXmsg_RegisterCBEnv(QXmsg_tNotifyCallback callback) {
    return RunExport("QXmsg_RegisterCBEnv", [&]() -> std::int32_t {
        ++g_notify_threads;
        std::thread([callback] {
            std::uint32_t queue = QXvf_QueueAttach(kVFQueueName, kVFQueueCapacity);
            if (queue) {
                std::uint32_t r[8];
                while (QXvf_QueueRecv(queue, r) == 0) {
                    if (callback) callback(r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
                }
                QXvf_QueueDetach(queue);
            }
            --g_notify_threads;
        }).detach();
        return 0;
    });
}

extern "C" std::int32_t QXmsg_RequestNotifyRights() {
    return RunExport("QXmsg_RequestNotifyRights", [] { return std::int32_t{0}; });
}
