// The wizard commands in the host record: DrawListDialog (entry 1),
// DrawCompDialog (entry 8) and DrawGetPathDialog (entry 13), DrawQueryDialog
// (entry 11), DrawMsgDialog (entry 12), DrawTextDialog (entry 14) and
// CustomDialog (entry 28). The driver calls SetWizardServices after
// FillHostContext, beside the other folders' service setters.
//
// Thread-safety: the setup thread only.
#pragma once

#include "setup/shared/tarn_code.h"

void SetWizardServices(TarnHostContext* context);
