// The notification server's profile-change calls (QXns_*): a user's profile
// changed or the user was deleted, a class of service, the alarm profile or a
// VF profile changed. Each call becomes one spooled call for the service "ns"
// (run/spool/ns/, docs/formats/service_spool.md); the user id travels as 32
// upper-case hexadecimal digits. Tests install a RecordingSink with
// QXns_SetSink.
//
// Thread-safety: every call may be made from any thread at once.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/spool/spool.h"

using QXns_tUserId = std::array<std::uint8_t, 16>;

// Each returns 0 on success, else the server's failure code.
// "deleted" is 1 when the user was deleted, 0 for a change.
unsigned long QXns_UserProfileChg(QXns_tUserId user_id, unsigned long deleted, const std::string& text);
unsigned long QXns_COSProfileChg(unsigned long cos_id);
unsigned long QXns_AlarmProfileChg();
unsigned long QXns_VFProfileChg(long vf_profile_id, const std::string& first, const std::string& second);

// Installs "sink" for every QXns_* call; null restores the spool.
void QXns_SetSink(qx::spool::CallSink* sink);

// Upper-case hexadecimal text of a 16-byte id (shared by the desktop layer).
std::string QXns_IdText(const QXns_tUserId& id);
