// ldap_reference_server: the yardstick for the front end's load figures. A
// minimal LDAP version 2 server with the front end's threading shape (T threads
// on one epoll set, one-shot readiness, so one thread at a time per connection)
// and nothing else: every answer is pre-encoded at start and only wrapped in the
// request's message id. A connection speaks version 2 until a bind whose body
// is a SEQUENCE switches it to the 3.0 framing. A bind gets result 0
// "anonymous bind", a base search of cn=monitor one monitor-like entry, any
// other search K entries (each with a "description" of N octets when
// --value-bytes N is given); an unbind closes; abandon and other requests get
// no answer.
//
// With --sqlite-db FILE --sqlite-query SQL it is the yardstick of the whole
// search road: before it answers a search other than the monitor's, each thread
// runs the query (prepared once on its own connection to FILE) and reads its
// first row, as a back end's one indexed read; a query that finds no row answers
// the search with result 32 and no entry.
//
// SECURITY: listens on 127.0.0.1 only, runs unprivileged, keeps no state.
// LIMITS: a request over kMaxRequestBytes closes its connection; once unsent
// output reaches kMaxOutputBytes, requests wait unread until it drains;
// --lifetime bounds the run.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <strings.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <sqlite3.h>

#include "bench/ldap_wire.h"

namespace {

using namespace qxbench;

constexpr std::size_t kMaxRequestBytes = 4u << 20;  // as the server's default
constexpr std::size_t kMaxOutputBytes = 1u << 20;
constexpr std::size_t kReadChunk = 16384;

std::atomic<bool> g_stop{false};  // relaxed: polled by every thread each pass

// The answers of one framing.
struct Answers {
    std::string bind;                  // a bind response op
    std::vector<std::string> monitor;  // entry op, done op
    std::vector<std::string> search;   // K entry ops, done op
    std::string no_row;                // the done op when the SQLite read finds nothing
};

struct Conn {
    int fd = -1;
    Framing framing = Framing::kV2;  // its first bind decides
    std::string in;
    std::string out;
    std::size_t out_pos = 0;
};

// Owns every open connection, so that a stop with clients still connected frees
// them too. Taken at accept and close only, never per request.
std::mutex g_conns_mu;
std::unordered_map<Conn*, std::unique_ptr<Conn>> g_conns;  // guarded by g_conns_mu

Conn* AddConn(int fd) {
    auto c = std::make_unique<Conn>();
    c->fd = fd;
    Conn* raw = c.get();
    std::lock_guard<std::mutex> lock(g_conns_mu);
    g_conns.emplace(raw, std::move(c));
    return raw;
}

void CloseConn(Conn* c) {
    close(c->fd);  // leaves the epoll set with it
    std::lock_guard<std::mutex> lock(g_conns_mu);
    g_conns.erase(c);
}

// The SQLite read of every search, when the run has one: a connection and the prepared
// query of the calling thread, opened at its first search.
struct RowReader {
    const char* db_path = nullptr;
    const char* query = nullptr;
};
RowReader g_reader;  // set before the threads start, read-only afterwards

// Returns whether the query found its row. A thread's statement lives as long as the thread.
bool ReadOneRow() {
    struct Local {
        sqlite3* db = nullptr;
        sqlite3_stmt* stmt = nullptr;
        ~Local() {
            sqlite3_finalize(stmt);
            sqlite3_close(db);
        }
    };
    thread_local Local local;
    if (local.stmt == nullptr) {
        // A reader of a WAL database can meet SQLITE_BUSY while another connection
        // opens or checkpoints it: wait as qxdirsrv's connections do, not fail.
        if (sqlite3_open_v2(g_reader.db_path, &local.db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK ||
            sqlite3_busy_timeout(local.db, 5000) != SQLITE_OK ||
            sqlite3_prepare_v2(local.db, g_reader.query, -1, &local.stmt, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "ldap_reference_server: %s\n", sqlite3_errmsg(local.db));
            sqlite3_close(local.db);
            local.db = nullptr;
            return false;
        }
    }
    const bool found = sqlite3_step(local.stmt) == SQLITE_ROW && sqlite3_column_bytes(local.stmt, 0) >= 0;
    sqlite3_reset(local.stmt);
    return found;
}

Answers MakeAnswers(int entries, int value_bytes, Framing f) {
    Answers a;
    a.bind = ResultOp(kTagBindResponse, 0, "anonymous bind", f);
    a.monitor.push_back(EntryOp("cn=monitor",
                                {{"version", {"ldap_reference_server"}},
                                 {"threads", {"1"}},
                                 {"currentconnections", {"1"}},
                                 {"opsinitiated", {"0"}},
                                 {"opscompleted", {"0"}}},
                                f));
    a.monitor.push_back(ResultOp(kTagSearchDone, 0, "", f));
    for (int i = 0; i < entries; ++i) {
        const std::string n = std::to_string(i);
        Attributes attrs = {{"objectclass", {"top", "person"}},
                            {"cn", {"user" + n}},
                            {"sn", {"Surname " + n}},
                            {"mail", {"user" + n + "@bench.test"}},
                            {"telephonenumber", {"+1 555 0100 " + n}}};
        if (value_bytes > 0) attrs.push_back({"description", {std::string(value_bytes, 'd')}});
        a.search.push_back(EntryOp("cn=user" + n + ",o=bench", attrs, f));
    }
    a.search.push_back(ResultOp(kTagSearchDone, 0, "", f));
    a.no_row = ResultOp(kTagSearchDone, 32, "", f);
    return a;
}

// Wraps "op" in an LDAPMessage with the request's message id, as sent.
void Append(std::string& out, std::string_view id_tlv, std::string_view op, Framing f) {
    const std::size_t len = id_tlv.size() + op.size();
    out.push_back(0x30);
    if (f == Framing::k30) {
        out.push_back(static_cast<char>(0x84));
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>((len >> (8 * i)) & 0xFF));
    } else {
        PutLength(out, len);
    }
    out.append(id_tlv);
    out.append(op);
}

// Answers the complete requests in c.in until the output reaches its bound
// (*full set). Returns false when the connection ends.
bool Serve(Conn& c, const Answers (&answers)[2], bool* full) {
    std::size_t pos = 0;
    bool open = true;
    *full = false;
    while (open) {
        if (c.out.size() - c.out_pos >= kMaxOutputBytes) {
            *full = true;
            break;
        }
        PduView pdu;
        const Frame f = ParsePdu(std::string_view(c.in).substr(pos), &pdu);
        if (f == Frame::kNeedMore) break;
        if (f == Frame::kBad) return false;
        pos += pdu.size;
        if (pdu.op_tag == kTagBindRequest && IsBind30(pdu.op_content)) c.framing = Framing::k30;
        const Answers& a = answers[c.framing == Framing::k30 ? 1 : 0];
        if (pdu.op_tag == kTagBindRequest) {
            Append(c.out, pdu.id_tlv, a.bind, c.framing);
        } else if (pdu.op_tag == kTagSearchRequest) {
            std::string_view base;
            int scope = -1;
            const bool monitor = SearchBaseAndScope(pdu.op_content, &base, &scope) && scope == 0 &&
                                 base.size() == 10 && strncasecmp(base.data(), "cn=monitor", 10) == 0;
            if (!monitor && g_reader.query != nullptr && !ReadOneRow())
                Append(c.out, pdu.id_tlv, a.no_row, c.framing);
            else
                for (const auto& op : monitor ? a.monitor : a.search)
                    Append(c.out, pdu.id_tlv, op, c.framing);
        } else if (pdu.op_tag == kTagUnbindRequest || pdu.op_tag == (kTagUnbindRequest | 0x20)) {
            open = false;
        }
    }
    c.in.erase(0, pos);
    return open && c.in.size() <= kMaxRequestBytes;
}

void Rearm(int ep, Conn* c) {
    epoll_event ev{};
    ev.events = EPOLLONESHOT | (c->out_pos < c->out.size() ? EPOLLOUT : 0u) |
                (c->out.size() - c->out_pos < kMaxOutputBytes ? EPOLLIN : 0u);
    ev.data.ptr = c;
    epoll_ctl(ep, EPOLL_CTL_MOD, c->fd, &ev);
}

// One event of a connection; only this thread holds it until it is re-armed.
void Handle(int ep, Conn* c, const Answers (&a)[2]) {
    bool open = true;
    char buf[kReadChunk];
    for (;;) {
        const ssize_t n = read(c->fd, buf, sizeof buf);
        if (n > 0) {
            c->in.append(buf, static_cast<std::size_t>(n));
            if (static_cast<std::size_t>(n) < sizeof buf || c->in.size() > kMaxRequestBytes) break;
        } else {
            if (n == 0 || (errno != EAGAIN && errno != EINTR)) open = false;
            break;
        }
    }
    // Answer and write until the socket is full or no whole request is left: requests
    // that the output bound held back get their turn as soon as the output drains.
    bool full = open;
    while (open && full) {
        open = Serve(*c, a, &full);
        while (open && c->out_pos < c->out.size()) {
            const ssize_t n =
                send(c->fd, c->out.data() + c->out_pos, c->out.size() - c->out_pos, MSG_NOSIGNAL);
            if (n > 0) {
                c->out_pos += static_cast<std::size_t>(n);
            } else if (errno != EINTR) {
                open = errno == EAGAIN;
                full = false;  // EPOLLOUT brings this connection back
                break;
            }
        }
        if (c->out_pos == c->out.size()) c->out.clear(), c->out_pos = 0;
    }
    if (!open) return CloseConn(c);
    Rearm(ep, c);
}

void Worker(int ep, int listener, const Answers (&a)[2]) {
    epoll_event events[16];
    while (!g_stop.load(std::memory_order_relaxed)) {
        const int n = epoll_wait(ep, events, 16, 200);
        for (int i = 0; i < n; ++i) {
            if (events[i].data.ptr != nullptr) {
                Handle(ep, static_cast<Conn*>(events[i].data.ptr), a);
                continue;
            }
            for (;;) {  // the listener: accept what waits, then re-arm it
                const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0) break;
                const int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                Conn* c = AddConn(fd);
                epoll_event ev{};
                ev.events = EPOLLIN | EPOLLONESHOT;
                ev.data.ptr = c;
                if (epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) != 0) CloseConn(c);
            }
            epoll_event ev{};
            ev.events = EPOLLIN | EPOLLONESHOT;
            ev.data.ptr = nullptr;
            epoll_ctl(ep, EPOLL_CTL_MOD, listener, &ev);
        }
    }
}

