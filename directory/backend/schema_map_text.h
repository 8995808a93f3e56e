// Text helpers of the schema map. SchemaMapToLower is the body of
// CQXldapSchemaMap::ToLower; the schema map class calls it once it joins the build.
//
// Thread-safety: pure functions on the caller's string.
#pragma once

#include <string>

// Lower-cases every character of "s" in place with the C run time's tolower
// ("C" locale: ASCII letters only; other bytes stay as they are).
void SchemaMapToLower(std::string& s);
