/* qxplan: the prompt template library's C interface.
 *
 * Editing calls (QXplan_Open ... QXplan_GetProductData) create, edit, patch and
 * save binary template files kept under integer handles. Run-time calls
 * (QXplan_RT*, QXplan_GetSegmentsFID) load template files from a language's
 * folder into a cache and resolve a template, for a language and customer, into
 * the prompt file ids and spoken-variable texts a voice service plays.
 *
 * Thread-safety: editing calls take no lock; a file is used by one thread at a
 * time and the set of open files is changed by one thread at a time.
 * QXplan_RTResolve and QXplan_RTResolveName run one at a time in the process
 * (one process-wide lock); each caller uses its own context slot. Loading,
 * unloading and tidying the cache take the same lock.
 * Ownership: texts handed out by QXplan_GetTemplateNames belong to the library;
 * items of a resolution belong to the slot's context; the texts stored by
 * QXplan_GetSegmentsFID belong to the caller (release them with free()).
 *
 * Every function returns 0 or one of the codes below, unless it says otherwise.
 * Texts are 8-bit and zero-terminated; resolution items are UTF-16.
 */
#ifndef QXPLAN_QXPLAN_H_
#define QXPLAN_QXPLAN_H_

#ifdef __cplusplus
extern "C" {
#else
#include <uchar.h>
#endif

#define QXPLAN_EXPORT __attribute__((visibility("default")))

/* Result codes. Published: never renumber. */
enum {
    QXPLAN_OK = 0,
    QXPLAN_E_SAVE_OR_LOAD = 58151, /* save: cannot write the file; run time: any failure while loading */
    QXPLAN_E_LIMIT = 58152,        /* a text, length or count beyond the limit of its field */
    QXPLAN_E_OPEN = 58153,         /* exists when it is to be created, or cannot be opened or read */
    QXPLAN_E_NO_FILE = 58154,      /* no open file has this handle; run time: not loaded, cannot load */
    QXPLAN_E_NO_TEMPLATE = 58155,  /* no template with this id or name */
    QXPLAN_E_NAME_EXISTS = 58156,  /* a template with this name already exists */
    QXPLAN_E_NO_COMPONENT = 58157, /* no component with this index */
    QXPLAN_E_ITEMS_FULL = 58158,   /* run time: the caller's item array has no room for another item */
    QXPLAN_E_BAD_SLOT = 58159,     /* run time: slot outside 0 to 512, or no context in the slot */
    QXPLAN_E_MAP_EMPTY = 58160,    /* patch: the prompt-id map is empty */
    QXPLAN_E_PATCH = 58161         /* patch: already patched, or a fixed prompt id has no mapping */
};

/* Limits, in characters without the terminating zero, and buffer sizes. */
#define QXPLAN_MAX_PATH_CHARS 125 /* a file's path (its C header name adds ".H") */
#define QXPLAN_MAX_TEMPLATE_NAME_CHARS 64
#define QXPLAN_MAX_COMMENT_CHARS 256
#define QXPLAN_MAX_PRODUCT_DATA 512
#define QXPLAN_NAME_BUFFER 129         /* QXplan_GetHeader's name out */
#define QXPLAN_TEMPLATE_NAME_BUFFER 65 /* template name outs */
#define QXPLAN_COMMENT_BUFFER 257      /* comment out */
#define QXPLAN_CONTEXT_SLOTS 513       /* run-time slots 0 to 512 */
#define QXPLAN_SEGMENT_FID_BYTES 128   /* each text of QXplan_GetSegmentsFID */

/* Component types that the library acts on. */
#define QXPLAN_FIXED_PROMPT 0    /* value: prompt id */
#define QXPLAN_SPOKEN_VARIABLE 1 /* value: 1-based variable number; subtype: how it is spoken */

/* ---- Editing ---- */

/* Mode 0 creates "path" (QXPLAN_E_OPEN when it can be opened already); mode 2
 * reads it read-only; any other mode reads it for reading and writing. Nothing
 * is written until QXplan_Close saves. OUT: *handle, only on success.
 * On error: QXPLAN_E_OPEN when the file cannot be opened or read, holds fields
 * that do not fit, or "path" is open already; QXPLAN_E_LIMIT when "path" is
 * longer than QXPLAN_MAX_PATH_CHARS. */
QXPLAN_EXPORT int QXplan_Open(int* handle, const char* path, int mode);

/* "how" 0: save; 1: save, then close; 2: close without saving; other: nothing.
 * On error: QXPLAN_E_NO_FILE; QXPLAN_E_SAVE_OR_LOAD when the file cannot be
 * written (the file then stays open and the file on disk unchanged). When the
 * environment defines MAKE_TEMPLATE_HEADER, a save also writes "<path>.H". */
QXPLAN_EXPORT int QXplan_Close(int handle, int how);

/* OUT: template count, language, version, and the path in "name"
 * (QXPLAN_NAME_BUFFER bytes). */
QXPLAN_EXPORT int QXplan_GetHeader(int handle, int* template_count, int* language, int* version, char* name);
QXPLAN_EXPORT int QXplan_SetLanguage(int handle, int language);
QXPLAN_EXPORT int QXplan_SetVersion(int handle, int version);

/* OUT: 3 and 0. Always succeeds. */
QXPLAN_EXPORT int QXplan_DLLVersion(int* major, int* minor);

/* Writes "__t_<prefix>_R<id>" with the id of the template named "template_name"
 * (0 when there is none, or no such handle) into "out", which must hold it.
 * Always returns 0. */
QXPLAN_EXPORT int QXplan_BuildFullName(int handle, const char* prefix, const char* template_name, char* out);

/* Adds an empty template and returns its new id in *id.
 * On error: QXPLAN_E_NAME_EXISTS for a name held byte for byte already;
 * QXPLAN_E_LIMIT for a name or comment beyond its limit, or a file whose ids or
 * template count are used up. */
QXPLAN_EXPORT int QXplan_AddTemplate(int handle, int* id, const char* name, const char* comment);

/* OUT: component count, name (QXPLAN_TEMPLATE_NAME_BUFFER bytes), comment
 * (QXPLAN_COMMENT_BUFFER bytes). On error: QXPLAN_E_NO_TEMPLATE. */
QXPLAN_EXPORT int QXplan_GetTemplateHeader(int handle, int id, int* component_count, char* name,
                                           char* comment);

/* On error: QXPLAN_E_NO_TEMPLATE; QXPLAN_E_LIMIT for a comment beyond its limit. */
QXPLAN_EXPORT int QXplan_UpdTemplateComment(int handle, int id, const char* comment);

/* Deletes the template if present; 0 either way. */
QXPLAN_EXPORT int QXplan_DelTemplate(int handle, int id);

/* OUT: the id of the first template, in id order, named "name".
 * On error: QXPLAN_E_NO_TEMPLATE. */
QXPLAN_EXPORT int QXplan_GetTemplateHandle(int handle, const char* name, int* id);

/* Fills "names" with the template names in id order and a null after the last;
 * "names" needs one entry more than there are templates. The texts stay valid
 * until their template is deleted or the file closed. */
QXPLAN_EXPORT int QXplan_GetTemplateNames(int handle, char** names);

/* Appends a component; OUT: its 1-based index. The type is kept in 8 bits and
 * the subtype in 16, both signed. On error: QXPLAN_E_NO_TEMPLATE; QXPLAN_E_LIMIT
 * when the template holds 65535 components. */
QXPLAN_EXPORT int QXplan_AddComponent(int handle, int id, int* index, int type, int subtype, int value);

/* On error: QXPLAN_E_NO_TEMPLATE, QXPLAN_E_NO_COMPONENT for an index outside 1
 * to the count. Type and subtype come back sign-extended. */
QXPLAN_EXPORT int QXplan_GetComponentData(int handle, int id, int index, int* type, int* subtype, int* value);
QXPLAN_EXPORT int QXplan_UpdComponentData(int handle, int id, int index, int type, int subtype, int value);

/* Deletes the component if the index is in range; 0 either way.
 * On error: QXPLAN_E_NO_TEMPLATE. */
QXPLAN_EXPORT int QXplan_DelComponent(int handle, int id, int index);

/* Replaces every fixed prompt id through the file's prompt-id map and marks the
 * file patched. On error: QXPLAN_E_MAP_EMPTY; QXPLAN_E_PATCH when the file is
 * patched already or a fixed prompt id is not mapped (ids met before it are
 * replaced already; the file stays unpatched). */
QXPLAN_EXPORT int QXplan_Patch(int handle);
QXPLAN_EXPORT int QXplan_InitMap(int handle);
/* Adds from -> to unless "from" is mapped already (the old pair stays; 0). */
QXPLAN_EXPORT int QXplan_MapID(int handle, int from, int to);
/* Returns the number of pairs in the map (not a code); 0 for an unknown handle. */
QXPLAN_EXPORT int QXplan_MapSize(int handle);

/* Keeps "length" bytes of "data" as the product data.
 * On error: QXPLAN_E_LIMIT for a length outside 0 to QXPLAN_MAX_PRODUCT_DATA. */
QXPLAN_EXPORT int QXplan_SetProductData(int handle, const void* data, int length);
/* OUT: the product data ("data" holds QXPLAN_MAX_PRODUCT_DATA bytes) and its length. */
QXPLAN_EXPORT int QXplan_GetProductData(int handle, void* data, int* length);

/* ---- Run time ---- */

/* Loads "<language folder><name>.L" into the run-time cache, or finds it there.
 * OUT: *handle. On error: QXPLAN_E_OPEN when the file cannot be opened;
 * QXPLAN_E_SAVE_OR_LOAD when it cannot be read or holds fields that do not fit. */
QXPLAN_EXPORT int QXplan_RTLoad(int* handle, const char* name, int language, const char* unused);
QXPLAN_EXPORT int QXplan_RTInit(void);
/* Puts a new context in "slot" (replacing the old one and its items).
 * On error: QXPLAN_E_BAD_SLOT for a slot outside 0 to 512. */
QXPLAN_EXPORT int QXplan_RTInitContext(short slot);
/* Empties "slot". On error: QXPLAN_E_BAD_SLOT for a slot outside 0 to 512. */
QXPLAN_EXPORT int QXplan_RTTidyContext(short slot);

/* Resolves template "template_id" of "file_name": appends one item per fixed
 * prompt and the translator's texts per spoken variable to "items", at the
 * positions after the items this context appended before. "variables" has
 * "variable_count" entries; variable n is entry n - 1, null meaning no text;
 * a variable outside the list, or without text, is reported on standard error
 * and skipped. "items" has "item_capacity" entries. OUT: the template's name in
 * "template_name" (QXPLAN_TEMPLATE_NAME_BUFFER bytes, may be null).
 * On error: QXPLAN_E_BAD_SLOT; the load's codes; QXPLAN_E_NO_TEMPLATE;
 * QXPLAN_E_ITEMS_FULL when "items" has no room for the next item (the items
 * before it stay); a prompt library error code for a prompt it cannot build. */
QXPLAN_EXPORT int QXplan_RTResolve(short slot, int language, int customer, const char* file_name,
                                   int template_id, char** variables, int variable_count, char16_t** items,
                                   int item_capacity, char* template_name);

/* As QXplan_RTResolve for the template named "template_name": the id of the
 * last template (in id order) with that name is written to *template_id, which
 * keeps the caller's id when none matches; that id is then resolved. */
QXPLAN_EXPORT int QXplan_RTResolveName(short slot, int language, int customer, const char* file_name,
                                       int* template_id, char** variables, int variable_count,
                                       char16_t** items, int item_capacity, const char* template_name);

/* Removes the file from the cache (loading it first if needed).
 * On error: QXPLAN_E_NO_FILE when it is not loaded and cannot be loaded. */
QXPLAN_EXPORT int QXplan_RTUnLoad(const char* file_name, int language);
/* Empties the run-time cache. */
QXPLAN_EXPORT int QXplan_RTTidy(void);

/* Builds the prompt file id of each prompt id up to the ending 0 into out[i], a
 * QXPLAN_SEGMENT_FID_BYTES buffer the caller frees; a failing id leaves out[i]
 * unchanged and is reported on standard output. OUT: *count, the ids handled.
 * Returns the result of the last prompt library call (0 for an empty list);
 * QXPLAN_E_LIMIT for a list longer than 32767 ids. */
QXPLAN_EXPORT int QXplan_GetSegmentsFID(int unused, int language, int customer, const int* prompt_ids,
                                        char** out, short* count);

#ifdef __cplusplus
}
#endif

#endif /* QXPLAN_QXPLAN_H_ */
