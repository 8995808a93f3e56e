#include "messaging/transfer/net_client.h"

#include "messaging/transfer/ldap_dir_client.h"

#include <atomic>

#include "platform/text/text.h"

namespace qx::transfer {
namespace {
std::atomic<DirClientFactory> g_factory{nullptr};
}

const std::vector<std::u16string>* DirEntry::Find(std::u16string_view name) const {
    for (const auto& [attribute, values] : attributes)
        if (qx::text::EqualsNoCase(attribute, name)) return &values;
    return nullptr;
}

void SetDirClientFactory(DirClientFactory factory) {
    g_factory = factory;
}

DirClientFactory GetDirClientFactory() {
    return g_factory.load();
}

std::unique_ptr<DirClient> MakeDirClient() {
    DirClientFactory factory = g_factory.load();
    return factory == nullptr ? MakeLdapDirClient() : factory();
}

}  // namespace qx::transfer
