// The editing exports: files open for editing live in the EditRegistry under
// their handles. Nothing here throws across the C boundary.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/text/text.h"
#include "prompts/binary_stream.h"
#include "prompts/export_guard.h"
#include "prompts/patch_visitor.h"
#include "prompts/qxplan.h"
#include "prompts/template_c_header.h"
#include "prompts/template_file.h"
#include "prompts/template_manager.h"

namespace qx::plan {
namespace {

// The published limits are the format's.
static_assert(QXPLAN_MAX_TEMPLATE_NAME_CHARS == kMaxTemplateNameChars);
static_assert(QXPLAN_MAX_COMMENT_CHARS == kMaxCommentChars);
static_assert(QXPLAN_MAX_PRODUCT_DATA == kMaxProductDataBytes);
static_assert(QXPLAN_NAME_BUFFER == kMaxStoredFileNameChars + 1);
static_assert(QXPLAN_MAX_PATH_CHARS + 3 <= kMaxStoredFileNameChars);  // "<path>.H" and its zero fit 128

// Modes of QXplan_Open: 0 starts a new file and refuses a path that opens, 2 loads without asking
// for write access, and any other value, such as 1, loads a file that must be writable.
inline constexpr int kOpenCreate = 0;
inline constexpr int kOpenReadOnly = 2;
// Values of how in QXplan_Close: 0 saves and keeps the file open, 1 saves and closes, 2 closes
// without saving. Any other value changes nothing and returns QXPLAN_OK for an open handle.
inline constexpr int kCloseSave = 0;
inline constexpr int kCloseSaveAndClose = 1;
inline constexpr int kCloseDiscard = 2;

// A string_view must not be built from a null pointer, so null arguments from C callers become
// empty text here.
std::string_view TextOrEmpty(const char* s) {
    return s == nullptr ? std::string_view() : std::string_view(s);
}

// Gives null for a handle with no open file. The exports that need a file answer that with
// QXPLAN_E_NO_FILE; QXplan_BuildFullName goes on with id 0 instead, and QXplan_MapSize returns 0,
// the same as for an empty map.
TemplateFile* Lookup(int handle) {
    return EditRegistry::instance().lookup(handle);
}

// Encodes the whole file in memory first, so content that cannot be encoded fails before the disk
// is touched.
int Save(TemplateFile& file) {
    auto bytes = WriteTemplateFile(file);
    if (!bytes.ok()) return QXPLAN_E_SAVE_OR_LOAD;
    binary_ofstream out;
    if (!out.open(file.file_header().name)) return QXPLAN_E_SAVE_OR_LOAD;
    // A failed write is remembered by the stream and makes close() return false, so the result is
    // not tested here.
    out.write(bytes.value());
    if (!out.close()) return QXPLAN_E_SAVE_OR_LOAD;
    // Reached only after a finished save; the header's result is dropped, so it cannot turn that
    // save into a failure.
    if (std::getenv(kMakeTemplateHeaderVar) != nullptr) (void)WriteTemplateCHeader(file);
    return QXPLAN_OK;
}

}  // namespace
}  // namespace qx::plan

using namespace qx::plan;

extern "C" {

// Loads an existing file or, in create mode, starts an empty one in memory; nothing is written to
// disk before QXplan_Close saves. The handle is stored only on success.
int QXplan_Open(int* handle, const char* path, int mode) {
    return ExportGuarded([&]() -> int {
        if (path == nullptr || handle == nullptr) return QXPLAN_E_OPEN;
        if (std::strlen(path) > QXPLAN_MAX_PATH_CHARS) return QXPLAN_E_LIMIT;
        std::unique_ptr<TemplateFile> file;
        {
            binary_ifstream in;
            bool opened = in.open(path, mode == kOpenReadOnly);
            if (opened) {
                if (mode == kOpenCreate) return QXPLAN_E_OPEN;
                // The raw bytes are freed when this block ends, so the parsed file must own
                // whatever it keeps.
                auto read = ReadTemplateFile(in.bytes());
                if (!read.ok()) return QXPLAN_E_OPEN;
                file = std::move(read).value();
            } else {
                if (mode != kOpenCreate) return QXPLAN_E_OPEN;
                file = std::make_unique<TemplateFile>();
            }
        }
        // Save writes to this name, and it has to be set before insert, which refuses a path that
        // is already open. A relative path is resolved against the working directory at save time.
        file->file_header().name = path;
        int h = EditRegistry::instance().insert(file);
        if (h == 0) return QXPLAN_E_OPEN;  // that path is open already
        *handle = h;
        return QXPLAN_OK;
    });
}

int QXplan_Close(int handle, int how) {
    return ExportGuarded([&]() -> int {
        TemplateFile* file = Lookup(handle);
        if (file == nullptr) return QXPLAN_E_NO_FILE;
        if (how == kCloseSave || how == kCloseSaveAndClose) {
            // A failed save returns before the erase, so the file stays open with its edits and
            // the caller can try again or discard them.
            if (int rc = Save(*file); rc != QXPLAN_OK) return rc;
        }
        if (how == kCloseSaveAndClose || how == kCloseDiscard) EditRegistry::instance().erase(handle);
        return QXPLAN_OK;
    });
}

int QXplan_GetHeader(int handle, int* template_count, int* language, int* version, char* name) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    const TemplateFileHeader& h = file->file_header();
    if (template_count) *template_count = file->count();
    if (language) *language = h.language;
    if (version) *version = h.version;
    if (name) qx::text::CopyBounded(name, QXPLAN_NAME_BUFFER, h.name);
    return QXPLAN_OK;
}

