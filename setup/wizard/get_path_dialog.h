// DrawGetPathDialog: the script command that asks for one folder on a wizard
// page (template 126) with three paragraphs of the package's text, the current
// folder and Browse; the package's validation function accepts the folder
// before the page ends. The command runs through RunDialogCommand.
//
// Log line on Next: "DrawGetPathDialog(CAPTION,T1,T2,T3,HELPCTX,HELPFILE,
// SUBFOLDER,MAXLEN,FOLDER)" (SUBFOLDER empty when there is none); the replay
// prefix ends with the comma after MAXLEN.
//
// Thread-safety: the setup thread only.
// Ownership: the page borrows every argument for the call.
#pragma once

#include <cstdint>
#include <string>

#include "setup/wizard/wizard_dialog.h"

namespace qx::wizard {

inline constexpr int kGetPathTemplate = 126;
inline constexpr int kGetPathText1 = 1029;
inline constexpr int kGetPathText2 = 1045;
inline constexpr int kGetPathText3 = 1046;
inline constexpr int kGetPathGroup = 1047;
inline constexpr int kGetPathFolder = 1048;
inline constexpr int kBrowseButton = 1039;
inline constexpr char16_t kGetPathCommand[] = u"DrawGetPathDialog";

// What Browse asks of the folder browser: the path edit shown, network drives
// hidden, string 1259 as caption and 1269 as prompt.
struct FolderBrowseRequest {
    std::u16string caption;
    std::u16string prompt;
    std::u16string start;          // the current folder less its fixed subfolder
    const char16_t* default_path;  // the host's systemFolder; may be null
    bool show_network = false;
    bool path_edit = true;
};
// Runs the folder browser modally over "owner". Returns true with *chosen on
// OK, false when the user cancelled or it could not be shown.
using FolderBrowseFn = bool (*)(qx::ui::CWnd* owner, const FolderBrowseRequest& request,
                                std::u16string* chosen);
// Replaces the browser Browse opens (null: the framework's folder browser).
void SetFolderBrowserForTest(FolderBrowseFn browse);
// The framework's folder browser (CFolderBrowserDlg with the request's texts).
bool RunFolderBrowser(qx::ui::CWnd* owner, const FolderBrowseRequest& request, std::u16string* chosen);

class CWizardDlg;
// Browse of a page with a folder edit: opens the folder browser on the edit's
// trimmed folder less its fixed subfolder ("fixedSubfolder" may be null) and
// puts the chosen drive path, with the fixed subfolder, into edit "editId";
// 41936 for a path that is not a drive path, 41961 for one of "maxLength" or
// more. Returns true when the edit changed.
bool BrowseIntoFolderEdit(CWizardDlg& page, int editId, const char16_t* fixedSubfolder,
                          std::uint32_t maxLength);

// The command (host entry 13). See the log line above; Returns 0 with the
// chosen folder in "folder", 41929, 41930, 41981, 41982 or 41988.
TarnStatus DrawGetPathDialog(const char16_t* caption, const char16_t* text1, const char16_t* text2,
                             const char16_t* text3, char16_t* folder, std::uint32_t maxLength,
                             const char16_t* fixedSubfolder, TarnPathValidatorFn validator,
                             std::uint32_t helpContext, const char16_t* helpFile, int backEnabled,
                             TarnHostContext* host);

class CGetPathDlg : public CInptrDlg {
  public:
    // "folder" is the proposed folder (shorter than maxLength).
    CGetPathDlg(TarnHostContext* host, const char16_t* caption, const char16_t* text1, const char16_t* text2,
                const char16_t* text3, const char16_t* folder, std::uint32_t maxLength,
                const char16_t* fixedSubfolder, TarnPathValidatorFn validator, std::uint32_t helpContext,
                const char16_t* helpFile, int backEnabled);

    bool OnInitDialog() override;
    bool OnCommand(qx::ui::UINT id) override;
    // Validates the shown folder (unchanged, untrimmed) with the package's
    // function; on 1 records it and ends with 0, else the page stays.
    void OnNext() override;
    // Opens the folder browser and shows its drive path (with the fixed
    // subfolder) in 1048; 41936 for a path that is not a drive path, 41961
    // for one that is too long.
    void OnBrowse();

    // The folder accepted by Next.
    const std::u16string& chosen_folder() const { return chosen_; }

  private:
    std::u16string caption_, text1_, text2_, text3_, folder_;
    std::uint32_t max_length_;
    const char16_t* fixed_subfolder_;
    TarnPathValidatorFn validator_;
    std::u16string chosen_;
};

// The log line of an answer (without CR LF) and its replay prefix.
std::u16string GetPathLogLine(const char16_t* caption, const char16_t* text1, const char16_t* text2,
                              const char16_t* text3, std::uint32_t helpContext, const char16_t* helpFile,
                              const char16_t* fixedSubfolder, std::uint32_t maxLength,
                              const std::u16string& folder);
std::u16string GetPathPrefix(const char16_t* caption, const char16_t* text1, const char16_t* text2,
                             const char16_t* text3, std::uint32_t helpContext, const char16_t* helpFile,
                             const char16_t* fixedSubfolder, std::uint32_t maxLength);

}  // namespace qx::wizard
