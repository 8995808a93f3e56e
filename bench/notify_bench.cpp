// The cost of the transfer agent's work on one message, on the recording
// store and the address stand-ins of the tests (the real registry.db of a
// temporary root): the expansion per message with 10 and with 1,000
// recipients (or the sizes given), and per recipient the marking (each mark
// one synced registry.db commit) and the notification after a failed local
// attempt with per-recipient statuses. Prints one line per size; the
// per-recipient figures should stay flat from the small size to the large.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/notify/qxmta_expand.h"
#include "messaging/transfer/notify/qxmta_msgkeys.h"
#include "messaging/transfer/notify/qxmta_notify.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/routing_fakes.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;
using qx::transfer::testing::FakeAddresses;
using qx::transfer::testing::FakeMsgLibrary;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

constexpr char16_t kFolder[] = u"f\\out";

struct Figures {
    double expand_ms = 0, mark_ms = 0, notify_ms = 0;
};

Figures RunSize(unsigned recipients) {
    qx::testing::TempRoot root;
    FakeAddresses net;
    net.locations[u"1"] = {true, 1, 0, u""};
    net.locations[u"6"] = {false, 6, 4, u"six.example"};
    FakeMsgLibrary store;
    qx::transfer::testing::FakeDirectory dir;
    qx::transfer::testing::FakeDirectoryScope scope(&dir);
    dir.Add({{u"objectclass", {u"SYSCUSTPROF"}},
             {u"custprofid", {u"1"}},
             {u"largeaddrasbdcstenabled", {u"0"}},
             {u"largeaddrlimit", {u"100000"}}});
    qx::transfer::SetAddressServices(&net);
    qx::transfer::SetMsgLibrary(&store);
    Figures f;

    // Expansion: half local, half remote recipients.
    const int rounds = recipients <= 10 ? 200 : 5;
    Clock::duration expand{};
    for (int r = 0; r < rounds; ++r) {
        FakeMsgLibrary::Message& m = store.Add(kFolder, u"x1");
        m = FakeMsgLibrary::Message{};
        m.folder = kFolder;
        m.name = u"x1";
        m.parts = {u"header"};
        m.lists[8] = {u"m1@1"};
        for (unsigned i = 0; i < recipients; ++i)
            m.lists[0].push_back(u"m" + qx::text::FormatUInt(10000 + i) + (i % 2 == 0 ? u"@1" : u"@6"));
        QXmsg_tFolderEnv env{};
        QXmsg_tFolderHandle* folder = nullptr;
        QXmsg_tMessageHandle* message = nullptr;
        store.OpenFolder(kFolder, &env, &folder);
        store.OpenMessage(folder, u"x1", 0, &message);
        QXmta_tMsgJob job{};
        std::memcpy(job.name, u"x1", 6);
        std::memcpy(job.sender, u"m1@1", 10);
        QXmta_tList* jobs = nullptr;
        QXmta_ulListCreate(&jobs, sizeof(QXmta_tJobDest), 0, 0);
        std::uint32_t o[7] = {};
        auto t0 = Clock::now();
        std::uint32_t rc = QXmta_ulExpandRecipients(nullptr, 0, &message, 1, &job, jobs, 0, 0, 0, &o[0],
                                                    &o[1], &o[2], &o[3], &o[4], &o[5], &o[6]);
        expand += Clock::now() - t0;
        if (rc != 0) std::fprintf(stderr, "expansion failed: %u\n", rc);
        QXmta_vListDestroy(&jobs);
        store.CloseMessage(&message, 1);
        store.CloseFolder(&folder);
    }
    f.expand_ms = Seconds(expand) * 1000 / rounds;

    // Marking and notifying: a local attempt, one status per recipient.
    FakeMsgLibrary::Message& m = store.Add(kFolder, u"n1");
    m.lists[8] = {u"m1@1"};
    for (unsigned i = 0; i < recipients; ++i)
        m.lists[4].push_back(u"m" + qx::text::FormatUInt(20000 + i) + u"@1");
    HKEY key = nullptr;
    MMmta_OpenRegKey(2, kFolder, u"n1", nullptr, &key, kQXmtaKeyReadSetCreate);
    auto t0 = Clock::now();
    for (unsigned i = 0; i < recipients; ++i) {
        std::u16string name = qx::text::FormatUInt(20000 + i) + u"@1";
        QXmta_ulMarkRecipient(kFolder, u"n1", key, 2, name.c_str(), i % 2 == 0 ? 28 : 33);
    }
    f.mark_ms = Seconds(Clock::now() - t0) * 1000 / recipients;
    RegCloseKey(key);
    t0 = Clock::now();
    std::uint32_t rc = QXmta_ulGenerateNDN(nullptr, kFolder, u"n1", nullptr, 2);
    f.notify_ms = Seconds(Clock::now() - t0) * 1000 / recipients;
    if (rc != 0 || store.deposited.size() != 2) std::fprintf(stderr, "notification failed: %u\n", rc);
    MyRegDeleteKey(kFolder, u"n1");
    qx::transfer::SetAddressServices(nullptr);
    qx::transfer::SetMsgLibrary(nullptr);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {10, 1000};
    std::printf("%10s %16s %20s %22s\n", "recipients", "expand ms/msg", "mark ms/recipient",
                "notify ms/recipient");
    for (unsigned n : sizes) {
        if (n == 0) continue;
        Figures f = RunSize(n);
        std::printf("%10u %16.3f %20.3f %22.4f\n", n, f.expand_ms, f.mark_ms, f.notify_ms);
    }
    return 0;
}
