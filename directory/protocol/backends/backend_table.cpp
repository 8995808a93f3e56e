/*
 * Keeps the back-end records in one growable array, which the functions share through three
 * globals without a lock. backend_new appends a record and has it registered, which creates its
 * object and fills its slots; the functions that serve connections then walk the array in order
 * and call through those slots or the object. backends_close leaves an empty table to which
 * backend_new can append again.
 */
#include "directory/protocol/backends/backend_table.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "directory/protocol/backends/backend_adapters.h"
#include "directory/protocol/backends/backend_object.h"
#include "directory/protocol/backends/exit_prompt.h"
#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/ber/ber.h"
#include "directory/protocol/config/config_library.h"
#include "directory/protocol/config/config_settings.h"
#include "directory/protocol/connection/result_send.h"
#include "platform/base/fatal.h"
#include "platform/trace/qxldptrace.h"

namespace {

SdBackend* g_backends = nullptr;
int g_count = 0;
int g_capacity = 0;

char* CopyText(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(fe_malloc(n));
    std::memcpy(copy, s, n);
    return copy;
}

}  // namespace

// The type is checked before the factory is called, and on either 0 return this function itself
// has written nothing to the record.
int backend_register_type(const char* type, SdBackend* be) {
    if (!type || strcasecmp(type, kSdBackendType) != 0) return 0;
    clBackEnd* object = CreateOdbcBackEnd(be);
    if (!object) return 0;
    be->be_root_dn = nullptr;
    be->be_root_pw = nullptr;
    be->be_private = object;
    be->be_type = CopyText(type);
    backend_fill_slots(be);
    return 1;
}

SdBackend* backend_new(const char* type) {
    if (g_count == g_capacity) {
        g_capacity += kBackendTableGrowth;
        g_backends = static_cast<SdBackend*>(fe_realloc(g_backends, g_capacity * sizeof(SdBackend)));
        // Only the added records are zeroed. At count 2 and capacity 2 the capacity becomes 4, and
        // records 2 and 3 are cleared while 0 and 1 keep their contents.
        std::memset(static_cast<void*>(g_backends + g_count), 0, kBackendTableGrowth * sizeof(SdBackend));
        // The objects made so far would otherwise keep the records' old places.
        for (int i = 0; i < g_count; ++i)
            if (g_backends[i].be_private) g_backends[i].be_private->SetBackendRecord(&g_backends[i]);
    }
    // The count rises before registration can fail; no half-made record is ever used, because a
    // failure ends the process.
    SdBackend* be = &g_backends[g_count++];
    sd_set_connection_end_hook(backends_connection_ended);
    be->be_sizelimit = srv_config()->default_size_limit;
    be->be_timelimit = srv_config()->default_time_limit;
    if (!backend_register_type(type, be)) {
        tracer(2, 0, "Unrecognized database type (%s)\n", type ? type : "");
        // The line is a detail trace; the process is about to end, so it must
        // reach the operator whatever the trace level.
        QXldpTrace_LogStored();
        srv_ExitPrompt.Run();
        qx::FatalExit(1);
    }
    return be;
}

SdBackend* backend_select(const char*, char** base) {
    if (g_count != 1) return nullptr;
    if (base && *base && !**base) fe_free_ref(base);  // an empty text counts as none
    srv_GetLdapSuffix(base);
    return &g_backends[0];
}

void backends_unbind(SdConnection* conn, SdOperation* op, LDAPControl** controls) {
    for (int i = 0; i < g_count; ++i)
        if (g_backends[i].be_unbind) g_backends[i].be_unbind(&g_backends[i], conn, op, controls);
}

void backends_connection_ended(int conn_id, const char* bound_ctx) {
    for (int i = 0; i < g_count; ++i)
        if (g_backends[i].be_private) g_backends[i].be_private->iConnectionEnded(conn_id, bound_ctx);
}

void backends_close() {
    // The hook goes first, so that a connection ending later does not walk records being closed or
    // already freed.
    sd_set_connection_end_hook(nullptr);
    for (int i = 0; i < g_count; ++i)
        if (g_backends[i].be_close) g_backends[i].be_close(&g_backends[i]);
    std::free(g_backends);
    g_backends = nullptr;
    // With the pointer and both numbers reset, a second call loops over nothing and frees null,
    // which does nothing.
    g_count = g_capacity = 0;
}

int backend_count() {
    return g_count;
}
int backend_capacity() {
    return g_capacity;
}
SdBackend* backend_at(int i) {
    return (i >= 0 && i < g_count) ? &g_backends[i] : nullptr;
}
