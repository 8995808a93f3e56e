// The cost per member of routing a dynamic shared list of 100, 1,000 and
// 10,000 members (or the sizes given as arguments), on the recording
// directory and the address stand-ins of the routing tests. The directory's
// own paging is timed apart, so the routing's share shows by itself.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "messaging/transfer/fake_dir_client.h"
#include "messaging/transfer/routing/qxmta_do1src.h"
#include "messaging/transfer/routing/qxmta_exprecips.h"
#include "messaging/transfer/routing/routing_fakes.h"
#include "platform/text/text.h"
#include "tests/support/temp_root.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Seconds to route one list of "members" members, and seconds the directory took.
std::pair<double, double> RouteOnce(unsigned members) {
    qx::transfer::testing::FakeDirectory dir;
    qx::transfer::testing::FakeDirectoryScope scope(&dir);
    qx::transfer::testing::FakeAddresses net;
    net.locations[u"1"] = {true, 1, 0, u""};
    qx::transfer::SetAddressServices(&net);
    dir.Add({{u"objectclass", {u"QUORVANEENTRY"}},
             {u"usermailboxnum", {u"900"}},
             {u"locationid", {u"1"}},
             {u"customerid", {u"1"}},
             {u"mailboxid", {u"90"}}});
    dir.Add({{u"objectclass", {u"SHAREDDISTRLIST"}},
             {u"sdlid", {u"90"}},
             {u"sdltype", {u"1"}},
             {u"sdlnotifyrecipients", {u"1"}},
             {u"usersearchfilter", {u"department=sales"}}});
    for (unsigned i = 1; i <= members; ++i)
        dir.Add({{u"objectclass", {u"QUORVANEUSER"}},
                 {u"entrytype", {u"8"}},
                 {u"department", {u"sales"}},
                 {u"mailboxid", {qx::text::FormatUInt(i)}},
                 {u"usermailboxnum", {qx::text::FormatUInt(10000 + i)}},
                 {u"locationid", {u"1"}}});
    QXmta_tList *local = nullptr, *remote = nullptr, *invalid = nullptr, *jobs = nullptr;
    qx::transfer::CreateWorkingList(&local);
    qx::transfer::CreateWorkingList(&remote);
    qx::transfer::CreateWorkingList(&invalid);
    QXmta_ulListCreate(&jobs, sizeof(QXmta_tJobDest), 0, 0);
    QXadd_tAddressList* source = nullptr;
    net.CreateList(&source);
    source->addresses = {u"c900@1"};
    std::uint32_t flags[16] = {};
    flags[2] = 1;
    qx::transfer::Do1SrcArgs a;
    a.source = &source;
    a.local = local;
    a.remote = remote;
    a.invalid = invalid;
    a.job_list = jobs;
    a.broadcast_out = &flags[0];
    a.no_remote = &flags[2];
    a.partner_count = &flags[3];
    a.notify = &flags[4];

    // The directory's paging alone: the same searches without routing.
    Clock::time_point t0 = Clock::now();
    {
        auto client = qx::transfer::MakeDirClient();
        client->SetSearchRetLimit(qx::transfer::kDirPageEntries);
        std::vector<qx::transfer::DirEntry> page;
        unsigned long long start = 0;
        for (;;) {
            unsigned rc = client->Search(
                u"(&(objectclass=QUORVANEUSER)(|(entrytype=8)(entrytype=40))(department=sales)"
                u"(mailboxid>=" +
                    qx::text::FormatUInt(start) + u"))",
                {u"mailboxid"}, u"mailboxid", &page);
            if (page.empty()) break;
            start =
                static_cast<unsigned long long>(qx::text::AtoI(page.back().Find(u"mailboxid")->front())) + 1;
            if (rc == 0) break;
        }
    }
    Clock::time_point t1 = Clock::now();
    std::uint32_t rc = qx::transfer::QXmta_ulDo1SrcRecips(a);
    Clock::time_point t2 = Clock::now();
    if (rc != 0 || QXmta_ulListHowMany(local) != members) {
        std::fprintf(stderr, "routing failed: %u, %u of %u members\n", rc, QXmta_ulListHowMany(local),
                     members);
        std::exit(1);
    }
    QXmta_vListDestroy(&local);
    QXmta_vListDestroy(&remote);
    QXmta_vListDestroy(&invalid);
    QXmta_vListDestroy(&jobs);
    net.FreeList(&source);
    qx::transfer::SetAddressServices(nullptr);
    return {Seconds(t2 - t1), Seconds(t1 - t0)};
}

}  // namespace

int main(int argc, char** argv) {
    qx::testing::TempRoot root;
    std::vector<unsigned> sizes;
    for (int i = 1; i < argc; ++i) sizes.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    if (sizes.empty()) sizes = {100, 1000, 10000};
    std::printf("%10s %12s %14s %18s\n", "members", "total s", "directory s", "routing us/member");
    for (unsigned n : sizes) {
        auto [total, directory] = RouteOnce(n);
        double routing = total - directory;
        std::printf("%10u %12.4f %14.4f %18.3f\n", n, total, directory,
                    routing < 0 ? 0.0 : routing * 1e6 / n);
    }
    return 0;
}
