// dmi_base: the last error, version comparison and the session's install states.
#include <optional>

#include "platform/dmi/inventory.h"
#include "platform/text/text.h"

namespace qx::dmi {
namespace {
// The callers are single-threaded; one text per process, as the callers read
// it right after the failing call.
std::optional<std::u16string>& LastText() {
    static std::optional<std::u16string> text;
    return text;
}
}  // namespace

int Fail(int code, DmiDetail detail, int* detail_out, std::u16string text) {
    if (detail_out != nullptr) *detail_out = detail;
    LastText() = std::move(text);
    return code;
}

const char16_t* LastErrorText() {
    return LastText() ? LastText()->c_str() : nullptr;
}

void ClearError() {
    LastText().reset();
}

namespace {
// Splits off one dotted component: its number and the text after its digits.
void NextComponent(std::u16string_view& v, unsigned long long* number, std::u16string_view* rest) {
    std::size_t dot = v.find(u'.');
    std::u16string_view part = v.substr(0, dot);
    v = dot == std::u16string_view::npos ? std::u16string_view() : v.substr(dot + 1);
    std::size_t digits = 0;
    unsigned long long n = 0;
    while (digits < part.size() && qx::text::IsDigit(part[digits])) {
        // Saturates: a run of digits past 19 places compares as the largest.
        n = n > (~0ull - 9) / 10 ? ~0ull : n * 10 + (part[digits] - u'0');
        ++digits;
    }
    *number = n;
    *rest = part.substr(digits);
}
}  // namespace

int CompareVersions(std::u16string_view a, std::u16string_view b) {
    while (!a.empty() || !b.empty()) {
        unsigned long long na = 0, nb = 0;
        std::u16string_view ra, rb;
        NextComponent(a, &na, &ra);
        NextComponent(b, &nb, &rb);
        if (na != nb) return na < nb ? -1 : 1;
        if (int c = qx::text::CompareNoCase(ra, rb); c != 0) return c < 0 ? -1 : 1;
    }
    return 0;
}

SWDependType_t InverseDependType(SWDependType_t type) {
    switch (type) {
        case SWDependNeededBy:
            return SWDependNeeds;
        case SWDependNeeds:
            return SWDependNeededBy;
        case SWDependPatchedBy:
            return SWDependPepOf;
        case SWDependPepOf:
            return SWDependPatchedBy;
        case SWDependPartOf:
            return SWDependContains;
        case SWDependContains:
            return SWDependPartOf;
        default:
            return type;
    }
}

}  // namespace qx::dmi

CDmiSession::~CDmiSession() = default;

CDmiSWInstallInfoGroup* CDmiSession::InstallInfoGrp(CDmiSWComponent* component) {
    return component != nullptr ? &component->info : nullptr;
}
