#include "platform/win/shell/desktop_entry.h"

#include "platform/text/text.h"
#include "platform/win/process/command_line.h"

namespace qx::win::shell {

std::string EscapeDesktopString(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

namespace {

// One Exec word: quoted when it holds a reserved character; inside quotes
// '"', '`', '$' and '\' take a backslash. '%' is a field code, so it doubles.
std::string ExecWord(const std::string& word) {
    static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
    std::string doubled;
    for (char c : word) {
        doubled += c;
        if (c == '%') doubled += '%';
    }
    if (!doubled.empty() && doubled.find_first_of(kReserved) == std::string::npos) return doubled;
    std::string out = "\"";
    for (char c : doubled) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

}  // namespace

std::string DesktopExec(const std::vector<std::u16string>& words) {
    std::string out;
    for (const auto& w : words) {
        if (!out.empty()) out += ' ';
        out += ExecWord(text::ToUtf8(w));
    }
    return out;
}

std::vector<std::u16string> CommandLineWords(std::u16string_view commandLine) {
    return process::SplitCommandLine(commandLine);
}

std::vector<std::u16string> ArgumentWords(std::u16string_view arguments) {
    // A stand-in program word, so that the first argument follows the rules of
    // a later word.
    std::vector<std::u16string> words = process::SplitCommandLine(u"x " + std::u16string(arguments));
    if (!words.empty()) words.erase(words.begin());
    return words;
}

}  // namespace qx::win::shell
