// Fuzz target of the configuration reader: the logical-line reader and the
// tokenizer on any bytes, and the whole reader on inputs none of whose lines
// is a "database" or an "include" directive (an unknown back-end type ends the
// process by design, and an include would read files of the machine). The
// directives are found by the reader's own tokenizer, not in the raw bytes:
// the tokenizer drops backslashes and quote marks, so "databa\se" and
// "in\clude" are those directives too.
#include <stdio.h>
#include <strings.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "directory/protocol/backends/backend_table.h"
#include "directory/protocol/config/config_reader.h"
#include "directory/protocol/config/config_settings.h"
#include "platform/trace/qxldptrace.h"

namespace {

bool IsRefusedDirective(const char* key) {
    return strcasecmp(key, "database") == 0 || strcasecmp(key, "include") == 0;
}

FILE* OpenBytes(std::string& bytes) {
    return bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), "r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QXldpTrace_SetDebugLevel(-1);
    std::string bytes(reinterpret_cast<const char*>(data), size);

    // The same lines and tokens as the whole reader below sees them.
    bool refused = false;
    std::string lines = bytes;
    if (FILE* fp = OpenBytes(lines)) {
        int lineno;
        conf_reader_reset(&lineno);
        while (char* line = conf_get_line(fp, &lineno)) {
            int argc = 0;
            char* argv[kConfMaxTokens + 1];
            if (conf_split_line(line, &argc, argv) == 0) {
                if (argv[argc] != nullptr) __builtin_trap();
                if (argc > 0 && IsRefusedDirective(argv[0])) refused = true;
            }
        }
        fclose(fp);
    }

    if (!refused) {
        std::string whole = bytes;
        if (FILE* fp = OpenBytes(whole)) {
            SdBackend* be = nullptr;
            config_read("fuzz.conf", &be, fp);
        }
    }
    backends_close();
    config_settings_reset();
    conf_free_line();
    return 0;
}
