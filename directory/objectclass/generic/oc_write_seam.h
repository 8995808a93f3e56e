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

// "directory" serves the transfer-agent notifier. None, none (the back end's
// close) waits for deliveries under way; later commits deliver nothing.
void SetOcNotifierPool(qx::notify::NotifierPool* pool, qx::notify::MtaDirectory* directory);
// For handlers of their own storage: the directory data set last (none
// before), and the delivery of a committed change (nothing without a pool).
qx::notify::MtaDirectory* OcNotifierDirectory();
void OcDeliverChange(qx::notify::CQXAdmJourNotify& collector);
// True when the class record carries the deletable mark.
bool IsOcDeletable(const tSchemaMapClass* cls);
