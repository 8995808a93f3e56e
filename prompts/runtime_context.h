// Resolution contexts: the state of one caller's resolutions, kept in one of
// 513 slots. A context owns a copy of every item it appended; the caller's item
// array points at those copies, which stay valid as long as the context.
//
// Thread-safety: each slot is used by one caller at a time; appending happens
// under the run-time lock.
// Ownership: the table owns its contexts; a context borrows the caller's item
// and variable arrays for the duration of one resolution.
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

namespace qx::plan {

inline constexpr int kContextSlots = 513;  // slots 0 to 512

class Context {
  public:
    int item_count = 0;  // items appended since the context was made
    char16_t** items = nullptr;
    int item_capacity = 0;  // entries of "items"
    char** variables = nullptr;
    int variable_count = 0;  // entries of "variables"
    int language = 0;
    int customer = 0;

    // Copies "text" exactly, keeps the copy and stores it in items[item_count].
    // Returns true. On error: false when "items" has no room at that position;
    // nothing is stored.
    bool AppendItem(std::u16string_view text);

    // Returns variable "n" (1-based), or null when it is outside the list or has
    // no text.
    const char* Variable(int n) const;

  private:
    // The copies live as long as the context; items point at them.
    std::vector<std::unique_ptr<char16_t[]>> copies_;
};

class ContextTable {
  public:
    static bool ValidSlot(int slot) { return slot >= 0 && slot < kContextSlots; }
    // Returns the slot's context, or null when the slot is invalid or empty.
    Context* Get(int slot) const;
    // Puts a new context in the slot; returns false for an invalid slot.
    bool Reset(int slot);
    // Empties the slot; returns false for an invalid slot.
    bool Clear(int slot);

  private:
    std::array<std::unique_ptr<Context>, kContextSlots> slots_;
};

}  // namespace qx::plan
