// The file streams of template files. binary_ifstream reads a whole file into
// memory in one go and closes it at once, so parsing never touches the file;
// binary_ofstream writes a file exactly (no line-end translation) and replaces
// the old one only when every byte is on disk, so a failed save loses nothing.
//
// Thread-safety: one stream per thread; no shared state.
// Ownership: each stream owns its buffer and file descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace qx::plan {

// Template files hold at most 65535 templates of 65535 components; real ones are
// a few kilobytes. Anything above this is refused before it is read.
inline constexpr std::size_t kMaxTemplateFileBytes = 64u << 20;

class binary_ifstream {
  public:
    binary_ifstream() = default;
    binary_ifstream(const binary_ifstream&) = delete;
    binary_ifstream& operator=(const binary_ifstream&) = delete;

    // Opens "path" read-only when "read_only", else for reading and writing (so
    // that a file that cannot be written fails to open), reads it whole and
    // closes the file. Returns true when the bytes are in memory.
    // On error (missing, not a regular file, no permission, larger than
    // kMaxTemplateFileBytes, read failure) returns false and holds no bytes.
    bool open(const std::string& path, bool read_only);
    bool is_open() const { return open_; }
    std::span<const uint8_t> bytes() const { return data_; }
    // Frees the bytes.
    void close();

  private:
    std::vector<uint8_t> data_;
    bool open_ = false;
};

class binary_ofstream {
  public:
    binary_ofstream() = default;
    ~binary_ofstream();
    binary_ofstream(const binary_ofstream&) = delete;
    binary_ofstream& operator=(const binary_ofstream&) = delete;

    // Prepares to replace "path": an existing file must be openable for writing
    // (a symbolic link is followed to the file it names), and a temporary file
    // is made beside it. A folder that takes no new file refuses the save: the
    // file is never written in place, where a failure would lose it. Returns
    // false when the file cannot be written; nothing is changed then.
    bool open(const std::string& path);
    // Appends bytes; returns false (and fails close()) on a write error.
    bool write(std::span<const uint8_t> bytes);
    // Flushes to disk and renames the temporary file over the target, keeping
    // the target's permission bits, then flushes the folder. Returns false on
    // any failure, in which case the temporary file is removed and the target
    // is unchanged (or, when only the folder's flush failed, already replaced).
    bool close();

  private:
    void Abandon();
    int fd_ = -1;
    bool failed_ = false;
    std::string target_;
    std::string temp_;
};

// Writes "bytes" to "path" through a binary_ofstream. Returns false on failure.
bool WriteWholeFile(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace qx::plan
