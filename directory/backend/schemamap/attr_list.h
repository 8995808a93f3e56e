// Attribute lists of the schema map: the attributes of an object class and its
// superiors grouped by the table that stores them, and a cursor over one group.
//
// Thread-safety: a table list and its cursors belong to one operation.
// Ownership: the list owns its groups; a cursor borrows its group, which must
// outlive it, and owns its sorted copy.
#pragma once

#include <vector>

#include "directory/backend/schemamap/schema_map.h"

class CQXldapAttrTableList {
  public:
    using Group = std::vector<const tSchemaMapAttr*>;
    // The attribute joins the first group whose first attribute has its
    // table-reference index, else a new group at the end. Returns 0.
    long AddAttribute(const tSchemaMapAttr* attr);
    const std::vector<Group>& Groups() const { return groups_; }
    int GroupCount() const { return static_cast<int>(groups_.size()); }

  private:
    std::vector<Group> groups_;
};

class CQXldapAttributeCursor {
  public:
    // "sorted": keep a copy of the group in name order for FindByName.
    CQXldapAttributeCursor(const CQXldapAttrTableList::Group& group, bool sorted);
    void First() { pos_ = 0; }
    // Returns 0, or 54725 when the walk passed the last attribute (the cursor
    // then stands on the first again).
    long Next();
    // The current attribute; none for an empty group.
    const tSchemaMapAttr* Current() const;
    std::uint16_t GetTableRef() const;
    std::uint16_t GetColumnRef() const;
    std::uint16_t GetConstraintRef() const;
    int StorageKind() const;
    // The attribute of that name (any ASCII case) in the group, or none.
    const tSchemaMapAttr* FindByName(const char* name) const;

  private:
    const CQXldapAttrTableList::Group& group_;
    std::vector<const tSchemaMapAttr*> sorted_;
    bool has_sorted_;
    std::size_t pos_ = 0;
};
