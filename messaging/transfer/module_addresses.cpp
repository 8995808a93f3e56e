/*
 * Answers the transfer utilities' address questions through the QXadd_ calls of the address
 * module. Most methods follow one path: the text goes in, the module writes into a fixed buffer on
 * the stack, the buffer is copied to the caller's string and the module's status is returned. Some
 * fill their outputs only on success, others in every case, so a caller has to check the status
 * first. Handles pass through as untyped pointers, and address lists belong to the caller until
 * given back. One shared instance is installed when the library is loaded, unless other services
 * are already in place.
 */
#include "messaging/transfer/module_addresses.h"

#include <cstring>
#include <vector>

#include "address/gr_config.h"
#include "address/making/qxadd_delivery.h"
#include "address/making/qxadd_dial.h"
#include "address/making/qxadd_making.h"
#include "address/making/qxadd_resolve.h"
#include "address/making/qxadd_smtp.h"
#include "address/qxadd_address.h"
#include "address/qxadd_cache.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_list.h"
#include "platform/text/text.h"

namespace qx::transfer {
namespace {

// The cast is unchecked: a caller must pass a handle that the address module opened.
QXadd_tHandle* H(void* handle) {
    return static_cast<QXadd_tHandle*>(handle);
}

// An address buffer of the module's size holding "address"; "fits" is false
// for a text longer than an address may be (the module's calls would work on
// a cut copy).
struct AddressBuffer {
    char16_t text[kQXadd_AddressUnits] = {};
    bool fits = true;
    // A null address leaves an empty text with "fits" still true, so methods that refuse null test
    // for it before building the buffer.
    explicit AddressBuffer(const char16_t* address) {
        if (address != nullptr) fits = qx::text::CopyBounded(text, kQXadd_AddressUnits, address);
    }
};

// "text" into a fixed field of "units" units (cut to fit).
template <std::size_t N>
void Fill(char16_t (&field)[N], const std::u16string& text) {
    // The size comes from the field's own type, so it cannot differ from the record's declaration.
    qx::text::CopyBounded(field, N, text);
}

// The text of a fixed field, up to its first NUL or its end.
template <std::size_t N>
std::u16string Field(const char16_t (&field)[N]) {
    // The bound matters for a field filled to its last unit: with no NUL there, the scan stops at
    // N.
    std::size_t n = 0;
    while (n < N && field[n] != 0) ++n;
    return std::u16string(field, n);
}

}  // namespace

// The output is assigned whatever the status; the zeroed buffer makes it empty if the module
// writes nothing.
std::uint32_t CQXmtaModuleAddresses::GetComponent(const char16_t* address, std::uint32_t component,
                                                  std::u16string* out) {
    char16_t value[kQXadd_AddressUnits] = {};
    std::uint32_t rc = QXadd_GetComponent(address, component, value);
    *out = value;
    return rc;
}

std::uint32_t CQXmtaModuleAddresses::GetType(void*, const char16_t* address, std::uint32_t* type) {
    return QXadd_GetType(address, type);
}

// The type the module reports is dropped here. The outputs must point to two text buffers and a
// 32-bit number; GetDeliveryInfo below gives each text kQXadd_AddressUnits units.
std::uint32_t CQXmtaModuleAddresses::GetAdrDeliveryInfo(void* handle, const char16_t* address, std::uint32_t,
                                                        void* out1, void* out2, void* out3) {
    std::uint32_t type = 0;
    return QXadd_GetAdrDeliveryInfo(H(handle), address, &type, static_cast<char16_t*>(out1),
                                    static_cast<char16_t*>(out2), static_cast<std::uint32_t*>(out3));
}

// The module edits the text in place, so it works on a copy. The output changes only on success,
// and "address" may even point into "out", because the assignment comes last.
std::uint32_t CQXmtaModuleAddresses::SetComponent(const char16_t* address, std::uint32_t component,
                                                  const char16_t* value, std::u16string* out) {
    if (address == nullptr) return QXadd_eBAD_PARAMETER;
    AddressBuffer b(address);
    if (!b.fits) return QXadd_eBUFFER_SIZE;
    std::uint32_t rc = QXadd_SetComponent(b.text, component, value);
    if (rc == 0) *out = b.text;
    return rc;
}

// The list belongs to the caller, who gives it back through FreeList or DestroyList.
std::uint32_t CQXmtaModuleAddresses::CreateList(QXadd_tAddressList** list) {
    return QXadd_CreateAddressList(list);
}

// The caller's pointer ends as null, so a second call does nothing. The address of the pointer
// itself must not be null.
void CQXmtaModuleAddresses::FreeList(QXadd_tAddressList** list) {
    if (*list != nullptr) QXadd_DestroyAddressList(list);
    *list = nullptr;
}

std::uint32_t CQXmtaModuleAddresses::ResetList(QXadd_tAddressList* list) {
    return QXadd_ResetList(list);
}

// The position the new entry got is not passed on.
std::uint32_t CQXmtaModuleAddresses::AddAddressToList(QXadd_tAddressList* list, const char16_t* address,
                                                      std::uint32_t flags) {
    std::uint16_t position = 0;
    return QXadd_AddAddressToList(address, flags, list, &position);
}

// On return "statuses" holds one status for each address the module took, in order, plus one more
// if the batch failed. With five addresses, three taken and a failure, it has four entries, the
// last standing for the fourth address.
void CQXmtaModuleAddresses::AddAddressesToList(QXadd_tAddressList* list,
                                               const std::vector<std::u16string>& addresses,
                                               std::uint32_t flags, std::vector<std::uint32_t>* statuses) {
    statuses->clear();
    std::vector<const char16_t*> texts;
    texts.reserve(addresses.size());
    // These pointers borrow the strings' own memory, so "addresses" must stay unchanged until the
    // module's call returns.
    for (const std::u16string& a : addresses) texts.push_back(a.c_str());
    std::vector<QXadd_tStatus> got(addresses.size());
    std::uint32_t taken = 0;
    QXadd_tStatus rc = QXadd_AddAddressesToList(list, texts.data(), static_cast<std::uint32_t>(texts.size()),
                                                flags, got.data(), &taken);
    // Only the first "taken" slots were filled by the module; the rest are still the zeros they
    // began with and would read as successes.
    statuses->assign(got.begin(), got.begin() + taken);
    if (rc != 0) statuses->push_back(rc);  // the batch itself failed: its status stands for the next address
}

std::uint32_t CQXmtaModuleAddresses::FindFirstOfTypes(QXadd_tAddressList* list, std::uint32_t type_mask,
                                                      std::u16string* address) {
    QXadd_tAddressFilter filter{};
    QXadd_ReadyAddressFilter(&filter);
    filter.kind = QXadd_kFilterByType;
    filter.type_mask = type_mask;
    char16_t found[kQXadd_AddressUnits] = {};
    std::uint16_t position = 0;
    std::uint32_t rc = QXadd_GetNextAddress(list, &filter, found, &position);
    // The search is ended whether or not an address was found; the found text is in a buffer of
    // its own, so it can still be copied afterwards.
    QXadd_EndAddressSearch(&filter);
    if (rc == 0) *address = found;
    return rc;
}

std::uint32_t CQXmtaModuleAddresses::ListSize(QXadd_tAddressList* list) {
    std::uint16_t count = 0;
    // A failed query also gives 0, so a caller cannot tell it from an empty list.
    if (QXadd_ListSize(list, &count) != 0) return 0;
    return count;
}

std::uint32_t CQXmtaModuleAddresses::GetAddressAt(QXadd_tAddressList* list, std::uint32_t position,
                                                  std::u16string* out) {
    // A list holds up to 65535 addresses, so every position is 16-bit; the
    // module reads a start above 65534 as "the last entry", which position
    // 65535 is only in a list that long.
    std::uint16_t count = 0;
    if (std::uint32_t rc = QXadd_ListSize(list, &count); rc != 0) return rc;
    // Positions count from 1. In a list of three, 4 is refused here; 65536 is refused before the
    // cast below would turn it into 0. For an empty list, a position in range goes on to the
    // module, whose status is returned.
    if (position == 0 || position > 0xFFFF || (count != 0 && position > count))
        return QXadd_eINVALID_POSITION;
    QXadd_tAddressFilter filter{};
    QXadd_ReadyAddressFilter(&filter);
    filter.kind = QXadd_kFilterByPosition;
    filter.start_position = static_cast<std::uint16_t>(position);
    char16_t found[kQXadd_AddressUnits] = {};
    std::uint16_t at = 0;
    std::uint32_t rc = QXadd_GetNextAddress(list, &filter, found, &at);
    QXadd_EndAddressSearch(&filter);
    if (rc == 0) *out = found;
    return rc;
}

// The pointer comes by value, so only the local copy can be reset. The caller's own pointer is
// stale afterwards, whereas FreeList clears it.
std::uint32_t CQXmtaModuleAddresses::DestroyList(QXadd_tAddressList* list) {
    return QXadd_DestroyAddressList(&list);
}

// Goes through SetComponent and so shares its rules: null or overlong addresses are refused, and
// the output is left alone on failure.
std::uint32_t CQXmtaModuleAddresses::RemoveComponent(const char16_t* address, std::uint32_t component,
                                                     std::u16string* out) {
    return SetComponent(address, component, u"", out);
}

// The output is reset first and its texts are assigned even on failure, so nothing from an earlier
// call remains in it.
std::uint32_t CQXmtaModuleAddresses::GetDeliveryInfo(void* handle, const char16_t* address,
                                                     DeliveryInfo* out) {
    *out = DeliveryInfo{};
    char16_t id[kQXadd_AddressUnits] = {};
    char16_t text[kQXadd_AddressUnits] = {};
    std::uint32_t rc = QXadd_GetAdrDeliveryInfo(H(handle), address, &out->type, id, text, &out->method);
    out->destination_id = id;
    out->destination = text;
    return rc;
}

std::uint32_t CQXmtaModuleAddresses::IsAddressLocal(void* handle, const char16_t* address) {
    return QXadd_IsAddressLocal(H(handle), address);
}

std::uint32_t CQXmtaModuleAddresses::MakeAddressFromDR(void* handle, const DirMember& member,
                                                       std::u16string* address, std::uint32_t* type) {
    QXadd_tDirRecord rec{};
    // A mailbox id that does not parse as a number becomes 0 and is not reported.
    rec.mailbox_id = static_cast<std::uint32_t>(qx::text::ParseUInt(member.mailbox_id).value_or(0));
    // The length is that of the record's field, so the member's id must hold at least as many
    // bytes.
    std::memcpy(rec.user_id, member.user_id, sizeof rec.user_id);
    rec.customer_id = member.customer_id;
    rec.entry_type = member.entry_type;
    // Names longer than the record's fields are cut without a status.
    Fill(rec.surname, member.surname);
    Fill(rec.given_name, member.given_name);
    Fill(rec.location, member.location);
    Fill(rec.mailbox, member.mailbox);
    Fill(rec.callback_dn, member.callback_dn);
    char16_t made[kQXadd_AddressUnits] = {};
    *type = 0;
    std::uint32_t rc = QXadd_MakeAddressFromDR(H(handle), &rec, QXadd_ctUnresolved, made, type);
    if (rc == 0) *address = made;
    return rc;
}

// The id starts at 0 and the name is assigned in every case, so both are defined after a failure
// too.
std::uint32_t CQXmtaModuleAddresses::GetGrPartnerInfo(void* handle, std::uint32_t* id, std::u16string* name) {
    char16_t partner[kQXadd_GRNameChars] = {};
    *id = 0;
    std::uint32_t rc = QXadd_GetGrPartnerInfo(H(handle), id, partner);
    *name = partner;
    return rc;
}

std::uint32_t CQXmtaModuleAddresses::GetSystemInfo(void* handle, SystemInfo* out) {
    QXadd_tSystemInfoRec rec{};
    std::uint32_t rc = QXadd_netGetSystemInfo(H(handle), &rec);
    // Leaves "out" as it was on failure, unlike GetDeliveryInfo.
    if (rc != 0) return rc;
    out->server_id = rec.ServerID;
    out->prime_location = rec.LocalPrimeLoc;
    out->bcast_mbox = Field(rec.BcastMbox);
    out->gr_bcast_mbox = Field(rec.GRBcastMbox);
    return 0;
}

// The resulting type is dropped, and the text is handed over only for status 0. An address made
// with QXadd_eFAKE_ADDRESS is therefore not returned here, while GRMailboxSMTP accepts that
// status.
std::uint32_t CQXmtaModuleAddresses::MakeAddress(void* handle, const char16_t* text, std::uint32_t type,
                                                 std::u16string* out) {
    char16_t made[kQXadd_AddressUnits] = {};
    std::uint32_t made_type = 0;
    std::uint32_t rc =
        QXadd_MakeAddress(H(handle), text, kQXadd_MakeFromType, 0, type, u"", &made_type, made);
    if (rc == 0) *out = made;
    return rc;
}

std::uint32_t CQXmtaModuleAddresses::SetType(const char16_t* address, std::uint32_t type,
                                             std::u16string* out) {
    if (address == nullptr) return QXadd_eBAD_PARAMETER;
    AddressBuffer b(address);
    if (!b.fits) return QXadd_eBUFFER_SIZE;
    std::uint32_t rc = QXadd_SetType(b.text, type);
    if (rc == 0) *out = b.text;
    return rc;
}

// The host name and location are overwritten whatever the status, starting from empty and 0.
std::uint32_t CQXmtaModuleAddresses::GetSMTPInfo(void* handle, std::uint32_t server_id, std::u16string* fqdn,
                                                 std::uint32_t* location) {
    char16_t name[kQXadd_NameChars] = {};
    *location = 0;
    std::uint32_t rc = QXadd_GetSMTPInfo(H(handle), 0, server_id, nullptr, name, location);
    *fqdn = name;
    return rc;
}

std::uint32_t CQXmtaModuleAddresses::GetUuidFromAdr(const char16_t* address, std::uint8_t uuid[16]) {
    UUID id{};
    std::uint32_t rc = QXadd_GetUuidFromAdr(address, &id);
    // The size is taken from the UUID because "uuid" is a pointer here, whatever its declared
    // bound. The bytes are copied on failure as well, and the caller must provide 16.
    std::memcpy(uuid, &id, sizeof id);
    return rc;
}

std::uint32_t CQXmtaModuleAddresses::IsGRConfigured(std::uint32_t* configured) {
    return QXadd_IsGRConfigured(configured);
}

namespace {

// A handle of customer 1 without user at "location", closed when it goes.
struct LocationHandle {
    // A constructor returns nothing, so the result is kept in "status"; users must check it before
    // they touch "h".
    explicit LocationHandle(const char16_t* location) {
        status = QXadd_OpenHandle(location, 1, 0, 0, 0, 0, &h);
    }
    ~LocationHandle() {
        // A failed open may leave no handle, hence the test.
        if (h != nullptr) QXadd_CloseHandle(&h);
    }
    // A copy would close the same handle a second time.
    LocationHandle(const LocationHandle&) = delete;
    LocationHandle& operator=(const LocationHandle&) = delete;
    QXadd_tHandle* h = nullptr;
    QXadd_tStatus status = 0;
};

}  // namespace

// Opens the location of the number and forms the network DN there. "step" is set before each
// module call, so after a failure it names the call that failed; after success it names the last
// one. The names are literals and stay valid.
std::uint32_t CQXmtaModuleAddresses::GRConvertNumber(const char16_t* number, std::u16string* out,
                                                     const char16_t** step) {
    char16_t location[kQXadd_AddressUnits] = {};
    *step = u"QXadd_GRGetLocationID";
    if (QXadd_tStatus rc = QXadd_GRGetLocationID(number, location); rc != 0) return rc;
    *step = u"QXadd_OpenHandle";
    // Closed on each way out from here, including the return after a failed QXadd_MakeNetworkDN.
    LocationHandle at(location);
    if (at.status != 0) return at.status;
    *step = u"QXadd_MakeNetworkDN";
    char16_t dn[kQXadd_AddressUnits] = {};
    if (QXadd_tStatus rc = QXadd_MakeNetworkDN(at.h, number, dn); rc != 0) return rc;
    *out = dn;
    return 0;
}

// Turns a mailbox at a location into the local part of its SMTP address, naming each module call
// in "step" as GRConvertNumber does.
std::uint32_t CQXmtaModuleAddresses::GRMailboxSMTP(const char16_t* location, const char16_t* mailbox,
                                                   std::u16string* out, const char16_t** step) {
    *step = u"QXadd_OpenHandle";
    LocationHandle at(location);
    if (at.status != 0) return at.status;
    *step = u"QXadd_MakeAddress";
    std::uint32_t type = 0;
    QXadd_tAddress address[kQXadd_AddressUnits] = {};
    // A mailbox unknown to the directory still gives its address (55505).
    QXadd_tStatus rc =
        QXadd_MakeAddress(at.h, mailbox, kQXadd_MakeFromType, 0, QXadd_ctMailbox, u"", &type, address);
    // Both 0 and QXadd_eFAKE_ADDRESS go on. The next call overwrites rc, so a mailbox accepted
    // this way ends with status 0.
    if (rc != 0 && rc != QXadd_eFAKE_ADDRESS) return rc;
    *step = u"QXadd_AddressToSMTP";
    char16_t host[kQXadd_AddressUnits] = {};
    char16_t local[kQXadd_AddressUnits] = {};
    // The host part is needed for the call but not returned.
    if ((rc = QXadd_AddressToSMTP(at.h, address, &type, host, local)) != 0) return rc;
    *out = local;
    return 0;
}

// Works on a copy; should the module alter the text, the change is not passed back.
std::uint32_t CQXmtaModuleAddresses::ValidateAddress(void* handle, std::uint32_t mode,
                                                     const char16_t* address) {
    if (address == nullptr) return QXadd_eBAD_PARAMETER;
    AddressBuffer b(address);
    if (!b.fits) return QXadd_eBUFFER_SIZE;
    return QXadd_ValidateAddress(H(handle), mode, b.text);
}

// The address, type and host flag are all assigned whatever the status, so a caller must look at
// the status before using them.
std::uint32_t CQXmtaModuleAddresses::ResolveSMTPAdr(void* handle, const char16_t* smtp,
                                                    std::uint32_t type_mask, std::uint32_t shortcut,
                                                    std::u16string* address, std::uint32_t* type,
                                                    std::uint32_t* local_host, std::uint32_t keep) {
    char16_t resolved[kQXadd_AddressUnits] = {};
    int host = 0;
    *type = 0;
    std::uint32_t rc = QXadd_ResolveSMTPAdr(H(handle), smtp, type_mask, shortcut, resolved, type, &host,
                                            static_cast<int>(keep));
    *address = resolved;
    *local_host = static_cast<std::uint32_t>(host);
    return rc;
}

CQXmtaModuleAddresses* ModuleAddresses() {
    // Built on the first call, so it is ready even when the installer below asks for it while the
    // library's static objects are still being set up.
    static CQXmtaModuleAddresses services;
    return &services;
}

namespace {

// Where the services are linked in (the shared library), the transfer
// utilities answer through the address module from the moment the library is
// loaded; a caller that installed services of its own before keeps them.
struct InstallModuleAddressesAtLoad {
    // Runs as part of loading, before any caller can reach an entry point through the loaded
    // library.
    InstallModuleAddressesAtLoad() {
        if (GetAddressServices() == nullptr) SetAddressServices(ModuleAddresses());
    }
} g_install_module_addresses;

}  // namespace

}  // namespace qx::transfer
