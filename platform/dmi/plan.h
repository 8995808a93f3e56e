// The planning rules of ordinals 5 and 4 (stated in dmi.h), apart from the
// library's entry points so that tests can reach them as a table.
//
// Thread-safety: as dmi.h. Ownership: records are borrowed; notes belong to
// the caller of PlanCatalog (the library keeps them until the inventory closes).
#pragma once

#include <memory>
#include <vector>

#include "platform/dmi/inventory.h"

namespace qx::dmi {

// What ordinal 5 keeps for a catalog record (its inventoryData).
struct PlanNote {
    CSWComponent* previous = nullptr;  // the installed component an Upgrade replaces
};

// Ordinal 5 over an open, loaded model. Appends one note per record to "notes".
// Returns 0 or a code (with *detail and the error text).
int PlanCatalog(Model& model, DmiRecordList& catalog, std::vector<std::unique_ptr<PlanNote>>& notes,
                int* detail);

// Ordinal 4. "planned" says whether the list holds records planned by 5.
int PlanRun(DmiRecordList& output, DmiRecordList& packages, bool planned, int* detail);

// True when "a" requires or patches the product of "b" (by its dependencies).
bool DependsOn(CSWComponent* a, CSWComponent* b);

}  // namespace qx::dmi
