/*
 * Stores or loads the status record through one fixed sequence of transfers, stopping at the first
 * non-zero code.
 */
#include "backup/engine/bk_status.h"

int BKOperationStatus::Serialize(BKArchive& ar) {
    if (int rc = BKSerializable::Serialize(ar)) return rc;
    std::uint32_t* words1[] = {&operation_type};
    for (auto* w : words1)
        if (int rc = ar.Transfer32(w)) return rc;
    if (int rc = operation_name.Serialize(ar)) return rc;
    // The completed size is transferred directly, not through SetSizeCompleted, because the total
    // it would be held to comes after it in the stream.
    std::uint32_t* words2[] = {&current_status, &size_completed_, &size_total};
    for (auto* w : words2)
        if (int rc = ar.Transfer32(w)) return rc;
    if (int rc = time_completed.Serialize(ar)) return rc;
    if (int rc = time_total.Serialize(ar)) return rc;
    std::uint32_t* words3[] = {&items_completed, &items_total, &items_skipped, &items_in_error,
                               &number_of_errors};
    for (auto* w : words3)
        if (int rc = ar.Transfer32(w)) return rc;
    return 0;
}
