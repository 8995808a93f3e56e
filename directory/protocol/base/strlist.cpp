/*
 * Keeps lists of C strings as heap arrays that end in a null pointer and store no length, so the
 * end is found by walking the array. Adding and merging store the caller's pointers, while
 * duplicating and splitting fill a new array with fresh copies. Growing may move the array, which
 * is why those operations take the address of the caller's variable.
 */
#include "directory/protocol/base/strlist.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "directory/protocol/base/fe_alloc.h"

namespace {
char* CopyText(const char* s) {
    std::size_t n = std::strlen(s) + 1;
    char* copy = static_cast<char*>(fe_malloc(n));
    std::memcpy(copy, s, n);
    return copy;
}
}  // namespace

int strlist_count(char** list) {
    int n = 0;
    if (list)
        while (list[n]) ++n;
    return n;
}

void strlist_add(char*** list, char* text) {
    if (*list == nullptr) {
        *list = static_cast<char**>(fe_malloc(2 * sizeof(char*)));
        (*list)[0] = text;
        (*list)[1] = nullptr;
        return;
    }
    // With 3 entries the array grows to 5 slots: the text goes to index 3 and the null end to
    // index 4.
    int n = strlist_count(*list);
    *list = static_cast<char**>(fe_realloc(*list, (n + 2) * sizeof(char*)));
    (*list)[n] = text;
    (*list)[n + 1] = nullptr;
}

int strlist_merge(char*** list, char** second) {
    int n = strlist_count(*list);
    int m = strlist_count(second);
    // Leaves *list untouched, so merging nothing into a null list keeps it null.
    if (m == 0) return n;
    *list = static_cast<char**>(fe_realloc(*list, (n + m + 1) * sizeof(char*)));
    for (int i = 0; i < m; ++i) (*list)[n + i] = second[i];
    (*list)[n + m] = nullptr;
    return n + m;
}

void strlist_free(char** list) {
    if (!list) return;
    for (char** p = list; *p; ++p) std::free(*p);
    std::free(list);
}

int strlist_has(char** list, const char* text) {
    if (!list || !text) return 0;
    for (char** p = list; *p; ++p)
        if (strcasecmp(*p, text) == 0) return 1;
    return 0;
}

char** strlist_dup(char** list) {
    if (!list) return nullptr;
    int n = strlist_count(list);
    char** copy = static_cast<char**>(fe_malloc((n + 1) * sizeof(char*)));
    for (int i = 0; i < n; ++i) copy[i] = CopyText(list[i]);
    copy[n] = nullptr;
    return copy;
}

char** strlist_split(char* text, const char* separators) {
    // Room for every separator character in the text plus two: at most that
    // many pieces can come out, and the null end.
    std::size_t room = 2;
    // A null first argument would tell strtok_r to resume from "save", so an empty text stands in
    // and yields no pieces.
    if (!text) text = const_cast<char*>("");
    // Must run before strtok_r overwrites separators with NUL. For "a,,b" split at "," room
    // becomes 4, of which 3 slots are used.
    for (const char* p = text; *p; ++p)
        if (std::strchr(separators, *p)) ++room;
    char** pieces = static_cast<char**>(fe_malloc(room * sizeof(char*)));
    std::size_t n = 0;
    char* save = nullptr;
    for (char* piece = strtok_r(text, separators, &save); piece; piece = strtok_r(nullptr, separators, &save))
        pieces[n++] = CopyText(piece);
    pieces[n] = nullptr;
    return pieces;
}
