/*
 * Gives Unit do-nothing defaults that return 0 or null, and lets a Visitor walk a template's
 * components, each calling back visitComponent.
 */
#include "prompts/template_model.h"

namespace qx::plan {

int Unit::accept(Visitor&) {
    return 0;
}
int Unit::add(std::unique_ptr<Unit>) {
    return 0;
}
int Unit::remove(int) {
    return 0;
}
Unit* Unit::find(int) {
    return nullptr;
}
int Unit::count() const {
    return 0;
}

int Component::accept(Visitor& v) {
    return v.visitComponent(*this);
}

int Visitor::AcceptComponents(Template& t) {
    for (const auto& c : t.components()) {
        // The first non-zero result ends the walk and is returned unchanged.
        if (int rc = c->accept(*this); rc != 0) return rc;
    }
    return 0;
}

}  // namespace qx::plan
