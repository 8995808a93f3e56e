// The wizard commands of this folder in the host record: DrawListDialog
// (entry 1), DrawCompDialog (entry 8) and DrawGetPathDialog (entry 13).
// SetWizardServices (setup/wizard_pages) calls it beside the other pages.
//
// Thread-safety: the setup thread only.
#pragma once

#include "setup/shared/tarn_code.h"

// Fills the three entries of "context" (null: nothing).
void SetWizardBaseServices(TarnHostContext* context);
