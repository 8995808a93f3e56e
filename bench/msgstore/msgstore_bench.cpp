// Cost of the message store as a folder grows: create and commit, open by
// name, open by identifier text, tag query and delete, in folders of 100 and
// 10,000 messages; a filtered walk and a view fill of 10,000 messages. Create,
// commit and open by name stay flat (indexed look-ups, a summary callback of
// constant work): the last line gives their ratios 10000/100, which must stay
// under 2. The look-up by identifier text walks the cabinet and grows with it.
// Then message content and delivery: a 1 MiB audio part written in 8192-byte
// blocks and read back, a 1 MiB text part likewise (bytes per second), a header
// part with all thirteen address lists set and read back, and one message
// delivered to 50 folders on two volumes with the cabinet adds and physical
// copies it made (one add per folder, one copy for the other volume).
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
#include "messaging/msgstore/core/header_part.h"
#include "messaging/msgstore/core/message.h"
#include "messaging/msgstore/core/msg_data.h"
#include "messaging/msgstore/core/msg_filter.h"
#include "messaging/msgstore/core/msg_view.h"
#include "messaging/msgstore/core/parts.h"
#include "messaging/msgstore/delivery/delivery.h"
#include "messaging/msgstore/msg_callbacks.h"
#include "platform/mmfs/mmfs_admin.h"
#include "platform/ns/qxns.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

namespace {

using Clock = std::chrono::steady_clock;

// The double count keeps fractions: 1,500 ns gives 1.5, where an integral microsecond cast would
// give 1.
double Micros(Clock::duration d) {
    return std::chrono::duration<double, std::micro>(d).count();
}

// Any nonzero status ends the whole run with exit code 1, so a figure never averages in a checked
// call that failed. Callers also pass -1 themselves to report a wrong count through the same path.
void Check(std::int32_t rc, const char* what) {
    if (rc != 0) {
        std::fprintf(stderr, "msgstore_bench: %s failed: %d\n", what, static_cast<int>(rc));
        std::exit(1);
    }
}

// The create call takes no environment, so the new folder is closed and opened again to apply
// "flags". One buffer serves both calls: the bare name goes into the create, and what the buffer
// holds afterwards is the path opened. The caller closes the returned handle.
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

// The name starts empty and is filled in by the create call; the callers keep it to open, query or
// delete the message later. The tag is set between create and commit, so the commit already sees
// it.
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

// Means in microseconds. The first three are per call; query_delete covers one query plus one
// delete of the same message.
struct Figures {
    double create = 0, open_name = 0, open_id = 0, query_delete = 0;
};

// Leaves the folder as it found it: the messages added for the create figure are the ones deleted
// at the end. In between the folder is larger, so in a full run the opens meet 100 + 500 = 600
// messages in the small folder and 10,500 in the large one. "names" must hold the messages that
// were there before, and is only read.
Figures Measure(QXmsg_tFolderHandle* f, std::vector<std::u16string>& names, int calls, int id_calls) {
    Figures out;
    auto t0 = Clock::now();
    std::vector<std::u16string> added;
    for (int i = 0; i < calls; ++i) added.push_back(AddOne(f, 0x10));
    out.create = Micros(Clock::now() - t0) / calls;
    t0 = Clock::now();
    for (int i = 0; i < calls; ++i) {
        QXmsg_tMessageHandle* m = nullptr;
        // 7919 is prime and shares no factor with 100 or 10,000, so the stride scatters the opens
        // and repeats no name until all have been used. With 10,000 names, i = 0, 1, 2 picks 0,
        // 7919 and 5838.
        Check(QXmsg_OpenMessage(f, names[(i * 7919) % names.size()].c_str(), 0, &m), "QXmsg_OpenMessage");
        QXmsg_CloseMessage(&m, 1);
    }
    out.open_name = Micros(Clock::now() - t0) / calls;
    // The identifier texts are collected before the clock restarts, so open_id holds the opens
    // alone and none of the queries. Indices run back from the last name filled in: 99, 98, 97 for
    // 100 names. id_calls must not exceed the number of names, as the subtraction is unsigned.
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
        // The same call as for a name; only the text handed in makes it a look-up by identifier.
        Check(QXmsg_OpenMessage(f, id.c_str(), 0, &m), "QXmsg_OpenMessage by identifier");
        QXmsg_CloseMessage(&m, 1);
    }
    out.open_id = Micros(Clock::now() - t0) / id_calls;
    t0 = Clock::now();
    // Walks "added" and not "names", so the original messages survive for the later walk and view.
    for (const std::u16string& name : added) {
        QXmsg_tMsgData d{};
        Check(QXmsg_QueryMessage(f, name.c_str(), &d), "QXmsg_QueryMessage");
        Check(QXmsg_DeleteMessage(f, name.c_str()), "QXmsg_DeleteMessage");
    }
    out.query_delete = Micros(Clock::now() - t0) / calls;
    return out;
}

