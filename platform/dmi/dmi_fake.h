// A seam for callers' tests that need answers the store would not give: a
// forced result for one numbered call of sysopdmi or dmi_depend. Exported by
// libsysopdmi.so; never set outside tests.
//
// Thread-safety: as dmi.h.
#pragma once

#include <string>

#include "platform/dmi/dmi.h"

namespace qx::dmi::testing {

// Makes the next calls of "ordinal" (1 to 15 of sysopdmi) return "code" with
// *detail = "detail" and "text" as the last error (empty: none), without
// doing anything, until ClearForcedResults. Ordinal 15 returns 0 when "code"
// is not 0.
QX_DMI_EXPORT void ForceResult(int ordinal, int code, int detail, std::u16string text);
QX_DMI_EXPORT void ClearForcedResults();

}  // namespace qx::dmi::testing
