// List file parsing and the texts of the list records.
#include "setup/commands/copy_list_format.h"

#include <limits>

#include "platform/text/text.h"

namespace qx::setup {

namespace {

// The lines of the text, split at CR LF; the last line may lack its CR LF,
// and an empty text after the last CR LF is no line.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
    std::vector<std::u16string_view> out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(u"\r\n", start);
        if (end == std::u16string_view::npos) end = text.size();
        out.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return out;
}

bool AllDigits(std::u16string_view s) {
    if (s.empty()) return false;
    for (char16_t c : s)
        if (c < u'0' || c > u'9') return false;
    return true;
}

bool ParseDigits64(std::u16string_view s, std::uint64_t* value) {
    if (!AllDigits(s)) return false;
    std::uint64_t v = 0;
    for (char16_t c : s) {
        std::uint64_t d = static_cast<std::uint64_t>(c - u'0');
        if (v > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return false;
        v = v * 10 + d;
    }
    *value = v;
    return true;
}

bool ParseDigits32(std::u16string_view s, std::uint32_t* value) {
    std::uint64_t v = 0;
    if (!ParseDigits64(s, &v) || v > std::numeric_limits<std::uint32_t>::max()) return false;
    *value = static_cast<std::uint32_t>(v);
    return true;
}

bool HoldsLineBreak(std::u16string_view s) {
    return s.find_first_of(u"\r\n") != std::u16string_view::npos;
}

// A field that may go into a record line.
bool Carriable(std::u16string_view s) {
    return !HoldsLineBreak(s) && !HasRecordSeparator(s);
}

std::u16string Decimal(long long v) {
    return qx::text::FormatInt(v);
}

}  // namespace

Code ParseCopyList(std::u16string_view text, CopyList* list) {
    if (!list) return kBadArgument;
    *list = CopyList{};
    const std::vector<std::u16string_view> l = SplitLines(text);
    // Lines 1 to 3 and at least one entry; the header lines must be ended.
    if (l.size() < 4) return kListFileError;
    if (!ParseDigits64(l[1], &list->totalBytes)) return kListFileError;
    std::size_t i = 3;
    if (l[i] == kPathOverrideLine) {
        if (i + 1 >= l.size()) return kListFileError;
        std::u16string_view choice = l[i + 1];
        if (choice == kOverrideWinSysDir) {
            list->override = PathOverride::kWinSysDir;
        } else if (choice == kOverrideWinDir) {
            list->override = PathOverride::kWinDir;
        } else if (choice == kOverrideSysOpsDir) {
            list->override = PathOverride::kSysOpsDir;
        } else {
            if (!Carriable(choice)) return kListFileError;
            list->override = PathOverride::kText;
            list->overrideText = std::u16string(choice);
        }
        i += 2;
    }
    if (i < l.size() && l[i] == kSharedFilesLine) {
        list->shared = true;
        ++i;
    }
    if (i >= l.size()) return kListFileError;
    for (; i < l.size(); i += 3) {
        if (i + 2 >= l.size()) {
            list->tailError = true;
            break;
        }
        CopyListEntry e;
        if (!Carriable(l[i]) || !Carriable(l[i + 2]) || !ParseDigits32(l[i + 1], &e.checksum)) {
            list->tailError = true;
            break;
        }
        e.source = std::u16string(l[i]);
        e.destination = std::u16string(l[i + 2]);
        list->entries.push_back(std::move(e));
    }
    return kOk;
}

std::u16string CopyListRecordPrefix(std::u16string_view listFile, std::u16string_view sourceDir,
                                    std::u16string_view destDir, std::u16string_view sysOpsDir) {
    std::u16string s(kCopyListRecordName);
    s += u'(';
    s += listFile;
    s += u',';
    s += sourceDir;
    s += u',';
    s += destDir;
    s += u',';
    s += sysOpsDir;
    s += u',';
    return s;
}

std::u16string ListFinishedRecord(std::u16string_view prefix, std::uint32_t flags,
                                  std::u16string_view mismatch) {
    std::u16string s(prefix);
    s += u"0,";
    s += qx::text::FormatUInt(flags);
    s += u',';
    s += mismatch;
    s += u")\r\n";
    return s;
}

std::u16string ListFailedRecord(std::u16string_view prefix, Code code, std::uint32_t flags,
                                std::u16string_view mismatch, std::u16string_view lineA) {
    std::u16string s(prefix);
    s += Decimal(static_cast<int>(code));
    s += u',';
    s += qx::text::FormatUInt(flags);
    s += u',';
    s += mismatch;
    s += u',';
    s += lineA;
    s += u")\r\n";
    return s;
}

std::u16string MismatchRecord(std::u16string_view source, std::u16string_view destination,
                              std::uint32_t expected) {
    std::u16string s;
    s += u'\t';
    s += source;
    s += u'\t';
    s += destination;
    s += u'\t';
    s += qx::text::FormatUInt(expected);
    return s;
}

bool ParseCopyListRecord(std::u16string_view rest, CopyListRecord* record) {
    if (!record) return false;
    std::size_t comma = rest.find(u',');
    if (comma == std::u16string_view::npos) return false;
    std::u16string_view code = rest.substr(0, comma);
    bool negative = !code.empty() && code[0] == u'-';
    std::uint32_t magnitude = 0;
    if (!ParseDigits32(negative ? code.substr(1) : code, &magnitude)) return false;
    long long value = negative ? -static_cast<long long>(magnitude) : static_cast<long long>(magnitude);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return false;
    rest.remove_prefix(comma + 1);
    comma = rest.find(u',');
    if (comma == std::u16string_view::npos || !ParseDigits32(rest.substr(0, comma), &record->flags))
        return false;
    rest.remove_prefix(comma + 1);
    std::size_t close = rest.rfind(u')');
    if (close == std::u16string_view::npos) return false;
    rest = rest.substr(0, close);
    record->code = static_cast<int>(value);
    if (record->code == 0) {
        record->mismatch = std::u16string(rest);
        record->resumeEntry.clear();
        return true;
    }
    std::size_t last = rest.rfind(u',');
    if (last == std::u16string_view::npos) return false;
    record->mismatch = std::u16string(rest.substr(0, last));
    record->resumeEntry = std::u16string(rest.substr(last + 1));
    return true;
}

Code AppendMismatch(char16_t* buffer, std::uint32_t* capacity, std::u16string_view text) {
    std::size_t used = qx::text::LengthBounded(buffer, *capacity);
    // A buffer without its terminator inside the capacity counts as full.
    std::uint64_t needed = static_cast<std::uint64_t>(used) + text.size() + 1;
    if (needed > *capacity) {
        *capacity = needed > std::numeric_limits<std::uint32_t>::max()
                        ? std::numeric_limits<std::uint32_t>::max()
                        : static_cast<std::uint32_t>(needed);
        return kBufferTooSmall;
    }
    std::copy(text.begin(), text.end(), buffer + used);
    buffer[used + text.size()] = u'\0';
    return kOk;
}

std::u16string_view MismatchToRestore(std::u16string_view current, std::u16string_view old) {
    if (!current.empty() && old.size() >= current.size() && old.substr(0, current.size()) == current)
        return old.substr(current.size());
    return old;
}

}  // namespace qx::setup
