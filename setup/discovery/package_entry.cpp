// Package records: ownership, the driver's filters and the inventory's calls
// on record lists.
#include "setup/discovery/package_entry.h"

#include <algorithm>
#include <unordered_map>

CPackageEntry::~CPackageEntry() {
    // The module's object and library go before the texts that may have been
    // read from it.
    module.reset();
}

CTarnCodeModule* CPackageEntry::CatalogModule() const {
    return dynamic_cast<CTarnCodeModule*>(module.get());
}

CInstalledTarnCodeModule* CPackageEntry::InstalledModule() const {
    return dynamic_cast<CInstalledTarnCodeModule*>(module.get());
}

CTarnCodeBase* CPackageEntry::Object() const {
    if (CTarnCodeModule* m = CatalogModule()) return m->object;
    if (CInstalledTarnCodeModule* m = InstalledModule()) return m->object;
    return nullptr;
}

namespace {
bool Hex(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}
}  // namespace

bool IsPepId(std::u16string_view id) {
    if (id.empty()) return false;
    for (char16_t c : id) {
        bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                  c == u'_' || c == u'.' || c == u'-';
        if (!ok) return false;
    }
    return true;
}

bool IsProductCode(std::u16string_view code) {
    static constexpr char kShape[] = "{________-____-____-____-____________}";
    if (code.size() != sizeof kShape - 1) return false;
    for (size_t i = 0; i < code.size(); ++i) {
        if (kShape[i] == '_' ? !Hex(code[i]) : code[i] != static_cast<char16_t>(kShape[i])) return false;
    }
    return true;
}

const char16_t* OperationName(int operation) {
    switch (operation) {
        case kDmiInstall:
            return u"Install";
        case kDmiUpgrade:
            return u"Upgrade";
        case kDmiUninstall:
            return u"Uninstall";
        case kDmiReinstall:
            return u"Reinstall";
        default:
            return u"Unknown";
    }
}

void DropPackagesByOperation(PackageList* list, int operation, int all) {
    if (!list) return;
    std::erase_if(*list, [&](const std::unique_ptr<CPackageEntry>& r) {
        return r->operation == operation && (all == 1 || r->packageType == 0);
    });
}

void ClearIfNoneApplicable(PackageList* list) {
    if (!list) return;
    bool any = std::any_of(list->begin(), list->end(), [](const auto& r) { return r->packageType == 1; });
    if (!any) list->clear();
}

namespace {

DmiRecordList Borrowed(const PackageList& list) {
    DmiRecordList out;
    out.reserve(list.size());
    for (const auto& r : list) out.push_back(r.get());
    return out;
}

}  // namespace

int DmiOpenForInstall(HANDLE heap, PackageList* catalog, int* detail) {
    if (!catalog) return kDmiErrorCode;
    DmiRecordList records = Borrowed(*catalog);
    return SysOpDmi_OpenForInstall(heap, &records, detail);
}

int DmiResolveInstalled(PackageList* installed, int* detail) {
    if (!installed) return kDmiErrorCode;
    DmiRecordList records = Borrowed(*installed);
    return SysOpDmi_ResolveInstalled(&records, detail);
}

int DmiPlanRun(PackageList* scratch, PackageList* run, int* detail) {
    if (!scratch || !run) return kDmiErrorCode;
    DmiRecordList output = Borrowed(*scratch);
    DmiRecordList packages = Borrowed(*run);
    DmiRecordList original = packages;
    original.insert(original.end(), output.begin(), output.end());
    int rc = SysOpDmi_Plan(&output, &packages, detail);
    // The inventory reorders borrowed pointers; the owners follow them. A
    // record the inventory left out of both lists stays at the run list's end
    // so that nothing is lost or freed twice.
    std::unordered_map<DmiPackageRecord*, std::unique_ptr<CPackageEntry>> owned;
    for (auto& r : *run) owned.emplace(r.get(), std::move(r));
    for (auto& r : *scratch) owned.emplace(r.get(), std::move(r));
    PackageList newRun, newScratch;
    auto take = [&](const DmiRecordList& from, PackageList* to) {
        for (DmiPackageRecord* p : from) {
            auto it = owned.find(p);
            if (it == owned.end() || !it->second) continue;
            to->push_back(std::move(it->second));
        }
    };
    take(packages, &newRun);
    take(output, &newScratch);
    take(original, &newRun);
    *run = std::move(newRun);
    *scratch = std::move(newScratch);
    return rc;
}
