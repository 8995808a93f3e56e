// Fuzzes the SMDI parser with what a switch may send: any bytes, in any split.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "telephony/code_texts.h"
#include "telephony/smdi/smdi.h"

namespace {

std::string g_root;  // removed when the run ends

KWtl_CSmdi* Parser() {
    static KWtl_CSmdi* smdi = [] {
        // The parser logs bad packets: give it a root of its own.
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxsmdifuzz.XXXXXX").string();
        if (char* dir = ::mkdtemp(tmpl.data())) {
            std::filesystem::create_directories(std::filesystem::path(dir) / "log");
            ::setenv("QX_ROOT", dir, 1);
            g_root = dir;
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(g_root, ec);
            });
        }
        KWtl_InitCodeTexts();
        return new KWtl_CSmdi(0);
    }();
    return smdi;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    KWtl_CSmdi* s = Parser();
    // The first byte says where the read is split, as a serial read may be.
    std::size_t cut = size ? data[0] % (size + 1) : 0;
    s->ParseSmdiMsg(data, static_cast<DWORD>(cut));
    s->ParseSmdiMsg(data + cut, static_cast<DWORD>(size - cut));
    return 0;
}
