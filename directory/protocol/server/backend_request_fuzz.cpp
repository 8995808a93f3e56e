// Fuzz target: one request through its decoder into the SQL back end
// (clOdbcBackEnd) with the object-class handlers qxdirsrv serves, on a copy in
// memory of a root that scripts/init-root made at build time (the template:
// QX_BACKEND_FUZZ_ROOT). The back end is configured from the copy's slapd.conf
// and started as the server starts it; the answers are dropped.
//
// Input: the first octet picks the framing (bit 0 set: 3.0) and the caller
// (bits 1-2): 0 a connection without a bind, on which binds and unbinds run
// too (its context is released after every input, as the end of a connection
// releases it); 1 the super administrator; 2 the seeded user; 3 the directory
// client's account (the administrator without a mailbox). The three bound
// connections stay bound: binds and unbinds on them are skipped, and a
// connection that a decoder closed is bound again. The rest of the input is
// the protocolOp (and any controls) that follows the message id.
//
// The database keeps what earlier inputs wrote, so a run also meets the
// entries its own adds made.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/ber/ber.h"
#include "directory/protocol/config/config_reader.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/daemon/daemon.h"
#include "directory/protocol/records/filter.h"
#include "directory/protocol/requests/requests.h"
#include "directory/shareddata/qxldpshareddata.h"
#include "platform/trace/qxldptrace.h"
#include "platform/win/library.h"
#include "tests/support/temp_root.h"

namespace {

namespace fs = std::filesystem;

constexpr int kCallers = 4;
constexpr int kFirstConnId = 100;

int Drop(void*, const void*, int count) {
    return count;
}

int Nothing(void*, void*, int) {
    errno = EAGAIN;
    return -1;
}

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The "Password=" line's value of the directory client's password file.
std::string ClientPassword(const fs::path& file) {
    std::string text = ReadFile(file);
    std::size_t at = text.find("Password=");
    if (at == std::string::npos) std::abort();
    std::size_t end = text.find('\n', at);
    return text.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
}

std::string Tlv(unsigned char tag, const std::string& body) {
    std::string out(1, static_cast<char>(tag));
    std::size_t n = body.size();
    if (n < 0x80) {
        out += static_cast<char>(n);
    } else {
        out += static_cast<char>(0x82);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n & 0xFF);
    }
    return out + body;
}

struct Caller {
    SdConnection* conn = nullptr;
    std::string dn, password;  // empty for the connection without a bind
};

Caller g_callers[kCallers];
fs::path g_root;

bool IsBinding(ber_tag_t tag) {
    return tag == kReqBind || tag == kReqUnbind || tag == kReqUnbind30;
}

// Hands "protocol_op" to the decoder of its tag on "conn", as the worker does;
// without "may_bind" a bind or an unbind is skipped.
void Run(SdConnection* conn, bool v30, const std::uint8_t* protocol_op, std::size_t size, bool may_bind) {
    conn->c_version = v30 ? kProtocolVersion30 : 2;
    berval bv{static_cast<ber_len_t>(size), reinterpret_cast<char*>(const_cast<std::uint8_t*>(protocol_op))};
    BerElement* ber = ber_init_v3(&bv);
    if (ber == nullptr) return;
    ber_len_t len = 0;
    ber_tag_t tag = ber_peek_tag(ber, &len);
    if (tag == LBER_ERROR || (!may_bind && IsBinding(tag))) {
        ber_free(ber, 1);
        return;
    }
    if (v30) ber_skip_tag(ber, &len);
    sd_mutex_lock(conn->c_ops_mutex);
    SdOperation* op = operation_add(&conn->c_ops, ber, 1, tag, nullptr, 0, conn->c_conn_id);
    sd_mutex_unlock(conn->c_ops_mutex);
    if (op == nullptr) std::abort();
    request_decode(conn, op);
    sd_mutex_lock(conn->c_ops_mutex);
    op_delete(&conn->c_ops, op);
    sd_mutex_unlock(conn->c_ops_mutex);
}

// The bound context of "conn" ends as it would with the connection: the back
// end releases it and the slot forgets it.
void EndBinding(SdConnection* conn) {
    sd_mutex_lock(conn->c_ctx_mutex);
    char* bound = conn->c_bound_ctx ? strdup(conn->c_bound_ctx) : nullptr;
    sd_conn_set_bound(conn, nullptr);
    sd_mutex_unlock(conn->c_ctx_mutex);
    if (bound) backends_connection_ended(conn->c_conn_id, bound);
    std::free(bound);
}

