// The request block's numbered slots: clParamBlock, and the slot numbers that
// the front end and the back end agree on. A slot holds one pointer-sized word
// and a set flag; reading a slot that was never set is an error, so a back end
// can tell "not given" from "given as none".
//
// Thread-safety: a block lives on the stack of one call on one thread.
// Ownership: the block owns its slot array only; what the slots point to
// belongs to whoever filled them and lives as long as the call.
#pragma once

#include <memory>

// Slot numbers. Binding for front end and back end alike: DO NOT RENUMBER.
enum : int {
    kSlotDn = 0,            // target DN (text): bind, compare, modify, delete
    kSlotBindMethod = 1,    // address of the bind method (int)
    kSlotCredentials = 2,   // credentials (berval*)
    kSlotCompareType = 3,   // attribute type of a compare (text)
    kSlotCompareValue = 4,  // address of the compare value (berval)
    kSlotSearchBase = 5,    // search base DN (text)
    kSlotScope = 6,         // address of the scope (int: 0 base, 1 one level, 2 subtree)
    kSlotDeref = 7,         // address of the alias-dereferencing option (int)
    kSlotSizeLimit = 8,     // address of the size limit (int)
    kSlotTimeLimit = 9,     // address of the time limit (int)
    kSlotFilter = 10,       // address of a clBeiFilter holding the filter
    kSlotFilterText = 11,   // filter as text
    kSlotAttrs = 12,        // requested attribute types (NULL-terminated texts, or none)
    kSlotAttrsOnly = 13,    // address of the attrs-only flag (int)
    kSlotMods = 14,         // first LDAPMod of the modification list
    kSlotEntry = 17,        // address of a clBeiEntry holding the entry to add
    kSlotConfigFile = 19,   // configuration file name (text)
    kSlotConfigLine = 20,   // address of the line number (int)
    kSlotConfigArgc = 21,   // address of the argument count (int)
    kSlotConfigArgv = 22,   // argument texts (char**)
    kSlotControls = 28,     // request controls (NULL-terminated LDAPControl*, or none)
    kSlotContext = 29,      // the block's copy of the bound context text
    kSlotExtra = 32,        // address of an extra int; the local directory library only
};

// Every block of this system has this many slots.
inline constexpr int kRequestSlotCount = 33;

// Thrown by Set for an index at or beyond the count.
inline constexpr int kParamSetOutOfRange = 1;
// Thrown by Get for an index beyond the count or a slot never set.
inline constexpr int kParamNotSet = 3333;

class clParamBlock {
  public:
    // A block of "count" zeroed slots (a negative count gives none).
    explicit clParamBlock(int count);
    virtual ~clParamBlock();
    clParamBlock(const clParamBlock&) = delete;
    clParamBlock& operator=(const clParamBlock&) = delete;

    // Stores "value" in slot "index" and marks it set.
    // Throws the int kParamSetOutOfRange unless 0 <= index < count.
    void Set(int index, const void* value);

    // Returns the value of slot "index".
    // Throws the int kParamNotSet unless 0 <= index < count and the slot was set.
    void* Get(int index) const;

    // Typed reads of Get: the slot's value as a T* (throws as Get).
    template <typename T>
    T* GetPtr(int index) const {
        return static_cast<T*>(Get(index));
    }
    // The int that the slot's address points to (throws as Get; a slot set to
    // none reads 0).
    int GetInt(int index) const;

    // True when 0 <= index < count and the slot was set. Never throws.
    bool IsSet(int index) const;
    int GetCount() const { return count_; }

  private:
    struct Slot {
        void* value;
        int set;
    };
    std::unique_ptr<Slot[]> slots_;
    int count_;
};
