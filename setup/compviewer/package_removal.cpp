// Remove (button 512): the package removal replaces this stand-in, which does
// nothing yet.
#include "setup/compviewer/viewer_dialog.h"

void CDmiViewerDlg::OnRemove() {}
