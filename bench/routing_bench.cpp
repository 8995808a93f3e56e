// The cost per member of routing a dynamic shared list of 100, 1,000 and
// 10,000 members (or the sizes given as arguments), on the recording
// directory and the address stand-ins of the routing tests, with the time of
// the directory's searches and the routing's own time measured apart in the
// same call; then the cost per
// recipient of expanding one message to 1,000, 10,000 and 65,535 local users
// (or the sizes given) on the address module's lists, and the ratio of the
// last to the first, which stays near 1 while the expansion is linear.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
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

// The recording directory's client, with the time spent in its searches added
// up: the directory's share of a routing call, timed inside that very call.
double g_directory_seconds = 0;
class TimedDirClient : public qx::transfer::DirClient {
  public:
    unsigned Connect() override { return inner_.Connect(); }
    unsigned SetSearchRetLimit(unsigned entries) override { return inner_.SetSearchRetLimit(entries); }
    unsigned Search(const std::u16string& filter, const std::vector<std::u16string>& attributes,
                    const std::u16string& sort_key, std::vector<qx::transfer::DirEntry>* entries) override {
        const Clock::time_point t0 = Clock::now();
        const unsigned rc = inner_.Search(filter, attributes, sort_key, entries);
        g_directory_seconds += Seconds(Clock::now() - t0);
        return rc;
    }
    unsigned Update(const std::u16string& name, const std::vector<std::u16string>& attributes,
                    const std::vector<std::vector<std::u16string>>& values, int flag) override {
        return inner_.Update(name, attributes, values, flag);
    }

  private:
    qx::transfer::testing::FakeDirClient inner_{qx::transfer::testing::CurrentFakeDirectory()};
};

// Seconds to route one list of "members" members, and the seconds of it the directory took.
std::pair<double, double> RouteOnce(unsigned members) {
    qx::transfer::testing::FakeDirectory dir;
    qx::transfer::testing::FakeDirectoryScope scope(&dir);
    qx::transfer::testing::FakeAddresses net;
    net.locations[u"1"] = {true, 1, 0, u""};
    qx::transfer::SetAddressServices(&net);
    qx::transfer::testing::AddLocalServer(dir);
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

    qx::transfer::SetDirClientFactory(
        []() -> std::unique_ptr<qx::transfer::DirClient> { return std::make_unique<TimedDirClient>(); });
    g_directory_seconds = 0;
    Clock::time_point t0 = Clock::now();
    std::uint32_t rc = qx::transfer::QXmta_ulDo1SrcRecips(a);
    Clock::time_point t1 = Clock::now();
    const double directory = g_directory_seconds;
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
    return {Seconds(t1 - t0), directory};
}

}  // namespace

// One expansion of a message to "recipients" local users (routing_expand_pass.cpp).
double ExpansionSeconds(unsigned recipients);

int main(int argc, char** argv) {
    qx::testing::TempRoot root;
    // "--expansion N ...": only the expansion pass (for a profiler).
    const bool expansion_only = argc > 1 && std::string(argv[1]) == "--expansion";
    std::vector<unsigned> sizes;
    for (int i = expansion_only ? 2 : 1; i < argc; ++i)
        sizes.push_back(static_cast<unsigned>(std::strtoul(argv[i], nullptr, 10)));
    const bool given = !sizes.empty();
    if (!given) sizes = {100, 1000, 10000};
    // Each share timed on its own in the same call, best of five: the
    // directory's searches, and the routing's own work (the rest of the call).
    std::printf("%10s %20s %22s\n", "members", "directory us/member", "routing own us/member");
    for (unsigned n : expansion_only ? std::vector<unsigned>{} : sizes) {
        double directory = 1e9, own = 1e9;
        for (int round = 0; round < 5; ++round) {
            auto [r, d] = RouteOnce(n);
            own = std::min(own, r - d);
            directory = std::min(directory, d);
        }
        std::printf("%10u %20.3f %22.3f\n", n, directory * 1e6 / n, own * 1e6 / n);
    }
    // The expansion of one message's recipients: the cost per recipient stays
    // flat when the work grows with the recipients and not with their square.
    const std::vector<unsigned> recipients = given ? sizes : std::vector<unsigned>{1000, 10000, 65535};
    std::printf("%10s %20s %18s\n", "recipients", "expansion s", "us/recipient");
    std::vector<double> per;
    for (unsigned n : recipients) {
        // The best of enough rounds that a busy machine's pauses drop out.
        double best = 1e9;
        const unsigned rounds = std::max(5u, 200000u / std::max(n, 1u));
        for (unsigned round = 0; round < rounds; ++round) best = std::min(best, ExpansionSeconds(n));
        per.push_back(best * 1e6 / n);
        std::printf("%10u %20.4f %18.3f\n", n, best, per.back());
    }
    std::printf("ratio %u/%u us/recipient: %.2f\n", recipients.back(), recipients.front(),
                per.back() / per.front());
    return 0;
}
