// BKLogFile: one of a job's two text logs (the detailed log and the summary
// log). While a job runs its logs stay open (Open at the job's start, Close at
// its end): each line is one append write of its own, with no buffering in
// this process, so other programs read every line as soon as it is written,
// as they would with the file opened and closed around each line. A log that
// is not open is opened and closed around each line.
//
// Logs live in writable folders: a log is opened only as a plain file with one
// link, never through a symbolic link, and created with mode 0644.
//
// Thread-safety: every member may be called from any thread (the job's worker
// and the clients' cancel both write lines); lines of concurrent writers never
// interleave.
#pragma once

#include <mutex>
#include <string_view>

#include "backup/kit/bk_string.h"

class BKLogFile {
  public:
    BKLogFile() = default;
    explicit BKLogFile(const BKString& path) : path_(path) {}
    ~BKLogFile();
    BKLogFile(const BKLogFile&) = delete;
    BKLogFile& operator=(const BKLogFile&) = delete;

    // Closes the log when open and names another file.
    void SetPath(const BKString& path);
    BKString Path() const;

    // Opens the log for the job: empties it first when "truncate" is set,
    // else keeps its content. Returns false (the log stays closed, and each line
    // is then opened on its own) when the file cannot be opened safely.
    bool Open(bool truncate);
    void Close();
    bool IsOpen() const;

    // Appends "text" and a line feed; a log that cannot be opened drops the line.
    void WriteLine(std::string_view text);
    // Creates the file when missing and keeps its content.
    bool Append();
    // Creates or empties the file.
    bool Truncate();
    bool Delete();

  private:
    // A descriptor of the log, opened safely; -1 on failure.
    int OpenFile(bool truncate) const;

    mutable std::mutex mu_;
    BKString path_;  // guarded by mu_
    int fd_ = -1;    // guarded by mu_
};
