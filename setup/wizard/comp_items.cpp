// Components, their list files and the space texts.
#include "setup/wizard/comp_items.h"

#include <cstdio>
#include <limits>

#include "platform/text/text.h"
#include "platform/win/fs/drive_map.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"

namespace qx::wizard {
namespace {

// Pairs TAB-separated component names with groups of list files and adds up the sizes those files
// state, and separately formats and measures disk space. BuildComponentList cuts one name and one
// group at a time and hands them to AddComponent, which splits the group with ParseListFiles and
// then sums it with ReadComponentSize. Each sum comes from ListFileSize, which decodes the head
// that ReadHead loads. The first nonzero status ends the run and goes back to the caller.
constexpr std::u16string_view kDoubleTab = u"\t\t";

// The first "n" bytes of "name" (fewer when the file is shorter) and its size.
bool ReadHead(const std::u16string& name, std::string* head, std::uint64_t* size) {
    // Sharing is for reading only, so the open fails while another handle has the file open for
    // writing.
    HANDLE f = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    DWORD high = 0;
    DWORD low = GetFileSize(f, &high);
    *size = static_cast<std::uint64_t>(high) << 32 | low;
    // The minimum is taken in 64 bits before the cast, so a file of several gigabytes still gives
    // a 65536-byte head.
    head->resize(static_cast<std::size_t>(std::min<std::uint64_t>(*size, kMaxListHeadBytes)));
    std::size_t got = 0;
    bool ok = true;
    while (got < head->size()) {
        DWORD done = 0;
        // ReadFile may deliver less than asked, hence the loop. Zero bytes means the file ended
        // before its reported size; accepting that would leave zero bytes in the tail of the head.
        if (!ReadFile(f, head->data() + got, static_cast<DWORD>(head->size() - got), &done, nullptr) ||
            done == 0) {
            ok = false;
            break;
        }
        got += done;
    }
    CloseHandle(f);
    return ok;
}

// The size on the second line of one list file, or nullopt.
std::optional<std::int32_t> ListFileSize(const std::u16string& name) {
    std::string head;
    std::uint64_t size = 0;
    // The head limit is even too, so cutting a long file never splits a two-byte code unit.
    if (!ReadHead(name, &head, &size) || size == 0 || size % 2 != 0) return std::nullopt;
    std::u16string text;
    for (std::size_t i = 0; i + 1 < head.size(); i += 2)
        text += static_cast<char16_t>(static_cast<unsigned char>(head[i]) |
                                      static_cast<unsigned char>(head[i + 1]) << 8);
    if (!text.empty() && text[0] == u'\uFEFF') text.erase(0, 1);
    const std::size_t lf = text.find(u'\n');
    if (lf == std::u16string::npos) return std::nullopt;  // one line, or a first line past the limit
    // For "ab\r\n1200\r\n" lf is 3 and end is 8, so the digits are the four characters from index
    // 4, "1200".
    std::size_t end = text.find_first_of(u"\r\n", lf + 1);
    if (end == std::u16string::npos) {
        // The second line runs to the end: only when the whole file was read.
        if (size > kMaxListHeadBytes) return std::nullopt;
        end = text.size();
    }
    std::u16string_view digits = std::u16string_view(text).substr(lf + 1, end - lf - 1);
    if (digits.empty()) return std::nullopt;
    std::int64_t value = 0;
    for (char16_t c : digits) {
        if (c < u'0' || c > u'9') return std::nullopt;
        value = value * 10 + (c - u'0');
        // Testing after each digit keeps the 64-bit value from overflowing, however many digits
        // the line has.
        if (value > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
    }
    return static_cast<std::int32_t>(value);
}

TarnStatus AddComponent(std::u16string_view name, std::u16string_view group, CompList* list) {
    auto item = std::make_unique<CCompItem>();
    item->name = name;
    // A group without list files drops the item here, before it reaches the list. A failure in the
    // size step comes after the push, so that item stays in the list with size 0.
    if (TarnStatus rc = ParseListFiles(item.get(), group)) return rc;
    list->push_back(std::move(item));
    return ReadComponentSize(list->back().get());
}

}  // namespace

TarnStatus ParseListFiles(CCompItem* item, std::u16string_view group) {
    for (std::u16string_view piece : text::Split(group, u'\t'))
        if (!piece.empty()) item->list_files.emplace_back(piece);
    return item->list_files.empty() ? kListFileError : 0;
}

TarnStatus ReadComponentSize(CCompItem* item) {
    std::int64_t sum = 0;
    for (const std::u16string& file : item->list_files) {
        std::optional<std::int32_t> size = ListFileSize(file);
        if (!size) return kListFileError;
        sum += *size;
        if (sum > std::numeric_limits<std::int32_t>::max()) return kListFileError;
    }
    // Written only after every file was read, so a failure leaves the previous size in place.
    item->size = static_cast<std::int32_t>(sum);
    return 0;
}

TarnStatus BuildComponentList(std::u16string_view names, std::u16string_view groups, CompList* list) {
    if (!GetProcessHeap()) return qx::setup::kNoMemory;
    for (;;) {
        const std::size_t tab = names.find(u'\t');
        if (tab != std::u16string_view::npos) {
            // With names "A\tB" and groups "a1\ta2\t\tb1", tab is 1 and pair is 5: A gets
            // "a1\ta2", and B with "b1" is left for the last step.
            const std::size_t pair = groups.find(kDoubleTab);
            if (pair == std::u16string_view::npos || pair == 0) return qx::setup::kBadArgument;
            if (TarnStatus rc = AddComponent(names.substr(0, tab), groups.substr(0, pair), list)) return rc;
            names.remove_prefix(tab + 1);
            groups.remove_prefix(pair + kDoubleTab.size());
            continue;
        }
        if (groups.find(kDoubleTab) != std::u16string_view::npos) return qx::setup::kBadArgument;
        if (groups.empty()) {
            // The list must come in empty, because items from an earlier call would hide that no
            // component was paired.
            if (!names.empty() || list->empty()) return qx::setup::kBadArgument;
            return 0;
        }
        return AddComponent(names, groups, list);
    }
}

std::u16string SpaceText(std::uint32_t value, int unit_flag) {
    char buf[32];
    // With flag 1, 5000 gives "4 K"; with flag 0, 2047 gives "2047 K" and 3000 gives "2 M", since
    // the division drops the remainder.
    if (unit_flag == 1)
        std::snprintf(buf, sizeof buf, "%u K", value / 1024);
    else if (value < 2048)
        std::snprintf(buf, sizeof buf, "%u K", value);
    else
        std::snprintf(buf, sizeof buf, "%u M", value / 1024);
    return text::FromUtf8(buf);
}

std::optional<std::uint32_t> FreeKilobytes(std::u16string_view path) {
    if (path.size() < 3) return std::nullopt;
    const std::u16string root(path.substr(0, 3));
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED) return std::nullopt;
    ULONGLONG free_bytes = 0;
    if (!GetDiskFreeSpaceExW(root.c_str(), &free_bytes, nullptr, nullptr)) return std::nullopt;
    // Clusters times bytes in 32 bits would wrap on a large drive: the 64-bit
    // count is clamped to the field instead.
    const ULONGLONG kb = free_bytes / 1024;
    // The limit is just under 4 TB: 5 TB is 5368709120 KB and comes back as 4294967295.
    return static_cast<std::uint32_t>(std::min<ULONGLONG>(kb, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace qx::wizard
