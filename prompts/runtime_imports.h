// The three outside calls of run-time resolution (language folders, prompt file
// ids, voice sentence translation), reached through one table so that tests can
// stand in for the platform's libraries.
//
// Thread-safety: RuntimeImports() may be read from any thread; swap the table
// only while no resolution runs.
// Ownership: a table passed to SetRuntimeImportsForTest must outlive its use.
#pragma once

namespace qx::plan {

struct RuntimeImportTable {
    int (*get_path)(int volume, int customer, int language, int separator, char16_t* out, int capacity);
    int (*build_fid)(int language, int customer, int prompt_id, char16_t* out, int capacity);
    // Texts stored in "out" come from malloc; the caller frees them.
    int (*play_out)(int language, int customer, int subtype, const char16_t* text, char16_t** out);
};

// Returns the table in use: the platform's libraries unless a test swapped it.
const RuntimeImportTable& RuntimeImports();

// Makes "table" the one in use; null restores the platform's libraries.
void SetRuntimeImportsForTest(const RuntimeImportTable* table);

}  // namespace qx::plan
