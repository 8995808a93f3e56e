// CQXBeOcHelper: attribute lookups of the handled object class.
#include "directory/objectclass/attributes/oc_values.h"
#include "directory/objectclass/oc_tree.h"
#include "platform/text/text.h"

bool CQXBeOcHelper::FindAttrib(const tSchemaMapClass* cls, const char* name, const tSchemaMapAttr** out) {
    // The class test also covers a helper used before Init, whose class_ is still null.
    if (cls == nullptr || name == nullptr) return false;
    const tSchemaMapAttr* rec = nullptr;
    if (cls->FindAttribute(name, &rec) == nullptr) return false;
    // Written only on success, so a caller's record pointer is unchanged when the name is not
    // found.
    if (out) *out = rec;
    return true;
}

bool CQXBeOcHelper::HasAttrib(const char* name, const tSchemaMapAttr** out) const {
    return FindAttrib(class_, name, out);
}

bool CQXBeOcHelper::HasAttribW(const char16_t* name, const tSchemaMapAttr** out) const {
    if (name == nullptr) return false;
    // The local string keeps the converted name alive for the whole lookup.
    std::string narrow = qx::text::ToUtf8(name);
    return HasAttrib(narrow.c_str(), out);
}

bool CQXBeOcHelper::GetColumnName(const char* name, std::u16string& out) const {
    const tSchemaMapAttr* rec = nullptr;
    // Has to come first, since "rec" is set only when the lookup succeeds.
    if (!HasAttrib(name, &rec)) return false;
    SchemaColumnName(rec->GetColumnRef(), out);
    return true;
}

int CQXBeOcHelper::GetAttribList(const char* const* names, CQXldapAttrTableList& list) const {
    // Without a class the list stays as it was, and the 0 returned is the same as for a filled
    // list.
    if (class_ == nullptr) return 0;
    if (names)
        class_->ResolveAttributes(names, list, true);
    else
        class_->CollectAttributes(list);
    return 0;
}

long CQXBeOcHelperDB::GetExtraKeys_v(CQXSQLStmt::CAttrValueList& /*keys*/) {
    return 0;
}
