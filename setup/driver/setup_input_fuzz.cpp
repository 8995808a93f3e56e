// Fuzz target: the outside texts setup reads before it acts: a response file,
// the maintenance tool table, and a record's undo lines with their registry
// data. The first byte picks the reader. Checks, beyond not crashing, that
// nothing read carries a control character or an empty name, that an undo
// line is trimmed, non-empty and holds no line break, and that decoded data
// is only accepted when it is exactly upper-case hexadecimal of its size.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "setup/driver/setup_session.h"
#include "setup/uninstall/running_tools.h"
#include "setup/uninstall/uninstall.h"

namespace {

bool HasControl(std::u16string_view t) {
    for (char16_t c : t)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    switch (data[0] % 3) {
        case 0:
            for (const auto& [product, lines] : ParseResponseText(text)) {
                Check(!HasControl(product));
                for (const auto& line : lines) Check(!line.empty() && !HasControl(line));
            }
            break;
        case 1:
            for (const MaintenanceTool& t : ParseMaintenanceTools(text)) {
                Check(!t.process.empty() && !t.display.empty());
                Check(!HasControl(t.process) && !HasControl(t.display));
            }
            Check(ParseMaintenanceTools(text).size() <= kMaxMaintenanceTools);
            break;
        default: {
            std::u16string wide(text.size() / 2, u'\0');
            for (size_t i = 0; i < wide.size(); ++i)
                wide[i] = static_cast<char16_t>(static_cast<unsigned char>(text[2 * i]) |
                                                static_cast<unsigned char>(text[2 * i + 1]) << 8);
            wide.erase(std::find(wide.begin(), wide.end(), u'\0'), wide.end());
            for (const std::u16string& line : BuildUndoList(wide.c_str())) {
                Check(!line.empty() && line.front() != u' ' && line.back() != u' ' && line.front() != u'\t' &&
                      line.back() != u'\t');
                Check(line.find(u'\r') == std::u16string::npos && line.find(u'\n') == std::u16string::npos);
                size_t comma = line.rfind(u',');
                std::u16string hex = comma == std::u16string::npos ? line : line.substr(comma + 1);
                DWORD bytes = static_cast<DWORD>(hex.size() / 2);
                std::vector<BYTE> out(bytes + 1);
                if (DecodeHexBytes(bytes, out.data(), hex.c_str())) {
                    Check(hex.size() == 2ull * bytes && out[bytes] == 0);
                    for (char16_t c : hex) Check((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'));
                }
            }
        }
    }
    return 0;
}
