// BKOperationStatus: the status record of the running (or last) job that
// clients poll. Stored field by field in this order (DO NOT CHANGE: it backs the
// client's status record): operation type, operation name, current status, size
// completed, size total, time completed, time total, items completed, items
// total, items skipped, items in error, number of errors.
//
// Thread-safety: none of its own; the engine's status lock guards every use.
#pragma once

#include <cstdint>

#include "backup/kit/bk_datetime.h"
#include "backup/kit/bk_string.h"

enum KWbkp_eOperationType : std::uint32_t {
    KWbkp_cNOOPERATION = 0,
    KWbkp_cBACKUP = 1,
    KWbkp_cRESTORE = 2,
    KWbkp_cLISTING = 3,
    KWbkp_cRETENSION = 4,
};

enum KWbkp_eOperationState : std::uint32_t {
    KWbkp_cNOTRUNNING = 0,
    KWbkp_cRUNNING = 1,
    KWbkp_cCANCELPENDING = 2,
    KWbkp_cCANCELLED = 3,
    KWbkp_cCOMPLETED_OK = 4,
    KWbkp_cCOMPLETED_NOTOK = 5,
    KWbkp_cCOMPLETED_PARTIAL = 6,
    KWbkp_cCOMPLETED_SKIPPED = 7,
    KWbkp_cCANCELLED_DBVERSINNOTMATCH = 8,
};

class BKOperationStatus : public BKSerializable {
  public:
    std::uint32_t operation_type = KWbkp_cNOOPERATION;
    BKString operation_name;
    std::uint32_t current_status = KWbkp_cNOTRUNNING;
    std::uint32_t size_total = 0;  // kilobytes
    BKTimeSpan time_completed, time_total;
    std::uint32_t items_completed = 0, items_total = 0, items_skipped = 0, items_in_error = 0;
    std::uint32_t number_of_errors = 0;

    std::uint32_t SizeCompleted() const { return size_completed_; }
    // Never past a non-zero total: the total is stored instead.
    void SetSizeCompleted(std::uint32_t kb) {
        size_completed_ = (size_total != 0 && size_total < kb) ? size_total : kb;
    }

    int Serialize(BKArchive& ar) override;

  private:
    std::uint32_t size_completed_ = 0;
};
