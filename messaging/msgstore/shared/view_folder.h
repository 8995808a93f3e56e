// Shared-memory view folders: folders whose view is one list in the shared
// segment "/VFViewStorage" (platform/shmdr), filled from the cabinet by every
// open, walked and looked up under the view's lock, and purged by the last
// process that closes it; tag changes are announced on the queue
// "/VFQueueStorage" (eight words: session, identifier sequence and epoch, tags
// before and after), which QXmsg_RegisterCBEnv's threads receive.
//
// The shared record (236 bytes, docs/formats/msgstore_shared.md): bytes 0..11
// the list's, 12 the flag byte, 13..64 the envelope, 65..214 the header
// summary, 216..225 the file id, 228..231 the extra word, 232 headerPending.
//
// Thread-safety: a folder handle belongs to one thread; the view lock orders
// the processes. The callback of QXmsg_RegisterCBEnv runs on its own thread.
#pragma once

#include <cstdint>

#include "messaging/msgstore/core/seams.h"
#include "messaging/msgstore/qxmsg_handles.h"

namespace qx::msgstore {

inline constexpr char kVFSegmentName[] = "/VFViewStorage";
inline constexpr std::uint32_t kVFSegmentBytes = 20971520;
inline constexpr char kVFQueueName[] = "/VFQueueStorage";
inline constexpr std::uint32_t kVFQueueCapacity = 1000;
inline constexpr std::size_t kSharedRecordBytes = 236;

// Fills in the view-folder seams of the core.
void InstallViewFolderSeams(Seams& seams);

}  // namespace qx::msgstore

namespace qx::msgstore::testing {
// Notification threads that run now.
int NotifyThreadsRunning();
}  // namespace qx::msgstore::testing

extern "C" {
using QXmsg_tNotifyCallback = void (*)(std::uint32_t session0, std::uint32_t session1, std::uint32_t session2,
                                       std::uint32_t session3, std::uint32_t id_sequence,
                                       std::uint32_t id_epoch, std::uint32_t tags_before,
                                       std::uint32_t tags_after);
// Starts a thread that hands every queue record it receives to "callback"; 0.
__attribute__((visibility("default"))) std::int32_t QXmsg_RegisterCBEnv(QXmsg_tNotifyCallback callback);
// Does nothing; 0.
__attribute__((visibility("default"))) std::int32_t QXmsg_RequestNotifyRights();
}
