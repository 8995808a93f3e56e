// dmi_depend: the components and their dependencies, and the model of the
// open inventory that both callers share.
#include <algorithm>

#include "platform/dmi/inventory.h"
#include "platform/text/text.h"

// The position is kept in the group itself, so two loops over the same group at once would disturb
// each other.
CSWComponent* CSWDependency::GetFirstComponent() {
    next_ = 0;
    return GetNextComponent();
}

CSWComponent* CSWDependency::GetNextComponent() {
    // Once the end is reached, further calls keep returning null until GetFirstComponent starts
    // over.
    return next_ < components_.size() ? components_[next_++] : nullptr;
}

void CSWComponent::ActionsCapable(int action) {
    // Each action is one bit: action 3 sets 0x8. Numbers outside 0 to 31 are ignored, since
    // shifting a 32-bit value that far is undefined.
    if (action >= 0 && action < 32) actions_ |= 1u << action;
}

bool CSWComponent::IsCapableOf(int action) const {
    return action >= 0 && action < 32 && (actions_ & (1u << action)) != 0;
}

namespace qx::dmi {
namespace {

// Holds the one model of the process; it is null while nobody has the inventory open. The
// reference lets Acquire and Release replace the pointer.
std::unique_ptr<Model>& TheModel() {
    static std::unique_ptr<Model> model;
    return model;
}

bool SameProduct(const CSWComponent& c, std::u16string_view manufacturer, std::u16string_view product) {
    return qx::text::EqualsNoCase(c.manufacturer_, manufacturer) &&
           qx::text::EqualsNoCase(c.product_, product);
}

// Keeps one group for each type in an entry. The entry owns the group and the component gets a raw
// pointer to it, so groups and dependency_ptrs_ have to be changed together.
void AddTo(ModelEntry& e, SWDependType_t type, CSWComponent* other) {
    CSWDependency* group = nullptr;
    for (auto& g : e.groups)
        if (g->type_ == type) group = g.get();
    if (group == nullptr) {
        e.groups.push_back(std::make_unique<CSWDependency>());
        group = e.groups.back().get();
        group->type_ = type;
        e.component->dependency_ptrs_.push_back(group);
    }
    // Two declarations can resolve to the same component, and a link can be found from both ends;
    // it is listed once.
    if (std::find(group->components_.begin(), group->components_.end(), other) == group->components_.end())
        group->components_.push_back(other);
}

}  // namespace

Model* Model::Current() {
    return TheModel().get();
}

// Each success must be paired with one Release. The store is opened by the first caller only; if
// that fails, no model is created and nothing is counted, so a later call tries again.
int Model::Acquire(int* detail) {
    if (!TheModel()) {
        Result<std::unique_ptr<Store>> store = Store::Open();
        if (!store.ok()) {
            DmiDetail d = store.status().code() == Status::Code::kNotFound ? kDmiDetailStoreMissing
                                                                           : kDmiDetailStoreFailed;
            return Fail(
                kDmiErrorCode, d, detail,
                u"The component inventory cannot be opened: " + qx::text::FromUtf8(store.status().message()));
        }
        TheModel().reset(new Model());
        TheModel()->store_ = std::move(store.value());
    }
    ++TheModel()->opens_;
    return kDmiOk;
}

bool Model::Release() {
    if (!TheModel()) return false;
    // After two Acquire calls the first Release returns false and the second destroys the model,
    // and with it the components and groups that callers may still point to.
    if (--TheModel()->opens_ > 0) return false;
    TheModel().reset();
    return true;
}

int Model::Load(int* detail) {
    // The store is read once for each model. loaded_ is set at the very end, so a failed read can
    // be repeated.
    if (loaded_) return kDmiOk;
    Result<std::vector<StoredComponent>> all = store_->LoadAll();
    if (!all.ok())
        return Fail(kDmiErrorCode, kDmiDetailStoreFailed, detail,
                    u"The component inventory cannot be read: " + qx::text::FromUtf8(all.status().message()));
    for (StoredComponent& s : *all) {
        auto e = std::make_unique<ModelEntry>();
        e->component = std::make_unique<CSWComponent>();
        e->component->manufacturer_ = s.manufacturer;
        e->component->product_ = s.product;
        e->component->version_ = s.version;
        e->component->subtype_ = static_cast<DmiSWCompSubtype_t>(s.subtype);
        // An entry with a record is one the store knows; Find, FindInstalled and Roots pass over
        // entries without one.
        e->record = std::make_unique<CDmiSWComponent>();
        e->record->id = s.id;
        e->record->info = s.flags;
        e->component->record_ = e->record.get();
        e->declared = std::move(s.deps);
        e->mif_path = std::move(s.mif_path);
        entries_.push_back(std::move(e));
    }
    // Needs a pass of its own: a component may depend on one that comes later in the store, and
    // Link finds only what is already in entries_.
    for (auto& e : entries_) Link(*e);
    loaded_ = true;
    return kDmiOk;
}

// Links the declared dependencies of "e" both ways: the target in e's list,
// e in the target's list with the inverse type. A target is the installed
// version at or above the minimum, else the highest such version known.
void Model::Link(ModelEntry& e) {
    for (const StoredDependency& d : e.declared) {
        CSWComponent* best = nullptr;
        bool best_installed = false;
        for (auto& o : entries_) {
            CSWComponent* c = o->component.get();
            if (c == e.component.get() || !SameProduct(*c, d.manufacturer, d.product)) continue;
            if (!d.min_version.empty() && CompareVersions(c->version_, d.min_version) < 0) continue;
            bool installed = o->record && o->record->info.installed_;
            // Being installed outranks a higher version. For a minimum of 1.0, with 0.9 and 1.2
            // installed and 2.0 merely known, 0.9 is skipped above and 1.2 wins over 2.0 in
            // whichever order they come. Between equals the first one stays.
            if (best == nullptr || (installed && !best_installed) ||
                (installed == best_installed && CompareVersions(c->version_, best->version_) > 0)) {
                best = c;
                best_installed = installed;
            }
        }
        // No link is made for a target that is not known, but the declaration stays in e.declared,
        // so a later Relink can still resolve it.
        if (best == nullptr) continue;
        AddTo(e, d.type, best);
        // EntryOf cannot return null here, because best was taken from entries_.
        AddTo(*EntryOf(best), InverseDependType(d.type), e.component.get());
    }
}

CSWComponent* Model::Find(std::u16string_view manufacturer, std::u16string_view product,
                          std::u16string_view version) {
    for (auto& e : entries_)
        if (e->record && SameProduct(*e->component, manufacturer, product) &&
            CompareVersions(e->component->version_, version) == 0)
            return e->component.get();
    return nullptr;
}

// Several versions of a product may be installed; the highest is returned, or null if there is
// none.
CSWComponent* Model::FindInstalled(std::u16string_view manufacturer, std::u16string_view product) {
    CSWComponent* best = nullptr;
    for (auto& e : entries_)
        if (e->record && e->record->info.installed_ && SameProduct(*e->component, manufacturer, product) &&
            (best == nullptr || CompareVersions(e->component->version_, best->version_) > 0))
            best = e->component.get();
    return best;
}

// Adds a component that is not in the store: it has no record until Persist succeeds. Only its own
// dependencies are linked here; those that other components declare on it wait for Relink.
CSWComponent* Model::AddTransient(StoredComponent s) {
    auto e = std::make_unique<ModelEntry>();
    e->component = std::make_unique<CSWComponent>();
    e->component->manufacturer_ = std::move(s.manufacturer);
    e->component->product_ = std::move(s.product);
    e->component->version_ = std::move(s.version);
    e->component->subtype_ = static_cast<DmiSWCompSubtype_t>(s.subtype);
    e->declared = std::move(s.deps);
    e->mif_path = std::move(s.mif_path);
    entries_.push_back(std::move(e));
    // The entry lives on the heap, so this reference and the returned pointer stay good when
    // entries_ grows.
    ModelEntry& added = *entries_.back();
    Link(added);
    return added.component.get();
}

void Model::Relink() {
    // All entries are emptied before any is linked, because Link also writes into the target's
    // entry. In a single loop, clearing a later entry would wipe the inverse links that earlier
    // ones had put there. Pointers to the old groups are dangling after this.
    for (auto& e : entries_) {
        e->groups.clear();
        e->component->dependency_ptrs_.clear();
    }
    for (auto& e : entries_) Link(*e);
}

ModelEntry* Model::EntryOf(const CSWComponent* c) {
    for (auto& e : entries_)
        if (e->component.get() == c) return e.get();
    return nullptr;
}

// Writes first and touches the entry afterwards, so after a failed insert a transient component is
// still without a record.
int Model::Persist(CSWComponent* c, int* detail) {
    ModelEntry* e = EntryOf(c);
    if (e == nullptr)
        return Fail(kDmiErrorCode, kDmiDetailNoComponent, detail, u"The component is not in the inventory");
    StoredComponent s;
    s.manufacturer = c->manufacturer_;
    s.product = c->product_;
    s.version = c->version_;
    s.subtype = c->subtype_;
    s.mif_path = e->mif_path;
    s.deps = e->declared;
    Result<std::int64_t> id = store_->Insert(s);
    if (!id.ok())
        return Fail(
            kDmiErrorCode, kDmiDetailStoreFailed, detail,
            u"The component inventory cannot be written: " + qx::text::FromUtf8(id.status().message()));
    // An existing record is kept and just gets the new id, so pointers to it stay valid. A new one
    // makes the component visible to Find.
    if (!e->record) {
        e->record = std::make_unique<CDmiSWComponent>();
        c->record_ = e->record.get();
    }
    e->record->id = *id;
    return kDmiOk;
}

std::vector<CSWComponent*> Model::Roots() {
    std::vector<CSWComponent*> out;
    // Suites that were added but not persisted are left out, as they have no record.
    for (auto& e : entries_)
        if (e->record && e->component->subtype_ == DmiSWCompSubtypeSuite) out.push_back(e->component.get());
    return out;
}

// Unlike Roots, this includes transient components.
std::vector<CSWComponent*> Model::All() {
    std::vector<CSWComponent*> out;
    for (auto& e : entries_) out.push_back(e->component.get());
    return out;
}

}  // namespace qx::dmi
