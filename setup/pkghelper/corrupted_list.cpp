// Reading the checksum report and the stored corrupted-files list.
#include "setup/pkghelper/corrupted_list.h"

namespace {

// The next tab of the zero-terminated text at "at", or null.
char16_t* NextTab(char16_t* at) {
    // The walk ends at the terminating zero, so nothing behind the text is read.
    for (; *at; ++at)
        if (*at == u'\t') return at;
    return nullptr;
}

}  // namespace

std::vector<ChecksumRecord> SplitChecksumReport(char16_t* list) {
    std::vector<ChecksumRecord> records;
    for (char16_t* at = list;;) {
        char16_t* tab = NextTab(at);
        // Without a source or target tab, the rest yields no record: "a\tb\tc\td\te" gives only a,
        // b, c.
        if (!tab) break;
        *tab = u'\0';
        char16_t* target = tab + 1;
        tab = NextTab(target);
        if (!tab) break;
        *tab = u'\0';
        char16_t* checksum = tab + 1;
        tab = NextTab(checksum);
        // The last checksum may lack a closing tab; the text's own zero ends it.
        if (tab) *tab = u'\0';
        records.push_back({at, target, checksum});
        if (!tab) break;
        at = tab + 1;
    }
    return records;
}

void ReadCorruptedGroups(const char16_t* texts, std::size_t bytes, std::vector<std::u16string>* sources,
                         std::vector<std::u16string>* targets, std::vector<std::u16string>* checksums) {
    // An odd last byte is dropped: 7 bytes give 3 units.
    const std::size_t units = bytes / sizeof(char16_t);
    std::size_t used = 0;
    for (;;) {
        // Collected locally and appended only when all three texts are complete, so a cut-off
        // group adds nothing and the lists stay equally long.
        std::u16string group[3];
        for (int i = 0; i < 3; ++i) {
            if (used >= units) return;
            std::size_t end = used;
            while (end < units && texts[end] != u'\0') ++end;
            if (end >= units) return;  // not terminated inside the value
            group[i].assign(texts + used, end - used);
            used = end + 1;
        }
        // Tested before the appends, so an empty source adds nothing to any list.
        if (group[0].empty()) return;
        sources->push_back(std::move(group[0]));
        targets->push_back(std::move(group[1]));
        checksums->push_back(std::move(group[2]));
    }
}
