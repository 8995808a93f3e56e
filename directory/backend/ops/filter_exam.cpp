// Filter examination of a search.
#include "directory/backend/ops/filter_exam.h"

#include "directory/protocol/records/filter.h"
#include "platform/text/text.h"

namespace {

constexpr int kInappropriateMatching = 87;

bool TypeIs(const char* type, const char* name) {
    return type && qx::text::EqualsNoCase(std::string_view(type), std::string_view(name));
}

bool IsEqualityOn(const SdFilter* f, const char* name) {
    return f->choice == kFilterEquality && TypeIs(f->ava.type, name);
}

std::string AvaValue(const SdFilter* f) {
    return f->ava.value.bv_val ? std::string(f->ava.value.bv_val, f->ava.value.bv_len) : std::string();
}

// Takes the equality members on "name" out of the conjunction "*root".
// Returns the number found; *value gets the last one. When a found member is
// the only one left, the whole filter is consumed instead (*consumed).
int TakeMembers(SdFilter** root, const char* name, std::string* value, bool* consumed) {
    SdFilter* conj = *root;
    int found = 0;
    SdFilter** link = &conj->first_child;
    while (*link) {
        SdFilter* m = *link;
        if (!IsEqualityOn(m, name)) {
            link = &m->next;
            continue;
        }
        ++found;
        *value = AvaValue(m);
        if (m == conj->first_child && !m->next) {
            *consumed = true;
            break;
        }
        *link = m->next;
        m->next = nullptr;
        filter_destroy(m);
    }
    return found;
}

}  // namespace

int ExamineFilter(SdFilter** root, FilterExamination* out) {
    out->move_flag = true;
    out->consumed = false;
    SdFilter* f = root ? *root : nullptr;
    if (!f) return kInappropriateMatching;
    if ((f->choice == kFilterPresent || f->choice == kFilterPresent30) &&
        TypeIs(f->present_type, "objectclass")) {
        out->class_name.assign(1, '*');  // not = "*": g++ 12 warns falsely (-Wrestrict)
        out->consumed = true;
        return 0;
    }
    if (IsEqualityOn(f, "objectclass")) {
        out->class_name = AvaValue(f);
        out->consumed = true;
        return 0;
    }
    if (f->choice != kFilterAnd) return kInappropriateMatching;
    // Two object classes in one conjunction name no class: refuse before unlinking.
    int classes = 0;
    for (const SdFilter* m = f->first_child; m; m = m->next)
        if (IsEqualityOn(m, "objectclass")) ++classes;
    if (classes != 1) return kInappropriateMatching;
    TakeMembers(root, "objectclass", &out->class_name, &out->consumed);
    if (out->consumed) return 0;
    std::string move;
    if (TakeMembers(root, "movetokarsdale", &move, &out->consumed) > 0)
        out->move_flag = !qx::text::EqualsNoCase(std::string_view(move), std::string_view("no"));
    return 0;
}
