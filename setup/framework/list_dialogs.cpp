#include "setup/framework/list_dialogs.h"

CActionListDlg::CActionListDlg(qx::ui::CWnd* parent, std::u16string heading, std::u16string action_list,
                               std::u16string question)
    : qx::ui::CDialog(kActionListTemplate, parent),
      question_(std::move(question)),
      heading_(std::move(heading)),
      action_list_(std::move(action_list)) {}

bool CActionListDlg::OnInitDialog() {
    qx::ui::CDialog::OnInitDialog();
    SetDlgItemTextW(kListControl, action_list_);
    SetDlgItemTextW(kHeadingControl, heading_);
    SetDlgItemTextW(kQuestionControl, question_);
    return true;
}

CReportListDlg::CReportListDlg(qx::ui::CWnd* owner, std::u16string heading, std::u16string report)
    : qx::ui::CDialog(kReportListTemplate, owner), heading_(std::move(heading)), report_(std::move(report)) {}

bool CReportListDlg::OnInitDialog() {
    bool ok = qx::ui::CDialog::OnInitDialog();
    SetDlgItemTextW(kListControl, report_);
    SetDlgItemTextW(kHeadingControl, heading_);
    return ok;
}
