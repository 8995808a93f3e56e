// The wizard commands in the host record: DrawListDialog (entry 1),
// DrawSwitchDialog (entry 2), DrawTimeDialog (entry 3), DrawCompDialog (entry 8), DrawUserDialog (entry
// 10), DrawQueryDialog (entry 11), DrawMsgDialog (entry 12), DrawGetPathDialog
// (entry 13), DrawTextDialog (entry 14) and CustomDialog (entry 28). The
// driver calls SetWizardServices after FillHostContext, beside the other
// folders' service setters.
//
// Thread-safety: the setup thread only.
#pragma once

#include "setup/shared/tarn_code.h"

void SetWizardServices(TarnHostContext* context);
