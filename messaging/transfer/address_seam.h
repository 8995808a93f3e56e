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
#include <vector>

struct QXadd_tAddressList;  // the address module's address list (opaque here)

namespace qx::transfer {

// The delivery information of an address.
struct DeliveryInfo {
    std::uint32_t type = 0;         // type bit
    std::u16string destination_id;  // a server id, FQDN or partner name
    std::u16string destination;     // the destination text (a mailbox number, "QV-GR-Partner", ...)
    std::uint32_t method = 0;       // delivery method 0 to 11
};

// What the routing reads of the system record.
struct SystemInfo {
    std::uint32_t server_id = 0;       // the local server
    std::uint32_t prime_location = 0;  // the local prime location number
    std::u16string bcast_mbox;         // the local broadcast mailbox
    std::u16string gr_bcast_mbox;      // the GR broadcast mailbox
};

// A member of a shared list, as the address module makes an address of it.
struct DirMember {
    std::u16string mailbox_id;
    std::uint8_t user_id[16] = {};
    std::uint32_t customer_id = 1;
    std::uint32_t entry_type = 0;
    std::u16string surname, given_name, location, mailbox, callback_dn;
};

inline constexpr std::uint32_t kAddressComponentMailbox = 16;
inline constexpr std::uint32_t kAddressComponentHost = 32;
inline constexpr std::uint32_t kAddressComponentKeep = 0x80000;  // "|k"
inline constexpr std::uint32_t kAddressUnavailable = 55501;

class AddressServices {
  public:
    virtual ~AddressServices() = default;
    virtual std::uint32_t GetComponent(const char16_t* address, std::uint32_t component,
                                       std::u16string* out) = 0;
    virtual std::uint32_t GetType(void* handle, const char16_t* address, std::uint32_t* type) = 0;
    virtual std::uint32_t GetAdrDeliveryInfo(void* handle, const char16_t* address, std::uint32_t type,
                                             void* out1, void* out2, void* out3) = 0;

