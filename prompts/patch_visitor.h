// The patch step's visitor: replaces the prompt id of every fixed-prompt
// component through the file's prompt-id map.
//
// Thread-safety: one walk at a time per visitor and file.
// Ownership: holds a copy of the map, taken when the walk reaches the file.
#pragma once

#include <cstdint>
#include <map>

#include "prompts/template_model.h"

namespace qx::plan {

class PatchVisitor : public Visitor {
  public:
    // Walk results.
    static constexpr int kDone = 0;
    static constexpr int kMapEmpty = 1;
    static constexpr int kUnmapped = 2;  // values met before it are replaced already

    int visitComponent(Component& c) override;
    int visitVectorElement(Template& t) override { return AcceptComponents(t); }
    int visitSetElement(TemplateFile& f) override;

  private:
    std::map<int32_t, int32_t> map_;
};

}  // namespace qx::plan
