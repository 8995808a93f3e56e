#include "prompts/patch_visitor.h"

namespace qx::plan {

int PatchVisitor::visitSetElement(TemplateFile& f) {
    map_ = f.file_header().prompt_map;
    if (map_.empty()) return kMapEmpty;
    for (const auto& t : f.templates()) {
        if (int rc = t->accept(*this); rc != kDone) return rc;
    }
    return kDone;
}

int PatchVisitor::visitComponent(Component& c) {
    if (c.type() != kFixedPrompt) return kDone;
    auto it = map_.find(c.value());
    if (it == map_.end()) return kUnmapped;
    c.set_value(it->second);
    return kDone;
}

}  // namespace qx::plan
