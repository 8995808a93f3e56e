// The records of a run: the package folder's catalog, the installed packages'
// site history logs, and the opening of every package's log before the run.
#include <string>
#include <string_view>

#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/package_entry.h"
#include "setup/framework/setup_utils.h"
#include "setup/framework/site_log.h"

namespace {

// Only the first "%s" is replaced. A text without one comes back as it is, and the argument is
// then missing from the message.
std::u16string Formatted(std::uint32_t id, std::u16string_view arg) {
    std::u16string text = qx::setup::SetupString(id);
    size_t at = text.find(u"%s");
    if (at != std::u16string::npos) text.replace(at, 2, arg);
    return text;
}

// Input made of blanks alone gives an empty string, which the callers test for as "no line" or "no
// MIF name".
std::u16string Trimmed(std::u16string_view s) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
    size_t b = 0, e = s.size();
    while (b < e && blank(s[b])) ++b;
    while (e > b && blank(s[e - 1])) --e;
    return std::u16string(s.substr(b, e - b));
}

std::u16string Joined(std::u16string_view folder, std::u16string_view name) {
    std::u16string out;
    // JoinPath gets the name as a null-terminated string and a view need not end in a null, hence
    // the copy.
    std::u16string n(name);
    JoinPath(folder.data(), folder.size(), n.c_str(), &out);
    return out;
}

// The part up to and including the last backslash.
std::u16string FolderOf(std::u16string_view path) {
    size_t cut = path.rfind(u'\\');
    return cut == std::u16string_view::npos ? std::u16string() : std::u16string(path.substr(0, cut + 1));
}

// SECURITY: the catalog comes with the package folder, which may be on a
// medium that anyone wrote. A line is a path inside the folder: no drive, no
// leading separator, no ".." part.
bool StaysInside(std::u16string_view line) {
    // A colon at any position refuses the line, so "C:x" is turned away as well as "C:\x".
    if (line.empty() || line.find(u':') != std::u16string_view::npos) return false;
    if (line[0] == u'\\' || line[0] == u'/') return false;
    size_t start = 0;
    // The line is checked part by part: "a\..\b" is cut into "a", ".." and "b" and refused at the
    // second, while "a..b" is a single part and passes. The loop also runs with start equal to the
    // size, so a trailing separator just adds an empty part.
    while (start <= line.size()) {
        size_t end = line.find_first_of(u"\\/", start);
        if (end == std::u16string_view::npos) end = line.size();
        if (line.substr(start, end - start) == u"..") return false;
        start = end + 1;
    }
    return true;
}

// SECURITY: the DLL line of a log is loaded and run with the administrator's
// rights; only a bare library file name, resolved in the root or the backup
// folder, is taken.
bool BareLibraryName(std::u16string_view name) {
    // Names made of dots alone, such as "..", would pass the character check below, so they are
    // refused first.
    if (name.empty() || name.find_first_not_of(u'.') == std::u16string_view::npos) return false;
    for (char16_t c : name) {
        bool ok = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
                  c == u'.' || c == u'_' || c == u'-';
        if (!ok) return false;
    }
    return true;
}

// Tests by opening for reading, so a file that exists but cannot be read counts as missing too.
bool FileOpens(const std::u16string& path) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    CloseHandle(f);
    return true;
}

// The comparison is case-sensitive: "C.NTR" does not end with ".ntr".
bool EndsWith(std::u16string_view s, std::u16string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

}  // namespace

// All or nothing: returns 1 with at least one record in the list, or 0 with an empty list and a
// message in error. A single bad line discards the records already added. The list's earlier
// contents are dropped in either case.
int ReadPackageCatalog(PackageList* list, HANDLE heap, const char16_t* packageFolder, std::u16string* error,
                       const char16_t* catalogName) {
    if (error) error->clear();
    if (list) list->clear();
    std::u16string folder = packageFolder ? packageFolder : u"";
    std::u16string path = Joined(folder, catalogName ? catalogName : kCatalogName);
    std::u16string unused;
    // From here on error can be written without a null check, also when the caller passed none.
    if (!error) error = &unused;
    if (!list) {
        *error = Formatted(41989, path);
        return 0;
    }
    char16_t* text = nullptr;
    HANDLE file = INVALID_HANDLE_VALUE;
    if (!OpenAndReadLog(&text, path.c_str(), &file, 1, heap)) {
        *error = Formatted(41989, path);
        return 0;
    }
    CloseHandle(file);
    // The text is copied so that the heap block can be freed here, once, before the loop with its
    // early return.
    std::u16string all = text ? text : u"";
    if (text) HeapFree(heap, 0, text);
    size_t start = 0, lines = 0;
    // Only lines with content count towards the limit. Reading stops there without an error, and
    // the records so far are kept.
    while (start < all.size() && lines < kMaxCatalogLines) {
        size_t end = all.find_first_of(u"\r\n", start);
        if (end == std::u16string::npos) end = all.size();
        std::u16string line = Trimmed(std::u16string_view(all).substr(start, end - start));
        // CR and LF each end a line, so "a\r\nb" gives "a", an empty line and "b". The empty one
        // is skipped below, and files with lone CRs or LFs read the same way.
        start = end + 1;
        if (line.empty()) continue;
        ++lines;
        if (!AddCatalogPackage(list, line.c_str(), folder.c_str(), error)) {
            list->clear();
            return 0;
        }
    }
    // A catalog of blank lines alone is reported like one that cannot be read.
    if (list->empty()) {
        *error = Formatted(41989, path);
        return 0;
    }
    return 1;
}

