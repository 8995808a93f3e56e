// Fuzz target of what package discovery reads from outside: a package
// folder's catalog ("catalog.vrq") and the site history logs of the installed
// packages (a product log and one of its patch logs). Any bytes are read or
// refused, never a crash, a leak or a record without a library behind it.
//
// Input: the first byte picks the reader (even: catalog, odd: logs); for the
// logs the second byte says where the rest splits into product and patch log.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/win/sys/system.h"
#include "setup/discovery/package_entry.h"
#include "setup/framework/site_log.h"
#include "tests/support/temp_root.h"

namespace {

namespace stdfs = std::filesystem;

// One root for the whole run: the drive map reads QX_ROOT once.
struct Folders {
    qx::testing::TempRoot root;
    stdfs::path media = root.path() / "drive_c" / "media";
    stdfs::path product = root.path() / "drive_c" / "Quorvane";
    Folders() {
        stdfs::create_directories(media);
        stdfs::create_directories(product / "patch");
    }
};

Folders& Shared() {
    static Folders folders;
    return folders;
}

void Put(const stdfs::path& file, const std::uint8_t* data, std::size_t size) {
    std::ofstream(file, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(data), size);
}

void Check(const PackageList& list) {
    for (const auto& r : list)
        if (!r || !r->module) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    Folders& f = Shared();
    HANDLE heap = GetProcessHeap();
    if ((data[0] & 1) == 0) {
        Put(f.media / "catalog.vrq", data + 1, size - 1);
        PackageList list;
        std::u16string error;
        int ok = ReadPackageCatalog(&list, heap, u"C:\\media", &error);
        if (ok != (list.empty() ? 0 : 1) || (ok == 0 && error.empty())) std::abort();
        Check(list);
        return 0;
    }
    std::size_t rest = size - 1, split = 0;
    if (rest > 0) {
        split = static_cast<std::size_t>(data[1]) * (rest - 1) / 255;
        Put(f.product / "A.ntr", data + 2, split);
        Put(f.product / "A1.ntp", data + 2 + split, rest - 1 - split);
    }
    PackageList list, noMif;
    std::vector<std::u16string> stamps;
    ScanPepPackages(&list, u"", kProductLogExt, u"C:\\Quorvane\\patch", u"C:\\Quorvane\\", heap, &noMif,
                    &stamps);
    if (stamps.size() != list.size() + noMif.size()) std::abort();
    Check(list);
    Check(noMif);
    stdfs::remove(f.product / "A.ntr");
    stdfs::remove(f.product / "A1.ntp");
    return 0;
}
