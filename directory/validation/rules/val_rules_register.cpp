// Registration of the message rule and notification target validators.
#include <new>

#include "directory/validation/rules/val_notif_service.h"
#include "directory/validation/rules/val_rules.h"
#include "directory/validation/val_factory.h"

namespace {

// Ties each class name to a creator that builds its validator from one ValArgs, so that the
// factory can make it by name.
template <class T>
CQXBeOcValBaseClass* Make(const ValArgs& a) {
    // A failed allocation gives a null pointer, not an exception.
    return new (std::nothrow)
        T(a.cls, a.map, a.connection, a.err, a.stmt, a.entry, a.request, a.cached, a.internal);
}

}  // namespace

int RegisterValRules() {
    return RegisterValCreator("CQXBeOcValMsgRule", &Make<CQXBeOcValMsgRule>) +
           RegisterValCreator("CQXBeOcValRNTarget", &Make<CQXBeOcValRNTarget>) +
           RegisterValCreator("CQXBeOcValNotifService", &Make<CQXBeOcValNotifService>);
}
