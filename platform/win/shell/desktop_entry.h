// Desktop-entry texts (the freedesktop format that program items and links are
// written in): value escaping and the Exec line of a Windows command line.
//
// Thread-safety: pure functions.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qx::win::shell {

// A string value: "\" as "\\", line breaks, tab and CR as "\n", "\t", "\r".
std::string EscapeDesktopString(std::string_view value);

// The Exec value (before string escaping) of "words": each quoted when it
// holds a character the format reserves, "%" doubled.
std::string DesktopExec(const std::vector<std::u16string>& words);
// The words of a Windows command line (program first), or of an arguments
// text (no program), by the Windows rules.
std::vector<std::u16string> CommandLineWords(std::u16string_view commandLine);
std::vector<std::u16string> ArgumentWords(std::u16string_view arguments);

}  // namespace qx::win::shell
