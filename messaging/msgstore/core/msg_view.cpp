#include "messaging/msgstore/core/msg_view.h"

#include <cstring>
#include <string>

#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

struct Pass {
    std::uint32_t include, exclude;
};
constexpr std::uint32_t kDel = 0x4;
constexpr Pass kRead{0x40, kDel}, kUnread{0x80, kDel}, kUrgent{0x1, kDel}, kOther{0x80000, kDel};
constexpr Pass kUrgentRead{0x1, 0x80 | kDel}, kUrgentUnread{0x1, 0x40 | kDel};
constexpr Pass kOtherRead{0x80000, 0x80 | kDel}, kOtherUnread{0x80000, 0x40 | kDel};

// The passes of a sort code; 0 passes: the caller's own words, one pass.
int PassesOf(std::uint32_t sort, Pass* out) {
    std::uint32_t code = sort >= 15 && sort <= 26 ? sort - 13 : sort;
    auto set = [&](std::initializer_list<Pass> p) {
        int n = 0;
        for (const Pass& x : p) out[n++] = x;
        return n;
    };
    switch (code) {
        case 2:
            return set({kRead, kUnread});
        case 5:
            return set({kUnread, kRead});
        case 3:
            return set({kUrgentRead, kUrgentUnread, kOtherRead, kOtherUnread});
        case 4:
            return set({kOtherRead, kOtherUnread, kUrgentRead, kUrgentUnread});
        case 6:
            return set({kUrgentUnread, kUrgentRead, kOtherUnread, kOtherRead});
        case 7:
            return set({kOtherUnread, kOtherRead, kUrgentUnread, kUrgentRead});
        case 8:
            return set({kUrgent, kOther});
        case 11:
            return set({kOther, kUrgent});
        case 9:
            return set({kUrgentRead, kOtherRead, kUrgentUnread, kOtherUnread});
        case 10:
            return set({kUrgentUnread, kOtherUnread, kUrgentRead, kOtherRead});
        case 12:
            return set({kOtherRead, kUrgentRead, kOtherUnread, kUrgentUnread});
        case 13:
            return set({kOtherUnread, kUrgentUnread, kOtherRead, kUrgentRead});
        default:
            return 0;
    }
}

std::uint32_t TimeKey(const ViewEntry& e) {
    const QXmsg_tHeader* h = reinterpret_cast<const QXmsg_tHeader*>(e.header);
    return h->deliveryTime ? h->deliveryTime : h->creationTime;
}

SearchState* ViewState(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter) {
    SearchState* s = StateOf(filter);
    if (!s || s->view != folder->view || !folder->view) return nullptr;
    return s;
}

std::u16string Name(const char16_t* s, std::size_t cap) {
    std::size_t n = 0;
    while (n < cap && s[n]) ++n;
    return std::u16string(s, n);
}

std::int32_t Deliver(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, SearchState* s, QXmsg_tItem* it,
                     std::uint16_t* position, QXmsg_tMsgData* data) {
    if (!filter->noHeaders && EntryOf(it)->headerPending) {
        if (std::int32_t rc = LoadHeaderCache(folder, it); rc != 0) return rc;
    }
    s->current = it;
    ItemTomsgData(*EntryOf(it), data);
    if (position) *position = static_cast<std::uint16_t>(it->number);
    return 0;
}

bool Matches(QXmsg_tMsgFilter* filter, QXmsg_tItem* it) {
    ViewEntry* e = EntryOf(it);
    return MsgMatch(filter, EnvelopeOf(e), e->headerPending ? nullptr : e->header);
}

}  // namespace

std::int32_t AppendViewEntry(QXmsg_tItemList* view, const KWosa_tFileInfo& info, bool pending,
                             QXmsg_tItem** item) {
    if (std::int32_t rc = AddListItem(view, sizeof(ViewEntry), nullptr, 0, item); rc != 0) return rc;
    ViewEntry* e = EntryOf(*item);
    QXmsg_tMsgData env;
    std::memset(&env, 0, QXmsg_kEnvelopeBytes);
    InfoToEnv(info, &env);
    std::memcpy(e->envelope, &env, QXmsg_kEnvelopeBytes);
    e->fid = info.fid;
    e->extra = info.extra;
    e->headerPending = pending;
    if (!pending) InfoToSecHead(info, e->header);
    return 0;
}

