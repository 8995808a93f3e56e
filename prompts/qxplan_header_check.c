/* Compiled as C: the public header must serve C callers as well as C++ ones. */
#include "prompts/qxplan.h"

int qxplan_header_check_version(int* major, int* minor) {
    return QXplan_DLLVersion(major, minor);
}

int qxplan_header_check_codes(void) {
    return QXPLAN_E_SAVE_OR_LOAD == 58151 && QXPLAN_E_PATCH == 58161;
}

int qxplan_header_check_resolve(char16_t** items) {
    return QXplan_RTResolve((short)QXPLAN_CONTEXT_SLOTS, 0, 0, "none", 1, 0, 0, items, 0, 0);
}
