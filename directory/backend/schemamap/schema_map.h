// CQXldapSchemaMap: the compiled schema map, mapped read-only once per process
// and read in place by every part of the back end: object classes by name, by
// naming key and by index, their attributes, tables, columns, constraints,
// validation rules and rights.
//
// The file is etc/schemamap under the runtime root (SetSchemaMapPath names
// another). Mapping checks every offset and count of the file against its size
// before anything reads it: a bad file is refused, the map stays unloaded and
// LoadStatus says why.
//
// Thread-safety: loading and unloading take the map's lock and run while no
// request runs (start and close of the back end). Lookups read the view without
// a lock; the per-class attribute lists are published once by an atomic exchange.
// Ownership: records returned point into the view; they stay valid until the
// map is unloaded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "directory/backend/schemamap/schema_map_format.h"
#include "platform/base/status.h"

inline constexpr long QXldap_MAP_eKEY_NOT_FOUND = 54720;
inline constexpr long QXldap_MAP_eATTRIBUTE_NOT_FOUND = 54721;
inline constexpr long QXldap_MAP_eOBJECT_CLASS_NOT_FOUND = 54722;
inline constexpr long QXldap_MAP_eDATA_FILE_NOT_FOUND = 54723;
inline constexpr long QXldap_MAP_eCODING_ERROR = 54724;
inline constexpr long QXldap_MAP_eOUT_OF_RANGE = 54725;

// Named limits.
inline constexpr std::size_t kMaxSchemaMapBytes = 16u << 20;  // refused before mapping

class CQXldapSchemaMap {
  public:
    // Loads the file unless the map is loaded.
    CQXldapSchemaMap();
    // Unloads the map when it is loaded: every handle shares the one view.
    ~CQXldapSchemaMap();
    CQXldapSchemaMap(const CQXldapSchemaMap&) = delete;
    CQXldapSchemaMap& operator=(const CQXldapSchemaMap&) = delete;

    static bool IsLoaded();
    // Ok when loaded; else why the last load failed (NotFound for a missing file).
    static qx::Status LoadStatus();
    static int ClassCount();

    // Each returns 0 and sets *out, or 54722 when nothing matches (names in any ASCII case).
    long FindClass(const char* name, const tSchemaMapClass** out) const;
    long FindClassByNaming(const char* naming_key, const tSchemaMapClass** out) const;
    long GetClassByIndex(int index, const tSchemaMapClass** out) const;
    // Appends every class record in index order. Returns 0.
    long GetObjectClasses(std::vector<const tSchemaMapClass*>& out) const;
    // OUT: the naming keys that name "cls" (attribute types joined by one
    // blank), in the index's order; none for a class without one.
    void GetNamingKeys(const tSchemaMapClass* cls, std::vector<std::string>& out) const;
    // The class's own attributes in declared order, built on first use.
    const std::vector<const tSchemaMapAttr*>& GetClassAttributes(const tSchemaMapClass* cls) const;

    // Lower-cases ASCII letters of "s" in place.
    static void ToLower(std::string& s);
};

// Sets the file that the next load maps (tests and tools); empty restores the default.
void SetSchemaMapPath(const std::string& path);
std::string SchemaMapPath();

// The number of the loaded map: it grows at every load, so that what was
// derived from one map's records is never taken for another's.
std::uint64_t SchemaMapGeneration();

// Pool readers. REQUIRES: the map is loaded; offsets come from its records.
const char16_t* SchemaMapTableName(std::uint16_t table_ref);
const char16_t* SchemaMapColumnName(std::uint16_t column_ref);
std::u16string SchemaMapConstraintText(std::uint16_t constraint_ref);
// The same text in place, valid while the map is.
std::u16string_view SchemaMapConstraintView(std::uint16_t constraint_ref);
std::u16string SchemaMapRuleText(std::uint16_t rule_ref);
bool SchemaTableNameEquals(std::uint16_t table_ref, std::u16string_view text);
// Exact compare, case included.
bool SchemaAttrNameEquals(std::string_view text, const tSchemaMapAttr* attr);
// 2, 4 or 8 from the attribute's table-reference index.
int SchemaAttrStorageKind(const tSchemaMapAttr* attr);
// The attribute's table-reference index; 0 when it is stored in no table.
int SchemaAttribTableIndex(const tSchemaMapAttr* attr);