double PerSecond(std::size_t bytes, Clock::duration d) {
    const double seconds = std::chrono::duration<double>(d).count();
    return seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
}

// A part of "content_type" with "total" bytes written in "chunk"-byte steps, then read back the same way.
void PartThroughput(QXmsg_tFolderHandle* f, std::uint32_t content_type, const char* label, std::size_t total,
                    std::uint32_t chunk) {
    std::vector<unsigned char> data(total);
    // The first term repeats every 256 bytes, and i / 8192 shifts the pattern by one for each
    // 8192-byte block. Block 0 thus starts with 0 and block 1 with 1, and all 128 blocks of 1 MiB
    // differ, so blocks lost, doubled or swapped fail the comparison below.
    for (std::size_t i = 0; i < total; ++i) data[i] = static_cast<unsigned char>(i * 13 + i / 8192);
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    Check(QXmsg_CreateMessage(f, name, 1, 0, &m), "QXmsg_CreateMessage");
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    auto t0 = Clock::now();
    Check(QXmsg_CreatePart(m, -1, content_type, 1, &d, &p), "QXmsg_CreatePart");
    // Each write takes a full chunk from "data", so "total" must be a multiple of "chunk"; 1 MiB
    // in steps of 8192 makes 128 writes.
    for (std::size_t at = 0; at < total; at += chunk)
        Check(QXmsg_WritePart(p, chunk, data.data() + at, 0), "QXmsg_WritePart");
    Check(QXmsg_ClosePart(&p), "QXmsg_ClosePart");
    Check(QXmsg_CloseMessage(&m, 0), "QXmsg_CloseMessage");
    // Taken after both closes, so work put off until the part or the message closes still counts
    // as writing. The read figure likewise includes its opens and closes.
    const Clock::duration wrote = Clock::now() - t0;
    // One chunk of spare room, because the loop learns of the end only from a read that yields
    // nothing. If every read is full, the 129th call points at offset 1,048,576 and still offers
    // 8192 bytes.
    std::vector<unsigned char> back(total + chunk);
    t0 = Clock::now();
    Check(QXmsg_OpenMessage(f, name, 0, &m), "QXmsg_OpenMessage");
    Check(QXmsg_OpenPart(m, 1, &p), "QXmsg_OpenPart");
    std::size_t got_total = 0;
    // A failed read and the end of the part both stop the loop. They are told apart by the size
    // and content check below, which runs after the clock has stopped.
    for (std::uint32_t got = 0; QXmsg_ReadPart(p, chunk, back.data() + got_total, &got, 0) == 0 && got;)
        got_total += got;
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&m, 1);
    const Clock::duration read = Clock::now() - t0;
    if (got_total != total || std::memcmp(back.data(), data.data(), total) != 0) {
        std::fprintf(stderr, "msgstore_bench: %s part read back %zu of %zu bytes\n", label, got_total, total);
        std::exit(1);
    }
    std::printf("%s_part bytes=%zu chunk=%u write_bytes_per_s=%.0f read_bytes_per_s=%.0f\n", label, total,
                chunk, PerSecond(total, wrote), PerSecond(total, read));
}

