// Cost of the message store as a folder grows: create and commit, open by
// name, open by identifier text, tag query and delete, in folders of 100 and
// 10,000 messages; a filtered walk and a view fill of 10,000 messages. Create,
// commit and open by name stay flat (indexed look-ups, a summary callback of
// constant work): the last line gives their ratios 10000/100, which must stay
// under 2. The look-up by identifier text walks the cabinet and grows with it.
//
//   msgstore_bench [--quick]     (--quick: fewer timed calls, within 60 s)
//
// Runs in a temporary runtime root of its own, removed at the end;
// notifications go to a recording sink.
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/msgstore/shared_bench.h"
#include "messaging/msgstore/core/counters.h"
#include "messaging/msgstore/core/folder.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/ns/qxns.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

void Check(std::int32_t rc, const char* what) {
    if (rc != 0) {
        std::fprintf(stderr, "msgstore_bench: %s failed: %d\n", what, static_cast<int>(rc));
        std::exit(1);
    }
}

QXmsg_tFolderHandle* MakeFolder(const char* name, std::uint32_t flags) {
    char16_t buf[QXmsg_kFolderPathChars] = {};
    qx::text::CopyBounded(buf, QXmsg_kFolderPathChars, qx::text::FromUtf8(name));
    QXmsg_tFolderHandle* f = nullptr;
    Check(QXmsg_CreateFolder(u"1", 4, buf, &f), "QXmsg_CreateFolder");
    QXmsg_CloseFolder(&f);
    QXmsg_tFolderEnv env{};
    env.flags = flags;
    Check(QXmsg_OpenFolder(buf, &env, &f), "QXmsg_OpenFolder");
    return f;
}

std::u16string AddOne(QXmsg_tFolderHandle* f, std::uint32_t client) {
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    Check(QXmsg_CreateMessage(f, name, 1, 0, &m), "QXmsg_CreateMessage");
    m->data.clientTags = client;
    std::uint16_t pos, num;
    Check(QXmsg_CommitMessage(m, &pos, &num), "QXmsg_CommitMessage");
    Check(QXmsg_CloseMessage(&m, 0), "QXmsg_CloseMessage");
    return name;
}

struct Figures {
    double create = 0, open_name = 0, open_id = 0, query_delete = 0;
};

