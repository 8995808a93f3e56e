// Fuzz target: a site history log record as read from disk. Checks that the
// line reader only hands out trimmed, non-empty lines without line breaks, that
// the identity parse succeeds exactly when five lines are there, and that
// carrying an unfinished record keeps every command line in exactly one list.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/framework/module_loader.h"
#include "setup/framework/site_log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    std::vector<std::u16string> lines = RecordLines(text);
    for (const std::u16string& l : lines) {
        if (l.empty() || l.find_first_of(u"\r\n") != std::u16string::npos || l.front() == u' ' ||
            l.back() == u' ')
            std::abort();
    }
    OperationRecord record;
    std::u16string terminated = text;
    if (terminated.find(u'\0') != std::u16string::npos) terminated.resize(terminated.find(u'\0'));
    int parsed = ParseOperationRecord(terminated.c_str(), &record);
    if (parsed != (RecordLines(terminated).size() >= 5 ? 1 : 0)) std::abort();

    CTarnCodeModule module(u"fuzz");
    module.CarryRecord(text, false);
    std::size_t kept = module.pending->size() + module.createdFolders->size() + module.copiedFiles->size() +
                       module.registryRecords->size();
    std::size_t commands = lines.size() > 5 ? lines.size() - 5 : 0;
    if (kept != commands) std::abort();
    for (const std::u16string& f : *module.createdFolders)
        if (f.find(u')') != std::u16string::npos) std::abort();
    return 0;
}
