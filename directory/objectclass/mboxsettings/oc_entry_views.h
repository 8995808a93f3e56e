// Two read-only views of the mailbox-user table that the transfer agent and the
// address module search: shared lists with their settings and their members'
// entries (79), and entries of every kind by mailbox and location (80). Both
// answer 53 to add, modify and delete: lists are written through their header
// class (78), users through the user class (23).
//
// Thread-safety: one handler per operation on one thread, as every handler.
#pragma once

#include <string>

#include "directory/objectclass/oc_tree.h"

class CQXBeOcSharedDistrList : public virtual CQXBeOcDB {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    // Only list headers of a customer.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
    // Members come back in the order they were given, each attribute in the same order.
    long InitExtAttrLists_v(CQXBeOcHelperAttrList* list, CQXBeOcHelperExAttrListSet* set) override;
};

class CQXBeOcQuorvaneEntry : public virtual CQXBeOcDB {
  public:
    long Init(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection) override;
    // Every entry type, but never the hidden rows of customer -1.
    long AddSearchCondition_v(CQXBeOcHelperAttrList* list, std::u16string& where) override;
};

// Registers both creators with the factory; returns how many rows took them.
int RegisterOcEntryViewClasses();
