// The in-process directory's costs on a root that bench/run_dirlocal_bench
// prepares (QX_ROOT, QXHolidays filled, qxdirsrv listening on PORT):
// - the cost per entry of a loop over a search result by index, for results of
//   100, 1,000 and 10,000 entries: it must stay flat (the result keeps an index
//   beside its list);
// - the time of one search by key of one holiday in process, against the same
//   search through qxdirsrv on a loopback connection, and their ratio.
// Usage: dirlocal_bench PORT [SEARCHES]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/ldap_wire.h"
#include "directory/local/qxdirlocal.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Nanoseconds per entry of index loops over a result of "n" entries.
double IndexLoopNs(CQXDirLocal& d, int n) {
    CQXDirLocal::CSearchResult* res = nullptr;
    d.Search("o=quorvane", 2, 0, "(objectclass=holiday)", nullptr, 0, nullptr, nullptr, 0, n, &res);
    if (!res || res->GetEntryCount() != n) {
        std::fprintf(stderr, "dirlocal_bench: %d entries asked, %d found\n", n,
                     res ? res->GetEntryCount() : -1);
        std::exit(1);
    }
    const int rounds = 2000000 / n;
    std::size_t sum = 0;
    auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r)
        for (int i = 0; i < n; ++i) sum += static_cast<std::size_t>(res->GetEntry(i)->GetDN()[0]);
    auto t1 = Clock::now();
    delete res;
    if (sum == 0) std::exit(1);
    return Seconds(t0, t1) * 1e9 / (static_cast<double>(rounds) * n);
}

class Wire {
  public:
    explicit Wire(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            std::perror("dirlocal_bench: connect");
            std::exit(1);
        }
    }
    ~Wire() { close(fd_); }
    // Sends one op and reads up to its final answer. Returns the entries.
    int Call(const std::string& op, uint8_t done_tag) {
        std::string pdu = qxbench::Message(++id_, op);
        if (write(fd_, pdu.data(), pdu.size()) != static_cast<ssize_t>(pdu.size())) std::exit(1);
        int entries = 0;
        for (;;) {
            qxbench::PduView v;
            qxbench::Frame f = qxbench::ParsePdu(buf_, &v);
            if (f == qxbench::Frame::kComplete) {
                uint8_t tag = v.op_tag;
                buf_.erase(0, v.size);
                if (tag == qxbench::kTagSearchEntry) ++entries;
                if (tag == done_tag) return entries;
                continue;
            }
            if (f == qxbench::Frame::kBad) std::exit(1);
            char chunk[65536];
            ssize_t n = read(fd_, chunk, sizeof chunk);
            if (n <= 0) std::exit(1);
            buf_.append(chunk, static_cast<std::size_t>(n));
        }
    }

  private:
    int fd_ = -1;
    int32_t id_ = 0;
    std::string buf_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: dirlocal_bench PORT [SEARCHES]\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int searches = argc > 2 ? std::atoi(argv[2]) : 2000;
    CQXDirLocal d;

    std::printf("index loop over a search result (ns per entry)\n");
    double first = 0;
    for (int n : {100, 1000, 10000}) {
        double ns = IndexLoopNs(d, n);
        if (first == 0) first = ns;
        std::printf("  %6d entries: %8.2f ns  (%.2fx the 100-entry cost)\n", n, ns, ns / first);
    }

    const char* key_filter = "(&(objectclass=holiday)(holidayid=5))";
    auto t0 = Clock::now();
    for (int i = 0; i < searches; ++i) {
        CQXDirLocal::CSearchResult* res = nullptr;
        d.Search("o=quorvane", 2, 0, key_filter, nullptr, 0, nullptr, nullptr, 0, 0, &res);
        if (!res || res->GetEntryCount() != 1) {
            std::fprintf(stderr, "dirlocal_bench: the key search found %d entries\n",
                         res ? res->GetEntryCount() : -1);
            return 1;
        }
        delete res;
    }
    auto t1 = Clock::now();
    Wire wire(port);
    wire.Call(qxbench::AnonymousBindOp(), qxbench::kTagBindResponse);
    std::string op =
        qxbench::SearchOp("o=quorvane", 2, qxbench::Framing::kV2, "holiday", {}, "holidayid", "5");
    auto t2 = Clock::now();
    for (int i = 0; i < searches; ++i)
        if (wire.Call(op, qxbench::kTagSearchDone) != 1) {
            std::fprintf(stderr, "dirlocal_bench: the key search through qxdirsrv found no entry\n");
            return 1;
        }
    auto t3 = Clock::now();
    double local_us = Seconds(t0, t1) * 1e6 / searches;
    double remote_us = Seconds(t2, t3) * 1e6 / searches;
    std::printf("search by key of one holiday, %d searches\n", searches);
    std::printf("  in process:      %8.1f us per search\n", local_us);
    std::printf("  through qxdirsrv: %8.1f us per search\n", remote_us);
    std::printf("  ratio in process / qxdirsrv: %.3f\n", local_us / remote_us);
    return 0;
}
