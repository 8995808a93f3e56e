// Package library records: loading, the site history log's last operation and
// the backup of an uninstalled package's log.
#include "setup/framework/module_loader.h"

#include <exception>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/framework/site_log.h"

namespace {

FreeLibraryFn g_free_library = nullptr;  // the setup thread only

void Free(HMODULE module) {
    (g_free_library ? g_free_library : &FreeLibrary)(module);
}

bool Valid(HANDLE h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
}

// The object goes first: its code lives in the library.
void Unload(CTarnCodeBase** object, HMODULE* library) {
    delete *object;
    *object = nullptr;
    if (*library) Free(*library);
    *library = nullptr;
}

// "text" from the string table with its "%s" filled.
std::u16string Formatted(std::uint32_t id, std::u16string_view arg) {
    std::u16string text = qx::setup::SetupString(id);
    size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, arg);
    return text;
}

bool StartsWith(std::u16string_view line, std::u16string_view key) {
    return line.size() >= key.size() && line.substr(0, key.size()) == key;
}

// The text after "key" up to the first ")" (all of it without one).
std::u16string Inside(std::u16string_view line, std::u16string_view key) {
    std::u16string_view rest = line.substr(key.size());
    return std::u16string(rest.substr(0, rest.find(u')')));
}

}  // namespace

int LoadTarnCodeModule(const char16_t* path, const char16_t** mifFileName, const char16_t** installedVersion,
                       int* packageType, const char16_t** patchVersion, const char16_t** patchType,
                       int* backupWholeFolder, HMODULE* library, CTarnCodeBase** object,
                       int* inventoryNumber) {
    HMODULE lib = LoadLibraryFromPathW(path);
    if (!lib) return 0;
    auto entry = reinterpret_cast<KWTarnCodeEntryPointFn>(GetProcAddress(lib, kTarnCodeEntryPointName));
    if (!entry) {
        Free(lib);
        return 0;
    }
    CTarnCodeBase* obj = nullptr;
    try {
        entry(&obj);
        if (!obj) {
            Free(lib);
            return 0;
        }
        const char16_t* mif = obj->GetMifFileName();
        const char16_t* installed = obj->GetInstalledVersion();
        int type = obj->GetPackageType();
        int inventory = obj->GetInventoryNumber();
        const char16_t* version = obj->GetPatchVersion();
        const char16_t* ptype = obj->GetPatchType();
        int whole = obj->GetBackupWholeFolder();
        if (mifFileName) *mifFileName = mif;
        if (installedVersion) *installedVersion = installed;
        if (packageType) *packageType = type;
        if (inventoryNumber) *inventoryNumber = inventory;
        if (patchVersion) *patchVersion = version;
        if (patchType) *patchType = ptype;
        if (backupWholeFolder) *backupWholeFolder = whole;
    } catch (...) {
        // An object that was made must not outlive its library.
        Unload(&obj, &lib);
        return 0;
    }
    if (library) *library = lib;
    if (object) *object = obj;
    if (!library || !object) Unload(&obj, &lib);  // nobody to own them
    return library && object ? 1 : 0;
}

void SetFreeLibraryForTest(FreeLibraryFn fn) {
    g_free_library = fn;
}

CTarnCodeModule::CTarnCodeModule(const char16_t* catalogName)
    : createdFolders(std::make_unique<LogLineList>()),
      registryRecords(std::make_unique<LogLineList>()),
      copiedFiles(std::make_unique<LogLineList>()),
      name(catalogName) {}

CTarnCodeModule::~CTarnCodeModule() {
    if (Valid(logFile)) CloseHandle(logFile);
    logFile = INVALID_HANDLE_VALUE;
    pending.reset();
    createdFolders.reset();
    registryRecords.reset();
    copiedFiles.reset();
    if (object) Unload(&object, &library);
}

int CTarnCodeModule::LoadModule(const char16_t* path, const char16_t** mifFileName,
                                const char16_t** installedVersion, int* packageType,
                                const char16_t** patchVersion, const char16_t** patchType,
                                int* backupWholeFolder, int* inventoryNumber) {
    return LoadTarnCodeModule(path, mifFileName, installedVersion, packageType, patchVersion, patchType,
                              backupWholeFolder, &library, &object, inventoryNumber);
}

int CTarnCodeModule::GetLogBaseName(CTarnText* out) const {
    if (!object || !out) return 0;
    object->GetLogBaseName(*out);
    return out->empty() ? 0 : 1;
}

