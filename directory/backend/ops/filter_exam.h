// Examination and reduction of a search filter before it reaches the handler:
// the object class that a subtree search names and the "movetokarsdale" flag
// are taken out of the filter, so the handler sees only the rest.
//
// Thread-safety: one request, one thread. Ownership: the tree stays the front
// end's; a member taken out of a conjunction is freed here.
#pragma once

#include <string>

struct SdFilter;

struct FilterExamination {
    std::string class_name;  // the object class the filter names ("*" for present)
    bool move_flag = true;
    bool consumed = false;  // the whole filter was taken: the handler gets none
};

// Takes the one "objectclass" item of "*root" (present or equality, alone or
// as a member of a conjunction) and then every "movetokarsdale" equality of
// the conjunction. "*root" may change (a member unlinked). Returns 0, or 87
// when there is no filter or it names no object class, or two.
int ExamineFilter(SdFilter** root, FilterExamination* out);
