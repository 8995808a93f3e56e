// CQXBeOcValFactory: the validator of one add, modify or delete, chosen by the
// object-class index. The code of a class validator registers its creator
// against its row; a row without one yet gets a plain CQXBeOcValDb. Other
// indexes: storage kind 2 a plain CQXBeOcValDb, any other a plain
// CQXBeOcValBaseClass (without the statement).
//
// Thread-safety: registration runs before the first request; the factory then
// only reads the table. Ownership: the caller owns the validator.
#pragma once

#include "directory/validation/val_base.h"

struct ValArgs {
    const tSchemaMapClass* cls;
    CQXldapSchemaMap* map;
    CQXSQL* connection;
    CQXldpErrorStr* err;
    CQXSQLStmt* stmt;
    CQXBeAttributeMap* entry;
    CQXBeAttributeMap* request;
    CQXBeAttributeMap* cached;
    bool internal;  // already false for the rows that do not take the flag
};
using ValCreator = CQXBeOcValBaseClass* (*)(const ValArgs& args);

// Returns the new validator (traced "CQXBeOcValFactory: <class> -> <validator>"),
// or none when it could not be made.
CQXBeOcValBaseClass* CQXBeOcValFactory(const tSchemaMapClass* cls, CQXldapSchemaMap* map, CQXSQL* connection,
                                       CQXldpErrorStr* err, CQXSQLStmt* stmt, CQXBeAttributeMap* entry,
                                       CQXBeAttributeMap* request, CQXBeAttributeMap* cached, bool internal);

// Installs "creator" on every row naming "validator_name". Returns the rows served.
int RegisterValCreator(const char* validator_name, ValCreator creator);
// The validator class name the factory would choose for "cls".
const char* ValFactoryClassName(const tSchemaMapClass* cls);
