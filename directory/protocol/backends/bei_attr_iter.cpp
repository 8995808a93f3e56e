/*
 * Walks an entry with two cursors, one on its attribute list and one on the current attribute's
 * value nodes. Moving to another attribute clears the value cursor, so values of two attributes
 * never mix.
 */
#include "directory/protocol/backends/bei_attr_iter.h"

#include "directory/protocol/backends/bei_entry.h"

bool clBeiAttrIter::NextAttr(const clBeiEntry& entry) {
    if (!started_) {
        started_ = true;
        attr_ = entry.GetFirstAttr();
    } else if (attr_) {
        attr_ = attr_->next;
    }
    node_ = nullptr;
    return attr_ != nullptr;
}

int clBeiAttrIter::FirstValue(berval** value) {
    if (!value) return -1;
    node_ = attr_ ? attr_->first : nullptr;
    if (!node_) return 1;
    *value = node_->value;
    return 0;
}

int clBeiAttrIter::NextValue(berval** value) {
    if (!value) return -1;
    // A null cursor also answers 1, so NextValue cannot begin a walk.
    if (!node_ || !node_->next) {
        node_ = nullptr;
        return 1;
    }
    node_ = node_->next;
    *value = node_->value;
    return 0;
}