// A header part with all thirteen lists of "addresses" entries each, set and read back "rounds" times.
void HeaderLists(QXmsg_tFolderHandle* f, int rounds, int addresses) {
    std::u16string text;
    for (int i = 0; i < addresses; ++i)
        text += (i ? u"\r" : u"") + qx::text::FromUtf8("VOICE=" + std::to_string(4000 + i) + "@bench.test");
    const std::uint32_t bytes = static_cast<std::uint32_t>(text.size() * 2);
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    Check(QXmsg_CreateMessage(f, name, 1, 0, &m), "QXmsg_CreateMessage");
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    Check(QXmsg_CreatePart(m, -1, QXmsg_ctHeader, 1, &d, &p), "QXmsg_CreatePart");
    QXadd_tAddressList list{};
    // The two extra bytes are the zeroed terminator. "end" points at it, and free_bytes = 2 counts
    // it as the room left. "count" must agree with the entries in the text, since the reads below
    // are compared with it.
    list.size = bytes + 2;
    list.buffer = static_cast<char16_t*>(std::calloc(list.size, 1));
    std::memcpy(list.buffer, text.data(), bytes);
    list.end = list.buffer + text.size();
    list.current = list.next = list.buffer;
    list.free_bytes = 2;
    list.count = static_cast<std::uint16_t>(addresses);
    QXadd_tAddressList out{};
    // Starts at 16 bytes, far below the 878 of a list of twenty. The final free takes the pointer
    // from the struct and uses std::free, so this block has to come from the C allocator.
    out.size = 16;
    out.buffer = static_cast<char16_t*>(std::calloc(out.size, 1));
    double set_us = 0, get_us = 0;
    // Sets and reads are summed apart and divided by "rounds" when printed, so each figure stands
    // for thirteen calls. Both work on the part while it is still open; the stored form is timed
    // separately below.
    for (int r = 0; r < rounds; ++r) {
        auto t0 = Clock::now();
        for (std::int32_t kind = 0; kind < 13; ++kind)
            Check(QXmsg_SetAddressList(p, kind, &list), "SetAddressList");
        set_us += Micros(Clock::now() - t0);
        t0 = Clock::now();
        for (std::int32_t kind = 0; kind < 13; ++kind) {
            Check(QXmsg_GetAddressList(p, kind, &out), "GetAddressList");
            if (out.count != list.count) Check(-1, "GetAddressList count");
        }
        get_us += Micros(Clock::now() - t0);
    }
    std::free(list.buffer);
    // The close stores the record with its thirteen list fields; the open loads them again.
    auto t0 = Clock::now();
    Check(QXmsg_ClosePart(&p), "QXmsg_ClosePart");
    Check(QXmsg_CloseMessage(&m, 0), "QXmsg_CloseMessage");
    const double store_us = Micros(Clock::now() - t0);
    t0 = Clock::now();
    Check(QXmsg_OpenMessage(f, name, 0, &m), "QXmsg_OpenMessage");
    Check(QXmsg_OpenPart(m, 1, &p), "QXmsg_OpenPart");
    for (std::int32_t kind = 0; kind < 13; ++kind) {
        Check(QXmsg_GetAddressList(p, kind, &out), "GetAddressList");
        if (out.count != addresses) Check(-1, "GetAddressList count after the load");
    }
    const double load_us = Micros(Clock::now() - t0);
    std::free(out.buffer);
    QXmsg_ClosePart(&p);
    QXmsg_CloseMessage(&m, 1);
    std::printf(
        "header_13_lists addresses_per_list=%d list_bytes=%u set_all_us=%.1f read_all_us=%.1f"
        " store_us=%.1f load_and_read_all_us=%.1f\n",
        addresses, bytes, set_us / rounds, get_us / rounds, store_us, load_us);
}

// A running total for the volume, so callers take it before and after a step and use the
// difference.
std::uint32_t VolumeFiles(const char16_t* volume) {
    KWosa_tVolumeInfo vi{};
    Check(KWosa_FileVolumeGetInfo(volume, &vi), "KWosa_FileVolumeGetInfo");
    return vi.entries;
}

