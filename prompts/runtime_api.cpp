// The run-time exports: the cache of loaded template files, the context slots
// and the process-wide lock under which resolutions run one at a time. Nothing
// here throws across the C boundary.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/lang/kwlang.h"
#include "platform/text/text.h"
#include "prompts/binary_stream.h"
#include "prompts/export_guard.h"
#include "prompts/qxplan.h"
#include "prompts/runtime_context.h"
#include "prompts/runtime_imports.h"
#include "prompts/template_file.h"
#include "prompts/template_manager.h"
#include "prompts/translate_visitor.h"

namespace qx::plan {
namespace {

// The language folder comes from the root, which may be deeper than the
// platform's drive paths; a folder that does not fit is a load failure.
inline constexpr int kLanguagePathUnits = 1024;
inline constexpr std::size_t kMaxRuntimePathBytes = 4095;  // PATH_MAX less its zero
inline constexpr int kSegmentFidUnits = 128;
inline constexpr int kMaxSegmentIds = 32767;  // the count goes back in a short
inline constexpr char kRuntimeSuffix[] = ".L";

// Guards the cache and the files in it. The mutex is not recursive: code that already holds it
// must call LoadLocked, not an export such as QXplan_RTLoad.
std::mutex& RuntimeLock() {
    static std::mutex lock;  // made on first use, before any resolution
    return lock;
}

ContextTable& Contexts() {
    static ContextTable table;
    return table;
}

// REQUIRES: RuntimeLock() held.
int LoadLocked(const char* name, int language, int* handle) {
    if (name == nullptr) return QXPLAN_E_OPEN;
    char16_t folder[kLanguagePathUnits] = {};
    if (RuntimeImports().get_path(kKWlangVolumeDefault, kKWlangNoCustomer, language, kKWlangWithSeparator,
                                  folder, kLanguagePathUnits) != 0) {
        return QXPLAN_E_OPEN;
    }
    // The folder already ends in a separator, so name and suffix are simply appended: "menu" in
    // language 1 gives QX_ROOT/mmfs/lang/1/menu.L.
    std::string full =
        qx::text::ToUtf8(std::u16string_view(folder, qx::text::LengthBounded(folder, kLanguagePathUnits)));
    full += name;
    full += kRuntimeSuffix;
    if (full.size() > kMaxRuntimePathBytes) return QXPLAN_E_OPEN;

    RuntimeCache& cache = RuntimeCache::instance();
    // The key is the full path, so one name in two languages makes two entries. A hit does not
    // read the disk: a file changed there is seen only after QXplan_RTUnLoad or QXplan_RTTidy.
    if (TemplateFile* loaded = cache.findByName(full)) {
        *handle = loaded->id();
        return QXPLAN_OK;
    }
    binary_ifstream in;
    if (!in.open(full, /*read_only=*/true)) return QXPLAN_E_OPEN;
    auto read = ReadTemplateFile(in.bytes());
    in.close();
    // A file that opens but does not parse gets this code, while one that cannot be opened gets
    // QXPLAN_E_OPEN.
    if (!read.ok()) return QXPLAN_E_SAVE_OR_LOAD;
    std::unique_ptr<TemplateFile> file = std::move(read).value();
    // The name and language stored in the file give way to the path and language asked for. This
    // must come before the insert, as later loads search by that path.
    file->file_header().name = full;
    file->file_header().language = language;
    int h = cache.insert(file);
    // Handle 0 means that the cache refused the file, so a successful load does not return 0.
    if (h == 0) return QXPLAN_E_SAVE_OR_LOAD;
    *handle = h;
    return QXPLAN_OK;
}

// The part both resolving calls share once the template is chosen.
// REQUIRES: RuntimeLock() held.
int Walk(Context& ctx, Template& tmpl) {
    // The visitor works from what Prepare put in ctx, so Prepare must run first for each
    // resolution.
    TranslateVisitor visitor(ctx, RuntimeImports());
    return tmpl.accept(visitor);
}

// Stores the caller's pointers, not copies. The arrays stay the caller's and must live until the
// resolution returns.
void Prepare(Context& ctx, int language, int customer, char** variables, int variable_count, char16_t** items,
             int item_capacity) {
    ctx.items = items;
    ctx.item_capacity = item_capacity;
    ctx.variables = variables;
    ctx.variable_count = variable_count;
    ctx.language = language;
    ctx.customer = customer;
}

}  // namespace
}  // namespace qx::plan

using namespace qx::plan;

