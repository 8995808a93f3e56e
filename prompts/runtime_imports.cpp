#include "prompts/runtime_imports.h"

#include <atomic>

#include "platform/lang/kwlang.h"
#include "platform/pam/kwpam.h"
#include "platform/vtran/qxvtran.h"

namespace qx::plan {
namespace {

const RuntimeImportTable kPlatform = {KWlang_GetPath, KWpam_BuildFID, QXvtran_PlayOut};
// Acquire/release: a table swapped in by a test is seen whole by the resolving thread.
std::atomic<const RuntimeImportTable*> g_table{&kPlatform};

}  // namespace

const RuntimeImportTable& RuntimeImports() {
    return *g_table.load(std::memory_order_acquire);
}

void SetRuntimeImportsForTest(const RuntimeImportTable* table) {
    g_table.store(table ? table : &kPlatform, std::memory_order_release);
}

}  // namespace qx::plan