// Loads the library named by one catalog line and appends its record. The list changes only at the
// very end, so on 0 it is as it was before the call. The record's manufacturer, product name and
// version are not filled in here.
int AddCatalogPackage(PackageList* list, const char16_t* line, const char16_t* packageFolder,
                      std::u16string* error) {
    std::u16string unused;
    if (!error) error = &unused;
    std::u16string name = line ? line : u"";
    // Joined before the line is checked because the error message shows the full path even for a
    // refused line; nothing is opened with it until StaysInside has passed.
    std::u16string dllPath = Joined(packageFolder ? packageFolder : u"", name);
    if (!list || !StaysInside(name)) {
        *error = Formatted(41935, dllPath);
        return 0;
    }
    // Held by a unique_ptr so that each early return below destroys the module; on success the
    // record takes it over.
    auto module = std::make_unique<CTarnCodeModule>(name.c_str());
    const char16_t *mif = nullptr, *installed = nullptr, *patchVersion = nullptr, *patchType = nullptr;
    int type = 0, whole = 0, inventory = 0;
    if (!module->LoadModule(dllPath.c_str(), &mif, &installed, &type, &patchVersion, &patchType, &whole,
                            &inventory)) {
        *error = Formatted(41935, dllPath);
        return 0;
    }
    std::u16string mifName = Trimmed(mif ? mif : u"");
    if (mifName.empty()) {
        *error = Formatted(38500, dllPath);
        return 0;
    }
    auto record = std::make_unique<CPackageEntry>();
    record->packageFolder = FolderOf(dllPath);
    // Absolute means a drive root such as "C:\x.mif" or a path starting with two backslashes. Such
    // a path is used unchanged; other names are taken relative to the library's folder, not to the
    // package folder: line "a\p.dll" with MIF "a.mif" gives "C:\media\a\a.mif".
    bool absolute =
        (mifName.size() >= 3 && mifName[1] == u':' && mifName[2] == u'\\') || mifName.starts_with(u"\\\\");
    record->mifPath = absolute ? mifName : Joined(record->packageFolder, mifName);
    if (!FileOpens(record->mifPath)) {
        *error = Formatted(41989, record->mifPath);
        return 0;
    }
    record->installedVersion = installed ? installed : u"";
    record->packageType = type;
    record->operation = kDmiInstall;
    record->inventoryNumber = inventory;
    record->patchVersion = patchVersion ? patchVersion : u"";
    record->patchType = patchType ? patchType : u"";
    record->backupWholeFolder = whole;
    record->module = std::move(module);
    list->push_back(std::move(record));
    return 1;
}

