// The resolution visitor: turns each component of a template into the items a
// voice service plays, appended to the resolution's context. A fixed prompt
// becomes its prompt file id; a spoken variable becomes the texts the voice
// sentence translator makes of the caller's variable text.
//
// Thread-safety: used under the run-time lock, one walk at a time.
// Ownership: borrows the context and the import table for one walk.
#pragma once

#include "prompts/runtime_context.h"
#include "prompts/runtime_imports.h"
#include "prompts/template_model.h"

namespace qx::plan {

inline constexpr int kResolveFidUnits = 64;        // prompt file id buffer during resolution
inline constexpr std::size_t kVariableUnits = 64;  // a variable's text is cut to this many units
inline constexpr char kPrintVoiceVar[] = "PRINT_VOICE";

class TranslateVisitor : public Visitor {
  public:
    TranslateVisitor(Context& context, const RuntimeImportTable& imports)
        : context_(context), imports_(imports) {}

    // Returns 0 to go on; a prompt library error or QXPLAN_E_ITEMS_FULL ends the walk.
    int visitComponent(Component& c) override;
    int visitVectorElement(Template& t) override { return AcceptComponents(t); }
    int visitSetElement(TemplateFile&) override { return 0; }

  private:
    int FixedPrompt(const Component& c);
    int SpokenVariable(const Component& c);

    Context& context_;
    const RuntimeImportTable& imports_;
};

}  // namespace qx::plan
