// The owner rule of mailbox-owned objects (message rules, notification
// targets): what the bound user of a request may do with objects of a
// mailbox. Requests without a bound context are not restricted here (the
// class and attribute rights still apply).
//
// Thread-safety: pure over the context's user. Ownership: nothing kept.
#pragma once

#include <cstdint>

class CQXbeCtxt;

enum class OcOwnerAccess {
    kUnbound,     // no bound context: not restricted
    kNoUser,      // a context without a user: refused
    kPrivileged,  // administrator, or special applications of mailbox users or of the class
    kOrdinary,    // only the objects of *mailbox
};

// OUT: *mailbox, the user's mailbox id for kOrdinary (0 otherwise).
OcOwnerAccess OcOwnerAccessOf(CQXbeCtxt* ctx, int class_index, std::uint32_t* mailbox);
