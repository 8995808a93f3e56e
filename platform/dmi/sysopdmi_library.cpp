// sysopdmi's numbered calls: the inventory's side of setupcore's run and of
// compviewer's removal (rules in dmi.h).
#include <algorithm>
#include <map>
#include <optional>

#include "platform/dmi/dmi_fake.h"
#include "platform/dmi/plan.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

using qx::dmi::Fail;
using qx::dmi::Model;
using qx::dmi::PlanNote;

namespace {

struct Forced {
    int code, detail;
    std::u16string text;
};
std::map<int, Forced>& ForcedResults() {
    static std::map<int, Forced> forced;
    return forced;
}

// Returns the forced answer of "ordinal", recording its text, or nullopt.
std::optional<int> ForcedAnswer(int ordinal, int* detail) {
    auto it = ForcedResults().find(ordinal);
    if (it == ForcedResults().end()) return std::nullopt;
    if (it->second.text.empty())
        qx::dmi::ClearError();
    else
        Fail(0, kDmiDetailNone, nullptr, it->second.text);
    if (detail != nullptr) *detail = it->second.detail;
    return it->second.code;
}

// Set by a successful 5, cleared by 1: setupcore's open of the shared model.
bool g_install_open = false;
std::vector<std::unique_ptr<PlanNote>> g_notes;

PlanNote* NoteOf(const DmiPackageRecord* r) {
    for (auto& n : g_notes)
        if (n.get() == r->inventoryData) return n.get();
    return nullptr;
}

Model* OpenModel(int* detail, int* rc) {
    Model* m = Model::Current();
    if (m == nullptr || !m->loaded()) {
        *rc = Fail(kDmiErrorCode, kDmiDetailNotOpen, detail, u"The component inventory is not open");
        return nullptr;
    }
    return m;
}

int SaveFlags(Model& m, CSWComponent* c, const CDmiSWInstallInfoGroup& f, int pending, int* detail) {
    CDmiSWComponent* rec = c->DmiSWComponent();
    if (qx::Status st = m.store().SetFlags(rec->id, f, pending); !st.ok())
        return Fail(kDmiErrorCode, kDmiDetailStoreFailed, detail,
                    u"The component inventory cannot be written: " + qx::text::FromUtf8(st.message()));
    rec->info = f;
    return kDmiOk;
}

std::u16string PepId(const std::u16string& product) {
    constexpr std::u16string_view kPrefix = u"PEP: ";
    if (product.size() > kPrefix.size() &&
        qx::text::EqualsNoCase(std::u16string_view(product).substr(0, kPrefix.size()), kPrefix))
        return product.substr(kPrefix.size());
    return product;
}

}  // namespace

namespace qx::dmi::testing {
void ForceResult(int ordinal, int code, int detail, std::u16string text) {
    ForcedResults()[ordinal] = {code, detail, std::move(text)};
}
void ClearForcedResults() {
    ForcedResults().clear();
}
}  // namespace qx::dmi::testing

int SysOpDmi_Close() {
    if (auto f = ForcedAnswer(1, nullptr)) return *f;
    g_notes.clear();
    if (!g_install_open) return kDmiOk;
    g_install_open = false;
    Model::Release();
    return kDmiOk;
}

int SysOpDmi_OpenForInstall(HANDLE /*heap: not used*/, DmiRecordList* catalog, int* detail) {
    if (auto f = ForcedAnswer(5, detail)) return *f;
    qx::dmi::ClearError();
    if (catalog == nullptr)
        return Fail(kDmiErrorCode, kDmiDetailBadArgument, detail, u"No catalog was given");
    bool opened_here = false;
    if (!g_install_open) {
        if (int rc = Model::Acquire(detail); rc != kDmiOk) return rc;
        opened_here = true;
    }
    int rc = Model::Current()->Load(detail);
    if (rc == kDmiOk) rc = qx::dmi::PlanCatalog(*Model::Current(), *catalog, g_notes, detail);
    if (rc != kDmiOk) {
        // A failed open leaves nothing open: the caller closes only after a success.
        if (opened_here) {
            g_notes.clear();
            Model::Release();
        }
        return rc;
    }
    g_install_open = true;
    return kDmiOk;
}

int SysOpDmi_ResolveInstalled(DmiRecordList* installed, int* detail) {
    if (auto f = ForcedAnswer(2, detail)) return *f;
    int rc = kDmiOk;
    Model* m = OpenModel(detail, &rc);
    if (m == nullptr) return rc;
    if (installed == nullptr) return Fail(kDmiErrorCode, kDmiDetailBadArgument, detail, u"No list was given");
    for (DmiPackageRecord* r : *installed)
        if (r != nullptr) r->component = m->Find(r->manufacturer, r->productName, r->version);
    return kDmiOk;
}

