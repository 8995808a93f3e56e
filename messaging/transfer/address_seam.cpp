/*
 * Keeps the installed address services in one atomic pointer. A lookup loads it once, so the null
 * check and both calls use the same object, and gets the type first because the delivery query
 * takes it as input.
 */
#include "messaging/transfer/address_seam.h"

#include <atomic>

namespace qx::transfer {
namespace {
std::atomic<AddressServices*> g_services{nullptr};
}

void SetAddressServices(AddressServices* services) {
    g_services = services;
}

AddressServices* GetAddressServices() {
    return g_services.load();
}

std::uint32_t AddressToProtocol(void* handle, const char16_t* address, void* out1, void* out2, void* out3) {
    AddressServices* services = g_services.load();
    if (services == nullptr) return kAddressUnavailable;
    std::uint32_t type = 0;
    std::uint32_t rc = services->GetType(handle, address, &type);
    if (rc != 0) return rc;
    return services->GetAdrDeliveryInfo(handle, address, type, out1, out2, out3);
}

}  // namespace qx::transfer