bool IsBound(SdConnection* conn) {
    sd_mutex_lock(conn->c_ctx_mutex);
    bool bound = conn->c_bound_ctx != nullptr;
    sd_mutex_unlock(conn->c_ctx_mutex);
    return bound;
}

// Opens the slot again when a decoder closed it (a closed connection has no
// binding left that its next request may use).
void Reopen(SdConnection* conn) {
    bool closed;
    {
        std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
        closed = conn->c_head.sb_sd == -1 || !conn->c_open;
        if (conn->c_head.sb_sd == -1) conn->c_head.sb_sd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        conn->c_open = 1;
    }
    if (closed) EndBinding(conn);
}

void Bind(const Caller& c) {
    std::string op = Tlv(0x60, Tlv(0x02, std::string(1, '\x02')) + Tlv(0x04, c.dn) + Tlv(0x80, c.password));
    Run(c.conn, false, reinterpret_cast<const std::uint8_t*>(op.data()), op.size(), true);
    if (!IsBound(c.conn)) std::abort();  // the template's account must bind
}

void Setup() {
    QXldpTrace_SetDebugLevel(-1);
    std::string tmpl = (qx::testing::MemoryTempBase() / "qxbefuzz.XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    g_root = tmpl;
    // Everything but the virtual tape, which the directory never reads.
    for (const auto& entry : fs::directory_iterator(QX_BACKEND_FUZZ_ROOT)) {
        if (entry.path().filename() == "tapes") continue;
        fs::copy(entry.path(), g_root / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    ::setenv("QX_ROOT", g_root.c_str(), 1);
    // The address module that the back end loads reads the addressing data from
    // the database: no directory server runs for it here.
    ::setenv("QX_DIRECTORY_READER", "database", 1);
    std::atexit([] {
        // The module's GR thread ends first, before the back end, the statics and
        // the root it reads go away.
        if (HMODULE module = LoadLibraryW(u"qxlocator.dll")) {
            using ClearFn = std::uint32_t (*)();
            if (auto clear = reinterpret_cast<ClearFn>(GetProcAddress(module, "QXadd_ClearGRConfigInfo")))
                clear();
            FreeLibrary(module);
        }
        backends_close();
        std::error_code ec;
        fs::remove_all(g_root, ec);
    });
    globals_init_mutexes();
    // The server's configuration library hands the registry's suffix to the
    // shared data; the decoders take their base from there.
    if (!IsLdapSuffixInitialized() && SetLdapSuffix("o=quorvane") != 0) std::abort();
    sd_conn_table_create(kCallers);
    SdBackend* be = nullptr;
    if (config_read((g_root / "etc" / "slapd.conf").c_str(), &be, nullptr) != 0 || be == nullptr)
        std::abort();
    if (be->be_init && be->be_init(be) != 0) std::abort();
    const fs::path etc = g_root / "etc";
    g_callers[1].dn = "MLId=9999+2,o=quorvane";
    g_callers[1].password = ReadFile(etc / "admin.pwd");
    g_callers[2].dn = "MLId=1000+1,o=quorvane";
    g_callers[2].password = ReadFile(etc / "seed-user.pwd");
    g_callers[3].dn = "MLId=000000+2,o=quorvane";
    g_callers[3].password = ClientPassword(etc / "ldapclient.pwd");
    for (int i = 0; i < kCallers; ++i) {
        SdConnection* conn = sd_conn_at(i);
        conn->c_head.sb_io_write = Drop;
        conn->c_head.sb_io_read = Nothing;
        conn->c_client_addr = strdup("127.0.0.1");
        {
            std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
            conn->c_conn_id = kFirstConnId + i;
        }
        g_callers[i].conn = conn;
        Reopen(conn);
        if (i > 0) Bind(g_callers[i]);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::once_flag once;
    std::call_once(once, Setup);
    if (size < 2) return 0;
    const Caller& c = g_callers[(data[0] >> 1) % kCallers];
    Reopen(c.conn);
    if (!c.dn.empty() && !IsBound(c.conn)) Bind(c);
    Run(c.conn, (data[0] & 1) != 0, data + 1, size - 1, c.dn.empty());
    if (c.dn.empty()) EndBinding(c.conn);
    return 0;
}
