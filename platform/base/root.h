// The runtime root: the one folder under which every process keeps its state,
// named by the environment variable QX_ROOT (the current folder when unset).
// Layout: etc/ (configuration), registry.db, db/, log/, run/, mmfs/.
//
// Thread-safety: RootDir reads the environment on every call, so a test may
// point it at a fresh folder before it starts the code under test.
#pragma once

#include <filesystem>
#include <string_view>

namespace qx {

std::filesystem::path RootDir();

// Returns RootDir() / "relative". REQUIRES: "relative" is a relative path
// without ".." components (callers pass fixed names, never outside input).
std::filesystem::path RootPath(std::string_view relative);

// Creates RootDir()/"sub" (mode 0700) when missing; returns false on failure.
bool EnsureRootSubdir(std::string_view sub);

}  // namespace qx
