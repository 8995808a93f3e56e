// Operator and test side of the file cabinet service: making volumes, their
// quota setting, where their files are, and the seams that tests use to fail
// the store or shorten the lock wait.
//
// Thread-safety: every call may be made from any thread. The testing hooks are
// process-wide and meant to be set before the code under test runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "platform/base/status.h"
#include "platform/mmfs/kwosa_file.h"

namespace qx::mmfs {

// Named limits.
inline constexpr int kBusyTimeoutMs = 10000;           // SQLite busy wait of one statement
inline constexpr unsigned kDefaultLockWaitMs = 10000;  // cabinet writer lock wait

// QX_ROOT/mmfs/vol<N>.db and its lock file.
std::filesystem::path VolumeDbPath(std::uint16_t volume);
std::filesystem::path VolumeLockPath(std::uint16_t volume);

// Creates volume "volume" (1..65535) with its root cabinet "_F<N>". Fails with
// InvalidArgument for 0 and with Busy when it exists.
Status CreateVolume(std::uint16_t volume);
// The volumes of the root, in ascending order.
std::vector<std::uint16_t> ListVolumes();
// Bytes the volume's files may hold; 0: no limit beyond the file system.
Status SetVolumeQuota(std::uint16_t volume, std::uint64_t bytes);
Result<std::uint64_t> VolumeQuota(std::uint16_t volume);

// Closes every volume connection of this process (tests that damage a volume
// file, or point QX_ROOT elsewhere). REQUIRES: no handle of the service is open.
void CloseAllVolumes();

namespace testing {
// The "n"-th store step from now (1: the next) fails as an I/O error, once;
// 0 disarms. Returns whether the armed step was hit since the last call.
void FailStoreStep(unsigned n);
bool InjectedFaultHit();
// The cabinet writer lock wait, in milliseconds (default kDefaultLockWaitMs).
void SetLockWaitMs(unsigned ms);
// While set, every callback install fails with KWosa_eIO.
void FailCallbackInstalls(bool fail);
// The callbacks installed for category "id" (null when none).
void InstalledCallbacks(std::uint32_t id, KWosa_tSummaryFn* summary, KWosa_tFilterFn* filter);
// The last progress KWosa_SysVSBackup recorded for "volume" in this process
// (false when none, or once KWosa_SysVSPatchBackup ended it).
bool VolumeBackupProgress(std::uint16_t volume, std::uint16_t* type, std::uint32_t* blocks);
}  // namespace testing

}  // namespace qx::mmfs
