// The host services of this folder in the host record: AddPMGroup (21),
// AddPMItem (22), ExecuteWithInputBlocked (26) and KWCreateShortcut (31). The
// driver hands SetShellServices to RunPackageInstall (its "moreServices"), or
// calls it after FillHostContext.
//
// Thread-safety: the setup thread only.
#pragma once

#include "setup/shared/tarn_code.h"

void SetShellServices(TarnHostContext* context);