// One voice message of volume 1 delivered to "folders" folders, half on volume 1 and half on volume 2.
void DeliveryFanOut(int folders) {
    QXmsg_tFolderHandle* src = MakeFolder("fanout_src", 0);
    char16_t name[QXmsg_kNameChars] = {};
    QXmsg_tMessageHandle* m = nullptr;
    Check(QXmsg_CreateMessage(src, name, 1, 0, &m), "QXmsg_CreateMessage");
    QXmsg_tPartDesc d{};
    QXmsg_tPartHandle* p = nullptr;
    Check(QXmsg_CreatePart(m, -1, QXmsg_ctAudio, 2, &d, &p), "QXmsg_CreatePart");
    std::vector<unsigned char> block(8192, 5);
    // Eight blocks of 8192 bytes give the message 65,536 bytes of audio.
    for (int b = 0; b < 8; ++b) Check(QXmsg_WritePart(p, 8192, block.data(), 0), "QXmsg_WritePart");
    Check(QXmsg_ClosePart(&p), "QXmsg_ClosePart");
    Check(QXmsg_CloseMessage(&m, 0), "QXmsg_CloseMessage");
    std::vector<std::u16string> paths;
    for (int i = 0; i < folders; ++i) {
        char16_t buf[QXmsg_kFolderPathChars] = {};
        qx::text::CopyBounded(buf, QXmsg_kFolderPathChars, qx::text::FromUtf8("fan" + std::to_string(i)));
        QXmsg_tFolderHandle* f = nullptr;
        // Odd numbers go to volume 2, so 50 folders split 25 and 25. Volume 2 must exist by now;
        // main creates it just before this call.
        Check(QXmsg_CreateFolder(i % 2 ? u"2" : u"1", 4, buf, &f), "QXmsg_CreateFolder");
        QXmsg_CloseFolder(&f);
        paths.emplace_back(buf);
    }
    // Read only once the source message and all target folders exist, so that the growth seen
    // later comes from the delivery and not from the setup.
    const std::uint32_t files1 = VolumeFiles(u"_F1"), files2 = VolumeFiles(u"_F2");
    Check(QXmsg_OpenMessage(src, name, 0, &m), "QXmsg_OpenMessage");
    auto t0 = Clock::now();
    // Begin and end bracket all the deliveries and lie inside the timing, so per_folder_us carries
    // a share of both.
    Check(QXmsg_BeginDelivery(m), "QXmsg_BeginDelivery");
    for (const std::u16string& path : paths)
        Check(QXmsg_DeliverToFolder(m, path.c_str(), 0, 0, 0, 0, 0), "QXmsg_DeliverToFolder");
    Check(QXmsg_EndDelivery(m), "QXmsg_EndDelivery");
    const double total_us = Micros(Clock::now() - t0);
    QXmsg_CloseMessage(&m, 1);
    // The target folders were created empty above, so their entry counts add up to the cabinet
    // adds of this delivery: one in each of 50 folders gives 50.
    std::uint32_t adds = 0;
    for (const std::u16string& path : paths) {
        QXmsg_tFolderData fd{};
        Check(QXmsg_QueryFolder(path.c_str(), &fd), "QXmsg_QueryFolder");
        adds += fd.entries;
    }
    const std::uint32_t copies = (VolumeFiles(u"_F1") - files1) + (VolumeFiles(u"_F2") - files2);
    std::printf("delivery folders=%d volumes=2 cabinet_adds=%u physical_copies=%u per_folder_us=%.1f\n",
                folders, adds, copies, total_us / folders);
    QXmsg_CloseFolder(&src);
}

}  // namespace

