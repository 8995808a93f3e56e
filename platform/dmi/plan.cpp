// The planning rules: what each catalog record is to do, and in which order
// the records of a run go.
#include "platform/dmi/plan.h"

#include "platform/dmi/mif.h"
#include "platform/text/text.h"

namespace qx::dmi {
namespace {

using qx::text::EqualsNoCase;
using qx::text::FromUtf8;

std::u16string Identity(const CSWComponent& c) {
    return c.Manufacturer() + u" " + c.Product() + u" version " + c.VersionString();
}

bool Satisfied(Model& model, const StoredDependency& d, const std::vector<StoredComponent>& offered) {
    CSWComponent* installed = model.FindInstalled(d.manufacturer, d.product);
    if (installed != nullptr &&
        (d.min_version.empty() || CompareVersions(installed->VersionString(), d.min_version) >= 0))
        return true;
    for (const StoredComponent& o : offered)
        if (EqualsNoCase(o.manufacturer, d.manufacturer) && EqualsNoCase(o.product, d.product) &&
            (d.min_version.empty() || CompareVersions(o.version, d.min_version) >= 0))
            return true;
    return false;
}

// Orders "records" stably so that for every pair with before(x, y), x comes
// first. Returns false when no such order exists.
template <typename Before>
bool StableOrder(DmiRecordList& records, Before before) {
    DmiRecordList out;
    std::vector<bool> placed(records.size(), false);
    while (out.size() < records.size()) {
        bool progress = false;
        for (std::size_t i = 0; i < records.size(); ++i) {
            if (placed[i]) continue;
            bool ready = true;
            for (std::size_t j = 0; j < records.size() && ready; ++j)
                if (j != i && !placed[j] && before(records[j], records[i])) ready = false;
            if (!ready) continue;
            placed[i] = true;
            out.push_back(records[i]);
            progress = true;
            break;
        }
        if (!progress) return false;
    }
    records = std::move(out);
    return true;
}

bool UninstallBefore(DmiPackageRecord* x, DmiPackageRecord* y) {
    // A dependent goes before what it depends on.
    return DependsOn(x->component, y->component);
}

bool InstallBefore(DmiPackageRecord* x, DmiPackageRecord* y) {
    // What is required or patched goes before what requires or patches it.
    return DependsOn(y->component, x->component);
}

}  // namespace

bool DependsOn(CSWComponent* a, CSWComponent* b) {
    if (a == nullptr || b == nullptr || a == b) return false;
    for (CSWDependency* d : a->DependencyList()) {
        if (d->DependType() != SWDependNeededBy && d->DependType() != SWDependPatchedBy) continue;
        for (CSWComponent* c : d->components_)
            if (EqualsNoCase(c->Manufacturer(), b->Manufacturer()) &&
                EqualsNoCase(c->Product(), b->Product()))
                return true;
    }
    return false;
}

int PlanCatalog(Model& model, DmiRecordList& catalog, std::vector<std::unique_ptr<PlanNote>>& notes,
                int* detail) {
    std::vector<StoredComponent> mifs;
    for (DmiPackageRecord* r : catalog) {
        if (r == nullptr)
            return Fail(kDmiErrorCode, kDmiDetailBadArgument, detail, u"A catalog record is missing");
        Result<StoredComponent> c = ReadMifFile(r->mifPath);
        if (!c.ok()) {
            DmiDetail d = c.status().code() == Status::Code::kCorruption ? kDmiDetailMifMalformed
                                                                         : kDmiDetailMifUnreadable;
            return Fail(
                kDmiErrorCode, d, detail,
                u"The MIF file \"" + r->mifPath + u"\" cannot be used: " + FromUtf8(c.status().message()));
        }
        mifs.push_back(std::move(c.value()));
    }
    for (std::size_t i = 0; i < catalog.size(); ++i) {
        DmiPackageRecord* r = catalog[i];
        StoredComponent& mif = mifs[i];
        r->manufacturer = mif.manufacturer;
        r->productName = mif.product;
        r->version = mif.version;
        std::vector<StoredComponent> others;
        for (std::size_t j = 0; j < mifs.size(); ++j)
            if (j != i) others.push_back(mifs[j]);
        for (const StoredDependency& d : mif.deps) {
            if (d.type == SWDependConflict) {
                if (CSWComponent* c = model.FindInstalled(d.manufacturer, d.product))
                    return Fail(kDmiInapplicable, kDmiDetailConflict, detail,
                                mif.product + u" conflicts with the installed " + Identity(*c));
            } else if ((d.type == SWDependNeededBy || d.type == SWDependPatchedBy) &&
                       !Satisfied(model, d, others)) {
                return Fail(kDmiInapplicable, kDmiDetailDependencyMissing, detail,
                            mif.product + u" version " + mif.version + u" needs " + d.product +
                                (d.min_version.empty() ? u"" : u" version " + d.min_version) +
                                u", which is not installed");
            }
        }
        auto note = std::make_unique<PlanNote>();
        CSWComponent* installed = model.FindInstalled(mif.manufacturer, mif.product);
        int cmp = installed ? CompareVersions(installed->VersionString(), mif.version) : -1;
        if (installed != nullptr && cmp > 0)
            return Fail(kDmiInapplicable, kDmiDetailNewerInstalled, detail,
                        u"A higher version is installed: " + Identity(*installed));
        if (installed != nullptr && cmp == 0) {
            r->operation = kDmiReinstall;
            r->component = installed;
        } else {
            r->operation = installed != nullptr ? kDmiUpgrade : kDmiInstall;
            note->previous = installed;
            CSWComponent* known = model.Find(mif.manufacturer, mif.product, mif.version);
            if (known != nullptr) {
                // Recorded before (uninstalled or failed): this catalog's MIF is now its description.
                ModelEntry* e = model.EntryOf(known);
                e->declared = mif.deps;
                e->mif_path = mif.mif_path;
                r->component = known;
            } else {
                r->component = model.AddTransient(mif);
            }
        }
        r->inventoryData = note.get();
        notes.push_back(std::move(note));
    }
    // The catalog's components may name each other: link them once all are known.
    model.Relink();
    return kDmiOk;
}

int PlanRun(DmiRecordList& output, DmiRecordList& packages, bool planned, int* detail) {
    DmiRecordList uninstall, rest;
    if (planned) {
        for (DmiPackageRecord* r : packages) (r->operation == kDmiUninstall ? uninstall : rest).push_back(r);
    } else {
        // The operator's choice, and every candidate that needs a chosen one.
        std::vector<bool> chosen(packages.size(), false);
        for (std::size_t i = 0; i < packages.size(); ++i) {
            DmiPackageRecord* r = packages[i];
            chosen[i] = r->selected && r->component && r->component->IsCapableOf(kDmiActionUninstall);
        }
        for (bool grew = true; grew;) {  // ends: each round chooses one more or stops
            grew = false;
            for (std::size_t i = 0; i < packages.size(); ++i) {
                if (chosen[i] || !packages[i]->component ||
                    !packages[i]->component->IsCapableOf(kDmiActionUninstall))
                    continue;
                for (std::size_t j = 0; j < packages.size(); ++j)
                    if (chosen[j] && DependsOn(packages[i]->component, packages[j]->component)) {
                        chosen[i] = grew = true;
                        break;
                    }
            }
        }
        for (std::size_t i = 0; i < packages.size(); ++i) {
            if (chosen[i]) {
                packages[i]->operation = kDmiUninstall;
                packages[i]->selected = 1;
                uninstall.push_back(packages[i]);
            } else {
                output.push_back(packages[i]);
            }
        }
    }
    if (!StableOrder(uninstall, UninstallBefore) || !StableOrder(rest, InstallBefore))
        return Fail(kDmiUndeterminedAction, kDmiDetailDependencyCycle, detail,
                    u"The components' dependencies form a cycle: no order can be planned");
    packages = std::move(uninstall);
    packages.insert(packages.end(), rest.begin(), rest.end());
    return kDmiOk;
}

}  // namespace qx::dmi
