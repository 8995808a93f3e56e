// GR replication in a folder: the tombstone a removed message with a GR id
// leaves behind (an empty entry of category 4 named after the id, information
// length 64), and the tag changes the partner server sends (QXmsg_GRUpdateMsgTags:
// "#CTg" replaces the client tags but 0x400000 and 0x10000, "#STg" the system tag word).
//
// Thread-safety: a folder handle belongs to one thread; a tag update rebuilds
// the folder's view, so no other walk of the handle may run meanwhile.
#pragma once

#include <cstdint>

#include "messaging/msgstore/qxmsg_handles.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::msgstore {

inline constexpr std::uint32_t kTombstoneCategory = 4;
inline constexpr std::uint32_t kTombstoneInfoLength = 64;

// Writes the tombstone "info" (its name the GR id) into the folder when GR is
// configured; 0 (also when not configured) or QXmsg_eFAILED.
std::int32_t CreateTombstone(QXmsg_tFolderHandle* folder, const KWosa_tFileInfo& info);

}  // namespace qx::msgstore

extern "C" {
// "type" is "#CTg" or "#STg"; "unused" is not read.
__attribute__((visibility("default"))) std::int32_t QXmsg_GRUpdateMsgTags(QXmsg_tFolderHandle* folder,
                                                                          const char16_t* gr_id,
                                                                          std::uint32_t value,
                                                                          const char* type, void* unused);
}
