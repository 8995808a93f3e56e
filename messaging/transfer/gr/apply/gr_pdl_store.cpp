// The personal-list handler's calls on the address module.
#include "messaging/transfer/gr/apply/gr_pdl_store.h"

#include <cstring>

#include "address/making/qxadd_pdl.h"
#include "address/making/qxadd_resolve.h"
#include "address/qxadd_handle.h"
#include "address/qxadd_list.h"
#include "platform/text/text.h"

namespace qx::transfer::gr {
namespace {

// Carries out the three GRPDLStore calls on the address module: a typed text becomes an address,
// the address gets its list number, and a finished list is written with its owner. Results are
// copied out only when the module returns 0, and its codes are passed back unchanged. No state is
// kept between calls, since each handle or address list is made and released inside one call.
class AddressModulePDLs : public GRPDLStore {
  public:
    std::uint32_t MakeAddress(const std::u16string& location, const std::uint8_t (&owner)[16],
                              const std::u16string& text, std::uint32_t type,
                              std::u16string* address) override {
        // The owner's 16 octets are copied as they lie in memory into four words, with no change
        // of byte order.
        std::uint32_t words[4];
        std::memcpy(words, owner, sizeof words);
        QXadd_tHandle* handle = nullptr;
        std::uint32_t rc =
            QXadd_OpenHandle(location.c_str(), 1, words[0], words[1], words[2], words[3], &handle);
        if (rc != 0) return rc;
        char16_t out[kQXadd_AddressUnits] = {};
        std::uint32_t out_type = 0;
        rc = QXadd_MakeAddress(handle, text.c_str(), kQXadd_MakeFromType, 0, type, u"", &out_type, out);
        // Closed before the result is looked at, so a failed call releases its handle too.
        QXadd_CloseHandle(&handle);
        if (rc == 0) *address = out;
        return rc;
    }
    std::uint32_t SetListNumber(const std::u16string& address, const std::u16string& number,
                                std::u16string* out) override {
        // An address must leave room for the end mark. One that fills the buffer is refused here,
        // where a bounded copy would not hold it whole.
        if (address.size() >= kQXadd_AddressUnits) return 55525;
        char16_t buffer[kQXadd_AddressUnits] = {};
        qx::text::CopyBounded(buffer, kQXadd_AddressUnits, address);
        std::uint32_t rc = QXadd_SetComponent(buffer, QXadd_ccP, number.c_str());
        if (rc == 0) *out = buffer;
        return rc;
    }
    std::uint32_t WriteList(const std::uint8_t (&owner)[16], const GRPersonalList& list) override {
        QXadd_tAddressList* members = nullptr;
        std::uint32_t rc = QXadd_CreateAddressList(&members);
        if (rc != 0) return rc;
        QXadd_tPDL pdl{};
        std::memcpy(&pdl.owner, owner, sizeof owner);
        pdl.number = list.number;
        qx::text::CopyBounded(pdl.name, kQXadd_PDLNameUnits, list.name);
        pdl.spoken_name_recorded = list.spoken_name_recorded;
        for (const std::u16string& m : list.members) {
            std::uint16_t position = 0;
            rc = QXadd_AddAddressToList(m.c_str(), QXadd_kAddAsGiven, members, &position);
            // One refused member ends the loop, and the non-zero code then skips the write, so a
            // partial list is never written.
            if (rc != 0) break;
        }
        if (rc == 0) rc = QXadd_WritePDL(members, &pdl, 1);
        // Reached on success and failure alike, as the list exists from here back to its creation.
        QXadd_DestroyAddressList(&members);
        return rc;
    }
};

}  // namespace

GRPDLStore* StoreGRPDLStore() {
    static AddressModulePDLs store;
    return &store;
}

namespace {

// Where the door is linked in (the shared library), the personal lists reach
// the address module from the moment the library is loaded; a caller that
// installed a door of its own before keeps it.
struct InstallAddressModulePDLsAtLoad {
    InstallAddressModulePDLsAtLoad() {
        // g_store has a constant initial value, so it is already valid here whatever order the
        // files' static objects start in.
        if (GetGRPDLStore() == nullptr) SetGRPDLStore(StoreGRPDLStore());
    }
} g_install_address_module_pdls;

}  // namespace

}  // namespace qx::transfer::gr
