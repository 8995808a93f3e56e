// The install records, the shared-file counts, the record index and the
// folder making of the install commands.
#include "setup/commands/install_records.h"

#include <exception>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/registry.h"
#include "setup/framework/setup_utils.h"

using qx::setup::Code;

namespace {

// Keeps a package's lists of copied files and created folders, its history log and the SharedDLLs
// counts in step while an install runs. RecordInstalledFile and CreateDirectoryPath first ask the
// module's InstallRecordIndex whether a path is already covered, and only then extend a list and
// write a log line. The index holds folded copies of the lists and catches up with them at each
// lookup, so the lists stay the authority. File entries are added at the end and folder entries at
// the head, and the two sync methods depend on that difference.
constexpr DWORD kErrorFileNotFound = 2;
constexpr DWORD kErrorPathNotFound = 3;

// Index keys and lookup texts must both pass through here, or paths that differ only in case would
// count as different files.
std::u16string Fold(std::u16string_view text) {
    return qx::text::ToUpper(text);
}

// Stops at three characters so that "C:\" keeps its backslash, while "C:\A\" becomes "C:\A".
std::u16string_view WithoutTrailingSlash(std::u16string_view path) {
    while (path.size() > 3 && path.back() == u'\\') path.remove_suffix(1);
    return path;
}

// A carried entry is "path,n": its path part. New entries never hold a comma
// (the commands refuse one), so a comma with only digits after it is the
// carried ordinal.
std::u16string_view PathPart(std::u16string_view entry) {
    size_t comma = entry.rfind(u',');
    if (comma == std::u16string_view::npos || comma + 1 == entry.size()) return entry;
    // "C:\Q\a.dll,1" gives "C:\Q\a.dll"; one character after the comma that is no digit, as in
    // "a,b.dll", leaves the entry whole.
    for (size_t i = comma + 1; i < entry.size(); ++i)
        if (entry[i] < u'0' || entry[i] > u'9') return entry;
    return entry.substr(0, comma);
}

// The folder part of a destination: the drive root for a file in it, the text
// before the last "\" otherwise. False when the last "\" stands below index 2.
bool FolderOf(std::u16string_view path, std::u16string* folder) {
    size_t slash = path.rfind(u'\\');
    // Only the position is tested: "a.dll" and "C\a.dll" fail here, but a network path passes and
    // is left to CreateDirectoryPath to refuse.
    if (slash == std::u16string_view::npos || slash < 2) return false;
    *folder = std::u16string(path.substr(0, slash == 2 ? 3 : slash));
    return true;
}

bool WriteRecord(CTarnCodeModule* module, const std::u16string& line) {
    return WriteSiteLog(line.c_str(), module->logFile) == 1;
}

}  // namespace

bool HasRecordSeparator(std::u16string_view text) {
    return text.find_first_of(u",)") != std::u16string_view::npos;
}

std::u16string_view RecordFileName(std::u16string_view path) {
    size_t slash = path.rfind(u'\\');
    if (slash == std::u16string_view::npos || slash < 2) return path;
    if (slash == 2) return path.substr(3);
    return path.substr(slash + 1);
}

void InstallRecordIndex::SyncFiles(const CTarnCodeModule& module) {
    const LogLineList* list = module.copiedFiles.get();
    // A different, missing or shorter list makes the indexed prefix meaningless, so everything is
    // dropped and counted again from entry 0.
    if (list != files_list_ || !list || list->size() < files_indexed_) {
        files_.clear();
        name_counts_.clear();
        files_indexed_ = 0;
        files_list_ = list;
    }
    if (!list) return;
    // Reads only the entries past files_indexed_, so new files must be appended; one inserted
    // further up would shift the rest and be missed.
    for (; files_indexed_ < list->size(); ++files_indexed_) {
        std::u16string_view path = PathPart((*list)[files_indexed_]);
        files_.insert(Fold(path));
        ++name_counts_[Fold(RecordFileName(path))];
    }
}

