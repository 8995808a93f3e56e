// Fuzz target: search filter decoding, as the search decoder runs it on the
// filter of a request. The first octet picks the framing (odd: 3.0), the rest
// is the encoded filter. The tree and the text are freed as the decoder's
// caller frees them, whatever the result.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "directory/protocol/ber/ber.h"
#include "directory/protocol/records/filter.h"
#include "platform/trace/qxldptrace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Malformed input is traced at every level but off; the fuzzer needs no lines.
    static const bool quiet = (QXldpTrace_SetDebugLevel(-1), true);
    (void)quiet;
    if (size < 1) return 0;
    const int version = (data[0] & 1) != 0 ? kProtocolVersion30 : 2;
    berval bv{static_cast<ber_len_t>(size - 1), reinterpret_cast<char*>(const_cast<uint8_t*>(data + 1))};
    BerElement* ber = ber_init_v3(&bv);
    if (ber == nullptr) return 0;
    SdFilter* tree = nullptr;
    char* text = nullptr;
    const int rc = get_filter(version, ber, &tree, &text);
    if (rc != 0 && rc != 2 && rc != 21) std::abort();
    if (rc == 0 && (tree == nullptr || text == nullptr)) std::abort();
    if (text != nullptr) (void)std::strlen(text);
    std::free(text);
    filter_destroy(tree);
    ber_free(ber, 1);
    return 0;
}
