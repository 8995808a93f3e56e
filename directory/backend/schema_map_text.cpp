/*
 * Folds a string to lower case in place, byte by byte.
 */
#include "directory/backend/schema_map_text.h"

#include <cctype>

void SchemaMapToLower(std::string& s) {
    // The cast to unsigned char is needed because std::tolower is undefined for negative values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
