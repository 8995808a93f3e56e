// SQLite's mutexes as adaptive pthread mutexes (spin briefly, then sleep).
#pragma once

namespace qx::sql::internal {

// Installs the adaptive mutexes. REQUIRES: before SQLite's initialisation (the
// first connection); later SQLite refuses and this returns false, leaving its own.
bool InstallAdaptiveMutexes();

// Whether SQLite runs on them: it initialised (opened its first connection) with them.
bool AdaptiveMutexesInUse();

}  // namespace qx::sql::internal
