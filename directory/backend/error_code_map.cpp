// The process-wide error catalogue, filled row by row from the catalogue rows.
#include "directory/backend/error_code_map.h"

#include "directory/backend/error_catalogue_rows.h"

namespace {

const std::string& Empty() {
    static const std::string kEmpty;
    return kEmpty;
}

// Built when the process starts, as the catalogue's users expect it ready.
[[maybe_unused]] const bool kBuiltAtStart = (CQXldpErrorCodeMap::CodeNameCount(), true);

}  // namespace

CQXldpErrorCodeMap::CQXldpErrorCodeMap() {
    using namespace qx::be;
    for (std::size_t i = 0; i < kCodeNameRowCount; ++i) names_[kCodeNameRows[i].code] = kCodeNameRows[i].text;
    for (std::size_t i = 0; i < kCodeTextRowCount; ++i) texts_[kCodeTextRows[i].code] = kCodeTextRows[i].text;
    for (std::size_t i = 0; i < kAttrDisplayRowCount; ++i)
        attrs_[kAttrDisplayRows[i].key] = kAttrDisplayRows[i].text;
}

const CQXldpErrorCodeMap& CQXldpErrorCodeMap::Get() {
    static const CQXldpErrorCodeMap* map = new CQXldpErrorCodeMap;  // never destroyed: read until exit
    return *map;
}

const std::string& CQXldpErrorCodeMap::GetCodeName(int code) {
    const auto& m = Get().names_;
    auto it = m.find(code);
    return it == m.end() ? Empty() : it->second;
}

const std::string& CQXldpErrorCodeMap::GetCodeText(int code) {
    const auto& m = Get().texts_;
    auto it = m.find(code);
    return it == m.end() ? Empty() : it->second;
}

const std::string& CQXldpErrorCodeMap::GetAttrDisplayName(std::string_view name) {
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    const auto& m = Get().attrs_;
    auto it = m.find(lower);
    return it == m.end() ? Empty() : it->second;
}

std::size_t CQXldpErrorCodeMap::CodeNameCount() {
    return Get().names_.size();
}
std::size_t CQXldpErrorCodeMap::CodeTextCount() {
    return Get().texts_.size();
}
std::size_t CQXldpErrorCodeMap::AttrDisplayCount() {
    return Get().attrs_.size();
}