int SysOpDmi_Plan(DmiRecordList* output, DmiRecordList* packages, int* detail) {
    if (auto f = ForcedAnswer(4, detail)) return *f;
    if (output == nullptr || packages == nullptr)
        return Fail(kDmiErrorCode, kDmiDetailBadArgument, detail, u"No list was given");
    if (std::find(packages->begin(), packages->end(), nullptr) != packages->end())
        return Fail(kDmiErrorCode, kDmiDetailBadArgument, detail, u"A record is missing");
    bool planned = std::any_of(packages->begin(), packages->end(),
                               [](const DmiPackageRecord* r) { return NoteOf(r) != nullptr; });
    return qx::dmi::PlanRun(*output, *packages, planned, detail);
}

int SysOpDmi_OperationBegin(DmiPackageRecord* record, int* detail) {
    if (auto f = ForcedAnswer(6, detail)) return *f;
    int rc = kDmiOk;
    Model* m = OpenModel(detail, &rc);
    if (m == nullptr) return rc;
    if (record == nullptr) return Fail(kDmiErrorCode, kDmiDetailBadArgument, detail, u"No record was given");
    if (record->operation == kDmiReinstall) return kDmiOk;
    CSWComponent* c = record->component;
    if (c == nullptr || m->EntryOf(c) == nullptr)
        return Fail(kDmiErrorCode, kDmiDetailNoComponent, detail,
                    record->productName + u" has no component in the inventory");
    if (record->operation == kDmiInstall || record->operation == kDmiUpgrade) {
        if (record->operation == kDmiUpgrade) {
            PlanNote* note = NoteOf(record);
            if (note == nullptr || note->previous == nullptr || note->previous->DmiSWComponent() == nullptr)
                return Fail(kDmiNoPreviousComponent, kDmiDetailNoComponent, detail,
                            record->productName + u" has no previous component to upgrade from");
        }
        if (int prc = m->Persist(c, detail); prc != kDmiOk) return prc;
    } else if (c->DmiSWComponent() == nullptr) {
        return Fail(kDmiErrorCode, kDmiDetailNoComponent, detail, record->productName + u" is not recorded");
    }
    return SaveFlags(*m, c, c->DmiSWComponent()->info, record->operation, detail);
}

int SysOpDmi_OperationEnd(DmiPackageRecord* record, int success, int* detail) {
    if (auto f = ForcedAnswer(3, detail)) return *f;
    int rc = kDmiOk;
    Model* m = OpenModel(detail, &rc);
    if (m == nullptr) return rc;
    if (record == nullptr) return Fail(kDmiErrorCode, kDmiDetailBadArgument, detail, u"No record was given");
    if (record->operation == kDmiReinstall) return kDmiOk;
    CSWComponent* c = record->component;
    if (c == nullptr || m->EntryOf(c) == nullptr)
        return Fail(kDmiErrorCode, kDmiDetailNoComponent, detail,
                    record->productName + u" has no component in the inventory");
    if (c->DmiSWComponent() == nullptr) {
        if (record->operation == kDmiUninstall)
            return Fail(kDmiErrorCode, kDmiDetailNoComponent, detail,
                        record->productName + u" is not recorded");
        if (int prc = m->Persist(c, detail); prc != kDmiOk) return prc;
    }
    CDmiSWInstallInfoGroup f = c->DmiSWComponent()->info;
    switch (record->operation) {
        case kDmiInstall:
            f.installed_ = success ? 1 : 0;
            f.install_failed_ = success ? 0 : 1;
            break;
        case kDmiUpgrade: {
            PlanNote* note = NoteOf(record);
            CSWComponent* prev = note ? note->previous : nullptr;
            if (prev == nullptr || prev->DmiSWComponent() == nullptr)
                return Fail(kDmiNoPreviousComponent, kDmiDetailNoComponent, detail,
                            record->productName + u" has no previous component to upgrade from");
            CDmiSWInstallInfoGroup p = prev->DmiSWComponent()->info;
            if (success) {
                p.installed_ = 0;
                p.upgrade_from_failed_ = 0;
            } else {
                p.upgrade_from_failed_ = 1;
            }
            if (int prc = SaveFlags(*m, prev, p, -1, detail); prc != kDmiOk) return prc;
            f.installed_ = success ? 1 : 0;
            f.upgrade_to_failed_ = success ? 0 : 1;
            break;
        }
        case kDmiUninstall:
            if (success) {
                f.installed_ = 0;
                f.uninstall_failed_ = 0;
            } else {
                f.uninstall_failed_ = 1;
            }
            break;
        default:
            return Fail(kDmiUndeterminedAction, kDmiDetailBadArgument, detail,
                        record->productName + u" has an operation the inventory does not know");
    }
    return SaveFlags(*m, c, f, -1, detail);
}

