// The handler factory seam of the object-class framework.
#include "directory/backend/oc_factory.h"

#include <atomic>
#include <memory>

#include "platform/trace/qxldptrace.h"

namespace {

std::atomic<CQXBeOcMaker> g_maker{nullptr};
std::atomic<OcNotifierReceiver> g_receiver{nullptr};

}  // namespace

CQXBeOcMaker SetOcFactory(CQXBeOcMaker maker) {
    return g_maker.exchange(maker);
}

void SetOcNotifierReceiver(OcNotifierReceiver receiver) {
    g_receiver.store(receiver);
}

namespace {
std::atomic<OcBackEndService> g_services[kMaxOcBackEndServices];
}  // namespace

bool AddOcBackEndService(OcBackEndService service) {
    for (auto& slot : g_services) {
        OcBackEndService empty = nullptr;
        if (slot.load() == service || slot.compare_exchange_strong(empty, service)) return true;
    }
    return false;
}

void OcRunBackEndServices(bool start) {
    for (auto& slot : g_services)
        if (OcBackEndService s = slot.load()) s(start);
}

void OcInstallNotifiers(qx::notify::NotifierPool* pool, qx::notify::MtaDirectory* directory) {
    if (OcNotifierReceiver receiver = g_receiver.load()) receiver(pool, directory);
}

CQXBeOcInterface* CQXBeOcFactory(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* sql) {
    if (!cls) return nullptr;
    const char* name = cls->GetName();
    CQXBeOcMaker maker = g_maker.load();
    const char* kind = "";
    std::unique_ptr<CQXBeOcInterface> handler(maker ? maker(cls, &kind) : nullptr);
    if (!handler) {
        tracer(2, 0, "CQXBeOcFactory: Unsupported class %s\n", name);
        return nullptr;
    }
    tracer(2, 0, "CQXBeOcFactory: %s -> %s\n", name, kind ? kind : "");
    handler->Init(cls, map, sql);
    return handler.release();
}
