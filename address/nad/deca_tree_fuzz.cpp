// Fuzz target of the digit-tree walks: the input is a tree segment as another
// process might have left it (header and rows, any values), followed by a
// digit string. Every lookup mode, the completion and an insertion run over it
// and must stay inside the segment.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "address/nad/deca_tree.h"
#include "platform/flt/kwflt.h"

namespace {

// Reports go to a root whose log folder is a plain file (nothing is written)
// and to no syslog.
void SetUpOnce() {
    static bool done = false;
    if (done) return;
    done = true;
    char dir[] = "/tmp/deca_tree_fuzz.XXXXXX";
    if (::mkdtemp(dir) != nullptr) {
        std::ofstream(std::string(dir) + "/log") << "";
        ::setenv("QX_ROOT", dir, 1);
    }
    qx::flt::SetSyslogSinkForTesting([](int, const char*) {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    SetUpOnce();
    if (size < 2) return 0;
    // The first two bytes give the segment's length within the input.
    std::size_t tree_bytes = (static_cast<std::size_t>(data[0]) | static_cast<std::size_t>(data[1]) << 8);
    data += 2;
    size -= 2;
    tree_bytes = std::min(tree_bytes, size);
    // The segment in words, as a mapping is aligned.
    std::vector<std::uint32_t> words((tree_bytes + 3) / 4 + 1, 0);
    std::memcpy(words.data(), data, tree_bytes);
    QXadd_tDecaTree tree{reinterpret_cast<unsigned char*>(words.data()), tree_bytes};
    std::u16string digits;
    for (std::size_t i = tree_bytes; i < size && digits.size() < 600; ++i) {
        const std::uint8_t b = data[i];
        digits.push_back(b % 16 < 10 ? static_cast<char16_t>(u'0' + b % 16) : u"*,#A+-"[b % 16 - 10]);
    }
    for (std::uint32_t mode : {0u, 1u, 2u}) {
        std::uint32_t record = 0;
        std::uint8_t overlap = 0, consumed = 0;
        QXadd_tStatus status = 0;
        FindInDecaTree(tree, digits.c_str(), mode, &record, &overlap, &consumed, &status);
        char16_t walked[kQXadd_CompleteChars];
        CompleteInDecaTree(tree, mode, digits.c_str(), walked, &overlap, &record);
    }
    if (!digits.empty()) {
        QXadd_tStatus status = 0;
        AddToDecaTree(tree, digits.c_str(), (size & 1) != 0, 1, 0, &status);
        AddToDecaTree(tree, digits.c_str(), (size & 1) == 0, 2, 0, &status);
    }
    return 0;
}
