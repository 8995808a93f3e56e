// dmi_depend's numbered calls: the viewer's open, look-ups and close.
#include "platform/dmi/inventory.h"
#include "platform/text/text.h"

using qx::dmi::Fail;
using qx::dmi::Model;

namespace {
// Set by 10 and cleared by 90: the viewer's own open of the shared model.
bool g_initialized = false;

// Records the error text and returns kDmiErrorCode, so callers can return its result directly; a
// null detail is allowed.
int NotOpen(int* detail) {
    return Fail(kDmiErrorCode, kDmiDetailNotOpen, detail, u"The component inventory is not open");
}
}  // namespace

int DmiDepend_Initialize() {
    // A repeated call takes no second hold on the model, so one Close is enough. The flag is set
    // only after Acquire succeeds, which lets a failed open be tried again.
    if (g_initialized) return kDmiOk;
    int rc = Model::Acquire(nullptr);
    if (rc == kDmiOk) g_initialized = true;
    return rc;
}

int DmiDepend_LoadModel() {
    if (!g_initialized) return NotOpen(nullptr);
    return Model::Current()->Load(nullptr);
}

int DmiDepend_OpenSession(CDmiSession** session) {
    if (session == nullptr)
        return Fail(kDmiErrorCode, kDmiDetailBadArgument, nullptr, u"No place for the session was given");
    *session = nullptr;
    // The flag is tested first, so the model is dereferenced only after a successful open.
    if (!g_initialized || !Model::Current()->loaded()) return NotOpen(nullptr);
    *session = Model::Current()->session();
    return kDmiOk;
}

CSWComponent* DmiDepend_FindComponent(const char16_t* manufacturer, const char16_t* product,
                                      const char16_t* version) {
    Model* m = Model::Current();
    // Tests the model itself, not this library's flag. Null arguments and an unloaded model give
    // null without setting an error text.
    if (m == nullptr || !m->loaded() || manufacturer == nullptr || product == nullptr || version == nullptr)
        return nullptr;
    return m->Find(manufacturer, product, version);
}

int DmiDepend_RootComponents(std::vector<CSWComponent*>* roots) {
    if (roots == nullptr)
        return Fail(kDmiErrorCode, kDmiDetailBadArgument, nullptr,
                    u"No list for the root components was given");
    Model* m = Model::Current();
    if (m == nullptr || !m->loaded()) return NotOpen(nullptr);
    *roots = m->Roots();
    return kDmiOk;
}

int DmiDepend_Close() {
    if (!g_initialized) return kDmiOk;
    // Clearing the flag makes a second Close do nothing, so the model is released once per open.
    g_initialized = false;
    Model::Release();
    return kDmiOk;
}
