#include "directory/protocol/backends/bei_mod_iter.h"

#include <strings.h>

bool clBeiModIter::Next(LDAPMod** first) {
    if (!started_) {
        started_ = true;
        mod_ = first ? *first : nullptr;
    } else if (mod_) {
        mod_ = mod_->mod_next;
    }
    return mod_ != nullptr;
}

bool clBeiModIter::Find(const char* type) {
    while (mod_ && !(type && mod_->mod_type && strcasecmp(mod_->mod_type, type) == 0)) mod_ = mod_->mod_next;
    return mod_ != nullptr;
}

int clBeiModIter::Unlink(const clBeiModIter& target) {
    LDAPMod* t = target.mod_;
    if (!t || !mod_) return 1;
    if (t == mod_) {
        mod_ = t->mod_next;
        return 1;
    }
    // A target that is not on the chain leaves the chain as it is.
    for (LDAPMod* p = mod_; p->mod_next; p = p->mod_next) {
        if (p->mod_next == t) {
            p->mod_next = t->mod_next;
            break;
        }
    }
    return 1;
}
