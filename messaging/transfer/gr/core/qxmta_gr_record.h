// The GR change record: one change of a replicated directory object as the
// conversion library parses it from a GR system message and hands it to the
// GR exports. The fixed texts are UTF-16 arrays with their terminator; the
// attributes travel as a settings record (qxmta_gr_compare.h) whose value list
// holds, for attribute line i, its value at 2i and the end mark "%EndAttrib%"
// at 2i+1. Entries of a multi-entry record follow one another, each with the
// same attribute lines in the same order.
//
// Thread-safety: a record is plain data, owned by its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/transfer/gr/qxmta_gr_compare.h"

// Named limits: UTF-16 units of the record's fixed texts, with their terminator.
inline constexpr unsigned kQXmtaGRMailboxUnits = 31;
inline constexpr unsigned kQXmtaGRMsgLocationUnits = 31;
inline constexpr unsigned kQXmtaGRLocationUnits = 32;
inline constexpr unsigned kQXmtaGRServerIpUnits = 17;

// The end mark behind every attribute value of a record.
inline constexpr char16_t kQXmtaGREndAttrib[] = u"%EndAttrib%";

struct _QXmta_GRObjectRecord {
    // The partner's master key for mailbox passwords, two hexadecimal digits a byte ("key").
    std::string key;
    // Bytes of that key; 0 = no key in the record ("keysize").
    std::uint32_t keysize = 0;
    // Version of the key's algorithm ("keyversion").
    std::uint32_t keyversion = 0;
    // GR time stamp of the object family being replicated ("timestamp").
    std::uint64_t timestamp = 0;
    // GR time stamp of the user object ("usertimestamp").
    std::uint64_t usertimestamp = 0;
    // Last-modified time of the user ("usertimelastmodified").
    std::uint32_t usertimelastmodified = 0;
    // Last-modified time of an e-mail server record ("emailsrvlasttimemodified").
    std::int32_t emailsrvlasttimemodified = 0;
    // Mailbox number of the user ("useroldmbox"); empty in system records.
    char16_t mailbox[kQXmtaGRMailboxUnits] = {};
    // Location id the message arrived under, set by the caller: the address
    // module's handles, the user's locationid and the replication buffer's key use it.
    char16_t msglocation[kQXmtaGRMsgLocationUnits] = {};
    // Location id of the user ("locationvpimprefix"); the caller puts the
    // message location here when that gives "0".
    char16_t location[kQXmtaGRLocationUnits] = {};
    // Customer profile id of a system-information record ("custprofid").
    std::int32_t custprofid = 0;
    // Address of an e-mail server record ("emailsrvip").
    char16_t emailsrvip[kQXmtaGRServerIpUnits] = {};
    // E-mail server records: 1 add or update, 0 delete ("operation").
    std::int32_t operation = 0;
    // The object class ("objectclass"), the attribute lines of all entries
    // ("attribquantity"), the entries ("entrynum"), names and values.
    _QXmta_UserAttributes attributes;
};

namespace qx::transfer::gr {

// Copies "text" into a fixed array of the record, cut to fit its terminator.
template <std::size_t N>
void SetRecordText(char16_t (&field)[N], std::u16string_view text) {
    std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    for (std::size_t i = 0; i < n; ++i) field[i] = text[i];
    field[n] = u'\0';
}

// The text of a fixed array, up to its terminator (or its end).
template <std::size_t N>
std::u16string RecordText(const char16_t (&field)[N]) {
    std::size_t n = 0;
    while (n < N && field[n] != u'\0') ++n;
    return std::u16string(field, n);
}

}  // namespace qx::transfer::gr
