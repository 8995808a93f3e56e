// A small driver of the install road for tests: the catalog of a package
// folder, the installed packages, the logs, the backups and both passes, with
// every catalog package planned as an Install (no inventory). Prints the
// run's status; exit 0 when it is 0, 1 otherwise, 2 for bad arguments.
// With "--installed ROOT" it lists the installed packages instead.
#include <cstdio>
#include <string>

#include "platform/text/text.h"
#include "platform/win/sys/system.h"
#include "setup/discovery/package_run.h"

// "--installed ROOT": one line per installed package the scan finds.
int ListInstalled(const std::u16string& root) {
    PackageList installed;
    std::u16string backupRoot = root + u"patch";
    ScanPepPackages(&installed, u"", u".ntr", backupRoot.c_str(), root.c_str(), GetProcessHeap(), nullptr,
                    nullptr);
    for (const auto& r : installed)
        std::printf("%s|%s|%s|%d\n", qx::text::ToUtf8(r->manufacturer).c_str(),
                    qx::text::ToUtf8(r->productName).c_str(), qx::text::ToUtf8(r->version).c_str(),
                    r->packageType);
    return installed.empty() ? 1 : 0;
}

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--installed") return ListInstalled(qx::text::FromUtf8(argv[2]));
    if (argc != 3) {
        std::fprintf(stderr, "usage: setup_run_driver PACKAGE_FOLDER ROOT (Windows paths)\n");
        return 2;
    }
    std::u16string media = qx::text::FromUtf8(argv[1]);
    std::u16string root = qx::text::FromUtf8(argv[2]);
    HANDLE heap = GetProcessHeap();
    PackageList run, installed;
    std::u16string error;
    if (!ReadPackageCatalog(&run, heap, media.c_str(), &error)) {
        std::fprintf(stderr, "%s\n", qx::text::ToUtf8(error).c_str());
        return 1;
    }
    std::u16string backupRoot = root + u"patch";
    ScanPepPackages(&installed, u"", u".ntr", backupRoot.c_str(), root.c_str(), heap, nullptr, nullptr);
    for (auto& r : run) {
        r->operation = kDmiInstall;
        if (r->version.empty()) r->version = u"1.0";
    }
    if (!OpenPackageLogs(&run, heap, root.c_str(), &error)) {
        std::fprintf(stderr, "no log: %s\n", qx::text::ToUtf8(error).c_str());
        return 1;
    }
    error.clear();
    BackUpPackageFiles(&run, &error, media.c_str(), root.c_str());
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", qx::text::ToUtf8(error).c_str());
        return 1;
    }
    TarnHostContext context{};
    char16_t* pending = nullptr;
    TarnStatus status = RunPackageInstall(&run, heap, media.c_str(), root.c_str(), nullptr, nullptr, &pending,
                                          nullptr, nullptr, INVALID_HANDLE_VALUE, &context, 0, u"C:\\WINNT",
                                          u"C:\\WINNT\\system32", u"C:\\Temp");
    std::printf("status %u\n", static_cast<unsigned>(status));
    return status == 0 ? 0 : 1;
}