// Rebuilds the whole set on any change of size, because new folders go to the head of the list and
// there is no unread tail to pick up.
void InstallRecordIndex::SyncFolders(const CTarnCodeModule& module) {
    const LogLineList* list = module.createdFolders.get();
    if (list == folders_list_ && list && list->size() == folders_indexed_) return;
    folders_.clear();
    folders_list_ = list;
    folders_indexed_ = list ? list->size() : 0;
    if (!list) return;
    for (const std::u16string& folder : *list) folders_.insert(Fold(WithoutTrailingSlash(folder)));
}

bool InstallRecordIndex::HasFile(const CTarnCodeModule& module, std::u16string_view path) {
    SyncFiles(module);
    return files_.count(Fold(path)) != 0;
}

int InstallRecordIndex::CountName(const CTarnCodeModule& module, std::u16string_view name) {
    SyncFiles(module);
    auto it = name_counts_.find(Fold(name));
    return it == name_counts_.end() ? 0 : it->second;
}

bool InstallRecordIndex::InCreatedFolder(const CTarnCodeModule& module, std::u16string_view directory) {
    SyncFolders(module);
    if (folders_.empty()) return false;
    std::u16string folded = Fold(WithoutTrailingSlash(directory));
    // The folder itself and every ancestor at a "\" boundary: the same answer
    // as "directory\ begins with entry\" over the whole list.
    for (;;) {
        // With "C:\A\B" recorded, "C:\A\B\deep" matches after one cut. "C:\A\BB" is cut to "C:\A"
        // and does not match, since cuts fall only at backslashes.
        if (folders_.count(folded)) return true;
        size_t slash = folded.rfind(u'\\');
        if (slash == std::u16string::npos) return false;
        folded.resize(slash);
    }
}

// The path is ignored because SyncFiles takes it from the list; the caller must append it before
// calling.
void InstallRecordIndex::NoteFile(const CTarnCodeModule& module, std::u16string_view /*path*/) {
    SyncFiles(module);
}

void InstallRecordIndex::NoteFolder(const CTarnCodeModule& module, std::u16string_view directory) {
    const LogLineList* list = module.createdFolders.get();
    // One entry more than indexed is taken to be "directory", just put at the head, and saves a
    // rebuild. Any other difference, such as the list's first creation, goes through SyncFolders.
    if (list == folders_list_ && list && list->size() == folders_indexed_ + 1) {
        folders_.insert(Fold(WithoutTrailingSlash(directory)));
        ++folders_indexed_;
        return;
    }
    SyncFolders(module);
}

InstallRecordIndex& RecordIndexOf(CTarnCodeModule* module) {
    if (!module->installIndex) module->installIndex = std::make_shared<InstallRecordIndex>();
    return *module->installIndex;
}

int IncrementSharedDllCount(const char16_t* path, int installCase) {
    if (!path) return 0;
    HKEY key = nullptr;
    // RegCreateKeyExW takes the class as a non-const pointer, so the constant is copied,
    // terminator included.
    char16_t key_class[sizeof kSharedDllsKeyClass / sizeof(char16_t)];
    std::copy(std::begin(kSharedDllsKeyClass), std::end(kSharedDllsKeyClass), key_class);
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, key_class, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return 0;
    DWORD count = 0, type = 0, size = sizeof count;
    if (RegQueryValueExW(key, path, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size) !=
        ERROR_SUCCESS) {
        // Any failed query counts as an absent value, including one longer than the four bytes
        // offered, which is then replaced by a DWORD.
        count = 0;
    } else if ((type != REG_DWORD && type != REG_BINARY) || size != sizeof count) {
        RegCloseKey(key);
        return 0;
    }
    // A stored 5 becomes 6. From 0 or absent, an existing shared file starts at 2 and every other
    // case at 1. A binary value is written back as a DWORD.
    count = count != 0 ? count + 1 : (installCase == kExistingSharedFile ? 2 : 1);
    (void)RegSetValueExW(key, path, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);
    RegCloseKey(key);
    return 1;
}

