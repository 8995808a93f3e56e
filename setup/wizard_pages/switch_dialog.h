// DrawSwitchDialog: the script command that asks for the connection to the
// telephone switch: its name, its IP address, its type (one of up to five
// the package offers) and the switch customer number (0 to 99999), on a
// wizard page (template 157). The command runs through RunDialogCommand.
//
// Log line: "DrawSwitchDialog(TITLE,PROMPT,NAMELABEL,ADDRESSLABEL,TYPELABEL,
// NUMBERLABEL,NAME0,ADDRESS0,TYPE0,NUMBER0,TYPES,HELPCTX,HELPFILE,NAME,
// ADDRESS,INDEX,NUMBER)"; the replay prefix ends with the comma after
// HELPFILE.
//
// Thread-safety: the setup thread only.
// Ownership: the page borrows every argument for the call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "setup/wizard/wizard_dialog.h"
#include "setup/wizard_pages/ip_address_edit.h"

namespace qx::wizard {

inline constexpr int kSwitchTemplate = 157;
inline constexpr int kSwitchPrompt = 1033;
inline constexpr int kSwitchNameLabel = 1198;
inline constexpr int kSwitchAddressLabel = 1199;
inline constexpr int kSwitchTypeGroup = 1196;
inline constexpr int kSwitchNumberLabel = 1207;
inline constexpr int kSwitchNameEdit = 1197;
inline constexpr int kSwitchAddressEdit = 1201;
inline constexpr int kSwitchNumberEdit = 1208;
inline constexpr int kSwitchFirstType = 1324;
inline constexpr int kSwitchMaxTypes = 5;
inline constexpr size_t kSwitchNameMax = 30;
inline constexpr size_t kSwitchAddressMax = 15;
inline constexpr std::uint32_t kSwitchNumberMax = 99999;
inline constexpr size_t kSwitchNumberDigits = 5;
inline constexpr char16_t kSwitchCommand[] = u"DrawSwitchDialog";

// The command (host entry 2). "nameOut" must hold kSwitchNameMax + 1
// characters and "addressOut" kSwitchAddressMax + 1; "types" is the TAB list
// in and the chosen type out. Returns 0 with the outputs filled (a silent run
// without an answer: 0 with the outputs untouched), 41929, 41930, 41981,
// 41982 or 41988.
TarnStatus DrawSwitchDialog(const char16_t* title, const char16_t* prompt, const char16_t* nameLabel,
                            const char16_t* addressLabel, const char16_t* typeLabel,
                            const char16_t* numberLabel, const char16_t* initialName,
                            const char16_t* initialAddress, const char16_t* initialType,
                            std::uint32_t initialNumber, char16_t* nameOut, char16_t* addressOut,
                            char16_t* types, std::uint32_t* numberOut, int helpContext,
                            const char16_t* helpFile, int backEnabled, TarnHostContext* host);

// The inputs of one call, as the log line shows them.
struct SwitchInputs {
    std::u16string title, prompt, name_label, address_label, type_label, number_label;
    std::u16string initial_name, initial_address, initial_type;
    std::uint32_t initial_number = 0;
    std::u16string types;
    std::uint32_t help_context = 0;
    std::u16string help_file;
};

// One answer: what the page or a recorded line gives.
struct SwitchAnswer {
    std::u16string name, address;
    int index = 0;
    std::uint32_t number = 0;
};

std::u16string SwitchLogPrefix(const SwitchInputs& in);
std::u16string SwitchLogLine(const SwitchInputs& in, const SwitchAnswer& answer);
// ReplaySwitchDialog's reading of a recorded answer ("NAME,ADDRESS,INDEX,
// NUMBER"); none when it does not fit "typeCount" types or the limits.
std::optional<SwitchAnswer> ReplaySwitchDialog(std::u16string_view answer, size_t typeCount);

class CSwitchDlg : public CInptrDlg {
  public:
    CSwitchDlg(TarnHostContext* host, SwitchInputs inputs, int backEnabled);

    bool OnInitDialog() override;
    // A type button selects its type alone.
    bool OnCommand(qx::ui::UINT id) override;
    // Checks the number (41959), the name (41958, 41960) and the address
    // (the field's own messages), then records the line and ends with 0.
    void OnNext() override;
    // The address edit's keys, characters, focus and clicks go to the
    // address field's rules; the edit shows the text and selection they leave.
    bool OnEditKey(int id, qx::ui::UINT vk) override;
    void OnChar(int id, char16_t c) override;
    void OnEditFocus(int id) override;
    void OnEditClick(int id, int start, int end) override;

    const SwitchAnswer& answer() const { return answer_; }
    const std::vector<std::u16string>& type_list() const { return type_list_; }

  private:
    // The address field takes the edit's text and selection, and gives them back.
    void LoadAddress();
    void StoreAddress();

    SwitchInputs in_;
    std::vector<std::u16string> type_list_;
    int selected_ = 0;
    CIPAddressEdit address_;
    SwitchAnswer answer_;
};

}  // namespace qx::wizard
