// Layout of the compiled schema map file (docs/formats/schema_map.md). All
// integers little-endian; header offsets are bytes from the start of the file.
// DO NOT CHANGE: every process of the directory maps files of this layout.
//
// Thread-safety: plain records, read in place from a read-only view.
#pragma once

#include <cstddef>
#include <cstdint>

// Header word 0: the file's magic and layout version ("QXS1"); the readers of
// the original left it uninterpreted, ours refuse a file without it.
inline constexpr std::uint32_t kSchemaMapMagic = 0x31535851u;

enum SchemaMapHeaderWord : int {
    kHdrMagic = 0,
    kHdrClassIndexOffset = 1,
    kHdrClassCount = 2,
    kHdrNamingIndexOffset = 3,
    kHdrNamingCount = 4,
    kHdrTableRefOffset = 5,
    kHdrTableRefCount = 6,
    kHdrClassTableOffset = 7,
    kHdrAttrTableOffset = 8,
    kHdrClassNamePool = 9,
    kHdrNamingPool = 10,
    kHdrAttrNamePool = 11,
    kHdrTableNamePool = 12,   // UTF-16
    kHdrColumnNamePool = 13,  // UTF-16
    kHdrConstraintPool = 14,  // UTF-16
    kHdrRulePool = 15,        // UTF-16
    kHdrWords = 16,
};
inline constexpr std::size_t kSchemaMapHeaderBytes = kHdrWords * 4;

// Storage kinds (low 4 bits of the class kind word) and the deletable bit.
inline constexpr std::uint16_t kStorageSql = 2;
inline constexpr std::uint16_t kStorageRegistry = 4;
inline constexpr std::uint16_t kStorageConference = 8;
inline constexpr std::uint16_t kKindDeletable = 0x10;
inline constexpr std::uint16_t kNoSuperior = 0xFFFF;

// Table-reference index ranges of the non-SQL storage kinds; fixed by the
// files' content.
inline constexpr std::uint16_t kFirstRegistryTableRef = 147;
inline constexpr std::uint16_t kLastRegistryTableRef = 156;
inline constexpr std::uint16_t kFirstConferenceTableRef = 157;
inline constexpr std::uint16_t kLastConferenceTableRef = 164;

struct tSchemaMapNameIndex {
    std::uint16_t keyOffset;  // in its ASCII pool
    std::uint16_t classIndex;
};
static_assert(sizeof(tSchemaMapNameIndex) == 4);

struct tSchemaMapAttr;
class CQXldapAttrTableList;

struct tSchemaMapClass {
    std::uint16_t nameOffset;  // class-name pool
    std::uint16_t reserved;    // written 0
    std::uint16_t rights;      // four 4-bit fields, one per class of user
    std::uint16_t kind;        // storage kind | kKindDeletable
    std::uint16_t superior;    // class index or kNoSuperior
    std::uint16_t firstAttr;   // first record in the attribute table
    std::uint16_t attrCount;   // the class's own attributes

    // REQUIRES: the record lies in the loaded map's class table.
    const char* GetName() const;
    int GetIndex() const;
    std::uint16_t GetStorageKind() const { return kind & 0x0F; }

    // Returns the class's (or, failing that, the nearest superior's) attribute
    // named "name" (any ASCII case) and sets *out; none (out untouched) when
    // neither has it.
    const tSchemaMapAttr* FindAttribute(const char* name, const tSchemaMapAttr** out = nullptr) const;
    // Adds the attribute of each name up to the null one to "list". Returns
    // true. A missing name: with "ignore_missing" traced and skipped, else
    // false at once with the name in *missing (when given), the attributes
    // found before it staying in the list.
    bool ResolveAttributes(const char* const* names, CQXldapAttrTableList& list, bool ignore_missing,
                           const char** missing = nullptr) const;
    // Adds the attributes of the class, then of each superior up the chain.
    void CollectAttributes(CQXldapAttrTableList& list) const;
};
static_assert(sizeof(tSchemaMapClass) == 14);

struct tSchemaMapAttr {
    std::uint16_t nameOffset;        // attribute-name pool
    std::uint16_t tableIndex;        // into the table-reference array; 0: no table
    std::uint16_t columnOffset;      // column-name pool (registry value name for the registry kind)
    std::uint16_t constraintOffset;  // constraint pool; 0: none
    std::uint16_t ruleOffset;        // validation-rule pool; 0: none
    std::uint16_t rights;            // four 4-bit fields
    std::uint16_t ownerClass;        // class index
    std::uint16_t declOrder;         // attribute record of the class's declared order

    const char* GetName() const;
    // The table-reference entry: the table name's offset in its pool.
    std::uint16_t GetTableRef() const;
    std::uint16_t GetColumnRef() const { return columnOffset; }
    std::uint16_t GetConstraintRef() const { return constraintOffset; }
    std::uint16_t GetRuleRef() const { return ruleOffset; }
};
static_assert(sizeof(tSchemaMapAttr) == 16);
