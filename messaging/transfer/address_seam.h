// The seam to the address module's address services that the transfer
// utilities use: the component of a native address, its type and its delivery
// information. The address module installs its own (SetAddressServices);
// without one every call fails with 55501, which the callers pass on.
//
// Thread-safety: installed before use; the services themselves are the address
// module's. Ownership: SetAddressServices borrows.
#pragma once

#include <cstdint>
#include <string>

namespace qx::transfer {

inline constexpr std::uint32_t kAddressComponentHost = 32;
inline constexpr std::uint32_t kAddressUnavailable = 55501;

class AddressServices {
  public:
    virtual ~AddressServices() = default;
    virtual std::uint32_t GetComponent(const char16_t* address, std::uint32_t component,
                                       std::u16string* out) = 0;
    virtual std::uint32_t GetType(void* handle, const char16_t* address, std::uint32_t* type) = 0;
    virtual std::uint32_t GetAdrDeliveryInfo(void* handle, const char16_t* address, std::uint32_t type,
                                             void* out1, void* out2, void* out3) = 0;
};

void SetAddressServices(AddressServices* services);
AddressServices* GetAddressServices();

// The delivery information of "address": its type, then the address module's
// delivery information with the three out arguments; the first non-zero status.
std::uint32_t AddressToProtocol(void* handle, const char16_t* address, void* out1, void* out2, void* out3);

}  // namespace qx::transfer