TarnStatus RecordInstalledFile(const char16_t* /*source*/, const char16_t* destination, TarnHostContext* host,
                               int installCase) {
    if (!destination || !host || !host->module) return qx::setup::kInternalError;
    CTarnCodeModule* module = host->module;
    std::u16string_view path = destination;
    std::u16string folder;
    if (!FolderOf(path, &folder)) return qx::setup::kNoDestination;
    InstallRecordIndex& index = RecordIndexOf(module);
    // A plain file inside a folder this package made is recorded like any
    // other: the uninstall removes a folder only once it is empty (what an
    // operator put there stays), so the file must go first, by its own record.
    if (index.HasFile(*module, path)) return qx::setup::kOk;
    // Taken before the append, since the index would otherwise count this file as well: with
    // "bin\a.dll" recorded, "lib\a.dll" gets 1 + 1 = 2.
    int ordinal = index.CountName(*module, RecordFileName(path)) + 1;
    // Comes after the duplicate check, so a path recorded twice raises its count once, and before
    // the append, so a count that cannot be raised leaves neither list entry nor log line.
    if ((installCase == kExistingSharedFile || installCase == kNewSharedFile) &&
        !IncrementSharedDllCount(destination, installCase))
        return qx::setup::kNoDestination;
    if (!module->copiedFiles) module->copiedFiles = std::make_unique<LogLineList>();
    module->copiedFiles->emplace_back(path);
    index.NoteFile(*module, path);
    std::u16string line = std::u16string(kCopyFileRecord) + u"(" + std::u16string(path) + u"," +
                          qx::text::FromUtf8(std::to_string(ordinal)) + u")\r\n";
    return WriteRecord(module, line) ? qx::setup::kOk : qx::setup::kLogAccess;
}

TarnStatus CreateDirectoryPath(const char16_t* directory, TarnHostContext* host) {
    if (!directory || !host || !host->module) return qx::setup::kInternalError;
    std::u16string_view dir = directory;
    // The length test must come first, as the other two read index 1 and 2.
    if (dir.size() < 3 || dir[1] != u':' || dir[2] != u'\\') return qx::setup::kNoDestination;
    std::u16string pattern;
    JoinPath(directory, dir.size(), u"*", &pattern);
    WIN32_FIND_DATAW data;
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return qx::setup::kOk;
    }
    DWORD error = GetLastError();
    // The path was found but nothing in it matched "*", as in an empty drive root, which has no
    // "." entry; the folder exists.
    if (error == kErrorFileNotFound) return qx::setup::kOk;
    if (error != kErrorPathNotFound) return qx::setup::kNoDestination;

    size_t slash = dir.rfind(u'\\');
    if (slash == std::u16string_view::npos || slash < 2) return qx::setup::kNoDestination;
    std::u16string parent(dir.substr(0, slash == 2 ? 3 : slash));
    // The parent of "C:\" is "C:\" again, so without this test a missing drive would recurse
    // without end.
    if (parent.size() == dir.size()) return qx::setup::kNoDestination;  // a root that is not there
    if (CreateDirectoryPath(parent.c_str(), host) != qx::setup::kOk) return qx::setup::kNoDestination;

    CTarnCodeModule* module = host->module;
    InstallRecordIndex& index = RecordIndexOf(module);
    // Parents are made first, so for a new "C:\A\B" the inner call records "C:\A", and "C:\A\B"
    // then lies inside a created folder and gets no line of its own.
    if (!index.InCreatedFolder(*module, dir)) {
        std::u16string line = std::u16string(kCreateDirectoryRecord) + u"(" + std::u16string(dir) + u")\r\n";
        // The line is written before the folder is made, so a log that cannot be written leaves no
        // unrecorded folder behind.
        if (!WriteRecord(module, line)) return qx::setup::kLogAccess;
        if (!module->createdFolders) module->createdFolders = std::make_unique<LogLineList>();
        module->createdFolders->insert(module->createdFolders->begin(), std::u16string(dir));
        index.NoteFolder(*module, dir);
    }
    return CreateDirectoryW(directory, nullptr) ? qx::setup::kOk : qx::setup::kNoDestination;
}

TarnStatus EnsureDestinationDirectory(const char16_t* destination, TarnHostContext* host) {
    if (!destination) return qx::setup::kNoDestination;
    std::u16string folder;
    if (!FolderOf(destination, &folder)) return qx::setup::kNoDestination;
    return CreateDirectoryPath(folder.c_str(), host);
}
