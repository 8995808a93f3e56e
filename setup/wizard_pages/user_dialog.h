// DrawUserDialog: the script command that asks for the customer's name and
// company name on a wizard page (template 1461). Next is enabled only while
// both fields hold more than blanks; the answers are kept without their
// leading and trailing blanks. The command runs through RunDialogCommand.
//
// Log line: "DrawUserDialog(INITNAME,INITCOMPANY,NAMELIMIT,COMPANYLIMIT,
// HELPCTX,HELPFILE,NAME,COMPANY)"; the replay prefix ends with the comma
// after HELPFILE.
//
// Thread-safety: the setup thread only.
// Ownership: the page borrows every argument for the call.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "setup/wizard/wizard_dialog.h"

namespace qx::wizard {

inline constexpr int kUserTemplate = 1461;
inline constexpr int kUserNameEdit = 1256;
inline constexpr int kUserCompanyEdit = 1135;
inline constexpr char16_t kUserCommand[] = u"DrawUserDialog";

// The command (host entry 10). "nameOut" holds at least nameLimit + 1 units,
// "companyOut" companyLimit + 1. Returns 0 with the trimmed entries in them,
// 41929, 41930, 41981, 41982 or 41988.
TarnStatus DrawUserDialog(const char16_t* initialName, const char16_t* initialCompany, char16_t* nameOut,
                          char16_t* companyOut, std::uint32_t nameLimit, std::uint32_t companyLimit,
                          int helpContext, const char16_t* helpFile, int backEnabled, TarnHostContext* host);

// "text" without its leading and trailing blanks (spaces and TABs). Pure.
std::u16string TrimBlanks(std::u16string_view text);

std::u16string UserLogPrefix(const char16_t* initialName, const char16_t* initialCompany,
                             std::uint32_t nameLimit, std::uint32_t companyLimit, int helpContext,
                             const char16_t* helpFile);

class CUserDlg : public CInptrDlg {
  public:
    CUserDlg(TarnHostContext* host, const char16_t* initialName, const char16_t* initialCompany,
             std::uint32_t nameLimit, std::uint32_t companyLimit, int helpContext, const char16_t* helpFile,
             int backEnabled);

    bool OnInitDialog() override;
    // Keeps Next enabled exactly while both fields hold more than blanks.
    void OnNotify(int id, qx::ui::UINT code) override;
    // Refuses a line break with 41983; else records the line and ends with 0.
    void OnNext() override;

    const std::u16string& name() const { return name_; }
    const std::u16string& company() const { return company_; }

  private:
    void UpdateNext();

    std::u16string initial_name_, initial_company_;
    std::uint32_t name_limit_, company_limit_;
    std::u16string name_, company_;
};

}  // namespace qx::wizard