Figures Measure(QXmsg_tFolderHandle* f, std::vector<std::u16string>& names, int calls, int id_calls) {
    Figures out;
    auto t0 = Clock::now();
    std::vector<std::u16string> added;
    for (int i = 0; i < calls; ++i) added.push_back(AddOne(f, 0x10));
    out.create = Micros(Clock::now() - t0) / calls;
    t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
        QXmsg_tMessageHandle* m = nullptr;
        Check(QXmsg_OpenMessage(f, names[(i * 7919) % names.size()].c_str(), 0, &m), "QXmsg_OpenMessage");
        QXmsg_CloseMessage(&m, 1);
    }
    out.open_name = Micros(Clock::now() - t0) / calls;
    std::vector<std::u16string> ids;
    for (int i = 0; i < id_calls; ++i) {
        QXmsg_tMsgData d{};
        Check(QXmsg_QueryMessage(f, names[(names.size() - 1 - i) % names.size()].c_str(), &d),
              "QXmsg_QueryMessage");
        char16_t text[18];
        QXmsg_MsgIdToHexStr(qx::msgstore::Hdr(d).msgId, text);
        ids.emplace_back(text);
    }
    t0 = Clock::now();
    for (const std::u16string& id : ids) {
        QXmsg_tMessageHandle* m = nullptr;
        Check(QXmsg_OpenMessage(f, id.c_str(), 0, &m), "QXmsg_OpenMessage by identifier");
        QXmsg_CloseMessage(&m, 1);
    }
    out.open_id = Micros(Clock::now() - t0) / id_calls;
    t0 = Clock::now();
    for (const std::u16string& name : added) {
        QXmsg_tMsgData d{};
        Check(QXmsg_QueryMessage(f, name.c_str(), &d), "QXmsg_QueryMessage");
        Check(QXmsg_DeleteMessage(f, name.c_str()), "QXmsg_DeleteMessage");
    }
    out.query_delete = Micros(Clock::now() - t0) / calls;
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxmsgbench.XXXXXX").string();
    const char* dir = ::mkdtemp(tmpl.data());
    if (!dir) return 1;
    std::filesystem::create_directories(std::filesystem::path(dir) / "log");
    ::setenv("QX_ROOT", dir, 1);
    if (!qx::mmfs::CreateVolume(1).ok() || !qx::msgstore::RunLoadStep()) return 1;
    qx::spool::RecordingSink sink;
    QXns_SetSink(&sink);
    qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore", u"MailboxSetupWaitMs", 0);
    const int calls = quick ? 100 : 500;
    const int id_calls = quick ? 10 : 50;
    const int sizes[2] = {100, 10000};
    Figures figures[2];
    for (int k = 0; k < 2; ++k) {
        std::string name = "bench" + std::to_string(sizes[k]);
        QXmsg_tFolderHandle* f = MakeFolder(name.c_str(), 0);
        std::vector<std::u16string> names;
        auto t0 = Clock::now();
        for (int i = 0; i < sizes[k]; ++i) names.push_back(AddOne(f, i % 3 ? 0x10 : 0));
        std::printf("fill folder=%d per_message_us=%.1f\n", sizes[k], Micros(Clock::now() - t0) / sizes[k]);
        figures[k] = Measure(f, names, calls, id_calls);
        std::printf("create+commit folder=%d per_call_us=%.1f\n", sizes[k], figures[k].create);
        std::printf("open_by_name folder=%d per_call_us=%.1f\n", sizes[k], figures[k].open_name);
        std::printf("open_by_id_text folder=%d per_call_us=%.1f\n", sizes[k], figures[k].open_id);
        std::printf("query+delete folder=%d per_call_us=%.1f\n", sizes[k], figures[k].query_delete);
        if (sizes[k] == 10000) {
            QXmsg_tMsgFilter filter;
            QXmsg_ReadyMessageFilter(&filter);
            filter.include = 0x80;  // unread
            QXmsg_tMsgData d;
            std::uint16_t pos, size;
            int found = 0;
            t0 = Clock::now();
            while (QXmsg_GetNextMessage(f, &filter, 0, &pos, &size, &d) == 0) ++found;
            std::printf("filtered_walk folder=%d found=%d total_ms=%.1f\n", sizes[k], found,
                        Micros(Clock::now() - t0) / 1000);
            QXmsg_CloseFolder(&f);
            QXmsg_tFolderEnv env{};
            env.flags = 0x1;
            std::u16string path = u"_F1\\cust\\cust1\\" + qx::text::FromUtf8(name);
            Check(QXmsg_OpenFolder(path.c_str(), &env, &f), "QXmsg_OpenFolder view");
            QXmsg_ReadyMessageFilter(&filter);
            filter.useView = 1;
            t0 = Clock::now();
            Check(QXmsg_SetView(f, &filter), "QXmsg_SetView");
            std::uint16_t view = 0;
            QXmsg_ViewSize(f, &view);
            std::printf("view_fill folder=%d entries=%u total_ms=%.1f\n", sizes[k], view,
                        Micros(Clock::now() - t0) / 1000);
            QXmsg_EndMessageSearch(&filter);
        }
        QXmsg_CloseFolder(&f);
    }
    std::printf("open_by_id_text growth 10000/100 %.2f\n", figures[1].open_id / figures[0].open_id);
    RunSharedBench(quick, u"_F1\\cust\\cust1\\bench10000");
    QXns_SetSink(nullptr);
    qx::mmfs::CloseAllVolumes();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    std::printf("ratios 10000/100: create+commit %.2f open_by_name %.2f\n",
                figures[1].create / figures[0].create, figures[1].open_name / figures[0].open_name);
    return 0;
}
