// The transfer utilities' address services on the address module's own
// exports (libqxlocator): every AddressServices call answered by the QXadd_*
// function that does the work, with the module's list record and handle (the
// routing's "handle" is a QXadd_tHandle*). Where the seam passes a constant
// address to a call that works in place (ValidateAddress), the call works on
// a copy and the caller keeps its text.
//
// Installed when the library is loaded, unless services were installed before.
//
// Thread-safety: as the module's exports (one thread per handle).
// Ownership: lists from CreateList are the caller's until FreeList or DestroyList.
#pragma once

#include "messaging/transfer/address_seam.h"

namespace qx::transfer {

class CQXmtaModuleAddresses : public AddressServices {
  public:
    std::uint32_t GetComponent(const char16_t* address, std::uint32_t component,
                               std::u16string* out) override;
    std::uint32_t GetType(void* handle, const char16_t* address, std::uint32_t* type) override;
    // "out1" and "out2" receive the destination id and text (512 units each),
    // "out3" the method (std::uint32_t); the type is the module's own answer.
    std::uint32_t GetAdrDeliveryInfo(void* handle, const char16_t* address, std::uint32_t type, void* out1,
                                     void* out2, void* out3) override;
    std::uint32_t SetComponent(const char16_t* address, std::uint32_t component, const char16_t* value,
                               std::u16string* out) override;
    std::uint32_t CreateList(QXadd_tAddressList** list) override;
    void FreeList(QXadd_tAddressList** list) override;
    std::uint32_t ResetList(QXadd_tAddressList* list) override;
    std::uint32_t AddAddressToList(QXadd_tAddressList* list, const char16_t* address,
                                   std::uint32_t flags) override;
    void AddAddressesToList(QXadd_tAddressList* list, const std::vector<std::u16string>& addresses,
                            std::uint32_t flags, std::vector<std::uint32_t>* statuses) override;
    std::uint32_t FindFirstOfTypes(QXadd_tAddressList* list, std::uint32_t type_mask,
                                   std::u16string* address) override;
    std::uint32_t ListSize(QXadd_tAddressList* list) override;
    std::uint32_t GetAddressAt(QXadd_tAddressList* list, std::uint32_t position,
                               std::u16string* out) override;
    std::uint32_t DestroyList(QXadd_tAddressList* list) override;
    std::uint32_t RemoveComponent(const char16_t* address, std::uint32_t component,
                                  std::u16string* out) override;
    std::uint32_t GetDeliveryInfo(void* handle, const char16_t* address, DeliveryInfo* out) override;
    std::uint32_t IsAddressLocal(void* handle, const char16_t* address) override;
    std::uint32_t MakeAddressFromDR(void* handle, const DirMember& member, std::u16string* address,
                                    std::uint32_t* type) override;
    std::uint32_t GetGrPartnerInfo(void* handle, std::uint32_t* id, std::u16string* name) override;
    std::uint32_t GetSystemInfo(void* handle, SystemInfo* out) override;
    std::uint32_t MakeAddress(void* handle, const char16_t* text, std::uint32_t type,
                              std::u16string* out) override;
    std::uint32_t SetType(const char16_t* address, std::uint32_t type, std::u16string* out) override;
    std::uint32_t GetSMTPInfo(void* handle, std::uint32_t server_id, std::u16string* fqdn,
                              std::uint32_t* location) override;
    std::uint32_t GetUuidFromAdr(const char16_t* address, std::uint8_t uuid[16]) override;
    std::uint32_t IsGRConfigured(std::uint32_t* configured) override;
    std::uint32_t GRConvertNumber(const char16_t* number, std::u16string* out,
                                  const char16_t** step) override;
    std::uint32_t GRMailboxSMTP(const char16_t* location, const char16_t* mailbox, std::u16string* out,
                                const char16_t** step) override;
    std::uint32_t ValidateAddress(void* handle, std::uint32_t mode, const char16_t* address) override;
    std::uint32_t ResolveSMTPAdr(void* handle, const char16_t* smtp, std::uint32_t type_mask,
                                 std::uint32_t shortcut, std::u16string* address, std::uint32_t* type,
                                 std::uint32_t* local_host, std::uint32_t keep) override;
};

// The process's services on the module (the one installed at load).
CQXmtaModuleAddresses* ModuleAddresses();

}  // namespace qx::transfer
