#include "messaging/msgstore/core/msg_filter.h"

#include <cstring>
#include <new>

#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/export_guard.h"
#include "messaging/msgstore/qxmsg_status.h"
#include "messaging/msgstore/report_fault.h"

namespace qx::msgstore {
namespace {

enum Kind { kClientSet, kClientClear, kSystemSet, kSystemClear };
struct Criterion {
    std::uint32_t bit;
    Kind kind;
    std::uint32_t tag;
};
constexpr Criterion kCriteria[] = {
    {0x1, kClientSet, 0x1},
    {0x2, kClientSet, 0x2},
    {0x4, kClientSet, 0x4},
    {0x8, kClientSet, 0x20},
    {0x10, kClientClear, 0x20},
    {0x20, kClientSet, 0x8},
    {0x40, kClientSet, 0x10},
    {0x80, kClientClear, 0x10},
    {0x100, kSystemSet, 0x1000},
    {0x200, kSystemClear, 0x1000},
    {0x400, kSystemSet, 0x1},
    {0x800, kSystemSet, 0x2},
    {0x1000, kClientClear, 0x4},
    {0x2000, kClientSet, 0x400},
    {0x4000, kClientSet, 0x800},
    {0x8000, kClientSet, 0x200},
    {0x10000, kClientSet, 0x8000},
    {0x20000, kSystemSet, 0x4},
    {0x40000, kSystemSet, 0x8},
    {0x80000, kClientClear, 0x1},
    {0x100000, kClientSet, 0x40000},
    {0x200000, kClientSet, 0x200000},
    {0x400000, kClientSet, 0x80000},
    {0x800000, kClientSet, 0x100000},
    {0x10000000, kClientSet, 0x10000000},
};

void AddMasks(std::uint32_t word, TagMasks* m) {
    for (const Criterion& c : kCriteria) {
        if (!(word & c.bit)) continue;
        switch (c.kind) {
            case kClientSet:
                m->clientSet |= c.tag;
                break;
            case kClientClear:
                m->clientClear |= c.tag;
                break;
            case kSystemSet:
                m->systemSet |= c.tag;
                break;
            case kSystemClear:
                m->systemClear |= c.tag;
                break;
        }
    }
}

std::u16string NameOf(const char16_t* s, std::size_t cap) {
    std::size_t n = 0;
    while (n < cap && s[n]) ++n;
    return std::u16string(s, n);
}

int FilterFn(const KWosa_tFileFilter* cab_filter, const KWosa_tFileInfo* entry, std::uint32_t flags,
             int* match);

}  // namespace

bool NoSuchFolder(int code) {
    return code == 44003 || code == 44082 || code == 44087 || code == 44088 || code == 44122 || code == 44180;
}

void SetMsgFilterFlags(QXmsg_tMsgFilter* filter) {
    SearchState* s = StateOf(filter);
    if (!s) return;
    if (s->haveSource && s->source == filter->include) return;
    if (filter->include == 0 && !s->haveSource) return;  // an include of 0 builds no masks at all
    s->include = TagMasks{};
    s->exclude = TagMasks{};
    AddMasks(filter->include, &s->include);
    AddMasks(filter->exclude, &s->exclude);
    s->source = filter->include;
    s->haveSource = true;
}

bool MsgMatch(const QXmsg_tMsgFilter* f, const QXmsg_tMsgData* env, const std::uint8_t* summary) {
    if (summary) {
        QXmsg_tMsgId id;
        std::memcpy(&id, summary + offsetof(QXmsg_tHeader, msgId), 8);
        if (f->msgId[1] != 0) return f->msgId[0] == id.low && f->msgId[1] == id.high;
        if (f->msgId[0] != 0) return f->msgId[0] == id.low;
        if (!env) return true;
    }
    if (!env) return false;
    if (f->name[0]) return NameOf(f->name, 22) == NameOf(env->name, QXmsg_kNameChars);
    if (f->messageNumber) return static_cast<std::uint16_t>(f->messageNumber) == env->msgNumber;
    SearchState* s = StateOf(f);
    TagMasks in, ex;
    if (s) {
        in = s->include;
        ex = s->exclude;
    }
    std::uint32_t ct = env->clientTags, st = env->systemTags;
    if ((ct & ex.clientSet) || (st & ex.systemSet)) return false;
    if (ex.clientClear && !(ct & ex.clientClear)) return false;
    if (ex.systemClear && !(st & ex.systemClear)) return false;
    if ((st & in.systemSet) || (ct & in.clientSet)) return true;
    if (in.systemClear && !(st & in.systemClear)) return true;
    if (in.clientClear && !(ct & in.clientClear)) return true;
    return false;
}

namespace {
int FilterFn(const KWosa_tFileFilter* cab_filter, const KWosa_tFileInfo* entry, std::uint32_t flags,
             int* match) {
    int rc = KWosa_FileBaseFilter(cab_filter, entry, flags, match);
    if (rc != 0 || !*match) return rc;
    auto* filter = static_cast<const QXmsg_tMsgFilter*>(cab_filter ? cab_filter->context : nullptr);
    if (!filter) return 0;
    if (flags & kFlagEnvelope) {
        QXmsg_tMsgData env;
        std::memset(&env, 0, QXmsg_kEnvelopeBytes);
        InfoToEnv(*entry, &env);
        *match = MsgMatch(filter, &env, nullptr);
    }
    if (flags & kFlagSummary) *match = MsgMatch(filter, nullptr, entry->headerSummary);
    return 0;
}
}  // namespace

}  // namespace qx::msgstore

