/*
 * Appends resolved texts to a caller's item array and keeps the contexts that own those texts in a
 * fixed table of slots; Reset or Clear destroys a slot's context and its texts with it.
 */
#include "prompts/runtime_context.h"

#include <algorithm>

namespace qx::plan {

bool Context::AppendItem(std::u16string_view text) {
    if (items == nullptr || item_count < 0 || item_count >= item_capacity) return false;
    auto copy = std::make_unique<char16_t[]>(text.size() + 1);
    std::copy(text.begin(), text.end(), copy.get());
    copy[text.size()] = u'\0';
    copies_.push_back(std::move(copy));
    // Growth of copies_ moves only the owning pointers, so addresses already stored in "items"
    // stay valid.
    items[item_count] = copies_.back().get();
    ++item_count;
    return true;
}

const char* Context::Variable(int n) const {
    if (variables == nullptr || n < 1 || n > variable_count) return nullptr;
    return variables[n - 1];
}

Context* ContextTable::Get(int slot) const {
    return ValidSlot(slot) ? slots_[slot].get() : nullptr;
}

bool ContextTable::Reset(int slot) {
    if (!ValidSlot(slot)) return false;
    slots_[slot] = std::make_unique<Context>();
    return true;
}

bool ContextTable::Clear(int slot) {
    if (!ValidSlot(slot)) return false;
    slots_[slot].reset();
    return true;
}

}  // namespace qx::plan
