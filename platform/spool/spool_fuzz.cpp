// Fuzz target: a spool record that decodes must encode back to the same bytes,
// and nothing may crash or read past the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/spool/spool.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view in(reinterpret_cast<const char*>(data), size);
    auto call = qx::spool::DecodeCall(in);
    if (call.ok() && qx::spool::EncodeCall(call.value()) != in) std::abort();
    return 0;
}
