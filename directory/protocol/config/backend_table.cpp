/*
 * Keeps one growable array of back-end records for the process. Adding a record presets its limits
 * and then registers it, which points the config, init and close slots at the local functions.
 * Callers work through those slots, and closing the table runs the close slots before the array is
 * freed. Growth may move the array, so an index stays valid where a record pointer does not.
 */
#include "directory/protocol/config/backend_table.h"
#include "platform/base/fatal.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "directory/protocol/base/fe_alloc.h"
#include "directory/protocol/base/strlist.h"
#include "directory/protocol/config/config_settings.h"
#include "platform/trace/qxldptrace.h"

namespace {

constexpr int kTableGrowth = 2;  // records added at a time

SdBackend* g_backends = nullptr;
int g_count = 0;
int g_capacity = 0;

char* CopyText(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(fe_malloc(n));
    std::memcpy(copy, s, n);
    return copy;
}

// Keeps the line for the back end; the tokens point into the reader's line
// buffer, which the next line overwrites, so they are copied.
int RecordConfigLine(SdBackend* be, const char* file, int line_number, int argc, char** argv) {
    // Held by pointer because records are raw memory that is zero-filled and moved by realloc,
    // which a vector as a direct member does not allow. The first line of a section creates it.
    if (!be->be_config_lines) be->be_config_lines = new std::vector<SdBackendConfigLine>();
    SdBackendConfigLine line;
    line.file = file ? file : "";
    line.line_number = line_number;
    for (int i = 0; i < argc && argv[i]; ++i) line.tokens.emplace_back(argv[i]);
    be->be_config_lines->push_back(std::move(line));
    return 0;
}

int InitWithoutObject(SdBackend*) {
    return 0;
}

int CloseRecord(SdBackend* be) {
    delete be->be_config_lines;
    be->be_config_lines = nullptr;
    fe_free_ref(&be->be_root_dn);
    strlist_free(be->be_suffix);
    be->be_suffix = nullptr;
    fe_free_ref(&be->be_root_pw);
    fe_free_ref(&be->be_type);
    return 0;
}

}  // namespace

int backend_register_type(const char* type, SdBackend* be) {
    // An unknown type returns before the record is touched.
    if (!type || strcasecmp(type, kSdBackendType) != 0) return 0;
    be->be_root_dn = nullptr;
    be->be_root_pw = nullptr;
    be->be_private = nullptr;
    be->be_type = CopyText(type);
    be->be_config = RecordConfigLine;
    be->be_init = InitWithoutObject;
    be->be_close = CloseRecord;
    return 1;
}

SdBackend* backend_new(const char* type) {
    if (g_count == g_capacity) {
        g_capacity += kTableGrowth;
        g_backends = static_cast<SdBackend*>(fe_realloc(g_backends, g_capacity * sizeof(SdBackend)));
        // Clears just the added records: growing from 2 to 4 zeroes records 2 and 3. Slots that
        // registration leaves alone must read as null.
        std::memset(static_cast<void*>(g_backends + g_count), 0, kTableGrowth * sizeof(SdBackend));
    }
    SdBackend* be = &g_backends[g_count++];
    be->be_sizelimit = srv_config()->default_size_limit;
    be->be_timelimit = srv_config()->default_time_limit;
    if (!backend_register_type(type, be)) {
        tracer(2, 0, "Unrecognized database type (%s)\n", type ? type : "");
        // The line is a detail trace; the process is about to end, so it must
        // reach the operator whatever the trace level.
        QXldpTrace_LogStored();
        qx::FatalExit(1);
    }
    return be;
}

void backends_close() {
    for (int i = 0; i < g_count; ++i)
        if (g_backends[i].be_close) g_backends[i].be_close(&g_backends[i]);
    std::free(g_backends);
    g_backends = nullptr;
    // With everything back at zero, a second call finds nothing to close and the next backend_new
    // starts a new array.
    g_count = g_capacity = 0;
}

int backend_count() {
    return g_count;
}
int backend_capacity() {
    return g_capacity;
}
SdBackend* backend_at(int i) {
    // The bound is the count, not the capacity, so zeroed spare records are not handed out.
    return (i >= 0 && i < g_count) ? &g_backends[i] : nullptr;
}
