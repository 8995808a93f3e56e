// ExportGuarded runs the body of a QXplan_* export: an exception (memory
// exhausted) becomes QXPLAN_E_SAVE_OR_LOAD instead of crossing the C boundary.
//
// Thread-safety: none of its own; the body's.
#pragma once

#include "prompts/qxplan.h"

namespace qx::plan {

template <class Body>
int ExportGuarded(Body body) {
    try {
        return body();
    } catch (...) {
        return QXPLAN_E_SAVE_OR_LOAD;
    }
}

}  // namespace qx::plan
