// The handler factory of the framework: the one place that chooses and
// creates the handler of an object class. A fixed table names the class of each listed object-class
// index; other indexes are decided by the class's storage kind (2 CQXBeOcDB,
// 4 CQXBeOcREG, 8 CQXBeOcAudioConf). The code of a handler class registers its
// creator against its row; a row without a creator yet makes a placeholder on
// the operation base, which answers every operation with 53.
//
// In the in-process library (OcIsServer() false) the rows of the address-book
// and application classes create nothing.
//
// Thread-safety: registration runs before the first request (static
// initialisers or start-up); the factory then only reads the table.
// Ownership: the caller owns the handler and deletes it through
// CQXBeOcInterface's virtual destructor.
#pragma once

#include <string>
#include <vector>

#include "directory/objectclass/oc_tree.h"

using OcCreator = CQXBeOcInterface* (*)();

// The framework's maker for the back end's CQXBeOcFactory (directory/backend/
// oc_factory.h), which initialises and traces: a new handler for "cls" and its
// class name in *kind, or none when the class has none.
CQXBeOcInterface* OcFrameworkMake(const tSchemaMapClass* cls, const char** kind);
// Installs OcFrameworkMake as the back end's factory; the server calls it at start-up.
void InstallOcFramework();

// Installs "creator" for every row of the table that names "class_name"
// (e.g. "CQXBeOcCOS", or "CQXBeOcDB" for storage kind 2). Returns the number
// of rows served, 0 for a name the table does not hold. None restores the placeholder.
int RegisterOcCreator(const char* class_name, OcCreator creator);

// The table's class name for "cls" as the factory would choose it, or none
// when it would create nothing (tests and the start-up check).
const char* OcFactoryClassName(const tSchemaMapClass* cls);

// The handler class that stands in for a row not yet built.
class CQXBeOcPlaceholder : public virtual CQXBeOcDefault {};
