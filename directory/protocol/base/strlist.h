// Null-terminated arrays of narrow texts ("string arrays"): suffix lists of
// the configuration, attribute lists of the decoders. An empty array may be a
// null pointer. The owner of an array owns its texts unless an operation says
// otherwise; texts and arrays are malloc blocks (fe_malloc / fe_realloc).
//
// Thread-safety: none; an array is used by one thread at a time.
#pragma once

// Appends the pointer "text" itself (no copy) to *list, keeping the null end.
// An empty array gets room for 2 entries, a filled one grows by 1.
void strlist_add(char*** list, char* text);

// Appends the pointers of "second" (no copies) to *list. Returns the new count.
// The caller frees "second" itself (not its texts, which *list now holds).
int strlist_merge(char*** list, char** second);

// Frees every text and the array; nothing for none.
void strlist_free(char** list);

// Returns 1 when an entry equals "text" without regard to ASCII case, else 0.
int strlist_has(char** list, const char* text);

// Returns a new array with a copy of every text (none for none).
char** strlist_dup(char** list);

// Splits "text" in place at any of "separators" as strtok does (runs of
// separators give no empty entries) and returns a new array of copies of the
// pieces, never none ("text" none: an empty array). "text" is left cut up by the split.
char** strlist_split(char* text, const char* separators);

// Returns the number of entries (0 for none).
int strlist_count(char** list);
