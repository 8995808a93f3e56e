// Fuzz target: a checksum report from the host and a stored corrupted-files
// list, both outside input. Beyond not crashing: the report's records, joined
// as the list copy stores them, read back as the same groups; every group read
// from arbitrary bytes lies inside them; no field holds a tab.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "setup/pkghelper/corrupted_list.h"

namespace {

void Check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string units(size / 2, u'\0');
    if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);

    // As a stored list, exactly as long as the input.
    std::vector<std::u16string> s, t, c;
    ReadCorruptedGroups(units.data(), units.size() * 2, &s, &t, &c);
    Check(s.size() == t.size() && t.size() == c.size());
    std::size_t consumed = 0;
    for (std::size_t i = 0; i < s.size(); ++i) consumed += s[i].size() + t[i].size() + c[i].size() + 3;
    Check(consumed <= units.size());

    // As a report: the text up to its first zero, then its terminator and the
    // list's closing zero, as the list copy lays it out.
    std::u16string report(units.c_str());
    const std::size_t n = report.size();
    report.append(2, u'\0');
    const std::vector<ChecksumRecord> records = SplitChecksumReport(report.data());
    for (const ChecksumRecord& r : records)
        for (const char16_t* f : {r.source, r.target, r.checksum}) {
            Check(f >= report.data() && f <= report.data() + n);
            Check(std::u16string(f).find(u'\t') == std::u16string::npos);
        }
    std::vector<std::u16string> rs, rt, rc;
    ReadCorruptedGroups(report.data(), (n > 0 ? n + 2 : n + 1) * 2, &rs, &rt, &rc);
    // Whole records with a non-empty source come back in order.
    std::size_t k = 0;
    for (const ChecksumRecord& r : records) {
        if (!*r.source) break;
        Check(k < rs.size() && rs[k] == r.source && rt[k] == r.target && rc[k] == r.checksum);
        ++k;
    }
    return 0;
}