std::int32_t InitViewRetrieval(QXmsg_tFolderHandle* folder, std::uint32_t sort, QXmsg_tMsgFilter* filter) {
    if (filter->rebuildView) {
        CloseHeaderCache(folder);
        FreeList(&folder->view);
        if (std::int32_t rc = CreateList(&folder->view); rc != 0) return rc;
        folder->cachePos = 0;
        folder->viewBuilt = 0;
    }
    if (!folder->view) {
        if (std::int32_t rc = CreateList(&folder->view); rc != 0) return rc;
    }
    const std::uint32_t saved_in = filter->include, saved_ex = filter->exclude;
    Pass passes[4];
    int count = PassesOf(sort, passes);
    int total = count ? count : 1;
    const bool descending = sort >= 14 && sort <= 26;
    for (int j = 0; j < total; ++j) {
        if (count) {
            filter->include = passes[j].include;
            filter->exclude = passes[j].exclude;
        }
        if (IsRunning(filter)) EndSearch(filter);
        filter->state = QXmsg_kFilterReady;
        if (std::int32_t rc = InitMsgFilter(folder, filter); rc != 0) {
            filter->include = saved_in;
            filter->exclude = saved_ex;
            return rc;
        }
        if (folder->viewBuilt) {
            filter->include = saved_in;
            filter->exclude = saved_ex;
            return 0;
        }
        SearchState* s = StateOf(filter);
        s->flags = filter->noHeaders ? kFlagsNoHeaders : kFlagsHeaders;
        folder->cachePos = filter->noHeaders ? 0 : -1;
        if (filter->extraFlag || descending) s->flags |= kFlagExtra;
        if (filter->category) s->cabFilter.category = filter->category;
        s->cabFilter.context = filter;
        s->flagsFixed = true;
        int added = 0;
        for (;;) {
            KWosa_tFileInfo info{};
            int rc = KWosa_FileCabinetFilter(folder->cabinet, &s->cabFilter, s->flags, &s->find, &info);
            if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNOT_A_FILE) break;
            QXmsg_tItem* item = nullptr;
            if (rc == 0) {
                // The tag test of this pass, also where the service let the summary decide.
                QXmsg_tMsgData env;
                std::memset(&env, 0, QXmsg_kEnvelopeBytes);
                InfoToEnv(info, &env);
                if (!MsgMatch(filter, &env, nullptr)) continue;
                rc = AppendViewEntry(folder->view, info, filter->noHeaders != 0, &item);
            }
            if (rc != 0) {
                ReportFault("InitViewRetrieval", "KWosa_FileCabinetFilter", rc, folder);
                EndSearch(filter);
                filter->include = saved_in;
                filter->exclude = saved_ex;
                return QXmsg_eFAILED;
            }
            ++added;
            std::uint32_t key = TimeKey(*EntryOf(item));
            for (int steps = 1; steps < added && item->prev; ++steps) {
                std::uint32_t prev_key = TimeKey(*EntryOf(item->prev));
                bool move = descending ? key > prev_key : key < prev_key;
                if (!move) break;
                SwapListItems(folder->view, item->prev, item);
            }
        }
        if (s->find != KWosa_NilFileFindHandle) {
            KWosa_FileFindClose(s->find);
            s->find = KWosa_NilFileFindHandle;
        }
        s->view = folder->view;
    }
    folder->viewBuilt = 1;
    filter->include = saved_in;
    filter->exclude = saved_ex;
    SearchState* s = StateOf(filter);
    if (s) {
        s->view = folder->view;
        s->haveSource = false;
        s->include = s->exclude = TagMasks{};
        SetMsgFilterFlags(filter);
        s->atStart = true;
        s->atEnd = false;
        s->current = nullptr;
    }
    return 0;
}

std::int32_t GetNextViewMsg(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, std::uint16_t* position,
                            std::uint16_t* view_size, QXmsg_tMsgData* data) {
    SearchState* s = ViewState(folder, filter);
    if (!s) return QXmsg_eINVALID_FILTER;
    if (view_size) *view_size = static_cast<std::uint16_t>(folder->view->count);
    QXmsg_tItem* it;
    if (s->atStart) {
        s->atStart = false;
        it = folder->view->first;
    } else if (s->atEnd) {
        return QXmsg_eEND_OF_LIST;
    } else {
        it = s->current ? s->current->next : folder->view->first;
    }
    for (; it; it = it->next)
        if (Matches(filter, it)) return Deliver(folder, filter, s, it, position, data);
    s->atEnd = true;
    return QXmsg_eEND_OF_LIST;
}

