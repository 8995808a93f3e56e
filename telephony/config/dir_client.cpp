/*
 * Keeps the process's one client factory in a function-local static, which is constructed on first
 * use, whatever the start-up order.
 */
#include "telephony/config/dir_client.h"

#include <utility>

namespace {

KWtl_DirClientFactory& Factory() {
    static KWtl_DirClientFactory factory;
    return factory;
}

}  // namespace

void KWtl_SetDirClientFactory(KWtl_DirClientFactory factory) {
    Factory() = std::move(factory);
}

const KWtl_DirClientFactory& KWtl_GetDirClientFactory() {
    return Factory();
}
