/*
 * Turns a Status into text and an errno value into a Status.
 */
#include "platform/base/status.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace qx {

std::string Status::ToString() const {
    static const char* const kNames[] = {"OK",      "NotFound", "InvalidArgument", "Corruption", "IoError",
                                         "TooLong", "Busy",     "Failed"};
    // Indexed by the code's number, so the names must stay in the order of Status::Code: kTooLong
    // is 5 and finds "TooLong".
    std::string out = kNames[static_cast<int>(code_)];
    if (!message_.empty()) out += ": " + message_;
    return out;
}

Status PosixError(std::string_view context, int err, const char* file, int line) {
    std::string msg(context);
    msg += ": ";
    msg += std::strerror(err);
    msg += " (";
    msg += std::filesystem::path(file).filename().string();
    // The message reads like "open x: No such file or directory (store.cpp:42)", without the
    // source file's folder.
    msg += ":" + std::to_string(line) + ")";
    if (err == ENOENT) return Status::NotFound(msg);
    if (err == ENAMETOOLONG) return Status::TooLong(msg);
    if (err == EAGAIN || err == EBUSY) return Status::Busy(msg);
    return Status::IoError(msg);
}

}  // namespace qx
