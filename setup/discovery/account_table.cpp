// The account table reader and the masking of its passwords.
#include "setup/discovery/account_table.h"

#include <fstream>

#include "platform/base/root.h"
#include "platform/text/text.h"

namespace {

// Named limit: rows read from the table; a deployment has a dozen.
constexpr std::size_t kMaxAccountRows = 1000;

}  // namespace

std::vector<std::u16string> ReadAccountPasswords() {
    std::vector<std::u16string> out;
    if (!qx::RootIsSet()) return out;
    std::ifstream in(qx::RootPath("etc/setup/accounts"));
    std::string line;
    for (std::size_t n = 0; n < kMaxAccountRows && std::getline(in, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t a = line.find('\t');
        size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        if (b == std::string::npos || b + 1 >= line.size()) continue;
        out.push_back(qx::text::FromUtf8(line.substr(b + 1)));
    }
    return out;
}

std::u16string MaskPasswords(std::u16string line, const std::vector<std::u16string>& passwords) {
    for (const std::u16string& p : passwords) {
        if (p.empty()) continue;
        for (size_t at = line.find(p); at != std::u16string::npos; at = line.find(p, at + p.size()))
            line.replace(at, p.size(), std::u16string(p.size(), u'*'));
    }
    return line;
}
