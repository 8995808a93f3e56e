/*
 * Gives each test its own folder and removes it again, reads and writes whole files as bytes, and
 * points QX_ROOT at such a folder. The variable belongs to the whole process, so the lifetimes of
 * two ScopedRoot objects must not overlap: the first to end would unset it for the other.
 */
#include "prompts/testing/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qx::plan::testing {

TempDir::TempDir() {
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real path afterwards.
    std::string pattern = (std::filesystem::temp_directory_path() / "qxplan_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // A folder that lost its owner rights could not be emptied, so they are added back first.
    // Errors go to "ec" because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                 ec);
    std::filesystem::remove_all(path_, ec);
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty vector, just as an empty file does.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

ScopedRoot::ScopedRoot() {
    ::setenv("QX_ROOT", dir_.path().c_str(), 1);
}

ScopedRoot::~ScopedRoot() {
    ::unsetenv("QX_ROOT");
}

std::string ScopedRoot::LanguageFolder(int language) const {
    auto folder = dir_.path() / "mmfs" / "lang" / std::to_string(language);
    std::filesystem::create_directories(folder);
    return folder.string() + "/";
}

}  // namespace qx::plan::testing
