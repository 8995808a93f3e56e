// What add, modify and delete of the table-mapped handler hand their change
// to after a commit: the back end's notifier pool (none: the change collector
// prepares the change and nothing is delivered).
//
// Thread-safety: set at start-up before requests run.
#pragma once

#include "directory/backend/notify/change_collector.h"
#include "directory/backend/notify/notifier_pool.h"
#include "directory/backend/notify/notify_mta.h"
#include "directory/backend/schemamap/schema_map.h"

class CQXBeAttributeMap;
class CQXbeCtxt;

// "directory" serves the transfer-agent notifier. None, none (the back end's
// close) waits for deliveries under way; later commits deliver nothing.
void SetOcNotifierPool(qx::notify::NotifierPool* pool, qx::notify::MtaDirectory* directory);
// For handlers of their own storage: the directory data set last (none
// before), and the delivery of a committed change (nothing without a pool).
qx::notify::MtaDirectory* OcNotifierDirectory();
void OcDeliverChange(qx::notify::CQXAdmJourNotify& collector);
// True when the class record carries the deletable mark.
bool IsOcDeletable(const tSchemaMapClass* cls);

// The bound user of "ctx" as the change collector sees it (null without one).
const qx::notify::NotifyUserProxy* OcNotifyProxyOf(CQXbeCtxt* ctx);

// A handler's attribute map as the change collector reads and fills it.
// "side_tables": HasConstraint answers whether the attribute's schema
// descriptor names a side table; without it, never (handlers of their own
// storage have no side tables). Borrows the map for its life.
class OcNotifyMapView : public qx::notify::NotifyAttributes {
  public:
    OcNotifyMapView(CQXBeAttributeMap& map, bool side_tables) : map_(map), side_tables_(side_tables) {}
    const qx::notify::Values* Find(std::string_view name) const override;
    std::vector<std::string> Names() const override;
    bool HasConstraint(std::string_view name) const override;
    void SetValues(std::string_view name, const qx::notify::Values& values) override;

  private:
    CQXBeAttributeMap& map_;
    bool side_tables_;
};
