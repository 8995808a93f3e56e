// Test helper: a fresh runtime root (QX_ROOT) in a temporary folder for the
// life of one test, removed afterwards. Header-only, for the tests of the
// platform layers.
//
// Thread-safety: sets the process environment; construct before starting threads.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace qx::win::testing {

class TempRoot {
  public:
    TempRoot() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "qxroot.XXXXXX").string();
        char* dir = ::mkdtemp(tmpl.data());
        path_ = dir ? dir : "";
        std::filesystem::create_directories(path_ / "log");
        std::filesystem::create_directories(path_ / "run");
        ::setenv("QX_ROOT", path_.c_str(), 1);
    }
    ~TempRoot() {
        ::unsetenv("QX_ROOT");
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempRoot(const TempRoot&) = delete;
    TempRoot& operator=(const TempRoot&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace qx::win::testing