namespace qx::msgstore {
int MsgFilterFnImpl(const KWosa_tFileFilter* f, const KWosa_tFileInfo* e, std::uint32_t flags, int* match) {
    return FilterFn(f, e, flags, match);
}

std::int32_t InitMsgFilter(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter) {
    auto* s = new (std::nothrow) SearchState{};
    if (!s) {
        ReportFault("InitMsgFilter", "malloc", QXmsg_eFAILED, folder);
        return QXmsg_eFAILED;
    }
    s->folder = folder;
    s->view = folder->view;
    s->cabFilter = KWosa_NilFileFilter;
    if (filter->category == 1 || filter->category == 2) s->cabFilter.category = filter->category;
    s->atEnd = false;
    s->atStart = true;
    filter->state = s;
    SetMsgFilterFlags(filter);
    if (int rc = KWosa_FileCabinetChangeMode(folder->cabinet, KWosa_kAccessRead, 0); rc != 0) {
        ReportFault("InitMsgFilter", "KWosa_FileCabinetChangeMode", rc, folder);
        return QXmsg_eFAILED;
    }
    return 0;
}

void EndSearch(QXmsg_tMsgFilter* filter) {
    SearchState* s = StateOf(filter);
    if (s) {
        if (s->find != KWosa_NilFileFindHandle) {
            if (int rc = KWosa_FileFindClose(s->find); rc != 0)
                ReportFault("QXmsg_EndMessageSearch", "KWosa_FileFindClose", rc, nullptr);
        }
        delete s;
    }
    filter->state = nullptr;
}

namespace {

std::int32_t GetNextMsg(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter, QXmsg_tMsgData* data) {
    SearchState* s = StateOf(filter);
    if (s->atEnd) return QXmsg_eEND_OF_LIST;
    if (!s->flagsFixed) {
        s->flags = filter->noHeaders ? kFlagsNoHeaders : kFlagsHeaders;
        if (filter->extraFlag) s->flags |= kFlagExtra;
        if (filter->category) s->cabFilter.category = filter->category;
        s->flagsFixed = true;
    }
    s->cabFilter.context = filter;
    KWosa_tFileInfo info{};
    int rc = KWosa_FileCabinetFilter(folder->cabinet, &s->cabFilter, s->flags, &s->find, &info);
    if (rc == 0) {
        InfoToMsgData(info, data);
        return 0;
    }
    EndSearch(filter);
    if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNOT_A_FILE) return QXmsg_eEND_OF_LIST;
    ReportFault("GetNextMsg", "KWosa_FileCabinetFilter", rc, folder);
    return QXmsg_eFAILED;
}

}  // namespace

