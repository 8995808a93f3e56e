// Fuzz target of the configuration reader: the logical-line reader and the
// tokenizer on any bytes, and the whole reader on inputs that name no back end
// and no include (an unknown back-end type ends the process by design, and an
// include would read files of the machine).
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

bool Mentions(const std::string& text, const char* word) {
    std::size_t n = std::strlen(word);
    for (std::size_t i = 0; i + n <= text.size(); ++i)
        if (strncasecmp(text.data() + i, word, n) == 0) return true;
    return false;
}

FILE* OpenBytes(std::string& bytes) {
    return bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), "r");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QXldpTrace_SetDebugLevel(-1);
    std::string bytes(reinterpret_cast<const char*>(data), size);

    std::string lines = bytes;
    if (FILE* fp = OpenBytes(lines)) {
        int lineno;
        conf_reader_reset(&lineno);
        while (char* line = conf_get_line(fp, &lineno)) {
            int argc = 0;
            char* argv[kConfMaxTokens + 1];
            if (conf_split_line(line, &argc, argv) == 0 && argv[argc] != nullptr) __builtin_trap();
        }
        fclose(fp);
    }

    if (!Mentions(bytes, "database") && !Mentions(bytes, "include")) {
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
