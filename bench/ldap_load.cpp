// ldap_load: an LDAP version 2 load driver. Opens N connections to a server,
// binds each (anonymously, or as --bind-dn; untimed), then runs a fixed mix of binds,
// base searches of cn=monitor and searches of a configured base, one request in
// flight per connection, for a count of operations or a time. Reports
// operations per second, p50/p99/max latency and the entries and octets of an
// answer, per kind and for the whole mix, as a table and as one
// "RESULT key=value ..." line for scripts.
//
// Either framing of the server: version 2, or the 3.0 framing that the
// initial bind selects with --framing 30 (every op one SEQUENCE deeper).
// Every PDU is pre-encoded at start; a request only gets its message id
// patched in (ids cycle 1..127, so every id is one octet). The driver has its
// own sockets and its own small wire kit: it shares no code with the server.
//
// LIMITS: every operation must be answered within --op-timeout; the whole run
// ends by --timeout; latency samples are capped at kMaxSamples per thread.
// Exit status: 0 when every operation was answered as expected, 1 when any
// failed (closed connection, broken PDU, wrong id, time-out, an unexpected
// result with --require-success or entry count with --expect-entries), 2 on
// bad usage.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/ldap_wire.h"

namespace {

using namespace qxbench;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMaxSamples = 1u << 24;  // 64 MiB of samples per thread at most
constexpr int kMaxConnections = 4096;
constexpr std::size_t kReadChunk = 65536;

enum Kind { kBind, kMonitor, kSearch, kKinds };
constexpr const char* kKindNames[kKinds] = {"bind", "monitor", "search"};
constexpr uint8_t kFinalTag[kKinds] = {kTagBindResponse, kTagSearchDone, kTagSearchDone};

struct Options {
    std::string host = "127.0.0.1";
    int port = 0;
    int conns = 8;
    int threads = 0;
    long count = 0;
    double seconds = 0;
    std::array<int, kKinds> mix = {1, 1, 1};
    std::string search_base = "o=bench";
    int search_scope = 2;
    std::string search_class;                     // empty: the present filter on objectClass
    std::vector<std::string> search_attrs;        // empty: all attributes
    std::string search_eq_type, search_eq_value;  // with a class: (&(objectClass=C)(type=value))
    std::string bind_dn, bind_password;           // empty: anonymous binds
    long expect_entries = -1;
    bool require_success = false;
    double op_timeout = 10;
    double timeout = 0;
    std::string label = "run";
    Framing framing = Framing::kV2;
    bool print_requests = false;
};

// A request of each kind, encoded once, with the offset of its one-octet id.
struct Request {
    std::string pdu;
    std::size_t id_offset = 0;
};

struct KindStats {
    long ops = 0;
    long failed = 0;  // answered with a result code other than 0
    long entries = 0;
    long octets = 0;                // of the answers
    std::array<long, 128> codes{};  // result codes seen on failed operations (the last slot: 127 and up)
    std::vector<uint32_t> latency_ns;
};

struct Stats {
    std::array<KindStats, kKinds> kind;
    long errors = 0;
    std::string first_error;
    Clock::time_point end;