std::int32_t GetPrevViewMsg(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, std::uint16_t* position,
                            std::uint16_t* view_size, QXmsg_tMsgData* data) {
    SearchState* s = ViewState(folder, filter);
    if (!s) return QXmsg_eINVALID_FILTER;
    if (view_size) *view_size = static_cast<std::uint16_t>(folder->view->count);
    QXmsg_tItem* it;
    if (s->atStart) return QXmsg_eSTART_OF_LIST;
    if (s->atEnd) {
        s->atEnd = false;
        it = folder->view->last;
    } else {
        it = s->current ? s->current->prev : nullptr;
    }
    for (; it; it = it->prev)
        if (Matches(filter, it)) return Deliver(folder, filter, s, it, position, data);
    s->atStart = true;
    return QXmsg_eSTART_OF_LIST;
}

std::int32_t LoadHeaderCache(QXmsg_tFolderHandle* folder, QXmsg_tItem* wanted) {
    if (!folder->view) return 0;
    std::uint32_t from = folder->cachePos > 0 ? static_cast<std::uint32_t>(folder->cachePos) : 0;
    QXmsg_tItem* it = folder->view->first;
    while (it && it->number <= from) it = it->next;
    int after = -1;
    for (; it; it = it->next) {
        ViewEntry* e = EntryOf(it);
        if (e->headerPending) {
            KWosa_tFileInfo info = KWosa_NilFileInfo;
            info.fid = e->fid;
            info.extra = e->extra;
            std::memcpy(info.name, reinterpret_cast<QXmsg_tMsgData*>(e->envelope)->name, 2 * 20);
            if (int rc = KWosa_FileCabinetFIRRefresh(folder->cabinet, &info, 272); rc != 0) {
                folder->cachePos = 0;
                folder->viewBuilt = 0;
                ReportFault("LoadHeaderCache", "KWosa_FileCabinetFIRRefresh", rc, folder);
                return QXmsg_eFAILED;
            }
            InfoToSecHead(info, e->header);
            e->headerPending = 0;
        }
        folder->cachePos = static_cast<std::int16_t>(it->number);
        if (it == wanted) after = 0;
        if (after >= 0 && after++ >= kHeaderCacheBatch) return 0;
    }
    folder->cachePos = -1;
    return 0;
}

void CloseHeaderCache(QXmsg_tFolderHandle* folder) {
    if (folder->cacheFind != KWosa_NilFileFindHandle) {
        KWosa_FileFindClose(folder->cacheFind);
        folder->cacheFind = KWosa_NilFileFindHandle;
    }
}

std::int32_t ValidateMsgName(QXmsg_tFolderHandle* folder, const char16_t* name, char16_t* out,
                             QXmsg_tItem** entry) {
    *entry = nullptr;
    if (!name || !name[0]) return QXmsg_eINVALID_MESSAGE;
    std::u16string n = Name(name, QXmsg_kNameChars - 1);
    std::memset(out, 0, QXmsg_kNameChars * 2);
    std::memcpy(out, n.data(), n.size() * 2);
    if (!folder->view || (folder->env.flags & 0x400)) return 0;
    QXmsg_tItem* found = nullptr;
    if (name[0] >= u'1' && name[0] <= u'9') {
        long pos = 0;
        for (std::size_t i = 0; name[i] >= u'0' && name[i] <= u'9' && pos <= 0x10000; ++i)
            pos = pos * 10 + (name[i] - u'0');
        if (pos > static_cast<long>(folder->view->count)) return 0;
        FindListItem(folder->view, static_cast<std::uint32_t>(pos), &found);
        if (!found) return 0;
        QXmsg_tMsgData* env = EnvelopeOf(EntryOf(found));
        std::memset(out, 0, QXmsg_kNameChars * 2);
        std::memcpy(out, env->name, 20 * 2);
    } else {
        for (QXmsg_tItem* it = folder->view->first; it; it = it->next) {
            if (Name(EnvelopeOf(EntryOf(it))->name, 20) == n) {
                found = it;
                break;
            }
        }
    }
    if (!found) return 0;
    *entry = found;
    if (folder->cachePos != -1 && EntryOf(found)->headerPending &&
        static_cast<std::int32_t>(found->number) >= folder->cachePos)
        return LoadHeaderCache(folder, found);
    return 0;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

namespace {
std::int32_t ViewChecks(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter) {
    if (!IsRealFolder(folder)) return QXmsg_eINVALID_HANDLE;
    if (!(folder->env.flags & 0x1)) return QXmsg_eVIEW_MODE;
    if (filter && !filter->state) return QXmsg_eINVALID_FILTER;
    return 0;
}
std::int32_t FillIfReady(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter) {
    if (filter->state == QXmsg_kFilterReady) return InitViewRetrieval(folder, 0, filter);
    return 0;
}
}  // namespace

extern "C" std::int32_t QXmsg_SetView(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter) {
    return RunExport("QXmsg_SetView", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !filter) return QXmsg_eINVALID_HANDLE;
        if (filter->useView && !(folder->env.flags & 0x1)) return QXmsg_eVIEW_MODE;
        if (!filter->state) return QXmsg_eINVALID_FILTER;
        return FillIfReady(folder, filter);
    });
}

