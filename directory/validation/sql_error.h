// Translation of the SQL library's errors into catalogue codes that name the
// offending attribute. The raw error is recorded at the application level and
// the translated code at the user level.
//
// Thread-safety: pure, apart from the error record given, which belongs to the caller's operation.
#pragma once

#include <string>

#include "directory/backend/error_str.h"
#include "directory/objectclass/attributes/attribute_map.h"
#include "platform/sql/qxsql.h"

// Returns the translated code of "err" (0 when its code is 0); with a record
// appends the raw error (level 1) and the translated entry (level 0).
long MapSQLErrorToLdap(const CQXSQLErr& err, CQXldpErrorStr* record, const CQXBeAttributeMap* map);
// The table plus the user-level entry; "err" supplies the override, when it is a CQXBeSQLErr.
long MapSQLErrorCode(long code, const std::string& text1, const std::string& text2, const std::string& text3,
                     const CQXSQLErr& err, CQXldpErrorStr* record, const CQXBeAttributeMap* map);
// The table alone: the translated code; *names_attribute tells whether its row names one.
long TranslateSQLCode(long code, bool* names_attribute);
