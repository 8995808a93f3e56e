// Fuzz target for the template file reader: any bytes are refused or read, and
// a file that is read writes back into bytes that read to the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "prompts/template_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qx::plan;
    auto file = ReadTemplateFile(std::span<const uint8_t>(data, size));
    if (!file.ok()) return 0;
    auto bytes = WriteTemplateFile(*file.value());
    if (!bytes.ok()) std::abort();  // whatever the reader accepts, the writer can hold
    auto again = ReadTemplateFile(bytes.value());
    if (!again.ok()) std::abort();
    auto twice = WriteTemplateFile(*again.value());
    if (!twice.ok() || twice.value() != bytes.value()) std::abort();
    return 0;
}
