// Fuzz target: one request through its decoder, as the worker hands it over,
// with the recording back end behind it and the answers dropped. The first
// octet picks the framing (odd: 3.0); the rest is the protocolOp (and any
// controls) that follows the message id.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/backends/recording_backend.h"
#include "directory/protocol/ber/ber.h"
#include "directory/protocol/connection/sd_connection.h"
#include "directory/protocol/connection/sd_operation.h"
#include "directory/protocol/records/filter.h"
#include "directory/protocol/requests/requests.h"
#include "platform/base/root.h"
#include "platform/trace/qxldptrace.h"

namespace {

int Drop(void*, const void*, int count) {
    return count;
}

int Nothing(void*, void*, int) {
    errno = EAGAIN;
    return -1;
}

// The back end's shared data lives under a runtime root: a fuzz run without
// one gets a private root of its own, removed when the run ends.
void EnsureRoot() {
    if (qx::RootIsSet()) return;
    static std::string dir = (std::filesystem::temp_directory_path() / "qxfuzz.XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    ::setenv("QX_ROOT", dir.c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
}

SdConnection* Setup() {
    EnsureRoot();
    QXldpTrace_SetDebugLevel(-1);
    sd_init_mutexes();
    sd_conn_table_create(1);
    SetBackEndFactory(RecordingBackEndFactory);
    backend_new("TarnMaple-ODBC");
    SdConnection* conn = sd_conn_at(0);
    conn->c_head.sb_io_write = Drop;
    conn->c_head.sb_io_read = Nothing;
    return conn;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static SdConnection* conn = Setup();
    if (size < 1) return 0;
    {
        std::lock_guard<std::mutex> lock(conn->c_slot_mutex);
        // Decoders close the connection on some paths; each input starts on an open one.
        if (conn->c_head.sb_sd == -1) conn->c_head.sb_sd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
        conn->c_open = 1;
        conn->c_conn_id = 1;
    }
    conn->c_version = (data[0] & 1) != 0 ? kProtocolVersion30 : 2;
    berval bv{static_cast<ber_len_t>(size - 1), reinterpret_cast<char*>(const_cast<uint8_t*>(data + 1))};
    BerElement* ber = ber_init_v3(&bv);
    if (ber == nullptr) return 0;
    ber_len_t len = 0;
    ber_tag_t tag = ber_peek_tag(ber, &len);
    if (tag == LBER_ERROR) {
        ber_free(ber, 1);
        return 0;
    }
    if (conn->c_version == kProtocolVersion30) ber_skip_tag(ber, &len);
    sd_mutex_lock(conn->c_ops_mutex);
    SdOperation* op = operation_add(&conn->c_ops, ber, 1, tag, nullptr, 0, 1);
    sd_mutex_unlock(conn->c_ops_mutex);
    if (op == nullptr) std::abort();
    request_decode(conn, op);
    sd_mutex_lock(conn->c_ops_mutex);
    op_delete(&conn->c_ops, op);
    sd_mutex_unlock(conn->c_ops_mutex);
    return 0;
}
