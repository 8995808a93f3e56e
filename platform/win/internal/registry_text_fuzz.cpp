// Fuzz target of the registry text reader: any input parses or fails cleanly,
// and whatever parses formats to text that parses to the same text again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/win/internal/registry_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = qx::win::internal::ParseRegText(text);
    if (!parsed.ok()) return 0;
    std::string once = qx::win::internal::FormatRegText(*parsed);
    auto again = qx::win::internal::ParseRegText(once);
    if (!again.ok() || qx::win::internal::FormatRegText(*again) != once) std::abort();
    return 0;
}
