// The site history log's header, record opening and end, time stamp and reader.
#include "setup/framework/site_log.h"

#include <cstdio>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "setup/framework/module_loader.h"
#include "setup/framework/setup_utils.h"

namespace {

// The cast through unsigned char keeps a byte above 127 from being sign-extended: 0xE9 becomes
// U+00E9, not U+FFE9.
std::u16string Ascii(const char* s) {
    std::u16string out;
    for (; *s; ++s) out += static_cast<char16_t>(static_cast<unsigned char>(*s));
    return out;
}

// A blank line would be skipped by RecordLines, and ParseOperationRecord would then take the
// manufacturer for the version; the placeholder keeps the fields in their places.
std::u16string OrNotAvailable(const std::u16string& text) {
    return text.empty() ? qx::setup::SetupString(kNotAvailableString) : text;
}

bool WriteLine(const std::u16string& text, HANDLE log) {
    std::u16string line = text + u"\r\n";
    return WriteSiteLog(line.c_str(), log) == 1;
}

bool IsSpace(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

}  // namespace

// Base and version are joined without a separator: "Base" and "1.2" give "Base1.2.ntp" for a
// patch.
std::u16string SiteLogName(std::u16string_view base, std::u16string_view version, bool is_patch) {
    std::u16string name(base);
    if (is_patch) {
        name += version;
        name += kPatchLogExt;
    } else {
        name += kProductLogExt;
    }
    return name;
}

// 5 March 2024, 09:07:03 gives "Mar 05, 24", two spaces of padding and "09:07:03", 20 characters
// in all.
std::u16string FormatLogTime(const std::tm& t) {
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[32], clock[16];
    // A month outside 0 to 11 falls back to January, so the name table is not read out of bounds.
    int month = t.tm_mon >= 0 && t.tm_mon < 12 ? t.tm_mon : 0;
    std::snprintf(date, sizeof date, "%s %02d, %02d", kMonths[month], t.tm_mday % 100,
                  (t.tm_year + 1900) % 100);
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", t.tm_hour % 100, t.tm_min % 100, t.tm_sec % 100);
    std::u16string stamp = Ascii(date).substr(0, 10);
    stamp.resize(12, u' ');
    return stamp + Ascii(clock);
}

std::u16string FormatLogTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return FormatLogTime(local);
}

int WriteOperationBegin(HANDLE log, const OperationHeader& h, CTarnCodeModule* carried) {
    DWORD high = 0;
    DWORD size = GetFileSize(log, &high);
    // INVALID_FILE_SIZE can also be a real low half, so the error code decides. A log of 4 GB or
    // more is refused, as the header holds a 32-bit offset; nothing has been written yet.
    if ((size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || high != 0) return 0;
    char number[32];
    std::snprintf(number, sizeof number, "Last Operation:%u", size);
    // The size taken before any write is where the new record will start. For 1000 bytes the mark
    // and "Last Operation:1000" make 20 characters, 28 spaces fill up to 48, and CR LF makes 50,
    // or 100 bytes. The fixed length lets the header be overwritten without touching the first
    // record.
    std::u16string header = u"\xFEFF" + Ascii(number);
    if (header.size() < kLogHeaderChars) header.resize(kLogHeaderChars, u' ');
    header += u"\r\n";
    if (header.size() * 2 != kLogHeaderBytes) return 0;  // an offset of 33 digits cannot happen with 32 bits
    if (SetFilePointer(log, 0, nullptr, FILE_BEGIN) != 0 || !WriteSiteLog(header.c_str(), log)) return 0;
    if (SetFilePointer(log, 0, nullptr, FILE_END) == INVALID_SET_FILE_POINTER &&
        GetLastError() != ERROR_SUCCESS)
        return 0;
    std::u16string dll = h.dllPath;
    StripToFileName(&dll);
    std::u16string type = h.patchVersion.empty() ? qx::setup::SetupString(kNotAvailableString) : h.patchType;
    // After the marker, the order here is the one ParseOperationRecord reads by index, so both
    // must change together.
    const std::u16string lines[] = {
        kOperationBegin,
        OrNotAvailable(h.version),
        OrNotAvailable(h.manufacturer),
        OrNotAvailable(h.product),
        kPatchTypeLabel + type + kLastOperationTimeLabel + FormatLogTime(),
        dll,
    };
    for (const std::u16string& line : lines)
        if (!WriteLine(line, log)) return 0;
    if (!carried) return 1;
    if (carried->createdFolders)
        for (const std::u16string& folder : *carried->createdFolders)
            if (!WriteLine(u"CreateDirectory(" + folder + u")", log)) return 0;
    if (carried->registryRecords) {
        for (const std::u16string& line : *carried->registryRecords)
            if (!WriteLine(line, log)) return 0;
        // Dropped only once each line is written; a failure above returns with the list intact.
        // The folder and file lists are kept.
        carried->registryRecords.reset();
    }
    if (carried->copiedFiles)
        for (const std::u16string& file : *carried->copiedFiles)
            if (!WriteLine(u"CopyFile(" + file + u")", log)) return 0;
    return 1;
}

int WriteOperationEnd(HANDLE log) {
    return WriteLine(kOperationEnd, log) ? 1 : 0;
}

// "A\r\n B \r\nC" gives "A" and "B": the empty piece between CR and LF is skipped, and C has no
// line break after it.
std::vector<std::u16string> RecordLines(std::u16string_view text) {
    std::vector<std::u16string> lines;
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n') continue;
        std::u16string_view piece = text.substr(start, i - start);
        start = i + 1;
        while (!piece.empty() && IsSpace(piece.front())) piece.remove_prefix(1);
        while (!piece.empty() && IsSpace(piece.back())) piece.remove_suffix(1);
        if (!piece.empty()) lines.emplace_back(piece);
    }
    return lines;
}

// The text must start after the "Operation Begin" line, or that line would be read as the version.
// Fields are gathered in a local record, so a failed call leaves *record unchanged.
int ParseOperationRecord(const char16_t* text, OperationRecord* record) {
    if (!text || !record) return 0;
    std::vector<std::u16string> lines = RecordLines(text);
    if (lines.size() < static_cast<size_t>(kRecordHeaderLines)) return 0;
    OperationRecord r;
    r.version = lines[0];
    r.manufacturer = lines[1];
    r.product = lines[2];
    const std::u16string& typeLine = lines[3];
    size_t at = typeLine.find(kPatchTypeLabel);
    if (at != std::u16string::npos) {
        // The labels follow each other without a separator: "Patch Type:SPLast Operation Time:Mar
        // 05, 24  09:07:03" gives the type "SP" and the rest as time stamp.
        std::u16string rest = typeLine.substr(at + std::char_traits<char16_t>::length(kPatchTypeLabel));
        size_t time = rest.find(kLastOperationTimeLabel);
        if (time != std::u16string::npos) {
            r.patchType = rest.substr(0, time);
            r.timeStamp = rest.substr(time + std::char_traits<char16_t>::length(kLastOperationTimeLabel));
        } else {
            r.patchType = rest;
        }
    } else {
        // Without the label the whole line counts as the type and the time stamp stays empty.
        r.patchType = typeLine;
    }
    r.dllName = lines[4];
    *record = std::move(r);
    return 1;
}
