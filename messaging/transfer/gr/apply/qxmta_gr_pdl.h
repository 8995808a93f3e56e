// The handler of a partner's personal distribution lists ("PERSONALDISTRLIST"
// records): every list of the record is converted first (its number, name,
// spoken-name flag and each member rebuilt for this server), and only a record
// that converts whole is written, list by list, through the address module.
// Members by their first letter: "m", "x", "i" keep their type, the two
// servers' broadcasts trade places ("b" becomes z, "z" becomes b), "o" gets
// the system profile's network broadcast prefix (left out when the profile
// cannot be read as one entry), "n", "a" and "e" are kept as received, any
// other letter is left out. Each member carries its list's number ("|p").
//
// Refused with 54185 and a report, nothing written: a "pdlname" over 30
// characters, a number that is not decimal, a prefixed member over 255
// characters; a member the address module cannot rebuild gives 55501. The
// dispatch then puts the user's old lists back (qxmta_gr_dispatch.h).
//
// Callers accept GR records only from the configured, authenticated GR
// partner; nothing in a record tells where it came from.
//
// Thread-safety: each call uses only its arguments, the client it is given and
// the installed door (installed before records are handled).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "messaging/transfer/gr/apply/qxmta_gr_handlers.h"

namespace qx::transfer::gr {

// Statuses of the personal-list handler (DO NOT CHANGE).
inline constexpr QXmta_tStatus kGRBadInput = 54190;      // null user id or another class
inline constexpr QXmta_tStatus kGRMemberFailed = 55501;  // the address module refused a member
// Named limits: characters of a list name; of a prefixed broadcast member.
inline constexpr std::size_t kGRPDLNameChars = 30;
inline constexpr std::size_t kGRPDLMemberChars = 255;

// One converted list.
struct GRPersonalList {
    std::uint32_t number = 0;
    std::u16string name;
    std::int32_t spoken_name_recorded = 0;
    std::vector<std::u16string> members;  // native addresses, "|p" set
};

// The handler's door to the address module.
class GRPDLStore {
  public:
    virtual ~GRPDLStore() = default;
    // OUT *address: "text" made an address of "type" (mode 1, DN type 0, no
    // host) on a handle for "location", customer 1 and the owner.
    virtual std::uint32_t MakeAddress(const std::u16string& location, const std::uint8_t (&owner)[16],
                                      const std::u16string& text, std::uint32_t type,
                                      std::u16string* address) = 0;
    // OUT *out: "address" with its list number component ("|p") set to "number".
    virtual std::uint32_t SetListNumber(const std::u16string& address, const std::u16string& number,
                                        std::u16string* out) = 0;
    // Stores one list of the owner (the list's members as given).
    virtual std::uint32_t WriteList(const std::uint8_t (&owner)[16], const GRPersonalList& list) = 0;
};

// Installs "store" for the process (borrowed; the address module's door is
// StoreGRPDLStore of gr_pdl_store.h); without one every member and list
// fails with 55501 and the old lists stay.
void SetGRPDLStore(GRPDLStore* store);
// The installed door, or null.
GRPDLStore* GetGRPDLStore();

QXmta_tStatus GRReplicatePDLs(DirClient& client, const std::u16string& user_id,
                              const std::u16string& mailbox_id, const _QXmta_GRObjectRecord& record,
                              std::uint32_t manual_sync);

}  // namespace qx::transfer::gr
