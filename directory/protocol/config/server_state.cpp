/*
 * Keeps one static record of atomic words and maps a flag number to its word, so that the flags
 * can be handled in a loop.
 */
#include "directory/protocol/config/server_state.h"

namespace {
SdServerState g_state = {1, 0, 1, 1, 1, 0, {0, 0, 0, 0, 0, 0}, 0};
}  // namespace

std::atomic<std::int32_t>* srv_state_flag(SdServerState* state, int i) {
    // The order must match SdInternetData's flags: index 3 is simple_bind_allowed in both.
    std::atomic<std::int32_t>* words[kSdStateFlagCount] = {
        &state->plain_ldap_enabled,  &state->ssl_ldap_enabled,       &state->third_flag,
        &state->simple_bind_allowed, &state->anonymous_bind_allowed, &state->server_disabled};
    return words[i];
}

void srv_state_init(SdServerState* state) {
    // Keep equal to the first six values of g_state.
    static constexpr std::int32_t kInitial[kSdStateFlagCount] = {1, 0, 1, 1, 1, 0};
    for (int i = 0; i < kSdStateFlagCount; ++i) {
        *srv_state_flag(state, i) = kInitial[i];
        state->changed[i] = 0;
    }
    state->further_changed = 0;
}

SdServerState* srv_state() {
    return &g_state;
}
