// Fuzz target: one element decoded from a buffer with the request decoders'
// format strings and with every single scanf letter.
#include <cstdint>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/ber/ber_fuzz_decode.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool once = (qx::ber::fuzz::QuietTraces(), true);
    (void)once;
    berval bv{static_cast<ber_len_t>(size), const_cast<char*>(reinterpret_cast<const char*>(data))};
    BerElement* ber = ber_init_v3(&bv);
    if (ber == nullptr) return 0;
    qx::ber::fuzz::DecodeElement(ber);
    ber_free(ber, 1);
    return 0;
}
