// The two plain list dialogs: the action list (a heading, the planned actions
// to scroll, a question; Yes 1, No 2, the close command 0) and the report list
// (a heading and a report to scroll; OK 1, Esc 2, the close command 0). Long
// texts scroll both ways; lines are separated by CR LF.
//
// Thread-safety: the setup thread only. Texts are copied at construction.
#pragma once

#include <string>

#include "platform/ui/ui.h"

inline constexpr int kActionListTemplate = 141;
inline constexpr int kReportListTemplate = 144;
inline constexpr int kHeadingControl = 1029;
inline constexpr int kListControl = 1020;
inline constexpr int kQuestionControl = 1021;

class CActionListDlg : public qx::ui::CDialog {
  public:
    CActionListDlg(qx::ui::CWnd* parent, std::u16string heading, std::u16string action_list,
                   std::u16string question);
    bool OnInitDialog() override;
    // Ends the dialog with 0; the window's close command runs it.
    virtual void CloseDialog() { EndDialog(0); }
    void OnClose() override { CloseDialog(); }

  private:
    std::u16string question_;
    std::u16string heading_;
    std::u16string action_list_;
};

class CReportListDlg : public qx::ui::CDialog {
  public:
    CReportListDlg(qx::ui::CWnd* owner, std::u16string heading, std::u16string report);
    bool OnInitDialog() override;
    void OnClose() override { EndDialog(0); }

  private:
    std::u16string heading_;
    std::u16string report_;
};
