// The UTF-16 log files: writing texts, reading a whole log or its last
// operation, and carrying a resumed run's consumed lines over.
#include <cstring>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/framework/setup_utils.h"

namespace {

constexpr char16_t kBom = 0xFEFF;
constexpr char16_t kHeaderPrefix[] = u"Last Operation:";
constexpr DWORD kMaxLogBytes = 256u << 20;  // a log beyond this is refused, not allocated

bool Valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// The offset the header names, or -1 for a malformed header. The number must fit 32 bits.
long long HeaderOffset(const char16_t* header, size_t units) {
    size_t i = 0;
    if (i < units && header[i] == kBom) ++i;
    for (const char16_t* p = kHeaderPrefix; *p; ++p, ++i)
        if (i >= units || header[i] != *p) return -1;
    unsigned long long v = 0;
    size_t digits = 0;
    for (; i < units && header[i] >= u'0' && header[i] <= u'9'; ++i, ++digits) {
        v = v * 10 + static_cast<unsigned long long>(header[i] - u'0');
        if (v > 0xFFFFFFFFull) return -1;
    }
    return digits == 0 ? -1 : static_cast<long long>(v);
}

}  // namespace

int WriteSiteLog(const char16_t* text, HANDLE file) {
    if (!text || !Valid(file)) return 0;
    DWORD bytes = static_cast<DWORD>(qx::text::Length(text) * sizeof(char16_t));
    DWORD done = 0;
    return WriteFile(file, text, bytes, &done, nullptr) && done == bytes ? 1 : 0;
}

int ReadExact(HANDLE file, void* buffer, DWORD n) {
    if (!buffer) return 0;
    DWORD done = 0;
    if (!ReadFile(file, buffer, n, &done, nullptr) || done != n) return 0;
    DWORD at = n & ~1u;
    static_cast<unsigned char*>(buffer)[at] = 0;
    static_cast<unsigned char*>(buffer)[at + 1] = 0;
    return 1;
}

int ReadLogText(char16_t** text, HANDLE file, int whole, HANDLE heap) {
    if (!text || !heap) return 0;
    *text = nullptr;
    DWORD high = 0;
    DWORD size = GetFileSize(file, &high);
    if ((size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) || high != 0 || size > kMaxLogBytes)
        return 0;
    if (whole != 1 && size != 0) {
        char16_t header[kLogHeaderBytes / 2 + 1];
        if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) return 0;
        if (size < kLogHeaderBytes || !ReadExact(file, header, kLogHeaderBytes)) return 0;
        long long offset = HeaderOffset(header, kLogHeaderBytes / 2);
        if (offset < 0 || offset > size) return 0;
        if (SetFilePointer(file, static_cast<LONG>(offset), nullptr, FILE_BEGIN) !=
            static_cast<DWORD>(offset))
            return 0;
        size -= static_cast<DWORD>(offset);
    } else if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) != 0) {
        return 0;
    }
    if (size == 0) return 1;
    if (size % 2 != 0) return 0;
    auto* block = static_cast<char16_t*>(HeapAlloc(heap, 0, size + 2));
    if (!block) return 0;
    if (!ReadExact(file, block, size)) {
        HeapFree(heap, 0, block);
        return 0;
    }
    if (whole == 1 && block[0] == kBom) std::memmove(block, block + 1, size);  // moves the terminator too
    *text = block;
    return 1;
}

int OpenAndReadLog(char16_t** text, const char16_t* path, HANDLE* file, int read_only, HANDLE heap) {
    if (!text || !path || !file) return 0;
    *text = nullptr;
    *file = CreateFileW(path, read_only ? GENERIC_READ : GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                        nullptr, read_only ? OPEN_EXISTING : OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*file == INVALID_HANDLE_VALUE) return 0;
    if (!ReadLogText(text, *file, read_only, heap)) {
        CloseHandle(*file);
        *file = INVALID_HANDLE_VALUE;
        return 0;
    }
    return 1;
}

int FindLoggedLine(int* position, const LogLineList* lines, const char16_t* end_marker, const char16_t* key,
                   std::u16string* rest, int* marker_found) {
    if (!position || !lines || !key || !rest || !marker_found) return 0;
    std::u16string_view k(key);
    size_t start = *position < 0 ? 0 : static_cast<size_t>(*position) + 1;
    for (size_t i = start; i < lines->size(); ++i) {
        const std::u16string& line = (*lines)[i];
        if (line.size() >= k.size() &&
            qx::text::EqualsNoCase(std::u16string_view(line).substr(0, k.size()), k)) {
            *rest = line.substr(k.size());
            *marker_found = 0;
            *position = static_cast<int>(i);
            return 1;
        }
        if (end_marker && qx::text::EqualsNoCase(line, end_marker)) {
            rest->clear();
            *marker_found = 1;
            *position = static_cast<int>(i);
            return 1;
        }
    }
    return 0;
}

qx::setup::Code CopyLoggedLines(std::unique_ptr<LogLineList>* lines, int position, HANDLE file,
                                int copy_earlier) {
    if (!lines || !*lines) return qx::setup::kOk;
    LogLineList& list = **lines;
    if (position < 0 || static_cast<size_t>(position) >= list.size()) {
        lines->reset();  // no further resumption
        return qx::setup::kOk;
    }
    if (Valid(file)) {
        size_t from = copy_earlier == 1 ? 0 : static_cast<size_t>(position);
        for (size_t i = from; i <= static_cast<size_t>(position); ++i) {
            std::u16string line = list[i] + u"\r\n";
            if (!WriteSiteLog(line.c_str(), file)) {
                lines->reset();
                return qx::setup::kLogAccess;
            }
        }
    }
    list.erase(list.begin(), list.begin() + position + 1);
    return qx::setup::kOk;
}