int QXplan_SetLanguage(int handle, int language) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    file->file_header().language = language;
    return QXPLAN_OK;
}

int QXplan_SetVersion(int handle, int version) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    file->file_header().version = version;
    return QXPLAN_OK;
}

int QXplan_DLLVersion(int* major, int* minor) {
    if (major) *major = 3;
    if (minor) *minor = 0;
    return QXPLAN_OK;
}

// Builds the full name from prefix and the id of the template called template_name. Prefix ab and
// id 7 give __t_ab_R7, 9 chars plus the zero, and out must have room for all of them. An unknown
// handle or name is no error and gives id 0, as in __t_ab_R0.
int QXplan_BuildFullName(int handle, const char* prefix, const char* template_name, char* out) {
    return ExportGuarded([&]() -> int {
        int id = 0;
        if (TemplateFile* file = Lookup(handle)) {
            std::string_view wanted = TextOrEmpty(template_name);
            for (const auto& t : file->templates()) {
                if (t->template_header().name() == wanted) {
                    id = t->id();
                    break;
                }
            }
        }
        if (out == nullptr) return QXPLAN_OK;
        std::string full = "__t_" + std::string(TextOrEmpty(prefix)) + "_R" + std::to_string(id);
        std::memcpy(out, full.c_str(), full.size() + 1);
        return QXPLAN_OK;
    });
}

// A null name counts as the empty one, and a name already in the file is refused, so a second
// nameless template cannot be added. The checks come before anything changes, so a refused call
// leaves the file as it was.
int QXplan_AddTemplate(int handle, int* id, const char* name, const char* comment) {
    return ExportGuarded([&]() -> int {
        TemplateFile* file = Lookup(handle);
        if (file == nullptr) return QXPLAN_E_NO_FILE;
        std::string_view n = TextOrEmpty(name), c = TextOrEmpty(comment);
        if (n.size() > kMaxTemplateNameChars || c.size() > kMaxCommentChars) return QXPLAN_E_LIMIT;
        for (const auto& t : file->templates()) {
            if (t->template_header().name() == n) return QXPLAN_E_NAME_EXISTS;
        }
        // New ids count up from the highest seen; the file stores them in 16 bits.
        if (file->count() >= kMaxTemplatesPerFile || file->last_id() >= kMaxTemplateId) return QXPLAN_E_LIMIT;
        auto tmpl = std::make_unique<Template>();
        tmpl->template_header().set_name(n);
        tmpl->template_header().set_comment(c);
        int new_id = file->add(std::move(tmpl));
        if (id) *id = new_id;
        return QXPLAN_OK;
    });
}

int QXplan_GetTemplateHeader(int handle, int id, int* component_count, char* name, char* comment) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    Template* t = file->find(id);
    if (t == nullptr) return QXPLAN_E_NO_TEMPLATE;
    if (component_count) *component_count = t->count();
    if (name) qx::text::CopyBounded(name, QXPLAN_TEMPLATE_NAME_BUFFER, t->template_header().name());
    if (comment) qx::text::CopyBounded(comment, QXPLAN_COMMENT_BUFFER, t->template_header().comment());
    return QXPLAN_OK;
}

// A null comment clears the old one; one that is too long is refused and the old one stays.
int QXplan_UpdTemplateComment(int handle, int id, const char* comment) {
    return ExportGuarded([&]() -> int {
        TemplateFile* file = Lookup(handle);
        if (file == nullptr) return QXPLAN_E_NO_FILE;
        Template* t = file->find(id);
        if (t == nullptr) return QXPLAN_E_NO_TEMPLATE;
        std::string_view c = TextOrEmpty(comment);
        if (c.size() > kMaxCommentChars) return QXPLAN_E_LIMIT;
        t->template_header().set_comment(c);
        return QXPLAN_OK;
    });
}

// An id that matches no template is not reported: the result is QXPLAN_OK whenever the handle is
// open. QXplan_DelComponent treats an unknown index the same way.
int QXplan_DelTemplate(int handle, int id) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    file->remove(id);
    return QXPLAN_OK;
}

int QXplan_GetTemplateHandle(int handle, const char* name, int* id) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    std::string_view wanted = TextOrEmpty(name);
    for (const auto& t : file->templates()) {
        if (t->template_header().name() == wanted) {
            if (id) *id = t->id();
            return QXPLAN_OK;
        }
    }
    return QXPLAN_E_NO_TEMPLATE;
}

// names needs one slot more than there are templates: with three, slots 0 to 2 are filled and slot
// 3 gets the null that ends the list. The text is not copied here, so the pointers are not the
// caller's to free or write to.
int QXplan_GetTemplateNames(int handle, char** names) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    if (names == nullptr) return QXPLAN_OK;
    std::size_t i = 0;
    for (const auto& t : file->templates()) {
        names[i++] = const_cast<char*>(t->template_header().name().c_str());
    }
    names[i] = nullptr;
    return QXPLAN_OK;
}

