// Throughput and allocations of the BER codec on the server's two hot PDUs: a
// search request (five-term filter, two controls) and a search result entry (20
// attributes of 1 to 3 values). Reports PDUs and octets per second and heap
// allocations per PDU; the decoders run through ber_get_next from an in-memory
// transport, as a worker reads a request.
//
// The allocation counter replaces malloc and friends in this binary only.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "directory/protocol/ber/ber.h"
#include "platform/trace/qxldptrace.h"

// Measures how fast the BER codec encodes and decodes two sample messages, and how many heap
// allocations each takes. Two encoders build the messages; Encoded keeps the finished octets,
// which Replay feeds to the decoders through a connection's read hook. The replaced allocation
// functions add to one process-wide counter, and each benchmark subtracts its value just before
// the loop from its value just after. Work done once, such as building the sample, must therefore
// stay ahead of that first reading.
extern "C" void* __libc_malloc(std::size_t);
extern "C" void* __libc_calloc(std::size_t, std::size_t);
extern "C" void* __libc_realloc(void*, std::size_t);
extern "C" void __libc_free(void*);

namespace {
// Constant-initialized, so it is ready even for allocations made before the constructors of static
// objects run.
std::atomic<long> g_allocations{0};  // relaxed: a statistic read between runs
}  // namespace

extern "C" {
// Forwards to glibc's own entry point; calling malloc by name here would recurse without end.
void* malloc(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(n);
}
void* calloc(std::size_t c, std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_calloc(c, n);
}
// Counts one per call, even when the block grows in place and no new memory is taken.
void* realloc(void* p, std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return __libc_realloc(p, n);
}
void free(void* p) {
    __libc_free(p);
}
}

