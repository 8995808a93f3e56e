// BKLogFile: one of a job's two text logs (the detailed log and the summary
// log). Each line is appended with the file opened and closed around it, so
// other programs can read the log while a job runs.
//
// Thread-safety: lines of concurrent writers never interleave (one append
// write each); the object itself is used by one thread at a time.
#pragma once

#include <string_view>

#include "backup/kit/bk_string.h"

class BKLogFile {
  public:
    BKLogFile() = default;
    explicit BKLogFile(const BKString& path) : path_(path) {}
    void SetPath(const BKString& path) { path_ = path; }
    const BKString& Path() const { return path_; }

    // Appends "text" and a line feed; a log that cannot be opened drops the line.
    void WriteLine(std::string_view text);
    // Creates the file when missing and keeps its content.
    bool Append();
    // Creates or empties the file.
    bool Truncate();
    bool Delete();

  private:
    BKString path_;
};
