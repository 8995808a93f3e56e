// Linking the step table and lending it to the hook.
#include "setup/pkghelper/automation.h"

#include <mutex>

namespace {

// Named limit: blocked runs that can be under way at once (one per package
// call on the setup thread; a few spare for nested runs).
constexpr int kAutomationSlots = 8;

std::mutex g_mu;
AutomationStep* g_slots[kAutomationSlots] = {};

}  // namespace

std::uint64_t LinkAutomationSteps(AutomationStep* steps, std::uint32_t stepCount, std::uint8_t* entries) {
    std::uint64_t before = 0;
    for (std::uint32_t i = 0; i < stepCount; ++i) {
        steps[i].entries = entries ? entries + kAutomationEntryBytes * before : nullptr;
        before += steps[i].count;
    }
    return before;
}

int LendAutomationSteps(AutomationStep* steps) {
    std::lock_guard lk(g_mu);
    for (int i = 0; i < kAutomationSlots; ++i) {
        if (!g_slots[i]) {
            g_slots[i] = steps;
            return i + 1;
        }
    }
    return 0;
}

AutomationStep* AutomationStepsOfToken(int token) {
    std::lock_guard lk(g_mu);
    return token >= 1 && token <= kAutomationSlots ? g_slots[token - 1] : nullptr;
}

void ReturnAutomationSteps(int token) {
    std::lock_guard lk(g_mu);
    if (token >= 1 && token <= kAutomationSlots) g_slots[token - 1] = nullptr;
}