// Goes through the malloc above, so a C++ allocation is counted exactly once. The default array
// form calls this one and is counted too.
void* operator new(std::size_t n) {
    void* p = malloc(n);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void operator delete(void* p) noexcept {
    free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    free(p);
}

namespace {

using Bytes = std::vector<char>;

// Builds one message over several calls that leave sequences open for the next, so their order is
// fixed. A "t" in a format sets the tag of the element that follows it. Results are or-ed
// together, so one failing call leaves rc nonzero.
int EncodeSearchRequest(BerElement* b) {
    static const char* attrs[] = {"cn", "mail", "telephonenumber", nullptr};
    static const char sort[] = "\x30\x06\x30\x04\x04\x02\x63\x6e";
    static const char vlv[] = "\x30\x0b\x02\x01\x00\x02\x01\x09\xa0\x04\x02\x01\x01";
    int rc = ber_printf(b, "{it{seeiib", 5, (ber_tag_t)0x63, "ou=people,o=example", 2, 0, 100, 30, 0);
    rc |= ber_printf(b, "t{", (ber_tag_t)0xA0);
    rc |= ber_printf(b, "ts", (ber_tag_t)0x87, "objectclass");
    rc |= ber_printf(b, "t{t{ss}t{ss}}", (ber_tag_t)0xA1, (ber_tag_t)0xA3, "cn", "bob", (ber_tag_t)0xA3, "cn",
                     "rob");
    rc |= ber_printf(b, "t{t{ss}}", (ber_tag_t)0xA2, (ber_tag_t)0xA3, "ou", "guests");
    rc |= ber_printf(b, "t{ss}", (ber_tag_t)0xA3, "sn", "smith");
    rc |= ber_printf(b, "t{s{tststs}}", (ber_tag_t)0xA4, "mail", (ber_tag_t)0x80, "b", (ber_tag_t)0x81, "@ex",
                     (ber_tag_t)0x82, ".com");
    // The first brace closes the filter list opened with 0xA0, "{v}" writes the attribute names up
    // to the null pointer, and the last brace closes the operation tagged 0x63. The message itself
    // stays open for the controls.
    rc |= ber_printf(b, "}{v}}", attrs);
    // The control values go in with explicit lengths because vlv contains a zero octet, where a
    // string format would stop. 8 and 13 leave out the terminating null of each literal. The
    // second control carries no boolean, which makes the decoder take its optional path.
    rc |= ber_printf(b, "t{{sbo}{so}}}", (ber_tag_t)0xA0, "1.2.840.113556.1.4.473", 1, sort, (ber_len_t)8,
                     "2.16.840.1.113730.3.4.9", vlv, (ber_len_t)13);
    return rc;
}

int EncodeSearchEntry(BerElement* b) {
    int rc = ber_printf(b, "{it{s{", 5, (ber_tag_t)0x64, "cn=bob smith,ou=people,o=example");
    static const char* kValues[] = {"first value", "second, longer value", "3"};
    // Built on the first call only. Both benchmarks that count allocations call Encoded before
    // their first counter reading, so these strings never show up in the figures.
    static const std::vector<std::string> kTypes = [] {
        std::vector<std::string> types;
        for (int a = 0; a < 20; ++a) types.push_back("attribute" + std::to_string(a + 10));
        return types;
    }();
    for (int a = 0; a < 20; ++a) {
        rc |= ber_printf(b, "{s[", kTypes[a].c_str());
        // Attribute a gets a % 3 + 1 values: attribute 0 has one, 1 has two, 2 has three, 3 has
        // one again. Over 20 attributes that makes 39 values.
        for (int v = 0; v <= a % 3; ++v)
            rc |= ber_printf(b, "o", kValues[v], (ber_len_t)std::strlen(kValues[v]));
        rc |= ber_printf(b, "]}");
    }
    rc |= ber_printf(b, "}}}");
    return rc;
}

// Runs an encoder once and copies what lies between the buffer's start and its write position. The
// copy must come before ber_free, which releases that buffer.
Bytes Encoded(int (*encode)(BerElement*)) {
    BerElement* ber = der_alloc();
    encode(ber);
    Bytes out(ber->ber_buf, ber->ber_ptr);
    ber_free(ber, 1);
    return out;
}

// Serves the same PDU again and again, as a connection with requests queued.
struct Replay {
    // Borrowed: the octets must outlive the connection that reads them, and must not be empty,
    // since Read takes a remainder by their size.
    const Bytes* pdu;
    std::size_t pos = 0;
    static int Read(void* arg, void* buf, int count) {
        auto* r = static_cast<Replay*>(arg);
        // A read stops at the end of the PDU, even if more was asked for. With 200 octets and a
        // count of 150, the calls return 150, then 50, and pos is back at 0. It never returns 0
        // for a positive count, so the reader sees no end of stream.
        std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(count), r->pdu->size() - r->pos);
        std::memcpy(buf, r->pdu->data() + r->pos, n);
        r->pos = (r->pos + n) % r->pdu->size();
        return static_cast<int>(n);
    }
};

// Walks one filter by its tag and frees each string it decodes. 0xA0 and 0xA1 hold a list of
// filters, 0xA2 a single one, 0xA4 a type with a sequence of pieces, 0x87 a bare type; other tags
// are read as a type and value pair. Each recursion level has its own "last", so an inner list
// cannot disturb the end mark of the outer one.
void DecodeFilter(BerElement* ber) {
    ber_len_t len;
    char* last;
    ber_tag_t tag = ber_peek_tag(ber, &len);
    if (tag == 0xA0 || tag == 0xA1) {
        for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
             t = ber_next_element(ber, &len, last))
            DecodeFilter(ber);
    } else if (tag == 0xA2) {
        // Steps over the tag and length only, leaving the inner filter as the next element for the
        // recursive call.
        ber_skip_tag(ber, &len);
        DecodeFilter(ber);
    } else if (tag == 0xA4) {
        char* type;
        ber_scanf(ber, "{a", &type);
        for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
             t = ber_next_element(ber, &len, last)) {
            char* s;
            ber_scanf(ber, "a", &s);
            ber_memfree(s);
        }
        ber_memfree(type);
    } else if (tag == 0x87) {
        char* type;
        ber_scanf(ber, "a", &type);
        ber_memfree(type);
    } else {
        char* type;
        berval value;
        ber_scanf(ber, "{ao}", &type, &value);
        ber_memfree(type);
        ber_memfree(value.bv_val);
    }
}

// Expects ber_get_next to have consumed the outer sequence header, so the message id comes first.
// The reads follow the order in which EncodeSearchRequest wrote the fields.
void DecodeSearchRequest(BerElement* ber) {
    ber_int_t id, scope, deref, size, time, types;
    char* base;
    ber_get_int(ber, &id);
    ber_scanf(ber, "{aiiiib", &base, &scope, &deref, &size, &time, &types);
    DecodeFilter(ber);
    char** attrs = nullptr;
    ber_scanf(ber, "{v}}", &attrs);
    for (char** a = attrs; a && *a; ++a) ber_memfree(*a);
    ber_memfree(attrs);
    ber_len_t len;
    char* last;
    for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
         t = ber_next_element(ber, &len, last)) {
        char* oid;
        berval value{0, nullptr};
        ber_int_t crit = 0;
        ber_scanf(ber, "{a", &oid);
        // The boolean is optional: without it crit keeps 0 and the value is read next. The peek
        // overwrites len, which does no harm because the loop finds its end through "last".
        if (ber_peek_tag(ber, &len) == LBER_BOOLEAN) ber_scanf(ber, "b", &crit);
        ber_scanf(ber, "o}", &value);
        ber_memfree(oid);
        ber_memfree(value.bv_val);
    }
    ber_memfree(base);
}