// type is narrowed to 8 bits and subtype to 16, so type 200 is stored as -56 and subtype 40000 as
// -25536.
int QXplan_AddComponent(int handle, int id, int* index, int type, int subtype, int value) {
    return ExportGuarded([&]() -> int {
        TemplateFile* file = Lookup(handle);
        if (file == nullptr) return QXPLAN_E_NO_FILE;
        Template* t = file->find(id);
        if (t == nullptr) return QXPLAN_E_NO_TEMPLATE;
        if (t->count() >= kMaxComponentsPerTemplate) return QXPLAN_E_LIMIT;
        int n = t->add(
            std::make_unique<Component>(static_cast<int8_t>(type), static_cast<int16_t>(subtype), value));
        if (index) *index = n;
        return QXPLAN_OK;
    });
}

int QXplan_GetComponentData(int handle, int id, int index, int* type, int* subtype, int* value) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    Template* t = file->find(id);
    if (t == nullptr) return QXPLAN_E_NO_TEMPLATE;
    Component* c = t->find(index);
    if (c == nullptr) return QXPLAN_E_NO_COMPONENT;
    if (type) *type = c->type();
    if (subtype) *subtype = c->subtype();
    if (value) *value = c->value();
    return QXPLAN_OK;
}

// Narrows type and subtype just as QXplan_AddComponent does. The lookups come before the first
// setter, so a failed one changes nothing.
int QXplan_UpdComponentData(int handle, int id, int index, int type, int subtype, int value) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    Template* t = file->find(id);
    if (t == nullptr) return QXPLAN_E_NO_TEMPLATE;
    Component* c = t->find(index);
    if (c == nullptr) return QXPLAN_E_NO_COMPONENT;
    c->set_type(static_cast<int8_t>(type));
    c->set_subtype(static_cast<int16_t>(subtype));
    c->set_value(value);
    return QXPLAN_OK;
}

int QXplan_DelComponent(int handle, int id, int index) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    Template* t = file->find(id);
    if (t == nullptr) return QXPLAN_E_NO_TEMPLATE;
    t->remove(index);
    return QXPLAN_OK;
}

// Runs the PatchVisitor over the file and marks it patched only on success. After that a second
// call gets QXPLAN_E_PATCH, while an empty map leaves the mark unset, so the caller can add
// entries with QXplan_MapID and call again.
int QXplan_Patch(int handle) {
    return ExportGuarded([&]() -> int {
        TemplateFile* file = Lookup(handle);
        if (file == nullptr) return QXPLAN_E_NO_FILE;
        if (file->file_header().patched == 1) return QXPLAN_E_PATCH;
        PatchVisitor patch;
        switch (file->accept(patch)) {
            case PatchVisitor::kDone:
                file->file_header().patched = 1;
                return QXPLAN_OK;
            case PatchVisitor::kMapEmpty:
                return QXPLAN_E_MAP_EMPTY;
            default:
                return QXPLAN_E_PATCH;
        }
    });
}

// Empties the map but leaves the patched mark, so a file patched once is still refused by
// QXplan_Patch.
int QXplan_InitMap(int handle) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    file->file_header().prompt_map.clear();
    return QXPLAN_OK;
}

int QXplan_MapID(int handle, int from, int to) {
    return ExportGuarded([&]() -> int {
        TemplateFile* file = Lookup(handle);
        if (file == nullptr) return QXPLAN_E_NO_FILE;
        file->file_header().prompt_map.emplace(from, to);
        return QXPLAN_OK;
    });
}

int QXplan_MapSize(int handle) {
    TemplateFile* file = Lookup(handle);
    return file == nullptr ? 0 : static_cast<int>(file->file_header().prompt_map.size());
}

int QXplan_SetProductData(int handle, const void* data, int length) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    if (length < 0 || length > QXPLAN_MAX_PRODUCT_DATA || (data == nullptr && length > 0))
        return QXPLAN_E_LIMIT;
    TemplateFileHeader& h = file->file_header();
    // Clears what the new data does not cover: after 5 bytes, setting 2 leaves no trace of the
    // last 3. The range check comes first, so a refused call keeps the old data.
    h.product_data.fill(0);
    if (length > 0) std::memcpy(h.product_data.data(), data, static_cast<std::size_t>(length));
    h.product_length = length;
    return QXPLAN_OK;
}

// length is only written, so a caller can pass null as data to learn the size first; otherwise
// data needs room for the whole stored length.
int QXplan_GetProductData(int handle, void* data, int* length) {
    TemplateFile* file = Lookup(handle);
    if (file == nullptr) return QXPLAN_E_NO_FILE;
    const TemplateFileHeader& h = file->file_header();
    if (data && h.product_length > 0)
        std::memcpy(data, h.product_data.data(), static_cast<std::size_t>(h.product_length));
    if (length) *length = h.product_length;
    return QXPLAN_OK;
}

}  // extern "C"