int CTarnCodeModule::ReadLastOperation(HANDLE heap, const char16_t* root, int carryCompleted,
                                       const char16_t* version, int isPatch) {
    CTarnText base;
    if (!GetLogBaseName(&base) || !root) return 0;
    std::u16string path =
        std::u16string(root) + SiteLogName(base.view(), version ? version : u"", isPatch == 1);
    if (!EnsureDirectory(root)) return 0;
    // The log keeps former registry data and dialog answers as they were:
    // only the owner may read a log that is made here.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                              &qx::win::fs::kOwnerOnly, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    char16_t* text = nullptr;
    if (!ReadLogText(&text, file, 0, heap)) {
        CloseHandle(file);
        return 0;
    }
    if (Valid(logFile)) CloseHandle(logFile);
    logFile = file;
    if (!text) return 1;
    std::u16string all(text);
    HeapFree(heap, 0, text);
    size_t begin = all.rfind(kOperationBegin);
    if (begin == std::u16string::npos) return 1;
    std::u16string_view record =
        std::u16string_view(all).substr(begin + std::char_traits<char16_t>::length(kOperationBegin));
    bool completed = record.find(kOperationEnd) != std::u16string_view::npos;
    if (completed && carryCompleted != 1) return 1;
    CarryRecord(record, completed);
    return 1;
}

void CTarnCodeModule::CarryRecord(std::u16string_view record, bool completed) {
    pending = std::make_unique<LogLineList>();
    if (!createdFolders) createdFolders = std::make_unique<LogLineList>();
    if (!registryRecords) registryRecords = std::make_unique<LogLineList>();
    if (!copiedFiles) copiedFiles = std::make_unique<LogLineList>();
    std::vector<std::u16string> lines = RecordLines(record);
    for (size_t i = kRecordHeaderLines; i < lines.size(); ++i) {
        const std::u16string& line = lines[i];
        if (StartsWith(line, u"CreateDirectory(")) {
            createdFolders->push_back(Inside(line, u"CreateDirectory("));
        } else if (StartsWith(line, u"CopyFile(")) {
            copiedFiles->push_back(Inside(line, u"CopyFile("));
        } else if (StartsWith(line, u"RegDBCreateKey(") || StartsWith(line, u"RegDBReSetKeyValue(") ||
                   StartsWith(line, u"RegDBCreateValue(")) {
            registryRecords->push_back(line);
        } else if (!completed) {
            pending->push_back(line);
        }
    }
}

CInstalledTarnCodeModule::CInstalledTarnCodeModule(const char16_t* root, const char16_t* baseName,
                                                   const char16_t* log, const char16_t* library_name,
                                                   HANDLE handle)
    : logPath(log), libraryName(library_name), logFile(handle) {
    std::u16string r = root ? root : u"";
    std::u16string b = baseName ? baseName : u"";
    backupLogPath = CTarnText(r + b + kBackupLogExt);
    uninstallLogPath = CTarnText(r + b + kUninstallLogExt);
    std::u16string patch = u"patch";
    AppendPath(&patch, r.c_str());
    AppendPath(&b, patch.c_str());
    backupFolder = CTarnText(b);
}

CInstalledTarnCodeModule::~CInstalledTarnCodeModule() {
    if (Valid(logFile)) CloseHandle(logFile);
    logFile = INVALID_HANDLE_VALUE;
    if (object) Unload(&object, &library);
}

int CInstalledTarnCodeModule::LoadModule(const char16_t* path, const char16_t** mifFileName,
                                         const char16_t** installedVersion, int* packageType,
                                         const char16_t** patchVersion, const char16_t** patchType,
                                         int* backupWholeFolder) {
    int inventory = 0;
    return LoadTarnCodeModule(path, mifFileName, installedVersion, packageType, patchVersion, patchType,
                              backupWholeFolder, &library, &object, &inventory);
}

void CInstalledTarnCodeModule::SetLogFile(HANDLE log) {
    if (Valid(logFile)) CloseHandle(logFile);
    logFile = log;
}

void CInstalledTarnCodeModule::BackUpLog(CTarnText* error) {
    if (Valid(logFile)) CloseHandle(logFile);
    logFile = INVALID_HANDLE_VALUE;
    (void)DeleteFileW(backupLogPath.c_str());
    if (MoveFileExW(logPath.c_str(), backupLogPath.c_str(), 0)) return;
    if (error) *error = CTarnText(Formatted(41966, logPath.view()));
    if (!DeleteFileW(logPath.c_str()) && error) *error = CTarnText(Formatted(41967, logPath.view()));
}