    void Error(const std::string& what) {
        if (errors++ == 0) first_error = what;
    }
};

struct Conn {
    int fd = -1;
    int index = 0;
    std::string in;
    std::string out;
    std::size_t out_pos = 0;
    long quota = 0;  // operations still to start; -1: until the time is up
    std::size_t next = 0;
    bool busy = false;
    bool watching_out = false;  // EPOLLOUT is in the epoll set
    Kind kind = kBind;
    uint8_t id = 0;
    long entries = 0;
    long octets = 0;
    Clock::time_point start;
};

struct Shared {
    Options opt;
    std::array<Request, kKinds> requests;
    std::string unbind;
    std::vector<Kind> schedule;  // the mix as a repeating sequence
    Clock::time_point start;
    Clock::time_point stop_starting;  // time mode: no new operation after this
    Clock::time_point deadline;       // the whole run's bound
};

std::string Hex(std::string_view bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (const char c : bytes) {
        out.push_back(kDigits[static_cast<uint8_t>(c) >> 4]);
        out.push_back(kDigits[static_cast<uint8_t>(c) & 15]);
    }
    return out;
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

Request Encode(const std::string& op, Framing framing) {
    Request r;
    r.pdu = Message(1, op, framing);
    PduView v;
    ParsePdu(r.pdu, &v);
    r.id_offset = static_cast<std::size_t>(v.id_tlv.data() - r.pdu.data()) + 2;
    return r;
}

bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Connects and sends the initial bind on a blocking socket, within "timeout_ms".
// Returns the socket, non-blocking, or -1 with *why set.
int Open(const Options& opt, const Request& bind, int timeout_ms, std::string* why) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(opt.port));
    // The send time-out bounds connect as well: a host that drops the handshake cannot hold the run.
    const timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    if (fd < 0 || inet_pton(AF_INET, opt.host.c_str(), &addr.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        *why = std::string("connect: ") + std::strerror(errno);
        if (fd >= 0) close(fd);
        return -1;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string in;
    PduView pdu;
    Frame f = Frame::kNeedMore;
    const auto end = Clock::now() + std::chrono::milliseconds(timeout_ms);
    bool ok = SendAll(fd, bind.pdu);
    while (ok && (f = ParsePdu(in, &pdu)) == Frame::kNeedMore) {
        const int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        pollfd p{fd, POLLIN, 0};
        char buf[4096];
        ssize_t n = 0;
        ok = left > 0 && poll(&p, 1, left) == 1 && (n = read(fd, buf, sizeof buf)) > 0;
        if (ok) in.append(buf, static_cast<std::size_t>(n));
    }
    if (!ok || f != Frame::kComplete || pdu.op_tag != kTagBindResponse || ResultCode(pdu.op_content) != 0) {
        *why = ok ? "initial bind refused" : "no answer to the initial bind";
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

void Finish(Conn& c, Stats& st, const Shared& sh, int code) {
    KindStats& k = st.kind[c.kind];
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - c.start).count();
    ++k.ops;
    k.entries += c.entries;
    k.octets += c.octets;
    if (k.latency_ns.size() < kMaxSamples)
        k.latency_ns.push_back(static_cast<uint32_t>(std::min<long long>(ns, UINT32_MAX)));
    if (code != 0) {
        ++k.failed;
        ++k.codes[std::clamp(code, 0, 127)];
        if (sh.opt.require_success)
            st.Error(std::string(kKindNames[c.kind]) + ": result " + std::to_string(code));
    }
    if (c.kind == kSearch && sh.opt.expect_entries >= 0 && c.entries != sh.opt.expect_entries)
        st.Error("search: " + std::to_string(c.entries) + " entries, expected " +
                 std::to_string(sh.opt.expect_entries));
    c.busy = false;
}

// Starts the connection's next operation when it has one. Returns false when it has none.
bool StartNext(Conn& c, const Shared& sh) {
    if (c.quota == 0 || (c.quota < 0 && Clock::now() >= sh.stop_starting)) return false;
    if (c.quota > 0) --c.quota;
    c.kind = sh.schedule[c.next++ % sh.schedule.size()];
    c.id = static_cast<uint8_t>(c.id % 127 + 1);
    const Request& r = sh.requests[c.kind];
    c.out.assign(r.pdu);
    c.out[r.id_offset] = static_cast<char>(c.id);
    c.out_pos = 0;
    c.entries = 0;
    c.octets = 0;
    c.busy = true;
    c.start = Clock::now();
    return true;
}

// Writes what is pending. Returns false when the connection failed.
bool Flush(Conn& c) {
    while (c.out_pos < c.out.size()) {
        const ssize_t n = send(c.fd, c.out.data() + c.out_pos, c.out.size() - c.out_pos, MSG_NOSIGNAL);
        if (n > 0) {
            c.out_pos += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && errno == EAGAIN;
        }
    }
    return true;
}

// Reads and checks answers. Returns false when the connection is to be dropped.
bool Receive(Conn& c, Stats& st, const Shared& sh) {
    char buf[kReadChunk];
    for (;;) {
        const ssize_t n = read(c.fd, buf, sizeof buf);
        if (n > 0) {
            c.in.append(buf, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof buf) break;
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) break;
        st.Error("connection " + std::to_string(c.index) +
                 (n == 0 ? " closed by the server" : ": read failed"));
        return false;
    }
    std::size_t pos = 0;
    for (;;) {
        PduView pdu;
        const Frame f = ParsePdu(std::string_view(c.in).substr(pos), &pdu);
        if (f == Frame::kNeedMore) break;
        const std::string where = "connection " + std::to_string(c.index) + ": ";
        if (f == Frame::kBad) return st.Error(where + "malformed PDU"), false;
        pos += pdu.size;
        if (!c.busy || pdu.message_id != c.id)
            return st.Error(where + "answer with an unexpected message id"), false;
        c.octets += static_cast<long>(pdu.size);
        if (c.kind != kBind && pdu.op_tag == kTagSearchEntry) {
            ++c.entries;
            continue;
        }
        if (pdu.op_tag != kFinalTag[c.kind]) return st.Error(where + "answer with an unexpected tag"), false;
        const int code = ResultCode(pdu.op_content);
        if (code < 0) return st.Error(where + "result without a result code"), false;
        Finish(c, st, sh, code);
        if (StartNext(c, sh) && !Flush(c)) return st.Error(where + "send failed"), false;
    }
    c.in.erase(0, pos);
    return true;
}

// Asks for EPOLLOUT only while a request waits to be written; changes the set only when that changes.
void Watch(int ep, Conn& c) {
    const bool want_out = c.out_pos < c.out.size();
    if (want_out == c.watching_out) return;
    epoll_event ev{};
    ev.events = EPOLLIN | (want_out ? EPOLLOUT : 0u);
    ev.data.ptr = &c;
    epoll_ctl(ep, EPOLL_CTL_MOD, c.fd, &ev);
    c.watching_out = want_out;
}

void Drop(int ep, Conn& c) {
    epoll_ctl(ep, EPOLL_CTL_DEL, c.fd, nullptr);
    close(c.fd);
    c.fd = -1;
    c.busy = false;
}

void RunThread(std::vector<Conn*> conns, const Shared& sh, Stats& st) {
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    int live = 0;
    for (Conn* c : conns) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.ptr = c;
        epoll_ctl(ep, EPOLL_CTL_ADD, c->fd, &ev);
        if (StartNext(*c, sh) && !Flush(*c)) st.Error("send failed"), Drop(ep, *c);
        if (c->fd >= 0) Watch(ep, *c);
    }
    const auto op_timeout =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(sh.opt.op_timeout));
    epoll_event events[64];
    for (;;) {
        live = 0;
        const auto now = Clock::now();
        for (Conn* c : conns) {
            if (c->fd < 0 || !c->busy) continue;
            if (now - c->start > op_timeout || now > sh.deadline) {
                st.Error("connection " + std::to_string(c->index) + ": no answer in time");
                Drop(ep, *c);
                continue;
            }
            ++live;
        }
        if (live == 0) break;
        const int n = epoll_wait(ep, events, 64, 50);
        for (int i = 0; i < n; ++i) {
            Conn& c = *static_cast<Conn*>(events[i].data.ptr);
            if (c.fd < 0) continue;
            bool ok = true;
            if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) ok = Receive(c, st, sh);
            if (ok && !Flush(c))
                ok = false, st.Error("connection " + std::to_string(c.index) + ": send failed");
            if (!ok) {
                Drop(ep, c);
            } else {
                Watch(ep, c);
            }
        }
    }
    st.end = Clock::now();
    close(ep);
}