int Usage() {
    std::fprintf(stderr,
                 "usage: ldap_reference_server [--port P] [--port-file FILE] [--threads T]\n"
                 "                             [--entries K] [--value-bytes N] [--lifetime SECONDS]\n"
                 "                             [--sqlite-db FILE --sqlite-query SQL]\n"
                 "  port 0 (the default) takes a free port; the port file receives its number\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    int port = 0, threads = 10, entries = 10, value_bytes = 0, lifetime = 0;
    const char* port_file = nullptr;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help") return Usage(), 0;
        if (i + 1 >= argc) return Usage();
        const char* v = argv[++i];
        if (arg == "--port")
            port = std::atoi(v);
        else if (arg == "--port-file")
            port_file = v;
        else if (arg == "--threads")
            threads = std::atoi(v);
        else if (arg == "--entries")
            entries = std::atoi(v);
        else if (arg == "--value-bytes")
            value_bytes = std::atoi(v);
        else if (arg == "--lifetime")
            lifetime = std::atoi(v);
        else if (arg == "--sqlite-db")
            g_reader.db_path = v;
        else if (arg == "--sqlite-query")
            g_reader.query = v;
        else
            return Usage();
    }
    if (port < 0 || port > 65535 || threads < 1 || threads > 1024 || entries < 0 || entries > 100000 ||
        value_bytes < 0 || value_bytes > (1 << 20) || lifetime < 0 ||
        (g_reader.db_path == nullptr) != (g_reader.query == nullptr))
        return Usage();

    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    socklen_t len = sizeof addr;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listener, 512) != 0 || getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::fprintf(stderr, "ldap_reference_server: cannot listen on port %d: %s\n", port,
                     std::strerror(errno));
        return 1;
    }
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLONESHOT;
    ev.data.ptr = nullptr;
    if (ep < 0 || epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev) != 0) {
        std::fprintf(stderr, "ldap_reference_server: epoll: %s\n", std::strerror(errno));
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    signal(SIGTERM, [](int) { g_stop.store(true, std::memory_order_relaxed); });
    signal(SIGINT, [](int) { g_stop.store(true, std::memory_order_relaxed); });

    if (port_file != nullptr) {  // written whole under a temporary name, so a reader never sees half
        const std::string tmp = std::string(port_file) + ".tmp";
        FILE* f = std::fopen(tmp.c_str(), "w");
        if (f == nullptr || std::fprintf(f, "%d\n", ntohs(addr.sin_port)) < 0 || std::fclose(f) != 0 ||
            std::rename(tmp.c_str(), port_file) != 0) {
            std::fprintf(stderr, "ldap_reference_server: cannot write %s\n", port_file);
            return 1;
        }
    }
    std::printf("listening on 127.0.0.1:%d with %d threads, %d entries per search\n", ntohs(addr.sin_port),
                threads, entries);
    std::fflush(stdout);

    const Answers answers[2] = {MakeAnswers(entries, value_bytes, Framing::kV2),
                                MakeAnswers(entries, value_bytes, Framing::k30)};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(Worker, ep, listener, std::cref(answers));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(lifetime);
    while (!g_stop.load(std::memory_order_relaxed)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (lifetime > 0 && std::chrono::steady_clock::now() >= end) g_stop.store(true);
    }
    for (auto& t : pool) t.join();
    for (auto& [raw, c] : g_conns) close(c->fd);
    g_conns.clear();
    close(ep);
    close(listener);
    return 0;
}