void SysOpDmi_LastErrorText(const char16_t** text) {
    if (text != nullptr) *text = qx::dmi::LastErrorText();
}

int SysOpDmi_RemoveSuperseded(int* detail, int /*first*/, int /*second*/) {
    if (auto f = ForcedAnswer(9, detail)) return *f;
    qx::dmi::ClearError();
    if (int rc = Model::Acquire(detail); rc != kDmiOk) return rc;
    int removed = 0;
    qx::Status st = Model::Current()->store().RemoveSuperseded(&removed);
    Model::Release();
    if (!st.ok())
        return Fail(kDmiErrorCode, kDmiDetailStoreFailed, detail,
                    u"The component inventory cannot be cleaned up: " + qx::text::FromUtf8(st.message()));
    return kDmiOk;
}

int SysOpDmi_WritePepRecord(const char16_t* manufacturer, const char16_t* product, const char16_t* version,
                            const char16_t* key_path, CDmiSession* session, int /*flag*/) {
    if (auto f = ForcedAnswer(15, nullptr)) return *f == kDmiOk ? 1 : 0;
    qx::dmi::ClearError();
    if (manufacturer == nullptr || product == nullptr || version == nullptr || key_path == nullptr) {
        Fail(kDmiErrorCode, kDmiDetailBadArgument, nullptr, u"The PEP record call is missing an argument");
        return 0;
    }
    bool opened_here = false;
    if (Model::Current() == nullptr) {
        if (Model::Acquire(nullptr) != kDmiOk) return 0;
        opened_here = true;
    }
    struct Closer {
        bool on;
        ~Closer() {
            if (on) Model::Release();
        }
    } closer{opened_here};
    Model* m = Model::Current();
    if (session != nullptr && session != m->session()) {
        Fail(kDmiErrorCode, kDmiDetailBadArgument, nullptr, u"The session is not the open inventory's");
        return 0;
    }
    if (m->Load(nullptr) != kDmiOk) return 0;
    CSWComponent* target = m->Find(manufacturer, product, version);
    if (target == nullptr) target = m->FindInstalled(manufacturer, product);
    if (target == nullptr || target->DmiSWComponent() == nullptr) {
        Fail(kDmiErrorCode, kDmiDetailNoComponent, nullptr,
             std::u16string(product) + u" version " + version + u" is not in the inventory");
        return 0;
    }
    std::vector<std::pair<std::u16string, std::u16string>> peps;
    for (CSWDependency* d : target->DependencyList()) {
        if (d->DependType() != SWDependPepOf) continue;
        for (CSWComponent* c : d->components_)
            if (c->Subtype() == DmiSWCompSubtypePEP && c->DmiSWComponent() &&
                c->DmiSWComponent()->info.installed_)
                peps.emplace_back(PepId(c->Product()), c->VersionString());
    }
    HKEY key = nullptr;
    LSTATUS err = RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_WRITE, nullptr, &key, nullptr);
    if (err != ERROR_SUCCESS) {
        Fail(kDmiErrorCode, kDmiDetailBadArgument, nullptr,
             u"The key \"" + std::u16string(key_path) + u"\" cannot be made: error " +
                 qx::text::FormatInt(err));
        return 0;
    }
    for (const auto& [id, v] : peps) {
        err = RegSetValueExW(key, id.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                             static_cast<DWORD>((v.size() + 1) * sizeof(char16_t)));
        if (err != ERROR_SUCCESS) break;
    }
    RegCloseKey(key);
    if (err != ERROR_SUCCESS) {
        Fail(kDmiErrorCode, kDmiDetailBadArgument, nullptr,
             u"A PEP record cannot be written under \"" + std::u16string(key_path) + u"\": error " +
                 qx::text::FormatInt(err));
        return 0;
    }
    if (qx::Status st = m->store().RecordPeps(target->DmiSWComponent()->id, peps); !st.ok()) {
        Fail(kDmiErrorCode, kDmiDetailStoreFailed, nullptr,
             u"The component inventory cannot be written: " + qx::text::FromUtf8(st.message()));
        return 0;
    }
    return 1;
}
