// The inventory's inner interface between its three libraries: the last
// error (dmi_base), version comparison (dmi_base), the store on SQLite
// (dmi_base) and the open dependency model (dmi_depend). Callers outside the
// inventory use dmi.h only.
//
// Thread-safety: as dmi.h: one caller thread at a time.
// Ownership: the model owns every component, dependency and record it hands out.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/dmi/dmi.h"

namespace qx::dmi {

// Named limits, each refused before anything is stored.
inline constexpr std::size_t kMaxDependencies = 64;    // per component
inline constexpr std::size_t kMaxComponents = 100000;  // per store: a store past this is refused as damaged

// Records "text" as the last error and *detail_out (when not null) = "detail";
// returns "code".
QX_DMI_EXPORT int Fail(int code, DmiDetail detail, int* detail_out, std::u16string text);
// Returns the last error's text, or null when none was recorded since the last
// ClearError.
QX_DMI_EXPORT const char16_t* LastErrorText();
QX_DMI_EXPORT void ClearError();

// Returns <0, 0 or >0 as "a" is lower, equal or higher: numeric dotted
// components, missing ones 0, the text after a component's digits compared
// without case.
QX_DMI_EXPORT int CompareVersions(std::u16string_view a, std::u16string_view b);

struct StoredDependency {
    SWDependType_t type = SWDependNeededBy;  // what the target is to the declaring component
    std::u16string manufacturer, product, min_version;
};

struct StoredComponent {
    std::int64_t id = 0;
    std::u16string manufacturer, product, version;
    int subtype = DmiSWCompSubtypePackage;
    std::u16string mif_path;
    CDmiSWInstallInfoGroup flags;
    std::vector<StoredDependency> deps;
};

// Returns the type that the declaring component has in the target's list.
QX_DMI_EXPORT SWDependType_t InverseDependType(SWDependType_t type);

// db/inventory.db of the root (made by scripts/init-root).
class QX_DMI_EXPORT Store {
  public:
    // Returns the open store; NotFound when the file is missing, Corruption
    // when it is not an inventory of this layout.
    static Result<std::unique_ptr<Store>> Open();
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    // Every component with its flags and dependencies, in id order.
    Result<std::vector<StoredComponent>> LoadAll();
    // Stores "c" (flags included); a component of the same identity keeps its
    // id and gets c's subtype, MIF path and dependencies. Returns its id.
    Result<std::int64_t> Insert(const StoredComponent& c);
    // REQUIRES: "id" is stored. "pending" is the operation begun, -1 for none.
    Status SetFlags(std::int64_t id, const CDmiSWInstallInfoGroup& flags, int pending);
    // Deletes the superseded components (see dmi.h); OUT: *removed how many.
    Status RemoveSuperseded(int* removed);
    // Replaces the PEP records of "product_id" with "peps" (id, version).
    Status RecordPeps(std::int64_t product_id,
                      const std::vector<std::pair<std::u16string, std::u16string>>& peps);

  private:
    explicit Store(void* db) : db_(db) {}
    Status Exec(const char* sql);
    void* db_;  // sqlite3*
};

// One component of the open model with what the store needs of it.
struct ModelEntry {
    std::unique_ptr<CSWComponent> component;
    std::unique_ptr<CDmiSWComponent> record;  // null while only in a catalog
    std::vector<StoredDependency> declared;
    std::u16string mif_path;
    std::vector<std::unique_ptr<CSWDependency>> groups;
};

// The open inventory of this process: opened by dmi_depend 10 or sysopdmi 5,
// closed by the matching 90 or 1 (the last close frees everything).
class QX_DMI_EXPORT Model {
  public:
    // Returns the open model, or null.
    static Model* Current();
    // Opens the store on the first acquire; returns 0 or a code (with *detail).
    static int Acquire(int* detail);
    // Returns true when this release closed the model.
    static bool Release();

    // Reads the store into the model (once per open); returns 0 or a code.
    int Load(int* detail);
    bool loaded() const { return loaded_; }
    Store& store() { return *store_; }
    CDmiSession* session() { return &session_; }

    // The stored component of that identity (version compared numerically).
    CSWComponent* Find(std::u16string_view manufacturer, std::u16string_view product,
                       std::u16string_view version);
    // The highest installed version of the product, or null.
    CSWComponent* FindInstalled(std::u16string_view manufacturer, std::u16string_view product);
    // Adds a component that is only in a catalog (not yet stored) and links it.
    CSWComponent* AddTransient(StoredComponent c);
    // Links every component anew (after a catalog added several that name
    // each other). Earlier CSWDependency pointers are invalid afterwards.
    void Relink();
    ModelEntry* EntryOf(const CSWComponent* c);
    // Stores the component with its declared dependencies (its record made
    // when it was only in a catalog); returns 0 or a code.
    int Persist(CSWComponent* c, int* detail);
    // The stored suites, in store order.
    std::vector<CSWComponent*> Roots();
    std::vector<CSWComponent*> All();

  private:
    Model() = default;
    void Link(ModelEntry& e);
    std::unique_ptr<Store> store_;
    CDmiSession session_;
    std::vector<std::unique_ptr<ModelEntry>> entries_;
    bool loaded_ = false;
    int opens_ = 0;
};

}  // namespace qx::dmi