extern "C" {

int QXplan_RTLoad(int* handle, const char* name, int language, const char* /*unused*/) {
    return ExportGuarded([&]() -> int {
        std::lock_guard<std::mutex> hold(RuntimeLock());
        int h = 0;
        int rc = LoadLocked(name, language, &h);
        // handle may be null when the caller only wants the file in the cache. It is written only
        // on success.
        if (rc == QXPLAN_OK && handle) *handle = h;
        return rc;
    });
}

// Nothing to set up: the lock and the context table are made on first use.
int QXplan_RTInit(void) {
    return QXPLAN_OK;
}

int QXplan_RTInitContext(short slot) {
    return ExportGuarded([&]() -> int { return Contexts().Reset(slot) ? QXPLAN_OK : QXPLAN_E_BAD_SLOT; });
}

int QXplan_RTTidyContext(short slot) {
    return Contexts().Clear(slot) ? QXPLAN_OK : QXPLAN_E_BAD_SLOT;
}

int QXplan_RTResolve(short slot, int language, int customer, const char* file_name, int template_id,
                     char** variables, int variable_count, char16_t** items, int item_capacity,
                     char* template_name) {
    return ExportGuarded([&]() -> int {
        // The slot is checked before the lock and the load, so a bad slot does not bring a file
        // into the cache.
        Context* ctx = Contexts().Get(slot);
        if (ctx == nullptr) return QXPLAN_E_BAD_SLOT;
        std::lock_guard<std::mutex> hold(RuntimeLock());
        int handle = 0;
        if (int rc = LoadLocked(file_name, language, &handle); rc != QXPLAN_OK) return rc;
        Prepare(*ctx, language, customer, variables, variable_count, items, item_capacity);
        // The lock is held from the load to the end of the walk. Otherwise another thread's
        // QXplan_RTUnLoad or QXplan_RTTidy could free the file under these pointers.
        TemplateFile* file = RuntimeCache::instance().lookup(handle);
        Template* tmpl = file ? file->find(template_id) : nullptr;
        if (tmpl == nullptr) return QXPLAN_E_NO_TEMPLATE;
        int rc = Walk(*ctx, *tmpl);
        // Copied even when the walk failed, since the template was found. The caller's buffer must
        // hold QXPLAN_TEMPLATE_NAME_BUFFER bytes.
        if (template_name)
            qx::text::CopyBounded(template_name, QXPLAN_TEMPLATE_NAME_BUFFER, tmpl->template_header().name());
        return rc;
    });
}

int QXplan_RTResolveName(short slot, int language, int customer, const char* file_name, int* template_id,
                         char** variables, int variable_count, char16_t** items, int item_capacity,
                         const char* template_name) {
    return ExportGuarded([&]() -> int {
        Context* ctx = Contexts().Get(slot);
        if (ctx == nullptr) return QXPLAN_E_BAD_SLOT;
        if (template_id == nullptr) return QXPLAN_E_NO_TEMPLATE;
        std::lock_guard<std::mutex> hold(RuntimeLock());
        int handle = 0;
        if (int rc = LoadLocked(file_name, language, &handle); rc != QXPLAN_OK) return rc;
        Prepare(*ctx, language, customer, variables, variable_count, items, item_capacity);
        TemplateFile* file = RuntimeCache::instance().lookup(handle);
        if (file == nullptr) return QXPLAN_E_NO_TEMPLATE;
        std::string_view wanted = template_name ? std::string_view(template_name) : std::string_view();
        // Goes through the whole list: if templates 3 and 8, in that order, share the name, 8 is
        // chosen. A null name is compared as an empty one.
        for (const auto& t : file->templates()) {
            if (t->template_header().name() == wanted) *template_id = t->id();  // the last match wins
        }
        // *template_id is input as well as output. When no name matches, it keeps the caller's
        // value, and that id is looked up instead.
        Template* tmpl = file->find(*template_id);
        if (tmpl == nullptr) return QXPLAN_E_NO_TEMPLATE;
        return Walk(*ctx, *tmpl);
    });
}

int QXplan_RTUnLoad(const char* file_name, int language) {
    return ExportGuarded([&]() -> int {
        std::lock_guard<std::mutex> hold(RuntimeLock());
        int handle = 0;
        // Loading is how the handle is found, so a file not yet cached is read first and then
        // dropped. Any load failure is reported as QXPLAN_E_NO_FILE.
        if (LoadLocked(file_name, language, &handle) != QXPLAN_OK) return QXPLAN_E_NO_FILE;
        return RuntimeCache::instance().erase(handle) ? QXPLAN_OK : QXPLAN_E_NO_FILE;
    });
}

int QXplan_RTTidy(void) {
    std::lock_guard<std::mutex> hold(RuntimeLock());
    // Drops all loaded files, so handles given out by QXplan_RTLoad must not be used afterwards.
    RuntimeCache::instance().clear();
    return QXPLAN_OK;
}

int QXplan_GetSegmentsFID(int /*unused*/, int language, int customer, const int* prompt_ids, char** out,
                          short* count) {
    return ExportGuarded([&]() -> int {
        int last = 0;
        int i = 0;
        for (; prompt_ids != nullptr && prompt_ids[i] != 0; ++i) {
            // Reached at i = 32767 with one more id waiting: 32767 ids are accepted, and a longer
            // list stops here with the earlier results already in out.
            if (i >= kMaxSegmentIds) {
                if (count) *count = static_cast<short>(i);
                return QXPLAN_E_LIMIT;
            }
            char16_t fid[kSegmentFidUnits] = {};
            last = RuntimeImports().build_fid(language, customer, prompt_ids[i], fid, kSegmentFidUnits);
            // A failed id does not stop the list. Its out entry is not written, so the caller
            // should fill out with null beforehand to recognise it.
            if (last != 0) {
                std::printf("Error=%d ", last);
                std::printf("ID=%d can not be resolved!\n", prompt_ids[i]);
                continue;
            }
            std::string narrow =
                qx::text::ToUtf8(std::u16string_view(fid, qx::text::LengthBounded(fid, kSegmentFidUnits)));
            // malloc, because the texts pass to the caller, who may be C code and releases each
            // with free.
            auto* text = static_cast<char*>(std::malloc(QXPLAN_SEGMENT_FID_BYTES));
            if (text == nullptr) throw std::bad_alloc();
            qx::text::CopyBounded(text, QXPLAN_SEGMENT_FID_BYTES, narrow);
            if (out) {
                out[i] = text;
            } else {
                // Without out, the ids are still resolved and counted but no text is kept.
                std::free(text);
            }
        }
        // Counts failed ids too, so that out[i] keeps matching prompt_ids[i].
        if (count) *count = static_cast<short>(i);
        // The code of the last id alone: if the first of two fails and the second resolves, the
        // result is 0.
        return last;
    });
}

}  // extern "C"
