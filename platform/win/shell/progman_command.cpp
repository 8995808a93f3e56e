// The execute command's text form and an item's desktop-entry text.
#include <cstdio>

#include "platform/text/text.h"
#include "platform/win/shell/desktop_entry.h"
#include "platform/win/shell/progman.h"

namespace qx::win::shell {

bool ParseProgmanCommand(std::u16string_view command, std::u16string* name,
                         std::vector<std::u16string>* fields) {
    name->clear();
    fields->clear();
    if (command.size() < 4 || command.front() != u'[' || command.substr(command.size() - 2) != u")]")
        return false;
    std::u16string_view body = command.substr(1, command.size() - 3);
    const std::size_t open = body.find(u'(');
    if (open == std::u16string_view::npos || open == 0) return false;
    *name = std::u16string(body.substr(0, open));
    std::u16string_view args = body.substr(open + 1);
    // A field with ")" cannot be told from the command's own end.
    if (args.find(u')') != std::u16string_view::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = args.find(u',', start);
        fields->emplace_back(
            args.substr(start, comma == std::u16string_view::npos ? args.npos : comma - start));
        if (comma == std::u16string_view::npos) break;
        start = comma + 1;
    }
    return true;
}

std::string DesktopEntryForItem(std::u16string_view commandLine, std::u16string_view name,
                                std::u16string_view iconFile, unsigned iconIndex) {
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeDesktopString(text::ToUtf8(name)) + "\n";
    text += "Exec=" + EscapeDesktopString(DesktopExec(CommandLineWords(commandLine))) + "\n";
    if (!iconFile.empty()) text += "Icon=" + EscapeDesktopString(text::ToUtf8(iconFile)) + "\n";
    text += "X-Quorvane-CommandLine=" + EscapeDesktopString(text::ToUtf8(commandLine)) + "\n";
    char index[32];
    std::snprintf(index, sizeof index, "%u", iconIndex);
    if (!iconFile.empty()) text += std::string("X-Quorvane-IconIndex=") + index + "\n";
    return text;
}

}  // namespace qx::win::shell
