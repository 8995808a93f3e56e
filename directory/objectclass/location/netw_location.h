// CQXBeOcNetwLocation: the handler of network locations. Beyond the location's
// own row it edits the location's codes (multi-valued rows of "QXCodes"),
// copies its spoken name, watches its time-zone index and, when the set of its
// network codes changes, has the location's users updated after the commit
// (location_user_update.h).
//
// Thread-safety: one operation on one thread. Ownership: members are the
// handler's and live for one operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "directory/objectclass/generic/mmfs_record_copy.h"
#include "directory/objectclass/oc_tree.h"

// One row of a location's network codes. Equal when all three are.
struct CQXNetworkCode {
    std::int32_t type = 0;
    std::u16string code;
    std::u16string overlap;
    bool operator==(const CQXNetworkCode&) const = default;
};

class CQXBeOcNetwLocation : public virtual CQXBeOcDB {
  public:
    long ModifyMultiValues_v() override;
    long InitNonSQLAttribs_v() override;
    long ExtraOpsBeforeSQLadd_v() override;
    long ExtraOpsAfterSQLadd_v() override;
    void UndoAdd_v() override;
    long ExtraOpsBeforeSQLmodify_v() override;
    long ExtraOpsAfterSQLmodify_v() override;
    void UndoModify_v() override;

    // Appends the codes of "location" to "out". Returns 0 (also for none), else the search status.
    long GetNetworkCodes(const std::u16string& location, std::vector<CQXNetworkCode>& out);
    // Sets the time-zone-changed flag when the request's index differs from the stored one.
    long CheckTimeZoneIndex(const std::u16string& location);
    // True when the two code sets differ (order does not count).
    static bool CodesChanged(const std::vector<CQXNetworkCode>& before,
                             const std::vector<CQXNetworkCode>& after);

    CQXMmfsRecordCopy spoken_name_copy_;
    std::vector<CQXNetworkCode> old_network_codes_;
    std::vector<CQXNetworkCode> new_network_codes_;
    bool time_zone_changed_ = false;

  private:
    long ExtraOpsAfterAddOrModify();
    std::u16string LocationId() const;
};