extern "C" std::int32_t QXmsg_GetPreviousMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                                 std::uint16_t* position, std::uint16_t* view_size,
                                                 QXmsg_tMsgData* data) {
    return RunExport("QXmsg_GetPreviousMessage", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !filter || !data) return QXmsg_eINVALID_HANDLE;
        if (!filter->state) return QXmsg_eINVALID_FILTER;
        if (filter->state == QXmsg_kFilterReady) return QXmsg_eSTART_OF_LIST;
        if (!(folder->env.flags & 0x1) || filter->useView != 1) return QXmsg_eFAILED;
        if (folder->env.flags & 0x400)
            return CoreSeams().walkVF(folder, filter, 1, position, view_size, data);
        return GetPrevViewMsg(folder, filter, position, view_size, data);
    });
}

extern "C" std::int32_t QXmsg_GetLastMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                             std::uint16_t* position, std::uint16_t* view_size,
                                             QXmsg_tMsgData* data) {
    return RunExport("QXmsg_GetLastMessage", [&]() -> std::int32_t {
        if (!filter || !data) return QXmsg_eINVALID_HANDLE;
        if (std::int32_t rc = ViewChecks(folder, filter); rc != 0) return rc;
        if (folder->env.flags & 0x400) {
            if (filter->state == QXmsg_kFilterReady) {
                if (std::int32_t rc = CoreSeams().initVFView(folder, filter); rc != 0) return rc;
            }
            return CoreSeams().walkVF(folder, filter, 2, position, view_size, data);
        }
        if (std::int32_t rc = FillIfReady(folder, filter); rc != 0) return rc;
        SearchState* s = ViewState(folder, filter);
        if (!s) return QXmsg_eINVALID_FILTER;
        s->atStart = false;
        s->atEnd = true;
        std::int32_t rc = GetPrevViewMsg(folder, filter, position, view_size, data);
        return rc == QXmsg_eSTART_OF_LIST ? QXmsg_eEND_OF_LIST : rc;
    });
}

namespace {
template <typename Pred>
std::int32_t FindInView(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, Pred pred,
                        std::uint16_t* position, QXmsg_tMsgData* data) {
    if (std::int32_t rc = ViewChecks(folder, filter); rc != 0) return rc;
    if (std::int32_t rc = FillIfReady(folder, filter); rc != 0) return rc;
    SearchState* s = ViewState(folder, filter);
    if (!s) return QXmsg_eINVALID_FILTER;
    s->atStart = s->atEnd = false;
    for (QXmsg_tItem* it = folder->view->first; it; it = it->next) {
        if (!pred(it)) continue;
        return Deliver(folder, filter, s, it, position, data);
    }
    s->atEnd = true;
    return QXmsg_eEND_OF_LIST;
}
}  // namespace

extern "C" std::int32_t QXmsg_GetMessageNumber(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                               std::uint16_t position, QXmsg_tMsgData* data) {
    return RunExport("QXmsg_GetMessageNumber", [&]() -> std::int32_t {
        if (!filter || !data) return QXmsg_eINVALID_HANDLE;
        if (IsRealFolder(folder) && (folder->env.flags & 0x400)) {
            if (std::int32_t rc = ViewChecks(folder, filter); rc != 0) return rc;
            return CoreSeams().findVF(folder, filter, false, position, nullptr, data);
        }
        return FindInView(
            folder, filter,
            [&](QXmsg_tItem* it) { return static_cast<std::uint16_t>(it->number) == position; }, nullptr,
            data);
    });
}

