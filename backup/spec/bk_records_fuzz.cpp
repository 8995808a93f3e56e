// Fuzz target: any bytes as a backup specification and as a directory block.
// What loads must store to bytes that load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "backup/spec/bk_spec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CKWbkp_BSpec spec;
    if (BKRecordFromBytes(data, size, &spec) != 0) return 0;
    std::vector<std::uint8_t> once, twice;
    if (BKRecordToBytes(spec, &once) != 0) std::abort();
    CKWbkp_BSpec again;
    if (BKRecordFromBytes(once.data(), once.size(), &again) != 0) std::abort();
    if (BKRecordToBytes(again, &twice) != 0 || once != twice) std::abort();
    return 0;
}
