// The host services of the recorded install commands in the host record:
// CreateDirectory (16), KWCopyFile (17), RegDBSetKeyValue (4) and MessageBox
// (18), with the others of this folder as
// they land. The driver calls SetCommandServices after FillHostContext (through
// RunPackageInstall's "moreServices").
//
// Thread-safety: the setup thread only.
#pragma once

#include "setup/shared/tarn_code.h"

void SetCommandServices(TarnHostContext* context);
