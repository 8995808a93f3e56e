// The owner rule's decision from the bound user.
#include "directory/objectclass/rules/owner_rule.h"

#include "directory/objectclass/oc_seams.h"

namespace {
// Special applications of this class are privileged for any class_index, so they may change rules
// and targets alike.
constexpr int kUserClass = 23;
}

OcOwnerAccess OcOwnerAccessOf(CQXbeCtxt* ctx, int class_index, std::uint32_t* mailbox) {
    *mailbox = 0;
    // A missing context is unrestricted while a context without a user is refused, so these two
    // tests must stay separate.
    if (ctx == nullptr) return OcOwnerAccess::kUnbound;
    const OcBoundUser* user = OcBoundUserOf(ctx);
    if (user == nullptr) return OcOwnerAccess::kNoUser;
    if (user->IsAdministrator() || user->IsSpecialAppClass(kUserClass) ||
        user->IsSpecialAppClass(class_index))
        return OcOwnerAccess::kPrivileged;
    *mailbox = user->GetMailboxId();
    return OcOwnerAccess::kOrdinary;
}
