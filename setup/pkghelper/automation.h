// The automation step table of a blocked installer run (KWAutomateInstall and
// AutomateUninstall): steps that each point into one block of fixed 64-byte
// entries, and the token under which the table travels to the input hook.
//
// The hook values of the blocked run are 32-bit while a pointer here is 64,
// so the step table is not cut into an int: it is lent to a slot of this
// library for the run, and the slot's token (1 up) is the hook value. A hook
// of this library resolves it with AutomationStepsOfToken.
//
// Thread-safety: the slots are guarded by a lock; a token is valid from
// LendAutomationSteps to ReturnAutomationSteps.
// Ownership: the table stays the caller's.
#pragma once

#include <cstddef>
#include <cstdint>

#include "setup/shared/tarn_code.h"

inline constexpr std::size_t kAutomationEntryBytes = 64;

struct AutomationStep {
    std::uint8_t* entries;             // the step's first entry (set when the table is linked)
    QX_TARN_WORD std::uint32_t count;  // entries of this step
};

// Sets each step's pointer to "entries" + 64 x (the counts of the steps before
// it). Returns the sum of all counts.
std::uint64_t LinkAutomationSteps(AutomationStep* steps, std::uint32_t stepCount, std::uint8_t* entries);

// Returns a token (> 0) for "steps", or 0 when every slot is lent.
int LendAutomationSteps(AutomationStep* steps);
// The table lent under "token"; null for a token not lent.
AutomationStep* AutomationStepsOfToken(int token);
void ReturnAutomationSteps(int token);
