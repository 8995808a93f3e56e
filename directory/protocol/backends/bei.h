// The front end's services for the back end: time, run mode, settings, DN and
// value normalisation, and memory (a failed allocation ends the process).
//
// Thread-safety: every function may be called from any thread. The run mode
// is set once at start-up, before any request (bei_SetServiceMode).
// Ownership: blocks from bei_malloc, bei_calloc and bei_realloc are malloc
// blocks, freed with bei_free.
#pragma once

#include <cstddef>
#include <ctime>

// The daemon loop's current time in seconds.
std::time_t bei_CurrentTime();
// 1: this is the directory server.
int bei_IsServer();
// The in-process directory's build: bei_IsServer and bei_IsService answer 0
// from now on, and bei_CurrentTime reads the clock itself. Set when that
// library is loaded, before any request.
void bei_SetInProcess();
// 1 when the server runs as a service, 0 in console mode.
int bei_IsService();
// Records the run mode (the start-up calls it once it has parsed its
// arguments). Until then the server counts as a service, which never prompts.
void bei_SetServiceMode(int service);
// The "schemacheck" setting (1 on).
int bei_SchemaCheck();
// Whether the "usecltcache" / "dynloadschema" setting includes the server's
// bit (2); bit 1 serves builds that are not the server.
int bei_UseClientCache();
int bei_DynLoadSchema();
// Gives up the time slice, then sleeps 5 ms.
void bei_Yield();

// DN and value normalisation in place (records/dn.h, records/entry.h).
char* bei_NormalizeDn(char* dn);
int bei_NormalizeDnRaw(char* dn);
char* bei_NormalizeValue(char* value, int syntax);

void* bei_malloc(std::size_t size);
void* bei_calloc(std::size_t count, std::size_t size);
void* bei_realloc(void* block, std::size_t size);
// Frees *ref and clears it (nothing for none).
void bei_free(void** ref);
template <typename T>
inline void bei_free(T** ref) {
    void* p = ref ? *ref : nullptr;
    bei_free(&p);
    if (ref) *ref = static_cast<T*>(p);
}
