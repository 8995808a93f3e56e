// Fuzz target: DN normalisation of arbitrary text, as a request decoder would
// run it on a DN received from a client.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "directory/protocol/records/dn.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> dn(data, data + size);
    dn.push_back('\0');
    const std::size_t in_len = std::strlen(dn.data());
    const int count = dn_normalize(dn.data());
    // The rewrite happens in place: it may shrink the text, never grow it.
    if (count < 0 || std::strlen(dn.data()) > in_len) std::abort();
    dn_normalize(dn.data());
    return 0;
}
