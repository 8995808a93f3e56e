// Fuzz target: the version section reader on any bytes. It must refuse or
// read a non-empty version within its bound, and read the same again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "setup/commands/file_version.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string first, second;
    bool ok = ReadVersionFromImage(data, size, &first);
    if (ok && (first.empty() || first.size() > kMaxVersionChars)) std::abort();
    if (ReadVersionFromImage(data, size, &second) != ok || (ok && first != second)) std::abort();
    return 0;
}
