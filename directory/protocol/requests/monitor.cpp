// The monitor entry "cn=monitor": the server's statistics, answered by the
// front end itself for a base search.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/connection/result_send.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/records/entry.h"
#include "directory/protocol/requests/requests.h"

namespace {

// Local time as "%y%m%d%H%M%S". localtime_r takes the C library's time-zone
// lock, and the monitor formats one stamp per open connection, so each thread
// asks it once per quarter hour of UTC (every offset change falls on one) and
// converts the rest itself.
}  // namespace

void monitor_time_chars(std::time_t t, char out[kMonitorTimeChars]) {
    constexpr std::time_t kBlock = 900;
    thread_local std::time_t cached_block = -1;
    thread_local long cached_offset = 0;
    // Connections opened in the same second share their start stamp: the last
    // one made is kept, as a function of "t" and the offset of its block.
    thread_local std::time_t last_t = -1;
    thread_local char last_out[kMonitorTimeChars];
    std::time_t block = t / kBlock;
    if (t == last_t && block == cached_block) {
        std::memcpy(out, last_out, kMonitorTimeChars);
        return;
    }
    if (block != cached_block) {
        std::tm tm{};
        localtime_r(&t, &tm);
        cached_offset = tm.tm_gmtoff;
        cached_block = block;
    }
    // Days since 1970 to the civil date (proleptic Gregorian calendar).
    long long local = static_cast<long long>(t) + cached_offset;
    long long days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    long long secs = local - days * 86400;
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long day = doy - (153 * mp + 2) / 5 + 1;
    long long month = mp < 10 ? mp + 3 : mp - 9;
    long long year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    // Six two-digit fields, each below 100 by construction.
    const int fields[6] = {static_cast<int>(((year % 100) + 100) % 100),
                           static_cast<int>(month),
                           static_cast<int>(day),
                           static_cast<int>(secs / 3600),
                           static_cast<int>((secs / 60) % 60),
                           static_cast<int>(secs % 60)};
    for (int i = 0; i < 6; ++i) {
        out[2 * i] = static_cast<char>('0' + fields[i] / 10 % 10);
        out[2 * i + 1] = static_cast<char>('0' + fields[i] % 10);
    }
    std::memcpy(last_out, out, kMonitorTimeChars);
    last_t = t;
}

std::string monitor_time_text(std::time_t t) {
    char out[kMonitorTimeChars];
    monitor_time_chars(t, out);
    return std::string(out, kMonitorTimeChars);
}

namespace {

std::string LocalStamp(std::time_t t) {
    return monitor_time_text(t);
}

void Add(SdEntry* e, const char* type, const std::string& value) {
    berval bv{static_cast<ber_len_t>(value.size()), const_cast<char*>(value.data())};
    entry_append_attr(e, type, &bv, 1);
}

std::string Num(long n) {
    return std::to_string(n);
}

// One "connection" value; every piece is far below its capacity.
struct ConnectionLine {
    char text[128];
    std::size_t size = 0;
    void Text(std::string_view s) {
        std::size_t n = std::min(s.size(), sizeof text - size);
        std::memcpy(text + size, s.data(), n);
        size += n;
    }
    void Number(long n) {
        auto r = std::to_chars(text + size, text + sizeof text, n);
        if (r.ec == std::errc()) size = static_cast<std::size_t>(r.ptr - text);
    }
};

}  // namespace

void send_monitor_entry(SdConnection* conn, SdOperation* op) {
    SdFrontEndCounters* counters = sd_counters();
    SdFrontEndSettings* settings = sd_settings();
    SdEntry* e = static_cast<SdEntry*>(std::calloc(1, sizeof(SdEntry)));
    if (!e || !(e->dn = strdup("cn=monitor"))) {
        std::free(e);
        send_ldap_search_result(conn, op, 1, nullptr, "out of memory", 0);
        return;
    }
    std::string version = settings->version_text;
    std::size_t eol = version.find_first_of("\r\n");
    if (eol != std::string::npos) version.resize(eol);
    Add(e, "version", version);
    Add(e, "threads", Num(counters->active_requests.load(std::memory_order_relaxed)));

    int open = 0, waiters = 0;
    // The lines of this thread's last search keep their room: the values go
    // into the entry as one block rather than one allocation per connection.
    thread_local std::vector<ConnectionLine> lines;
    thread_local std::vector<berval> values;
    thread_local std::vector<berval*> value_ptrs;
    lines.clear();
    for (int i = 0; i < sd_conn_table_size(); ++i) {
        SdConnection* c = sd_conn_at(i);
        // Each field of a line is a snapshot of its own: no lock was ever held
        // across a line, so atomics read without the slot and context locks
        // give the same lines, and a monitor search takes no per-connection
        // lock. The acquire pairs with the accept's store of c_open, made
        // after it set the start time and counters of the new connection.
        if (!c->c_open.load(std::memory_order_acquire)) continue;
        ++open;
        int waiting = c->c_write_waiter.load(std::memory_order_relaxed);
        if (waiting) ++waiters;
        // "slot : start : initiated : completed : LOGINDN|NULLDN : [w]", built by
        // hand: one line per open connection on every monitor search.
        ConnectionLine& line = lines.emplace_back();
        line.Number(i);
        line.Text(" : ");
        char stamp[kMonitorTimeChars];
        monitor_time_chars(static_cast<std::time_t>(c->c_start_time.load()), stamp);
        line.Text(std::string_view(stamp, kMonitorTimeChars));
        line.Text(" : ");
        line.Number(c->c_ops_initiated.load());
        line.Text(" : ");
        line.Number(c->c_ops_completed.load());
        const bool bound = c->c_bound.load(std::memory_order_relaxed);
        line.Text(bound ? " : LOGINDN : " : " : NULLDN : ");
        if (waiting) line.Text("w");
    }
    if (!lines.empty()) {
        values.clear();
        value_ptrs.clear();
        for (ConnectionLine& line : lines) values.push_back({static_cast<ber_len_t>(line.size), line.text});
        for (berval& bv : values) value_ptrs.push_back(&bv);
        value_ptrs.push_back(nullptr);
        entry_append_attr(e, "connection", value_ptrs[0], 1);
        if (lines.size() > 1) values_add(e->last_attr, value_ptrs.data() + 1, nullptr);
    }
    Add(e, "currentconnections", Num(open));
    Add(e, "totalconnections", Num(counters->next_conn_id.load(std::memory_order_relaxed)));
    Add(e, "dtablesize", Num(sd_conn_table_size()));
    Add(e, "writewaiters", Num(waiters));
    Add(e, "readwaiters", "0");
    Add(e, "opsinitiated", Num(counters->ops_initiated.load(std::memory_order_relaxed)));
    Add(e, "opscompleted", Num(counters->ops_completed.load(std::memory_order_relaxed)));
    Add(e, "entriessent", Num(counters->entries_sent.load(std::memory_order_relaxed)));
    Add(e, "bytessent", Num(counters->bytes_sent.load(std::memory_order_relaxed)));
    Add(e, "currenttime", LocalStamp(static_cast<std::time_t>(counters->current_time.load())));
    Add(e, "starttime", LocalStamp(settings->server_start));
    Add(e, "nbackends", Num(backend_count()));
    send_search_entry(nullptr, conn, op, e, nullptr, 0);
    send_ldap_search_result(conn, op, 0, nullptr, nullptr, 0);
    entry_destroy(e);
}