void DecodeSearchEntry(BerElement* ber) {
    ber_int_t id;
    char* dn;
    ber_scanf(ber, "i{a", &id, &dn);
    ber_len_t len;
    char* last;
    for (ber_tag_t t = ber_first_element(ber, &len, &last); t != LBER_DEFAULT;
         t = ber_next_element(ber, &len, last)) {
        char* type;
        berval** vals;
        // Collects all values of the attribute into one null-terminated array, which ber_bvecfree
        // releases together with the values.
        ber_scanf(ber, "{a[V]}", &type, &vals);
        ber_memfree(type);
        ber_bvecfree(vals);
    }
    ber_memfree(dn);
}

void Report(benchmark::State& state, std::size_t pdu_bytes, long allocations) {
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(pdu_bytes));
    state.counters["PDUs"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // An average over the whole loop: 4,500 allocations in 500 iterations show as 9.
    state.counters["allocs/PDU"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["octets"] = static_cast<double>(pdu_bytes);
}

void BM_Encode(benchmark::State& state, int (*encode)(BerElement*)) {
    std::size_t bytes = Encoded(encode).size();
    long before = g_allocations.load();
    for (auto _ : state) {
        BerElement* ber = der_alloc();
        encode(ber);
        benchmark::DoNotOptimize(ber->ber_ptr);
        ber_free(ber, 1);
    }
    // The counter is read while the arguments are evaluated, before Report's own insertions into
    // the counter map can allocate.
    Report(state, bytes, g_allocations.load() - before);
}

// Baseline for the ratios: one allocation and copy of the PDU's octets.
void BM_Copy(benchmark::State& state, int (*encode)(BerElement*)) {
    Bytes pdu = Encoded(encode);
    long before = g_allocations.load();
    for (auto _ : state) {
        char* copy = static_cast<char*>(malloc(pdu.size()));
        std::memcpy(copy, pdu.data(), pdu.size());
        // Keeps the compiler from dropping the allocation and copy, whose result is otherwise
        // unused.
        benchmark::DoNotOptimize(copy);
        free(copy);
    }
    Report(state, pdu.size(), g_allocations.load() - before);
}

// "trace_off": with tracing off, so the trace library's held-back lines of
// ber_get_next are not formatted (they are at every other level).
void BM_Decode(benchmark::State& state, int (*encode)(BerElement*), void (*decode)(BerElement*),
               bool trace_off) {
    // The trace level outlives this benchmark, so it is saved here and put back at the end;
    // otherwise a trace_off run would silence the runs after it.
    int level = QXldpTrace_GetDebugLevel();
    if (trace_off) QXldpTrace_SetDebugLevel(-1);
    Bytes pdu = Encoded(encode);
    Replay replay{&pdu};
    SdConnHead conn;
    // There is no descriptor behind the connection; its input comes from the read hook set below.
    // The connection is set up once, so only the work per message is counted.
    qx::ber::InitConnHead(&conn, -1);
    conn.sb_options &= ~LBER_NO_READ_AHEAD;  // one read may carry several queued requests
    conn.sb_io_read = &Replay::Read;
    conn.sb_io_arg = &replay;
    long before = g_allocations.load();
    for (auto _ : state) {
        BerElement* ber = ber_alloc();
        ber_len_t len;
        if (ber_get_next(&conn, &len, ber) != LBER_SEQUENCE) state.SkipWithError("ber_get_next failed");
        decode(ber);
        ber_free(ber, 1);
    }
    Report(state, pdu.size(), g_allocations.load() - before);
    qx::ber::FreeConnHead(&conn);
    QXldpTrace_SetDebugLevel(level);
}

BENCHMARK_CAPTURE(BM_Copy, search_request, &EncodeSearchRequest);
BENCHMARK_CAPTURE(BM_Encode, search_request, &EncodeSearchRequest);
BENCHMARK_CAPTURE(BM_Decode, search_request, &EncodeSearchRequest, &DecodeSearchRequest, false);
BENCHMARK_CAPTURE(BM_Decode, search_request_trace_off, &EncodeSearchRequest, &DecodeSearchRequest, true);
BENCHMARK_CAPTURE(BM_Copy, search_entry, &EncodeSearchEntry);
BENCHMARK_CAPTURE(BM_Encode, search_entry, &EncodeSearchEntry);
BENCHMARK_CAPTURE(BM_Decode, search_entry, &EncodeSearchEntry, &DecodeSearchEntry, false);
BENCHMARK_CAPTURE(BM_Decode, search_entry_trace_off, &EncodeSearchEntry, &DecodeSearchEntry, true);

}  // namespace

BENCHMARK_MAIN();
