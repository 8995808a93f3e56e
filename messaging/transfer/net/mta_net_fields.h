// How the network readers fill their records: a table per record of the
// attributes it knows, each with its field's offset and kind, and the getters
// that read a directory value into a field (an absent attribute leaves the
// field as the caller had it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messaging/transfer/net/qxmta_net.h"
#include "messaging/transfer/net_client.h"

namespace qx::transfer {

enum class FieldKind { kUnsigned, kInt, kU16, kText };

struct FieldDesc {
    const char16_t* name;
    std::size_t offset;
    FieldKind kind;
    std::size_t chars;  // kText: characters without the terminator
    bool secret;        // never traced
};

// The descriptor of "name" (no regard to case) in "table", or null.
const FieldDesc* FindField(const FieldDesc* table, std::size_t count, std::u16string_view name);

// Writes the first value of the attribute into the field at "record".
void FillField(void* record, const FieldDesc& field, const DirEntry& entry);

// Fills every listed attribute that "table" knows; the names it does not know
// are handed to "unknown" when given.
void FillRecord(void* record, const FieldDesc* table, std::size_t count, QXmta_net_tAttrList attributes,
                const DirEntry& entry, void (*unknown)(const char16_t* name) = nullptr);

// The caller's null-ended list as a vector (empty for null).
std::vector<std::u16string> AttributeVector(QXmta_net_tAttrList attributes);
bool EmptyList(QXmta_net_tAttrList attributes);

// The record tables.
extern const FieldDesc kServerFields[];
extern const std::size_t kServerFieldCount;
extern const FieldDesc kConnectionFields[];
extern const std::size_t kConnectionFieldCount;
extern const FieldDesc kLocationFields[];
extern const std::size_t kLocationFieldCount;
extern const FieldDesc kGeneralFields[];
extern const std::size_t kGeneralFieldCount;
extern const FieldDesc kSmtpFields[];
extern const std::size_t kSmtpFieldCount;
extern const FieldDesc kEnFields[];
extern const std::size_t kEnFieldCount;
extern const FieldDesc kAmisFields[];
extern const std::size_t kAmisFieldCount;
extern const FieldDesc kFaxFields[];
extern const std::size_t kFaxFieldCount;
extern const FieldDesc kDttFields[];
extern const std::size_t kDttFieldCount;
extern const FieldDesc kFaxPrintFields[];
extern const std::size_t kFaxPrintFieldCount;

}  // namespace qx::transfer