int main(int argc, char** argv) {
    bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    // mkdtemp replaces the X characters in place, so the string must be writable. "dir" points
    // into it and is used again for the removal at the end, so "tmpl" has to live as long as main.
    std::string tmpl = (std::filesystem::temp_directory_path() / "qxmsgbench.XXXXXX").string();
    const char* dir = ::mkdtemp(tmpl.data());
    if (!dir) return 1;
    std::filesystem::create_directories(std::filesystem::path(dir) / "log");
    ::setenv("QX_ROOT", dir, 1);
    // The root is made and QX_ROOT set before this first call into the store. The load step runs
    // only once volume 1 has been created.
    if (!qx::mmfs::CreateVolume(1).ok() || !qx::msgstore::RunLoadStep()) return 1;
    qx::spool::RecordingSink sink;
    QXns_SetSink(&sink);
    qx::reg::SetDword(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\Dravik\\KTRZ\\QXMsgStore", u"MailboxSetupWaitMs", 0);
    const int calls = quick ? 100 : 500;
    const int id_calls = quick ? 10 : 50;
    const int sizes[2] = {100, 10000};
    Figures figures[2];
    // Slot 0 holds the figures of 100 messages and slot 1 those of 10,000; the growth and ratio
    // lines rely on that order.
    for (int k = 0; k < 2; ++k) {
        std::string name = "bench" + std::to_string(sizes[k]);
        QXmsg_tFolderHandle* f = MakeFolder(name.c_str(), 0);
        std::vector<std::u16string> names;
        auto t0 = Clock::now();
        // Every third message, starting with the first, gets no tag and the others get 0x10: of
        // 10,000 messages, 3,334 have none.
        for (int i = 0; i < sizes[k]; ++i) names.push_back(AddOne(f, i % 3 ? 0x10 : 0));
        std::printf("fill folder=%d per_message_us=%.1f\n", sizes[k], Micros(Clock::now() - t0) / sizes[k]);
        figures[k] = Measure(f, names, calls, id_calls);
        std::printf("create+commit folder=%d per_call_us=%.1f\n", sizes[k], figures[k].create);
        std::printf("open_by_name folder=%d per_call_us=%.1f\n", sizes[k], figures[k].open_name);
        std::printf("open_by_id_text folder=%d per_call_us=%.1f\n", sizes[k], figures[k].open_id);
        std::printf("query+delete folder=%d per_call_us=%.1f\n", sizes[k], figures[k].query_delete);
        // Measure has already deleted what it added, so the walk and the view meet exactly 10,000
        // messages again.
        if (sizes[k] == 10000) {
            QXmsg_tMsgFilter filter;
            QXmsg_ReadyMessageFilter(&filter);
            filter.include = 0x80;  // unread
            QXmsg_tMsgData d;
            std::uint16_t pos, size;
            int found = 0;
            // No index is passed: the folder and the filter carry the walk from one call to the
            // next. It ends at the first nonzero status.
            t0 = Clock::now();
            while (QXmsg_GetNextMessage(f, &filter, 0, &pos, &size, &d) == 0) ++found;
            std::printf("filtered_walk folder=%d found=%d total_ms=%.1f\n", sizes[k], found,
                        Micros(Clock::now() - t0) / 1000);
            // The view needs a handle opened with flag 0x1, while MakeFolder opened this one with
            // 0. "f" is reused, so the close at the end of the loop body applies to the new
            // handle.
            QXmsg_CloseFolder(&f);
            QXmsg_tFolderEnv env{};
            env.flags = 0x1;
            std::u16string path = u"_F1\\cust\\cust1\\" + qx::text::FromUtf8(name);
            Check(QXmsg_OpenFolder(path.c_str(), &env, &f), "QXmsg_OpenFolder view");
            QXmsg_ReadyMessageFilter(&filter);
            filter.useView = 1;
            t0 = Clock::now();
            Check(QXmsg_SetView(f, &filter), "QXmsg_SetView");
            // Sixteen bits are enough for 10,000 entries. The size call falls inside the timed
            // span.
            std::uint16_t view = 0;
            QXmsg_ViewSize(f, &view);
            std::printf("view_fill folder=%d entries=%u total_ms=%.1f\n", sizes[k], view,
                        Micros(Clock::now() - t0) / 1000);
            QXmsg_EndMessageSearch(&filter);
        }
        QXmsg_CloseFolder(&f);
    }
    std::printf("open_by_id_text growth 10000/100 %.2f\n", figures[1].open_id / figures[0].open_id);
    {
        // A folder of its own, so these large parts do not change the folders measured above.
        QXmsg_tFolderHandle* f = MakeFolder("content", 0);
        PartThroughput(f, QXmsg_ctAudio, "audio", 1u << 20, 8192);
        PartThroughput(f, QXmsg_ctText, "text", 1u << 20, 8192);
        HeaderLists(f, quick ? 20 : 200, 20);
        QXmsg_CloseFolder(&f);
        if (!qx::mmfs::CreateVolume(2).ok()) return 1;
        DeliveryFanOut(50);
    }
    // The folder filled in the loop above is closed but still on the volume, and is opened again
    // here by its full path.
    RunSharedBench(quick, u"_F1\\cust\\cust1\\bench10000");
    // The sink is a local of main, so it is unregistered before it goes out of scope. The volumes
    // are closed before their directory tree is removed.
    QXns_SetSink(nullptr);
    qx::mmfs::CloseAllVolumes();
    std::error_code ec;
    // The error_code form does not throw, so a failed removal still lets the ratios be printed.
    std::filesystem::remove_all(dir, ec);
    std::printf("ratios 10000/100: create+commit %.2f open_by_name %.2f\n",
                figures[1].create / figures[0].create, figures[1].open_name / figures[0].open_name);
    return 0;
}
