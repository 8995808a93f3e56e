// The file copies of the helper layer and the corrupted-files list.
#include <cstring>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/sys/system.h"
#include "setup/pkghelper/corrupted_list.h"
#include "setup/pkghelper/derived_tarn_code.h"
#include "setup/pkghelper/pkghelper_text.h"
#include "setup/pkghelper/setup_functions.h"

using namespace qx::pkghelper;

namespace {

constexpr TarnStatus kStop = 41930;
constexpr TarnStatus kNoDirectory = 41936;
constexpr TarnStatus kBufferTooSmall = 41976;
constexpr TarnStatus kNoMemory = 41980;
constexpr TarnStatus kInternalError = 41982;
constexpr TarnStatus kNoSource = 41986;
constexpr TarnStatus kDiskFull = 38501;
constexpr TarnStatus kTargetInUse = 38502;
char16_t kDravikClass[] = u"Dravik";

std::u16string_view Or(const char16_t* text) {
    return text ? std::u16string_view(text) : std::u16string_view();
}

// The name a failed list copy is reported under.
std::u16string ListName(const char16_t* listFiles) {
    const std::u16string_view list = Or(listFiles);
    const std::size_t tab = list.find(u'\t');
    if (tab == std::u16string_view::npos) return std::u16string(list);
    if (tab == 0) return u"unknown";
    return std::u16string(list.substr(0, tab)) + u"...";
}

}  // namespace

TarnStatus CDERIVED_TarnCodeBase::KWCopyOneFile(const char16_t* source, const char16_t* target, int mustExist,
                                                HANDLE heap) {
    (void)SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL);
    if (CopyFileW(source, target, FALSE)) {
        if (SetFileAttributesW(target, FILE_ATTRIBUTE_NORMAL)) return 0;
        const DWORD e = GetLastError();
        Report(UserText(41982),
               DetailText("Setup is not able to copy file from \"%s\" to \"%s\" due to %u",
                          Narrow(source).c_str(), Narrow(target).c_str(), static_cast<unsigned>(e)),
               heap);
        return kInternalError;
    }
    const DWORD e = GetLastError();
    const std::u16string detail =
        DetailText("Setup is not able to copy file from \"%s\" to \"%s\" due to %u", Narrow(source).c_str(),
                   Narrow(target).c_str(), static_cast<unsigned>(e));
    switch (e) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            if (!mustExist) return 0;
            Report(UserText(41986, {Or(source)}), detail, heap);
            return e == ERROR_FILE_NOT_FOUND ? kNoSource : kNoDirectory;
        case ERROR_DISK_FULL:
            Report(UserText(38501, {Or(target)}), detail, heap);
            return kDiskFull;
        case ERROR_SHARING_VIOLATION:
            Report(UserText(38502, {Or(target)}), detail, heap);
            return kTargetInUse;
        default:
            Report(UserText(41982), detail, heap);
            return kInternalError;
    }
}

int CDERIVED_TarnCodeBase::KWCopyFileFromDir(const char16_t* subPath, const char16_t* name,
                                             const char16_t* sourceRoot, const char16_t* targetFolder,
                                             HANDLE heap) {
    const std::u16string source =
        std::u16string(Or(sourceRoot)) + std::u16string(Or(subPath)) + std::u16string(Or(name));
    const std::u16string target = std::u16string(Or(targetFolder)) + std::u16string(Or(name));
    return KWCopyOneFile(source.c_str(), target.c_str(), 1, heap) == 0 ? 1 : 0;
}

void CDERIVED_TarnCodeBase::FormatCopyError(TarnStatus code, std::u16string* out, const char16_t* source,
                                            const char16_t* target) {
    switch (code) {
        case 38501:
        case 38502:
        case 41934:
            *out = UserText(code, {Or(target)});
            break;
        case 41933:
            *out = UserText(code, {Or(source)});
            break;
        case 41936:
        case 41986:
            *out = UserText(41986, {Or(source)});
            break;
        case 41988: {
            const std::u16string who =
                std::u16string(Or(GetComponentName())) + u" " + std::u16string(Or(GetPackageVersion()));
            *out = UserText(41988, {who});
            break;
        }
        default:
            *out = UserText(41982);
    }
}

TarnStatus CDERIVED_TarnCodeBase::KWCopyFile(const char16_t* source, const char16_t* target, HANDLE heap) {
    TarnStatus r = CTarnCodeBase::KWCopyFile(source, target);
    if (r != 0) {
        std::u16string text;
        FormatCopyError(r, &text, source, target);
        Report(text,
               DetailText("Setup is not able to copy file from \"%s\" to \"%s\" due to %d",
                          Narrow(source).c_str(), Narrow(target).c_str(), static_cast<int>(r)),
               heap);
    }
    return r;
}

