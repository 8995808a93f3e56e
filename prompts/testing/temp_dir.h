// Test helpers for the prompt template library: a fresh temporary folder per
// test, removed afterwards, and small file helpers.
//
// Thread-safety: one TempDir per test; not shared.
// Ownership: TempDir owns its folder and deletes it with everything inside.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qx::plan::testing {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Returns path()/"name" as text.
    std::string File(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// Sets QX_ROOT to a fresh temporary root for the helper's lifetime.
class ScopedRoot {
  public:
    ScopedRoot();
    ~ScopedRoot();
    const std::filesystem::path& path() const { return dir_.path(); }
    // Returns the folder of "language" (made when missing), with a trailing "/".
    std::string LanguageFolder(int language) const;

  private:
    TempDir dir_;
};

}  // namespace qx::plan::testing