    // The address calls below answer kAddressUnavailable until the address
    // module provides them.
    // "out" receives "address" with "component" set to "value".
    virtual std::uint32_t SetComponent(const char16_t* address, std::uint32_t component,
                                       const char16_t* value, std::u16string* out) {
        (void)address, (void)component, (void)value, (void)out;
        return kAddressUnavailable;
    }
    // Address lists: create, free, empty, add with the list's flags, and the
    // first address whose type is in "type_mask" (55507, 55508 or 55510: none).
    virtual std::uint32_t CreateList(QXadd_tAddressList** list) {
        *list = nullptr;
        return kAddressUnavailable;
    }
    virtual void FreeList(QXadd_tAddressList** list) { *list = nullptr; }
    virtual std::uint32_t ResetList(QXadd_tAddressList* list) {
        (void)list;
        return kAddressUnavailable;
    }
    virtual std::uint32_t AddAddressToList(QXadd_tAddressList* list, const char16_t* address,
                                           std::uint32_t flags) {
        (void)list, (void)address, (void)flags;
        return kAddressUnavailable;
    }
    // Adds "addresses" in turn as AddAddressToList with "flags" would, each
    // one's status into "statuses", and stops after the first status other
    // than 0 and 55521 (already in the list). The module reads the list once
    // for the duplicate check of the whole batch.
    virtual void AddAddressesToList(QXadd_tAddressList* list, const std::vector<std::u16string>& addresses,
                                    std::uint32_t flags, std::vector<std::uint32_t>* statuses) {
        statuses->clear();
        for (const std::u16string& a : addresses) {
            statuses->push_back(AddAddressToList(list, a.c_str(), flags));
            if (statuses->back() != 0 && statuses->back() != 55521) break;
        }
    }
    virtual std::uint32_t FindFirstOfTypes(QXadd_tAddressList* list, std::uint32_t type_mask,
                                           std::u16string* address) {
        (void)list, (void)type_mask, (void)address;
        return kAddressUnavailable;
    }
    // The number of addresses of "list", and the one at "position" (1-based).
    virtual std::uint32_t ListSize(QXadd_tAddressList* list) {
        (void)list;
        return 0;
    }
    virtual std::uint32_t GetAddressAt(QXadd_tAddressList* list, std::uint32_t position,
                                       std::u16string* out) {
        (void)list, (void)position, (void)out;
        return kAddressUnavailable;
    }
    virtual std::uint32_t DestroyList(QXadd_tAddressList* list) {
        (void)list;
        return kAddressUnavailable;
    }
    // "out" receives "address" without "component".
    virtual std::uint32_t RemoveComponent(const char16_t* address, std::uint32_t component,
                                          std::u16string* out) {
        (void)address, (void)component, (void)out;
        return kAddressUnavailable;
    }
    virtual std::uint32_t GetDeliveryInfo(void* handle, const char16_t* address, DeliveryInfo* out) {
        (void)handle, (void)address, (void)out;
        return kAddressUnavailable;
    }
    // 1 local, 0 not local, else a status.
    virtual std::uint32_t IsAddressLocal(void* handle, const char16_t* address) {
        (void)handle, (void)address;
        return kAddressUnavailable;
    }
    virtual std::uint32_t MakeAddressFromDR(void* handle, const DirMember& member, std::u16string* address,
                                            std::uint32_t* type) {
        (void)handle, (void)member, (void)address, (void)type;
        return kAddressUnavailable;
    }
    virtual std::uint32_t GetGrPartnerInfo(void* handle, std::uint32_t* id, std::u16string* name) {
        (void)handle, (void)id, (void)name;
        return kAddressUnavailable;
    }
    virtual std::uint32_t GetSystemInfo(void* handle, SystemInfo* out) {
        (void)handle, (void)out;
        return kAddressUnavailable;
    }
    // An address of "type" made from "text" (the mailbox part), with an empty host part.
    virtual std::uint32_t MakeAddress(void* handle, const char16_t* text, std::uint32_t type,
                                      std::u16string* out) {
        (void)handle, (void)text, (void)type, (void)out;
        return kAddressUnavailable;
    }
    virtual std::uint32_t SetType(const char16_t* address, std::uint32_t type, std::u16string* out) {
        (void)address, (void)type, (void)out;
        return kAddressUnavailable;
    }
    // The SMTP record of server "server_id": the FQDN of its first location
    // with an SMTP prefix, and that location's id.
    virtual std::uint32_t GetSMTPInfo(void* handle, std::uint32_t server_id, std::u16string* fqdn,
                                      std::uint32_t* location) {
        (void)handle, (void)server_id, (void)fqdn, (void)location;
        return kAddressUnavailable;
    }
    virtual std::uint32_t GetUuidFromAdr(const char16_t* address, std::uint8_t uuid[16]) {
        (void)address, (void)uuid;
        return kAddressUnavailable;
    }
    // OUT *configured: 1 when this server has a GR partner configured.
    virtual std::uint32_t IsGRConfigured(std::uint32_t* configured) {
        *configured = 0;
        return kAddressUnavailable;
    }
    // Checks "address" in "mode" (the callers use 1 and go on whatever it says).
    virtual std::uint32_t ValidateAddress(void* handle, std::uint32_t mode, const char16_t* address) {
        (void)handle, (void)mode, (void)address;
        return kAddressUnavailable;
    }
    // The native address of SMTP address "smtp" for the types of "type_mask";
    // OUT its type bits and whether its host is local.
    virtual std::uint32_t ResolveSMTPAdr(void* handle, const char16_t* smtp, std::uint32_t type_mask,
                                         std::uint32_t shortcut, std::u16string* address, std::uint32_t* type,
                                         std::uint32_t* local_host, std::uint32_t keep) {
        (void)handle, (void)smtp, (void)type_mask, (void)shortcut, (void)address, (void)type,
            (void)local_host, (void)keep;
        return kAddressUnavailable;
    }

    // GR replication's address calls.
    // The partner's directory number "number" as this server's network DN:
    // the location the number belongs to (QXadd_GRGetLocationID), a handle at
    // that location and QXadd_MakeNetworkDN. OUT *step: the call that failed.
    virtual std::uint32_t GRConvertNumber(const char16_t* number, std::u16string* out,
                                          const char16_t** step) {
        (void)number, (void)out;
        *step = u"QXadd_GRGetLocationID";
        return kAddressUnavailable;
    }
    // The SMTP mailbox (local part) of "mailbox" at "location": a handle at the
    // location, QXadd_MakeAddress (mode 1, DN type 0, type 64, no host) and
    // QXadd_AddressToSMTP. OUT *step: the call that failed.
    virtual std::uint32_t GRMailboxSMTP(const char16_t* location, const char16_t* mailbox,
                                        std::u16string* out, const char16_t** step) {
        (void)location, (void)mailbox, (void)out;
        *step = u"QXadd_OpenHandle";
        return kAddressUnavailable;
    }
};

void SetAddressServices(AddressServices* services);
AddressServices* GetAddressServices();

// The delivery information of "address": its type, then the address module's
// delivery information with the three out arguments; the first non-zero status.
std::uint32_t AddressToProtocol(void* handle, const char16_t* address, void* out1, void* out2, void* out3);

}  // namespace qx::transfer
