// The backup a package leaves in the root folder, from which a later run
// reinstalls or uninstalls it.
#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/library.h"
#include "setup/discovery/package_entry.h"
#include "setup/framework/setup_utils.h"

namespace {

std::u16string FileNameOf(std::u16string path) {
    StripToFileName(&path);
    return path;
}

bool BackUpOne(const CPackageEntry& r, const char16_t* runFolder, const std::u16string& root) {
    CTarnCodeModule* m = r.CatalogModule();
    CTarnText base;
    if (!m || !m->GetLogBaseName(&base)) return false;
    std::u16string folder;
    JoinPath(root.c_str(), root.size(), u"patch", &folder);
    folder += u"\\" + std::u16string(base.view()) + r.version + u"\\";
    if (r.backupWholeFolder == 1) return CopyDirectoryTree(r.packageFolder.c_str(), folder.c_str()) == 1;
    if (!CreateFolderTree(folder.c_str())) return false;
    std::u16string run = runFolder ? runFolder : u"";
    std::u16string dll;
    JoinPath(run.c_str(), run.size(), m->name.c_str(), &dll);
    // A "x.dll" of the catalog is the file lib<x>.so on disk; the backup keeps
    // that file so that the name in the log loads from the backup folder.
    std::u16string library = qx::text::FromUtf8(qx::win::LibraryFileName(qx::text::ToUtf8(FileNameOf(dll))));
    if (library.empty()) return false;
    std::u16string dllFolder = dll.substr(0, dll.size() - FileNameOf(dll).size());
    std::u16string mifName = FileNameOf(r.mifPath);
    const std::u16string copies[][2] = {
        {dllFolder + library, folder + library},
        {r.packageFolder + mifName, folder + mifName},
        {r.packageFolder + u"readme.txt", folder + u"readme.txt"},
    };
    for (const auto& c : copies) {
        (void)SetFileAttributesW(c[1].c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!CopyIfChanged(c[0].c_str(), c[1].c_str())) return false;
    }
    return true;
}

}  // namespace

void BackUpPackageFiles(PackageList* list, std::u16string* error, const char16_t* packageFolder,
                        const char16_t* root) {
    if (!list) return;
    std::u16string r = root ? root : u"";
    for (const auto& record : *list) {
        if (record->operation == kDmiUninstall) continue;
        if (!BackUpOne(*record, packageFolder, r)) {
            if (error) *error = qx::setup::SetupString(41970);
            return;
        }
    }
}