double Percentile(std::vector<uint32_t>& v, double q) {
    if (v.empty()) return 0;
    const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size())));
    const std::size_t idx = std::clamp<std::size_t>(rank, 1, v.size()) - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(idx), v.end());
    return v[idx] / 1000.0;
}

struct Figures {
    long ops = 0, failed = 0, entries = 0, octets = 0;
    double ops_s = 0, p50 = 0, p99 = 0, max = 0;
};

Figures Summarise(KindStats& k, double elapsed) {
    Figures f;
    f.ops = k.ops;
    f.failed = k.failed;
    f.entries = k.entries;
    f.octets = k.octets;
    f.ops_s = elapsed > 0 ? static_cast<double>(k.ops) / elapsed : 0;
    f.p50 = Percentile(k.latency_ns, 0.50);
    f.p99 = Percentile(k.latency_ns, 0.99);
    f.max = k.latency_ns.empty() ? 0 : *std::max_element(k.latency_ns.begin(), k.latency_ns.end()) / 1000.0;
    return f;
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ldap_load --port P [--host A] [--conns N] [--threads D]\n"
                 "                 [--count OPS | --seconds S] [--mix bind=B,monitor=M,search=S]\n"
                 "                 [--search-base DN] [--search-scope 0|1|2] [--search-class NAME]\n"
                 "                 [--search-eq TYPE=VALUE] [--expect-entries K] [--search-attrs A,B,...]\n"
                 "                 [--bind-dn DN --bind-password-file FILE]\n"
                 "                 [--require-success] [--op-timeout S] [--timeout S] [--label TEXT]\n"
                 "                 [--framing 2|30] [--print-requests]\n"
                 "Runs the mix on N connections, one request in flight on each; the default is\n"
                 "10000 operations of an even mix on 8 connections, with a thread per 8 connections.\n"
                 "--search-eq adds an equality to the class filter: (&(objectClass=NAME)(TYPE=VALUE)).\n"
                 "--bind-dn binds every connection (and every bind of the mix) as DN with the first\n"
                 "line of FILE as its password (version 2 framing only).\n"
                 "--framing 30 binds in the 3.0 framing (every op one SEQUENCE deeper) and keeps it.\n"
                 "--print-requests prints each pre-encoded request in hex and exits.\n");
    return 2;
}