// With an empty prefix this lists product logs, and for each product calls itself with the log's
// base name as prefix to list that product's patch logs. The root must end in a backslash, since
// names are appended to it directly. A log that cannot be opened, parsed or matched to a library
// is skipped without an error.
void ScanPepPackages(PackageList* list, const char16_t* prefixText, const char16_t* extensionText,
                     const char16_t* backupRoot, const char16_t* rootText, HANDLE heap, PackageList* noMif,
                     std::vector<std::u16string>* timeStamps) {
    if (!list || !extensionText || !rootText) return;
    std::u16string prefix = prefixText ? prefixText : u"";
    std::u16string extension = extensionText;
    std::u16string root = rootText;
    bool patches = !prefix.empty();
    WIN32_FIND_DATAW data{};
    std::u16string pattern = root + prefix + u"*" + extension;
    HANDLE search = FindFirstFileW(pattern.c_str(), &data);
    if (search == INVALID_HANDLE_VALUE) return;
    // The names are collected first and the search closed before any log is opened or the scan
    // calls itself, so search handles do not pile up.
    std::vector<std::u16string> names;
    do {
        std::u16string name = data.cFileName;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) continue;
        // At least one character must follow the prefix: for product "B", "B1.1.ntp" is a patch
        // but "B.ntp" is not. With an empty prefix this also keeps the base name non-empty, which
        // the nested call needs in order to scan for patches and not for products again.
        if (!EndsWith(name, extension) || name.size() <= prefix.size() + extension.size()) continue;
        names.push_back(std::move(name));
    } while (names.size() < kMaxScannedLogs && FindNextFileW(search, &data));
    FindClose(search);

    for (const std::u16string& name : names) {
        std::u16string base = name.substr(0, name.size() - extension.size());
        std::u16string path = root + name;
        HANDLE log = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (log == INVALID_HANDLE_VALUE) continue;
        char16_t* text = nullptr;
        OperationRecord rec;
        bool ok = ReadLogText(&text, log, 0, heap) && text;
        if (ok) {
            std::u16string_view all(text);
            // The search runs from the end because a log can hold several records and the last one
            // describes the current state.
            size_t at = all.rfind(kOperationBegin);
            ok = at != std::u16string_view::npos;
            if (ok) {
                std::u16string after(all.substr(at + std::char_traits<char16_t>::length(kOperationBegin)));
                ok = ParseOperationRecord(after.c_str(), &rec) == 1;
            }
        }
        if (text) HeapFree(heap, 0, text);
        rec.dllName = Trimmed(rec.dllName);
        // Up to here the log handle belongs to this function and must be closed by hand; from the
        // next statement on the module owns it.
        if (!ok || !BareLibraryName(rec.dllName)) {
            CloseHandle(log);
            continue;
        }
        auto module = std::make_unique<CInstalledTarnCodeModule>(root.c_str(), base.c_str(), path.c_str(),
                                                                 rec.dllName.c_str(), log);
        // A patch's library lies in its own backup folder, for example "C:\Quorvane\patch\B1.1\",
        // and a product's directly in the root.
        std::u16string dllPath =
            patches ? std::u16string(backupRoot ? backupRoot : u"") + u"\\" + base + u"\\" + rec.dllName
                    : root + rec.dllName;
        const char16_t *mif = nullptr, *installed = nullptr, *patchVersion = nullptr, *patchType = nullptr;
        int whole = 0, type = 0;
        if (!module->LoadModule(dllPath.c_str(), &mif, &installed, &type, &patchVersion, &patchType, &whole))
            continue;  // the module closes the log
        std::u16string mifName = Trimmed(mif ? mif : u"");
        // Skipping a product here skips its patches too, as the nested scan comes later.
        if (mifName.empty() && !noMif) continue;
        auto record = std::make_unique<CPackageEntry>();
        record->packageFolder = FolderOf(dllPath);
        if (!mifName.empty()) {
            // Any folder in the MIF name is dropped, so "C:\other\p1.mif" becomes p1.mif beside
            // the library. Unlike in AddCatalogPackage, the file is not opened to see whether it
            // exists.
            StripToFileName(&mifName);
            record->mifPath = record->packageFolder + mifName;
        }
        record->manufacturer = rec.manufacturer;
        record->productName = rec.product;
        record->version = rec.version;
        record->installedVersion = installed ? installed : u"";
        record->packageType = patches ? 0 : 1;
        record->inventoryNumber = 10;
        record->patchVersion = patchVersion ? patchVersion : u"";
        // A patch takes its type from the log record, a product from its library.
        record->patchType = patches ? rec.patchType : std::u16string(patchType ? patchType : u"");
        record->backupWholeFolder = whole;
        record->module = std::move(module);
        // Runs before the product is appended, so patches stand ahead of their product in the
        // list.
        if (!patches)
            ScanPepPackages(list, base.c_str(), kPatchLogExt, backupRoot, root.c_str(), heap, noMif,
                            timeStamps);
        record->operation = kDmiUninstall;
        // One stamp per record, in the order of appending across both lists; the positions match
        // those in list only when nothing goes to noMif.
        if (timeStamps) timeStamps->push_back(rec.timeStamp);
        (mifName.empty() ? noMif : list)->push_back(std::move(record));
    }
}

// Stops at the first log that fails and puts that record's product name in error. Logs opened
// before it are not closed here.
int OpenPackageLogs(PackageList* list, HANDLE heap, const char16_t* root, std::u16string* error) {
    if (!list) return 0;
    for (const auto& r : *list) {
        if (r->operation == kDmiUninstall) continue;
        CTarnCodeModule* m = r->CatalogModule();
        // A record without a catalog module fails the whole call, unless it is an uninstall.
        if (!m || !m->ReadLastOperation(heap, root, r->operation != kDmiInstall ? 1 : 0, r->version.c_str(),
                                        r->patchVersion.empty() ? 0 : 1)) {
            if (error) *error = r->productName;
            return 0;
        }
    }
    return 1;
}
