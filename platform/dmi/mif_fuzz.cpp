// Fuzz target of the MIF reader: any bytes are read or refused, never a
// crash; what is read writes back into a MIF that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/dmi/mif.h"
#include "platform/text/text.h"

namespace {

// Undoes what the lexer does to escapes: a"b becomes "a\"b". Going byte by byte is enough, because
// in UTF-8 the bytes of a quote or backslash do not occur inside longer sequences.
std::string Quote(const std::u16string& s) {
    std::string out = "\"";
    for (char c : qx::text::ToUtf8(s)) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

std::string Attr(const char* name, const std::u16string& value) {
    return std::string("Start Attribute Name = \"") + name + "\" Value = " + Quote(value) +
           " End Attribute\n";
}

// The inverse of DependencyType in mif.cpp. A type added there needs a case here, or the default
// would write it as Conflicts and the comparison of types would abort.
const char* TypeWord(SWDependType_t t) {
    switch (t) {
        case SWDependNeededBy:
            return "Requires";
        case SWDependPatchedBy:
            return "Patches";
        case SWDependPartOf:
            return "Contains";
        default:
            return "Conflicts";
    }
}

// Writes just the fields ParseMif fills. Subtype is written even if the input had none, so the
// default subtype of a StoredComponent has to be one that ParseMif accepts.
std::string Write(const qx::dmi::StoredComponent& c) {
    std::string m = "Start Component\nStart Group\nName = \"ComponentID\"\n";
    m += Attr("Manufacturer", c.manufacturer) + Attr("Product", c.product) + Attr("Version", c.version);
    m += "End Group\nStart Group\nName = \"SoftwareComponent\"\n";
    m += Attr("Subtype", qx::text::FormatInt(c.subtype)) + "End Group\n";
    for (const auto& d : c.deps) {
        m += "Start Group\nName = \"Dependency\"\n";
        m += Attr("Type", qx::text::U16(TypeWord(d.type))) + Attr("Manufacturer", d.manufacturer) +
             Attr("Product", d.product);
        // Leaving the attribute out reads back as the same empty min_version.
        if (!d.min_version.empty()) m += Attr("Version", d.min_version);
        m += "End Group\n";
    }
    return m + "End Component\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto first = qx::dmi::ParseMif(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!first.ok()) return 0;
    const qx::dmi::StoredComponent& a = first.value();
    // Texts with line breaks or lone surrogates do not survive a UTF-8 MIF.
    for (const std::u16string* s : {&a.manufacturer, &a.product, &a.version}) {
        // ToUtf8 sets this when it had to substitute something. Lone surrogates can come from
        // UTF-16 input, whose units Decode copies as they stand.
        bool replaced = false;
        qx::text::ToUtf8(*s, &replaced);
        if (replaced || s->find(u'\n') != std::u16string::npos) return 0;
    }
    for (const auto& d : a.deps)
        for (const std::u16string* s : {&d.manufacturer, &d.product, &d.min_version}) {
            bool replaced = false;
            qx::text::ToUtf8(*s, &replaced);
            if (replaced || s->find(u'\n') != std::u16string::npos) return 0;
        }
    // UTF-16 input of three-byte characters grows as UTF-8: past the limit is no fault.
    const std::string again = Write(a);
    if (again.size() > qx::dmi::kMaxMifBytes) return 0;
    auto second = qx::dmi::ParseMif(again);
    // A refusal here means that Quote, Write and the parser disagree. Long texts are no reason for
    // one: the added backslashes do not count towards kMaxMifTextUnits.
    if (!second.ok()) std::abort();
    const qx::dmi::StoredComponent& b = second.value();
    // The number of dependencies is compared before the loop below indexes both lists by the same
    // i.
    if (a.manufacturer != b.manufacturer || a.product != b.product || a.version != b.version ||
        a.subtype != b.subtype || a.deps.size() != b.deps.size())
        std::abort();
    // Compares position by position, so the order of the dependencies must survive as well.
    for (std::size_t i = 0; i < a.deps.size(); ++i)
        if (a.deps[i].type != b.deps[i].type || a.deps[i].product != b.deps[i].product ||
            a.deps[i].manufacturer != b.deps[i].manufacturer ||
            a.deps[i].min_version != b.deps[i].min_version)
            std::abort();
    return 0;
}
