// The file table and the file steps of the patch package.
#include "setup/patchact/patch_files.h"

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

namespace qx::patchact {

namespace {

constexpr char16_t kSystemFolder[] = u"winnt\\system32\\";
constexpr char16_t kDriversFolder[] = u"winnt\\system32\\drivers\\";
constexpr char16_t kScriptsFolder[] = u"winnt\\system32\\GroupPolicy\\Machine\\Scripts\\";

std::u16string SystemDirectory() {
    char16_t buffer[MAX_PATH] = {};
    const UINT n = GetSystemDirectoryW(buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::u16string(buffer, n) : std::u16string();
}

void ApplyCondition(std::vector<PatchFile>* files, std::u16string_view condition, bool holds) {
    for (PatchFile& f : *files) {
        if (f.folder.compare(0, kConditionChars, condition) != 0) continue;
        f.folder = holds ? f.folder.substr(kConditionChars) : std::u16string();
    }
}

}  // namespace

std::vector<PatchFile> PatchFiles() {
    return {
        {u"qxdirsrv.exe", u"Dravik\\KTRZ\\bin\\"},
        {u"qxdirlocal.dll", u"Dravik\\KTRZ\\bin\\"},
        {u"qxvaultsrv.dll", u"Dravik\\bin\\"},
        {u"qxmailbridge.dll", u"Dravik\\KTRZ\\bin\\"},
        {u"statwatch.exe", u"Dravik\\bin\\"},
        {u"qxmsgstore.dll", u"Dravik\\KTRZ\\bin\\"},
        {u"qxrelayutl.dll", u"Dravik\\KTRZ\\bin\\"},
        {u"qxplan.dll", u"Dravik\\KTRZ\\bin\\"},
        {u"kwtl.tsp", kSystemFolder},
        {u"qxlocator.dll", u"Dravik\\KTRZ\\bin\\"},
        {u"qxinet.dll", u"Dravik\\KTRZ\\bin\\"},
    };
}

PlatformValues& Platform() {
    static PlatformValues values;
    return values;
}

void ApplySeriesCondition(std::vector<PatchFile>* files, std::uint32_t series) {
    ApplyCondition(files, kSeriesCondition, series == kSeriesWithCondition);
}

void ApplyT1Condition(std::vector<PatchFile>* files, int t1) {
    ApplyCondition(files, kT1Condition, t1 != 0);
}

std::u16string InstalledPath(const PatchFile& file) {
    const std::u16string& folder = file.folder;
    if (folder.size() >= 2 && folder[1] == u':') return folder + file.name;
    if (text::EqualsNoCase(folder, kSystemFolder)) return SystemDirectory() + u"\\" + file.name;
    if (text::EqualsNoCase(folder, kDriversFolder)) return SystemDirectory() + u"\\drivers\\" + file.name;
    if (text::EqualsNoCase(folder, kScriptsFolder))
        return SystemDirectory() + u"\\GroupPolicy\\Machine\\Scripts\\" + file.name;
    return std::u16string(kDataRoot) + folder + file.name;
}

std::u16string BackupFolder() {
    return std::u16string(kDataRoot) + u"pepbkp\\qx\\";
}

std::u16string BackupParent() {
    return std::u16string(kDataRoot) + u"pepbkp";
}

std::u16string BackupPath(const std::vector<PatchFile>& files, std::size_t index,
                          std::u16string_view version) {
    int occurrence = 1;
    for (std::size_t i = 0; i < index && i < files.size(); ++i)
        if (text::EqualsNoCase(files[i].name, files[index].name)) ++occurrence;
    return BackupFolder() + std::u16string(version) + u"_" + text::FormatInt(occurrence) + files[index].name;
}

DWORD FileExists(const std::u16string& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD e = GetLastError();
        return e == 0 ? ERROR_FILE_NOT_FOUND : e;
    }
    CloseHandle(h);
    return 0;
}

DWORD FindOnSearchPath(const char16_t* file) {
    char16_t found[kMaxSearchPathChars] = {};
    char16_t* part = nullptr;
    SetLastError(0);
    const DWORD n = SearchPathW(nullptr, file, nullptr, kMaxSearchPathChars, found, &part);
    if (n > 0 && n < kMaxSearchPathChars) return 0;
    if (n >= kMaxSearchPathChars) return ERROR_INSUFFICIENT_BUFFER;
    const DWORD e = GetLastError();
    return e == 0 ? ERROR_FILE_NOT_FOUND : e;
}

DWORD MoveDurably(const std::u16string& from, const std::u16string& to, bool replace) {
    // The file layer renames within one file system and otherwise copies to a
    // temporary name, syncs and renames before it removes the source; write
    // through makes the result durable before the caller records it.
    DWORD flags = MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH;
    if (replace) flags |= MOVEFILE_REPLACE_EXISTING;
    if (MoveFileExW(from.c_str(), to.c_str(), flags)) return 0;
    const DWORD e = GetLastError();
    return e == 0 ? ERROR_GEN_FAILURE : e;
}

}  // namespace qx::patchact
