// The wizard commands in the host record: DrawListDialog (entry 1),
// DrawSwitchDialog (entry 2),
// DrawCompDialog (entry 8) and DrawGetPathDialog (entry 13). The driver calls SetWizardServices after
// FillHostContext, beside the other folders' service setters.
//
// Thread-safety: the setup thread only.
#pragma once

#include "setup/shared/tarn_code.h"

void SetWizardServices(TarnHostContext* context);