extern "C" std::int32_t QXmsg_GetMessageByID(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                             std::uint32_t sequence, std::uint16_t* position,
                                             QXmsg_tMsgData* data) {
    return RunExport("QXmsg_GetMessageByID", [&]() -> std::int32_t {
        if (!filter || !data) return QXmsg_eINVALID_HANDLE;
        if (IsRealFolder(folder) && (folder->env.flags & 0x400)) {
            if (std::int32_t rc = ViewChecks(folder, filter); rc != 0) return rc;
            return CoreSeams().findVF(folder, filter, true, sequence, position, data);
        }
        std::int32_t rc = FindInView(
            folder, filter,
            [&](QXmsg_tItem* it) {
                if (EntryOf(it)->headerPending) LoadHeaderCache(folder, it);
                return reinterpret_cast<QXmsg_tHeader*>(EntryOf(it)->header)->msgId.low == sequence;
            },
            position, data);
        if (rc == QXmsg_eEND_OF_LIST)
            ReportFault("QXmsg_GetMessageByID", "End of list has been reached", rc, folder);
        return rc;
    });
}

extern "C" std::int32_t QXmsg_AddMessageToView(QXmsg_tFolderHandle* folder, const char16_t* name,
                                               std::uint16_t* position, QXmsg_tMsgData* data) {
    return RunExport("QXmsg_AddMessageToView", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !name) return QXmsg_eINVALID_HANDLE;
        if (!(folder->env.flags & 0x1) || !folder->view) return QXmsg_eVIEW_MODE;
        char16_t vname[QXmsg_kNameChars];
        QXmsg_tItem* entry = nullptr;
        if (std::int32_t rc = ValidateMsgName(folder, name, vname, &entry); rc != 0) return rc;
        if (entry) return QXmsg_eIN_VIEW;
        if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0); rc != 0) {
            ReportFault("QXmsg_AddMessageToView", "KWosa_FileCabinetChangeMode", rc, folder);
            return QXmsg_eFAILED;
        }
        KWosa_tFileInfo info{};
        QXmsg_tMsgData d{};
        if (std::int32_t rc = LocateFileInCab(folder, vname, &info, &d, true, 1); rc != 0) return rc;
        QXmsg_tItem* item = nullptr;
        if (AppendViewEntry(folder->view, info, false, &item) != 0) return QXmsg_eFAILED;
        std::memcpy(EntryOf(item)->header, d.header, QXmsg_kHeaderFixedBytes);
        if (position) *position = static_cast<std::uint16_t>(item->number);
        if (data) ItemTomsgData(*EntryOf(item), data);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_InView(QXmsg_tFolderHandle* folder, const char16_t* name,
                                     std::uint16_t* position, QXmsg_tMsgData* data) {
    return RunExport("QXmsg_InView", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !name) return QXmsg_eINVALID_HANDLE;
        if (!(folder->env.flags & 0x1)) return QXmsg_eVIEW_MODE;
        if (!folder->view) return QXmsg_eINVALID_MESSAGE;
        char16_t vname[QXmsg_kNameChars];
        QXmsg_tItem* entry = nullptr;
        if (std::int32_t rc = ValidateMsgName(folder, name, vname, &entry); rc != 0) return rc;
        if (!entry) return QXmsg_eINVALID_MESSAGE;
        if (position) *position = static_cast<std::uint16_t>(entry->number);
        if (data) ItemTomsgData(*EntryOf(entry), data);
        return 0;
    });
}

extern "C" std::int32_t QXmsg_ViewSize(QXmsg_tFolderHandle* folder, std::uint16_t* size) {
    return RunExport("QXmsg_ViewSize", [&]() -> std::int32_t {
        if (!IsRealFolder(folder) || !size) return QXmsg_eINVALID_HANDLE;
        if (!(folder->env.flags & 0x1)) return QXmsg_eVIEW_MODE;
        *size = static_cast<std::uint16_t>(folder->view ? folder->view->count : 0);
        return 0;
    });
}
