// The running-tools check.
#include "setup/uninstall/running_tools.h"

#include <fstream>
#include <sstream>

#include "platform/base/root.h"
#include "platform/sysops/sysops.h"
#include "platform/text/text.h"
#include "platform/win/library.h"
#include "platform/win/sys/system.h"

// Must be zero-terminated, since it is passed as a plain pointer where a string_view is expected.
extern const char kMaintenanceToolTable[];

namespace {

constexpr int kCallerCode = 18;

}  // namespace

// Rows that do not fit the form are skipped silently and do not use up the limit, which counts
// accepted rows only.
std::vector<MaintenanceTool> ParseMaintenanceTools(std::string_view text) {
    std::vector<MaintenanceTool> out;
    size_t start = 0;
    while (start < text.size() && out.size() < kMaxMaintenanceTools) {
        size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? text.size() - start : end - start);
        // Moved on before the checks below, so that a skipped line cannot be read again.
        start = end == std::string_view::npos ? text.size() : end + 1;
        // Must come before the control character check, which would otherwise reject every CR LF
        // line.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == 0 || tab == std::string_view::npos || tab + 1 >= line.size()) continue;
        bool control = false;  // one tab between the two names, no other control character
        // The cast matters for UTF-8 names: where char is signed, bytes from 0x80 up would be
        // negative and count as control characters.
        for (size_t i = 0; i < line.size(); ++i)
            control =
                control || (i != tab && (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7F));
        if (control) continue;
        out.push_back({qx::text::FromUtf8(line.substr(0, tab)), qx::text::FromUtf8(line.substr(tab + 1))});
    }
    return out;
}

// A table file that opens under the root replaces the built-in one entirely, even if it yields no
// rows.
std::vector<MaintenanceTool> ReadMaintenanceTools() {
    if (qx::RootIsSet()) {
        std::ifstream in(qx::RootPath("etc/setup/maintenance_tools"));
        if (in) {
            std::stringstream s;
            s << in.rdbuf();
            return ParseMaintenanceTools(s.str());
        }
    }
    return ParseMaintenanceTools(kMaintenanceToolTable);
}

// A return of 0 means that the search completed, not that nothing runs; that is told by *running,
// which is appended to and not cleared. Both pointers may be null.
qx::setup::Code FindRunningTools(std::u16string* running, std::u16string* error) {
    HMODULE kw = LoadLibraryW(u"kw.dll");
    auto find = kw ? reinterpret_cast<KWsop_tFindProcess>(GetProcAddress(kw, "KWsop_FindProcess")) : nullptr;
    if (!find) {
        if (kw) FreeLibrary(kw);
        // 41935 is both the message number and the returned code, whether the library or its
        // function is missing.
        std::u16string t = qx::setup::SetupString(41935);
        size_t at = t.find(u"%s");
        if (at != std::u16string::npos) t.replace(at, 2, u"kw.dll");
        if (error) *error = t;
        return 41935;
    }
    for (const MaintenanceTool& tool : ReadMaintenanceTools()) {
        DWORD first = 0, count = 0;
        int rc = find(tool.process.c_str(), GetProcessHeap(), kCallerCode, u"", &first, &count);
        // The first failure ends the search; names already added to *running stay there.
        if (rc != 0) {
            if (error)
                *error = qx::text::FromUtf8("KWsop_FindProcess function failed, rc = " +
                                            std::to_string(static_cast<unsigned>(rc)) + ".");
            FreeLibrary(kw);
            return static_cast<qx::setup::Code>(rc);
        }
        if (count > 0 && running) *running += tool.display + u";";
    }
    FreeLibrary(kw);
    return 0;
}
