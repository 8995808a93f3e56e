// The host policy of the process.
#include "setup/framework/host_policy.h"

namespace qx::setup {
namespace {
HostPolicy& Policy() {
    static HostPolicy policy;
    return policy;
}
}  // namespace

void SetHostPolicy(const HostPolicy& policy) {
    Policy() = policy;
}

const HostPolicy& CurrentHostPolicy() {
    return Policy();
}

}  // namespace qx::setup
