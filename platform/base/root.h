// The runtime root: the one folder under which every process keeps its state,
// named by the environment variable QX_ROOT. There is no default: a process
// that needs its root while QX_ROOT is unset (or empty) ends at once with a
// message naming QX_ROOT, rather than scattering registry.db, run/ and log/
// over whatever folder it was started in.
// Layout: etc/ (configuration), registry.db, db/, log/, run/, mmfs/.
//
// Thread-safety: RootDir reads the environment on every call, so a test may
// point it at a fresh folder before it starts the code under test.
#pragma once

#include <filesystem>
#include <string_view>

namespace qx {

// Exit status of a process started without QX_ROOT (a wrong environment).
inline constexpr int kNoRootExitStatus = 2;

// Returns the folder QX_ROOT names. Without QX_ROOT: writes
// "PROGRAM: QX_ROOT is not set: ..." to stderr and ends the process with
// kNoRootExitStatus. Programs answer --help before they need their root.
std::filesystem::path RootDir();

// Returns true when QX_ROOT names a folder (non-empty), for code that must
// decide without ending the process.
bool RootIsSet();

// Returns RootDir() / "relative". REQUIRES: "relative" is a relative path
// without ".." components (callers pass fixed names, never outside input).
std::filesystem::path RootPath(std::string_view relative);

// Creates RootDir()/"sub" (mode 0700) when missing; returns false on failure.
bool EnsureRootSubdir(std::string_view sub);

}  // namespace qx
