// The plan question and the command-line forms.
#include "setup/driver/install_plan.h"

#include "platform/text/text.h"
#include "platform/ui/ui.h"
#include "setup/framework/setup_codes.h"

namespace {

using qx::setup::SetupString;

// Fills text 1523 for one record: the number replaces the first "%d", then operation, product name
// and version replace the "%s" marks in that order. The number goes in before any name, so a "%d"
// inside a product name stays as it is. A text with fewer marks simply drops the remaining values.
std::u16string PlanLine(int number, const CPackageEntry& r) {
    std::u16string t = SetupString(1523);
    std::u16string_view args[] = {OperationName(r.operation), r.productName, r.version};
    size_t at = t.find(u"%d");
    std::u16string n = qx::text::FormatInt(number);
    if (at != std::u16string::npos) t.replace(at, 2, n);
    at = 0;
    for (std::u16string_view a : args) {
        at = t.find(u"%s", at);
        if (at == std::u16string::npos) break;
        t.replace(at, 2, a);
        // Continues after the inserted value, so a product named "A%sB" is not mistaken for the
        // place of the version.
        at += a.size();
    }
    return t;
}

}  // namespace

int ConfirmPackagePlan(const PackageList& run, std::u16string* lines, const PackageList& uninstall,
                       const char16_t* caption, HWND parent, int mode, const SetupSession& session) {
    // One counter spans both lists: two uninstalls and one run are numbered 1, 2 and 3.
    int counter = 0;
    std::u16string text;
    for (const auto& r : uninstall) text += PlanLine(++counter, *r);
    for (const auto& r : run) text += PlanLine(++counter, *r);
    if (lines) *lines = text;
    if (counter == 0) {
        if (mode > 3)
            MessageBoxW(parent, SetupString(1524).c_str(), caption, MB_OK);
        else
            session.Note(SetupString(1524));
        return IDNO;
    }
    if (mode <= 3) {
        session.Note(text);  // not asked: the log shows what was decided
        return IDYES;
    }
    std::u16string question = SetupString(1527) + u"\n\n" + text + u"\n" + SetupString(1530);
    return MessageBoxW(nullptr, question.c_str(), caption, MB_SYSTEMMODAL | MB_ICONASTERISK | MB_YESNO);
}
