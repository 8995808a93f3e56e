/*
 * Derives the convenience readers First and Int from the virtual Find, and implements the
 * in-memory form on two maps. Values and constraint marks are stored apart, so a name can be
 * marked before it has a value, or without one.
 */
#include "directory/backend/notify/attributes.h"

#include "platform/text/text.h"

namespace qx::notify {

std::optional<std::u16string> NotifyAttributes::First(std::string_view name) const {
    const Values* v = Find(name);
    if (v == nullptr || v->empty()) return std::nullopt;
    return v->front();
}

long NotifyAttributes::Int(std::string_view name) const {
    auto v = First(name);
    if (!v) return 0;
    // Text that does not parse gives 0, which a caller cannot tell from a stored "0".
    auto n = qx::text::ParseInt(*v);
    return n ? static_cast<long>(*n) : 0;
}

MemoryAttributes& MemoryAttributes::Put(std::string_view name, Values values) {
    // Keeps the rule that a present attribute has at least one value.
    if (values.empty()) values.emplace_back();
    attrs_[std::string(name)] = std::move(values);
    return *this;
}

MemoryAttributes& MemoryAttributes::Constrained(std::string_view name) {
    constrained_[std::string(name)] = true;
    return *this;
}

// The pointer leads into the map, so a later Put or SetValues of that name changes what it shows.
const Values* MemoryAttributes::Find(std::string_view name) const {
    auto it = attrs_.find(name);
    return it == attrs_.end() ? nullptr : &it->second;
}

std::vector<std::string> MemoryAttributes::Names() const {
    std::vector<std::string> out;
    for (const auto& [n, v] : attrs_) out.push_back(n);
    return out;
}

bool MemoryAttributes::HasConstraint(std::string_view name) const {
    return constrained_.count(name) != 0;
}

void MemoryAttributes::SetValues(std::string_view name, const Values& values) {
    auto it = attrs_.find(name);
    // An absent name or an empty list is ignored; this never adds an attribute.
    if (it != attrs_.end() && !values.empty()) it->second = values;
}

}  // namespace qx::notify
