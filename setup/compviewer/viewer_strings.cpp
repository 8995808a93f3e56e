// compviewer's texts. Where they differ from setupcore's the maker word is the
// viewer's own; the rest are the dialog's labels and field texts.
#include "setup/compviewer/viewer_strings.h"

#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "setup/framework/host_policy.h"
#include "setup/framework/setup_codes.h"
#include "setup/framework/setup_utils.h"

namespace {

// The text is narrow UTF-8 here and becomes UTF-16 once, when the table is built.
struct Entry {
    std::uint32_t id;
    const char* text;
};

// clang-format off
constexpr Entry kViewerStrings[] = {
    {402, "Last Operation Time:"},
    {404, "PEP Type:"},
    {501, "DMI component"},
    {502, "Manufacturer:"},
    {503, "Root component '%s'"},
    {504, "Product Name:"},
    {506, "Version:"},
    {507, "List of all PEPs"},
    {512, "&Remove"},
    {513, "&Show Suites"},
    {532, "DMI Viewer"},
    {534, "This component is a PEP"},
    {535, "This component has unknown type"},
    {536, "This component is a suite"},
    {537, "This component is a software package"},
    {538, "This component has unknown dependency with the root component"},
    {539, "This component has conflict with the root component"},
    {540, "This component is needed by the root component"},
    {541, "This component is patched by the root component"},
    {542, "This component needs the root component"},
    {543, "This component contains the root component"},
    {544, "This component is part of the root component"},
    {545, "This component is a PEP of the root component"},
    {546, "This component is the root component"},
    {547, "This component is present"},
    {548, "This component fails in install operation"},
    {549, "This component fails in upgradefrom operation"},
    {550, "This component fails in upgradeto operation"},
    {551, "This component fails in uninstall operation"},
    {552, "This component has been uninstalled"},
    {553, "Rea&d"},
    {1024, "Show &PEPs"},
    {1030, "Selbo Setup"},
    {1332, "Selbo System Operations"},
    {1499, "Selbo Setup has finished the operation. Please press OK to exit Setup."},
    {1520, "Setup is now examining your system. Please wait..."},
    {1524, "Setup concludes that no actions needs to be taken. Please press OK.\n"},
    {1536, "Please contact Selbo technical support for assistance."},
};
// clang-format on

}  // namespace

// Built on the first call and kept until the program ends. It is never freed, so the pointer that
// ApplyViewerPolicy puts into the policy stays good even while other static objects are destroyed.
const std::map<std::uint32_t, std::u16string>& ViewerStringTable() {
    static const auto* table = [] {
        auto* t = new std::map<std::uint32_t, std::u16string>(qx::setup::SetupStringTable());
        // Assignment replaces a framework text with the same id, such as 1332; an insert would
        // keep the framework's wording. Ids that are not listed here, such as 41982, keep the
        // framework's text.
        for (const Entry& e : kViewerStrings) (*t)[e.id] = qx::text::FromUtf8(e.text);
        return t;
    }();
    return *table;
}

// Clears the host strings first, so that an id from an earlier table cannot survive when the new
// one lacks it. The table is then used twice: registered for the windows, and kept by pointer in
// the policy, where setup code still finds it after the registered strings are cleared.
void ApplyViewerPolicy(const std::map<std::uint32_t, std::u16string>& table) {
    qx::ui::ClearHostStrings();
    qx::ui::RegisterHostStrings(table);
    qx::setup::HostPolicy policy;
    policy.processCancelCheck = false;
    policy.bareMessageLines = true;
    policy.logMessages = false;
    policy.strings = &table;
    qx::setup::SetHostPolicy(policy);
}

// Keeps a missing text apart from an empty one, so a caller can leave a control's own text in
// place.
std::optional<std::u16string> ViewerString(std::uint32_t id) {
    return qx::ui::HostString(id);
}

// For callers that need some text in any case, such as titles and message boxes.
std::u16string ViewerText(std::uint32_t id) {
    return ViewerString(id).value_or(std::u16string());
}
