// The core's seams filled with this folder's steps: the fax event log applied
// at open, GR tombstones, and the view-folder steps.
#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/shared/gr_tags.h"
#include "messaging/msgstore/shared/user_files.h"
#include "messaging/msgstore/shared/view_folder.h"

namespace qx::msgstore {

void InstallSharedSeams(Seams& seams) {
    seams.processEvents = ApplyFaxLog;
    seams.createTombstone = CreateTombstone;
    InstallViewFolderSeams(seams);
}

}  // namespace qx::msgstore
