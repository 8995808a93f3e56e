/*
 * Moves directory values into the caller's records by way of tables of field descriptors.
 * FillRecord walks the null-ended attribute list, looks each name up with FindField and hands a
 * match to FillField, which writes at the field's byte offset. The record comes as a bare pointer,
 * so the caller must pair it with the table that describes its type.
 */
#include "messaging/transfer/net/mta_net_fields.h"

#include <cstring>

#include "platform/text/text.h"

namespace qx::transfer {

const FieldDesc* FindField(const FieldDesc* table, std::size_t count, std::u16string_view name) {
    for (std::size_t i = 0; i < count; ++i)
        if (qx::text::EqualsNoCase(table[i].name, name)) return &table[i];
    return nullptr;
}

void FillField(void* record, const FieldDesc& field, const DirEntry& entry) {
    const std::vector<std::u16string>* values = entry.Find(field.name);
    if (values == nullptr || values->empty()) return;
    const std::u16string& value = values->front();
    auto* at = static_cast<unsigned char*>(record) + field.offset;
    switch (field.kind) {
        case FieldKind::kUnsigned: {
            auto v = static_cast<std::uint32_t>(qx::text::AtoI(value));
            // The field is known only by a byte offset, so the value is copied bytewise rather
            // than stored through a cast pointer. The kind must match the field's width: kU16
            // writes two bytes, the other two number kinds four.
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case FieldKind::kInt: {
            auto v = static_cast<std::int32_t>(qx::text::AtoI(value));
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case FieldKind::kU16: {
            // Only the low 16 bits are kept: 65537 becomes 1.
            auto v = static_cast<std::uint16_t>(qx::text::AtoI(value));
            std::memcpy(at, &v, sizeof v);
            break;
        }
        case FieldKind::kText: {
            // "chars" leaves out the terminator, so the field must have room for chars + 1 units.
            // With chars 30, a value of 40 units is cut to 30 and the zero goes to index 30; after
            // a shorter value, the units behind the zero keep their old content.
            std::size_t n = value.size() < field.chars ? value.size() : field.chars;
            std::memcpy(at, value.data(), n * sizeof(char16_t));
            std::memset(at + n * sizeof(char16_t), 0, sizeof(char16_t));
            break;
        }
    }
}

void FillRecord(void* record, const FieldDesc* table, std::size_t count, QXmta_net_tAttrList attributes,
                const DirEntry& entry, void (*unknown)(const char16_t* name)) {
    if (attributes == nullptr) return;
    for (std::size_t i = 0; attributes[i] != nullptr; ++i) {
        const FieldDesc* field = FindField(table, count, attributes[i]);
        if (field != nullptr)
            FillField(record, *field, entry);
        else if (unknown != nullptr)
            unknown(attributes[i]);
    }
}

std::vector<std::u16string> AttributeVector(QXmta_net_tAttrList attributes) {
    std::vector<std::u16string> out;
    if (attributes == nullptr) return out;
    for (std::size_t i = 0; attributes[i] != nullptr; ++i) out.emplace_back(attributes[i]);
    return out;
}

bool EmptyList(QXmta_net_tAttrList attributes) {
    return attributes == nullptr || attributes[0] == nullptr;
}

}  // namespace qx::transfer