bool ParseMix(const std::string& text, std::array<int, kKinds>* mix) {
    mix->fill(0);
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t comma = std::min(text.find(',', pos), text.size());
        const std::string item = text.substr(pos, comma - pos);
        const std::size_t eq = item.find('=');
        if (eq == std::string::npos) return false;
        const std::string name = item.substr(0, eq);
        const int weight = std::atoi(item.c_str() + eq + 1);
        int k = 0;
        while (k < kKinds && name != kKindNames[k]) ++k;
        if (k == kKinds || weight < 0 || weight > 1000) return false;
        (*mix)[k] = weight;
        pos = comma + 1;
    }
    return (*mix)[0] + (*mix)[1] + (*mix)[2] > 0;
}

bool ParseArgs(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--require-success" || arg == "--print-requests") {
            (arg == "--require-success" ? o->require_success : o->print_requests) = true;
            continue;
        }
        if (i + 1 >= argc) return false;
        const std::string v = argv[++i];
        if (arg == "--host")
            o->host = v;
        else if (arg == "--port")
            o->port = std::atoi(v.c_str());
        else if (arg == "--conns")
            o->conns = std::atoi(v.c_str());
        else if (arg == "--threads")
            o->threads = std::atoi(v.c_str());
        else if (arg == "--count")
            o->count = std::atol(v.c_str());
        else if (arg == "--seconds")
            o->seconds = std::atof(v.c_str());
        else if (arg == "--mix") {
            if (!ParseMix(v, &o->mix)) return false;
        } else if (arg == "--search-base")
            o->search_base = v;
        else if (arg == "--search-class")
            o->search_class = v;
        else if (arg == "--search-eq") {
            const std::size_t eq = v.find('=');
            if (eq == std::string::npos || eq == 0) return false;
            o->search_eq_type = v.substr(0, eq);
            o->search_eq_value = v.substr(eq + 1);
        } else if (arg == "--search-scope")
            o->search_scope = std::atoi(v.c_str());
        else if (arg == "--search-attrs") {
            std::size_t pos = 0;
            while (pos <= v.size()) {
                const std::size_t comma = std::min(v.find(',', pos), v.size());
                if (comma > pos) o->search_attrs.push_back(v.substr(pos, comma - pos));
                pos = comma + 1;
            }
        } else if (arg == "--bind-dn")
            o->bind_dn = v;
        else if (arg == "--bind-password-file") {
            std::ifstream in(v);
            std::getline(in, o->bind_password);
        } else if (arg == "--expect-entries")
            o->expect_entries = std::atol(v.c_str());
        else if (arg == "--op-timeout")
            o->op_timeout = std::atof(v.c_str());
        else if (arg == "--timeout")
            o->timeout = std::atof(v.c_str());
        else if (arg == "--label")
            o->label = v;
        else if (arg == "--framing" && (v == "2" || v == "30"))
            o->framing = v == "2" ? Framing::kV2 : Framing::k30;
        else
            return false;
    }
    if (o->count == 0 && o->seconds == 0) o->count = 10000;
    if (o->threads == 0) {
        // About eight connections per thread: fewer threads make the driver the bottleneck
        // at 64 connections; half the processors are left to the server under test.
        const int half = std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 2);
        o->threads = std::clamp((o->conns + 7) / 8, 1, half);
    }
    if (o->timeout == 0) o->timeout = o->seconds + 120;
    return o->port > 0 && o->port <= 65535 && o->conns >= 1 && o->conns <= kMaxConnections &&
           o->threads >= 1 && o->threads <= o->conns && o->count >= 0 && o->seconds >= 0 &&
           (o->count == 0) != (o->seconds == 0) && o->search_scope >= 0 && o->search_scope <= 2 &&
           o->op_timeout > 0 && o->timeout > 0 && o->search_base.size() < 4096 &&
           o->search_class.size() < 4096 && (o->search_eq_type.empty() || !o->search_class.empty()) &&
           (o->bind_dn.empty() || o->framing == Framing::kV2) &&
           o->label.find_first_of(" \t\n") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    Shared sh;
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return Usage(), 0;
    if (!ParseArgs(argc, argv, &sh.opt)) return Usage();
    const Options& opt = sh.opt;
    sh.requests[kBind] = Encode(
        opt.bind_dn.empty() ? AnonymousBindOp(opt.framing) : SimpleBindOp(opt.bind_dn, opt.bind_password),
        opt.framing);
    sh.requests[kMonitor] = Encode(SearchOp("cn=monitor", 0, opt.framing), opt.framing);
    sh.requests[kSearch] = Encode(SearchOp(opt.search_base, opt.search_scope, opt.framing, opt.search_class,
                                           opt.search_attrs, opt.search_eq_type, opt.search_eq_value),
                                  opt.framing);
    sh.unbind = Message(1, UnbindOp(opt.framing), opt.framing);
    if (opt.print_requests) {  // for a check by an outside decoder
        for (int k = 0; k < kKinds; ++k)
            std::printf("%s %s\n", kKindNames[k], Hex(sh.requests[k].pdu).c_str());
        std::printf("unbind %s\n", Hex(sh.unbind).c_str());
        return 0;
    }
    // Interleave the kinds by weight (1,1,2 gives bind monitor search search), so that
    // every short window of the run sees the whole mix.
    for (int round = 0; round < 1000; ++round)
        for (int k = 0; k < kKinds; ++k)
            if (round < opt.mix[k]) sh.schedule.push_back(static_cast<Kind>(k));

    std::vector<Conn> conns(static_cast<std::size_t>(opt.conns));
    for (int i = 0; i < opt.conns; ++i) {
        std::string why;
        conns[i].index = i;
        conns[i].next = static_cast<std::size_t>(i);  // connections start at different places of the mix
        conns[i].fd = Open(opt, sh.requests[kBind], static_cast<int>(opt.op_timeout * 1000), &why);
        if (conns[i].fd < 0) {
            std::fprintf(stderr, "ldap_load: connection %d to %s:%d: %s\n", i, opt.host.c_str(), opt.port,
                         why.c_str());
            return 1;
        }
        conns[i].quota = opt.count > 0 ? opt.count / opt.conns + (i < opt.count % opt.conns ? 1 : 0) : -1;
    }

    std::vector<Stats> stats(static_cast<std::size_t>(opt.threads));
    std::vector<std::thread> threads;
    sh.start = Clock::now();
    sh.stop_starting =
        sh.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.seconds));
    sh.deadline =
        sh.start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(opt.timeout));
    for (int t = 0; t < opt.threads; ++t) {
        std::vector<Conn*> mine;
        for (int i = t; i < opt.conns; i += opt.threads) mine.push_back(&conns[i]);
        threads.emplace_back(RunThread, std::move(mine), std::cref(sh), std::ref(stats[t]));
    }
    for (auto& t : threads) t.join();
    for (auto& c : conns) {
        if (c.fd < 0) continue;
        (void)SendAll(c.fd, sh.unbind);
        close(c.fd);
    }

    // Merge the threads' figures.
    Clock::time_point end = sh.start;
    std::array<KindStats, kKinds> kinds;
    KindStats all;
    long errors = 0;
    std::string first_error;
    for (auto& s : stats) {
        end = std::max(end, s.end);
        errors += s.errors;
        if (first_error.empty()) first_error = s.first_error;
        for (int k = 0; k < kKinds; ++k) {
            KindStats& from = s.kind[k];
            for (KindStats* to : {&kinds[k], &all}) {
                to->ops += from.ops;
                to->failed += from.failed;
                to->entries += from.entries;
                to->octets += from.octets;
                for (std::size_t c = 0; c < from.codes.size(); ++c) to->codes[c] += from.codes[c];
                to->latency_ns.insert(to->latency_ns.end(), from.latency_ns.begin(), from.latency_ns.end());
            }
        }
    }
    const double elapsed = Seconds(end - sh.start);
    std::printf("ldap_load %s: %d connections on %d threads, %ld operations in %.3f s\n", opt.label.c_str(),
                opt.conns, opt.threads, all.ops, elapsed);
    std::printf("%-8s %9s %11s %9s %9s %9s %7s %9s %9s\n", "kind", "ops", "ops/s", "p50_us", "p99_us",
                "max_us", "failed", "entries", "octets");
    std::array<Figures, kKinds> fig;
    for (int k = 0; k < kKinds; ++k) {
        fig[k] = Summarise(kinds[k], elapsed);
        if (fig[k].ops == 0) continue;
        const auto per_op = [&](long v) { return static_cast<double>(v) / static_cast<double>(fig[k].ops); };
        std::printf("%-8s %9ld %11.1f %9.1f %9.1f %9.1f %7ld %9.1f %9.1f\n", kKindNames[k], fig[k].ops,
                    fig[k].ops_s, fig[k].p50, fig[k].p99, fig[k].max, fig[k].failed, per_op(fig[k].entries),
                    per_op(fig[k].octets));
        for (std::size_t c = 0; c < kinds[k].codes.size(); ++c)
            if (kinds[k].codes[c] != 0)
                std::printf("         %s answered with result %zu%s: %ld times\n", kKindNames[k], c,
                            c == 127 ? " or more" : "", kinds[k].codes[c]);
    }
    const Figures total = Summarise(all, elapsed);
    std::printf("%-8s %9ld %11.1f %9.1f %9.1f %9.1f %7ld\n", "all", total.ops, total.ops_s, total.p50,
                total.p99, total.max, total.failed);
    if (errors != 0) std::printf("errors: %ld, the first: %s\n", errors, first_error.c_str());
    std::printf(
        "RESULT label=%s conns=%d ops=%ld seconds=%.3f ops_s=%.1f p50_us=%.1f p99_us=%.1f failed=%ld "
        "errors=%ld "
        "search_ops=%ld search_ops_s=%.1f search_p50_us=%.1f search_p99_us=%.1f search_entries=%ld "
        "search_octets=%ld\n",
        opt.label.c_str(), opt.conns, total.ops, elapsed, total.ops_s, total.p50, total.p99, total.failed,
        errors, fig[kSearch].ops, fig[kSearch].ops_s, fig[kSearch].p50, fig[kSearch].p99,
        fig[kSearch].entries, fig[kSearch].octets);
    const bool complete = opt.count == 0 || all.ops == opt.count;
    if (!complete && errors == 0)
        std::printf("errors: %ld of %ld operations were not run\n", opt.count - all.ops, opt.count);
    return errors == 0 && complete ? 0 : 1;
}