TarnStatus CDERIVED_TarnCodeBase::KWXcopyFile(const char16_t* source, const char16_t* target, HANDLE heap) {
    TarnStatus r = XCopyFile(source, target);
    if (r != 0) {
        std::u16string text;
        FormatCopyError(r, &text, source, target);
        Report(text,
               DetailText("CDERIVED_TarnCodeBase::KWXcopyFile(%s, %s) failed. rc = %d",
                          Narrow(source).c_str(), Narrow(target).c_str(), static_cast<int>(r)),
               heap);
    }
    return r;
}

TarnStatus CDERIVED_TarnCodeBase::KWCopyFileList(const char16_t* listFiles, const char16_t* sourceDir,
                                                 const char16_t* destDir, int progressEnd,
                                                 std::uint32_t flags, HANDLE heap) {
    std::uint32_t size = 0;
    TarnStatus r =
        CTarnCodeBase::KWCopyFileList(listFiles, sourceDir, destDir, progressEnd, flags, nullptr, &size);
    if (r != kBufferTooSmall) return r;  // 41930 included: the host has dealt with it
    // Two units more than asked for: the list's closing zero goes after the
    // report's own terminator, which may be the host's last unit (or missing).
    auto* report =
        static_cast<char16_t*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, (std::size_t{size} + 2) * sizeof(char16_t)));
    if (!report) return kNoMemory;
    r = CTarnCodeBase::KWCopyFileList(listFiles, sourceDir, destDir, progressEnd, flags, report, &size);
    if (r == kStop) {
        HeapFree(heap, 0, report);
        return r;
    }
    if (r != 0) {
        const std::u16string name = ListName(listFiles);
        Report(UserText(41985, {name}),
               DetailText("Setup is not able to copy file list \"%s\" due to %d",
                          qx::text::ToUtf8(name).c_str(), static_cast<int>(r)),
               heap);
        HeapFree(heap, 0, report);
        return r;
    }
    if (report[0] == u'\t') {
        char16_t* list = report + 1;
        // The host wrote at most "size" units, its terminator included.
        const std::size_t n = std::char_traits<char16_t>::length(list);
        list[n + 1] = u'\0';
        const std::uint32_t count = static_cast<std::uint32_t>(n > 0 ? n + 2 : n + 1);
        for (const ChecksumRecord& rec : SplitChecksumReport(list)) {
            std::uint32_t value = 0;
            if (!ParseDecimal(rec.checksum, &value)) continue;  // still recorded below
            const std::u16string line = DetailText(
                "Setup has found a checksum error (SourceFileCheckSum = %u) while copying file from \"%s\" "
                "to "
                "\"%s\"",
                value, Narrow(rec.source).c_str(), Narrow(rec.target).c_str());
            LogEvent(line.c_str(), static_cast<std::uint32_t>(line.size()), 1);
        }
        AppendCorruptedFiles(list, count, heap);
    }
    HeapFree(heap, 0, report);
    return r;
}

LSTATUS CDERIVED_TarnCodeBase::ReadCorruptedFiles(HANDLE heap, std::vector<std::u16string>* sources,
                                                  std::vector<std::u16string>* targets,
                                                  std::vector<std::u16string>* checksums) {
    sources->clear();
    targets->clear();
    checksums->clear();
    BYTE* data = nullptr;
    DWORD bytes = 0;
    LSTATUS rc = ReadRegistryValue(HKEY_LOCAL_MACHINE, kCorruptedFilesKey, kCorruptedFilesValue, heap, &data,
                                   REG_MULTI_SZ, &bytes);
    if (rc != ERROR_SUCCESS) return rc;
    // The buffer ends in spare zeros, which the walk needs after the value.
    ReadCorruptedGroups(reinterpret_cast<const char16_t*>(data), bytes, sources, targets, checksums);
    HeapFree(heap, 0, data);
    return ERROR_SUCCESS;
}

void CDERIVED_TarnCodeBase::AppendCorruptedFiles(const char16_t* texts, std::uint32_t count, HANDLE heap) {
    BYTE* current = nullptr;
    DWORD bytes = 0;
    if (ReadRegistryValue(HKEY_LOCAL_MACHINE, kCorruptedFilesKey, kCorruptedFilesValue, heap, &current,
                          REG_MULTI_SZ, &bytes) != ERROR_SUCCESS) {
        current = nullptr;
        bytes = 0;
    }
    const std::size_t add = std::size_t{count} * sizeof(char16_t);
    auto* result = static_cast<BYTE*>(HeapAlloc(heap, 0, bytes + add));
    if (!result) {
        if (current) HeapFree(heap, 0, current);
        return;
    }
    // The current list without its closing zero, then the new texts with theirs.
    const std::size_t keep = bytes < 3 ? 0 : bytes - sizeof(char16_t);
    if (keep) std::memcpy(result, current, keep);
    std::memcpy(result + keep, texts, add);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kCorruptedFilesKey, 0, kDravikClass, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) == ERROR_SUCCESS) {
        (void)RegSetValueExW(key, kCorruptedFilesValue, 0, REG_MULTI_SZ, result,
                             static_cast<DWORD>(keep + add));
        RegCloseKey(key);
    }
    HeapFree(heap, 0, result);
    if (current) HeapFree(heap, 0, current);
}