std::int32_t LocateFileInCab(QXmsg_tFolderHandle* folder, const char16_t* name, KWosa_tFileInfo* info,
                             QXmsg_tMsgData* data, bool headers, std::uint32_t category) {
    KWosa_tFileFilter f = KWosa_NilFileFilter;
    bool by_id = name[0] == u'_';
    QXmsg_tMsgId want{0, 0};
    if (by_id) {
        QXmsg_HexStrToMsgId(name, &want);
    } else {
        std::size_t n = 0;
        while (name[n] && n + 1 < KWosa_kNameChars) {
            f.name[n] = name[n];
            ++n;
        }
    }
    if (category) f.category = category;
    std::uint32_t flags = headers ? kFlagsHeaders : kFlagsNoHeaders;
    KWosa_tFindHandle find = KWosa_NilFileFindHandle;
    std::int32_t result = QXmsg_eINVALID_MESSAGE;
    for (;;) {
        KWosa_tFileInfo e{};
        int rc = KWosa_FileCabinetFilter(folder->cabinet, &f, flags, &find, &e);
        if (rc == KWosa_eFILE_NOT_FOUND || rc == KWosa_eNOT_A_FILE) break;
        if (rc != 0) {
            ReportFault("LocateFileInCab", "KWosa_FileCabinetFilter", rc, folder);
            result = QXmsg_eFAILED;
            break;
        }
        if (by_id) {
            QXmsg_tMsgId id;
            std::memcpy(&id, e.headerSummary + offsetof(QXmsg_tHeader, msgId), 8);
            if (id.low != want.low || id.high != want.high) continue;
        }
        if (info) *info = e;
        if (data) InfoToMsgData(e, data);
        result = 0;
        break;
    }
    if (find != KWosa_NilFileFindHandle) KWosa_FileFindClose(find);
    return result;
}

}  // namespace qx::msgstore

using namespace qx::msgstore;

extern "C" void QXmsg_ReadyMessageFilter(QXmsg_tMsgFilter* filter) {
    RunVoidExport("QXmsg_ReadyMessageFilter", [&] {
        if (!filter) return;
        std::memset(filter, 0, sizeof(*filter));
        filter->state = QXmsg_kFilterReady;
        filter->noHeaders = 1;
        filter->category = 1;
        filter->include = 0xFFFFFFFFu;
    });
}

extern "C" std::int32_t QXmsg_GetNextMessageWithFilter(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                                       std::uint32_t sort, std::uint16_t* position,
                                                       std::uint16_t* view_size, QXmsg_tMsgData* data) {
    return RunExport("QXmsg_GetNextMessageWithFilter", [&]() -> std::int32_t {
        if (position) *position = 0;
        if (view_size) *view_size = 0;
        if (!folder) return QXmsg_eINVALID_HANDLE;
        if (!filter || !filter->state) return QXmsg_eINVALID_FILTER;
        if (!data) return QXmsg_eINVALID_HANDLE;
        bool view_folder = folder->env.flags & 0x400;
        bool use_view = (folder->env.flags & 0x1) && filter->useView == 1;
        if (filter->state == QXmsg_kFilterReady) {
            std::int32_t rc;
            if (view_folder) {
                rc = CoreSeams().initVFView(folder, filter);
            } else if (use_view) {
                rc = InitViewRetrieval(folder, sort, filter);
            } else {
                rc = InitMsgFilter(folder, filter);
            }
            if (rc != 0) return rc;
        } else if (!view_folder && StateOf(filter)->atEnd) {
            return QXmsg_eEND_OF_LIST;
        }
        if (use_view) {
            if (view_folder) return CoreSeams().walkVF(folder, filter, 0, position, view_size, data);
            return GetNextViewMsg(folder, filter, position, view_size, data);
        }
        return GetNextMsg(folder, filter, data);
    });
}

extern "C" std::int32_t QXmsg_GetNextMessage(QXmsg_tFolderHandle* folder, QXmsg_tMsgFilter* filter,
                                             std::uint32_t, std::uint16_t* position, std::uint16_t* view_size,
                                             QXmsg_tMsgData* data) {
    return QXmsg_GetNextMessageWithFilter(folder, filter, 0, position, view_size, data);
}

extern "C" std::int32_t QXmsg_EndMessageSearch(QXmsg_tMsgFilter* filter) {
    return RunExport("QXmsg_EndMessageSearch", [&]() -> std::int32_t {
        if (!filter) return QXmsg_eINVALID_FILTER;
        EndSearch(filter);
        return 0;
    });
}
