// The routing of one source list (To, CC or BCC) of a message: each address
// goes to the local, remote or invalid working list, or nowhere; shared
// distribution lists are replaced by their members; the source list is
// rebuilt without the nested lists and with "|x" 42 removed from incoming
// messages.
//
// Thread-safety: one call runs on its caller's thread with lists of its own.
// Ownership: on success *source is replaced by the rebuilt list (the old one
// is destroyed); on failure it is left as it was.
#pragma once

#include <cstdint>
#include <string>

#include "messaging/transfer/qxmta_list.h"
#include "messaging/transfer/qxmta_status.h"

struct QXadd_tAddressList;

inline constexpr QXmta_tStatus QXmta_eTAGGED_TO_LIST = 54164;

// Named limit: characters of a composed shared-list filter.
inline constexpr std::size_t QXmta_kMaxFilterChars = 1024;

namespace qx::transfer {

// The arguments of one call: the message's flags in, the expansion's flags
// out, the lists.
struct Do1SrcArgs {
    void* handle = nullptr;
    std::uint32_t incoming = 0;
    std::uint32_t shared_list_permission = 0;
    std::u16string sender;
    std::uint32_t* broadcast_out = nullptr;
    std::uint32_t* location_broadcast_out = nullptr;
    std::uint32_t* no_remote = nullptr;
    std::uint32_t* network_broadcast_out = nullptr;
    std::uint32_t* location_broadcast_sent = nullptr;
    std::uint32_t* gr_broadcast_out = nullptr;
    QXadd_tAddressList** source = nullptr;
    QXmta_tList* local = nullptr;
    QXmta_tList* remote = nullptr;
    QXmta_tList* invalid = nullptr;
    std::uint8_t source_bit = 1;
    std::uint32_t* rewritten = nullptr;
    std::uint32_t* en_flag = nullptr;
    std::uint32_t tagged = 0;
    std::uint32_t* notify = nullptr;
    std::uint32_t* had_address = nullptr;
    QXmta_tList* job_list = nullptr;
    std::uint32_t* digits_only_email = nullptr;
    std::uint32_t to_gr_partner = 0;
    std::uint32_t no_partner_copy = 0;
    std::uint32_t archive = 0;
    std::uint32_t* partner_count = nullptr;
    std::uint32_t relayed = 0;
    std::uint32_t* shared_list_read = nullptr;
    std::uint32_t mmr_mark = 0;
};

// 0; 54154 a failed step; 54156 an exception; 54164 a tagged incoming
// message to a shared list; 54166 the GR partner needed but not configured;
// the directory's status when it cannot be reached for a shared list.
QXmta_tStatus QXmta_ulDo1SrcRecips(const Do1SrcArgs& args);

// Whether mailbox "mailbox" at "location" is a GR copy or partner-list entry:
// *not_found 1 when none matched, 0 when one did (left alone on failure).
QXmta_tStatus CheckGrRecipient(const std::u16string& mailbox, const std::u16string& location,
                               std::uint32_t* not_found);

}  // namespace qx::transfer
