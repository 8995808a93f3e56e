// Fuzz target: a list file of KWCopyFileList as read from disk (UTF-16LE) and
// a logged list record. Checks that every parsed entry can be carried by the
// records (no ",", ")" or line break in its paths), that a header error leaves
// no entries, and that a list record written from parsed fields reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/commands/copy_list_format.h"

using namespace qx::setup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    CopyList list;
    Code code = ParseCopyList(text, &list);
    if (code != kOk && code != kListFileError) std::abort();
    if (code != kOk && !list.entries.empty()) std::abort();
    if (code == kOk && list.entries.empty() && !list.tailError) std::abort();
    for (const CopyListEntry& e : list.entries) {
        for (const std::u16string* s : {&e.source, &e.destination})
            if (s->find_first_of(u",)\r\n") != std::u16string::npos) std::abort();
        std::u16string prefix = CopyListRecordPrefix(u"l", u"s", u"d", u"o");
        std::u16string mismatch = MismatchRecord(e.source, e.destination, e.checksum);
        std::u16string failed = ListFailedRecord(prefix, 41934, 7, mismatch, e.source);
        failed.resize(failed.size() - 2);  // the log's line, without CR LF
        CopyListRecord r;
        if (!ParseCopyListRecord(std::u16string_view(failed).substr(prefix.size()), &r) || r.code != 41934 ||
            r.flags != 7 || r.mismatch != mismatch || r.resumeEntry != e.source)
            std::abort();
    }
    // The same bytes as the rest of a logged record line.
    CopyListRecord r;
    if (ParseCopyListRecord(text, &r) && r.code != 0 && r.resumeEntry.find(u',') != std::u16string::npos)
        std::abort();
    return 0;
}
