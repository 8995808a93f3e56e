// clBeiModIter: walks the modification list of a modify request, finds a
// modification by type, and unlinks one from the chain.
//
// Thread-safety: one thread. Ownership: borrows the list, which stays the
// front end's; Unlink only relinks, it frees nothing.
#pragma once

#include "directory/protocol/connection/sd_operation.h"

// The value-form bit that the wire may carry in a modification's operation.
inline constexpr int kModValueFormBit = 0x80;

class clBeiModIter {
  public:
    explicit clBeiModIter(LDAPMod* mod = nullptr) : mod_(mod) {}

    // Moves to *first on the first call, else to the next modification.
    // Returns false for a missing or empty list and at the end.
    bool Next(LDAPMod** first);
    // From the current modification on, stays on the first whose type equals
    // "type" without regard to case. Returns false, with no current
    // modification, when none is left. Does not start the iteration.
    bool Find(const char* type);
    // Called on a holder of the chain's first modification: takes "target" out
    // of the chain (the holder moves to its successor when "target" is the
    // first). Returns 1. REQUIRES: "target" holds a modification of the chain.
    int Unlink(const clBeiModIter& target);

    LDAPMod* GetMod() const { return mod_; }
    // The current modification's operation without kModValueFormBit.
    // REQUIRES: a current modification (as for the other getters).
    int GetOp() const { return mod_->mod_op & ~kModValueFormBit; }
    const char* GetType() const { return mod_->mod_type; }
    berval** GetValues() const { return mod_->mod_bvalues; }

  private:
    LDAPMod* mod_;
    bool started_ = false;
};
