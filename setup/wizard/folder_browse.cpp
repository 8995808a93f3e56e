// Browse of the wizard pages through the framework's folder browser.
#include "setup/widgets/folder_browser.h"
#include "setup/wizard/get_path_dialog.h"

namespace qx::wizard {

// Shows the modal folder browser for a request, turning its flags into 1 or 0 and a null default
// path into an empty string. The output string is written only on IDOK, so cancelling leaves it
// unchanged.
bool RunFolderBrowser(qx::ui::CWnd* owner, const FolderBrowseRequest& request, std::u16string* chosen) {
    qx::setup::widgets::CFolderBrowserDlg browser(request.prompt, request.caption, request.start,
                                                  request.show_network ? 1 : 0, request.path_edit ? 1 : 0,
                                                  request.default_path ? request.default_path : u"", owner);
    if (browser.DoModal() != IDOK) return false;
    *chosen = browser.result();
    return true;
}

}  // namespace qx::wizard
