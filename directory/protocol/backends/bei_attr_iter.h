// clBeiAttrIter: walks the attributes of a held entry and the values of each.
// Call NextAttr first, then FirstValue before any NextValue on that attribute.
//
// Thread-safety: one thread. Ownership: borrows the entry, which must outlive
// the iterator and not change while it walks.
#pragma once

#include "directory/protocol/records/entry.h"

class clBeiEntry;

class clBeiAttrIter {
  public:
    clBeiAttrIter() = default;

    // Moves to the first attribute of "entry" on the first call, else to the
    // next; resets the value cursor. Returns false at the end.
    bool NextAttr(const clBeiEntry& entry);
    // The current attribute's type; none before the first or after the last.
    const char* GetType() const { return attr_ ? attr_->type : nullptr; }
    SdAttribute* GetAttr() const { return attr_; }

    // OUT: *value = the first value of the current attribute.
    // Returns -1 when "value" is none, 1 when there is no (further) value
    // (*value untouched), else 0.
    int FirstValue(berval** value);
    // OUT: *value = the next value. Returns as FirstValue.
    int NextValue(berval** value);

  private:
    SdAttribute* attr_ = nullptr;
    SdValueNode* node_ = nullptr;
    bool started_ = false;
};
