#include "platform/win/error_text.h"

#include <algorithm>
#include <iterator>

#include "platform/text/text.h"

namespace {
struct Entry {
    DWORD code;
    const char* text;
};
// In code order.
const Entry kTexts[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {13, "The data is invalid."},
    {14, "Not enough storage is available to complete this operation."},
    {15, "The system cannot find the drive specified."},
    {17, "The system cannot move the file to a different disk drive."},
    {18, "There are no more files."},
    {19, "The media is write protected."},
    {21, "The device is not ready."},
    {29, "The system cannot write to the specified device."},
    {30, "The system cannot read from the specified device."},
    {32, "The process cannot access the file because it is being used by another process."},
    {38, "Reached the end of the file."},
    {39, "The disk is full."},
    {50, "The request is not supported."},
    {53, "The network path was not found."},
    {67, "The network name cannot be found."},
    {80, "The file exists."},
    {86, "The specified network password is not correct."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {120, "This function is not supported on this system."},
    {122, "The data area passed to a system call is too small."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {126, "The specified module could not be found."},
    {127, "The specified procedure could not be found."},
    {145, "The directory is not empty."},
    {183, "Cannot create a file when that file already exists."},
    {206, "The filename or extension is too long."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {267, "The directory name is invalid."},
    {1008, "An attempt was made to reference a token that does not exist."},
    {1103, "A tape access reached the end of a set of files."},
    {1104, "No more data is on the tape."},
    {1110, "The media in the drive may have changed."},
    {1112, "No media in drive."},
    {1203,
     "The network path was either typed incorrectly, does not exist, or the network provider is not "
     "currently available. Please try retyping the path or contact your network administrator."},
    {1208, "An extended error has occurred."},
    {1231,
     "The network location cannot be reached. For information about network troubleshooting, see Windows "
     "Help."},
    {1314, "A required privilege is not held by the client."},
    {1326, "The user name or password is incorrect."},
    {2202, "The specified username is invalid."},
};

const char* Find(DWORD code) {
    const auto* end = std::end(kTexts);
    const auto* at = std::lower_bound(std::begin(kTexts), end, code,
                                      [](const Entry& e, DWORD want) { return e.code < want; });
    return at != end && at->code == code ? at->text : nullptr;
}
}  // namespace

DWORD FormatMessageW(DWORD flags, const void*, DWORD message_id, DWORD, char16_t* buffer, DWORD size,
                     va_list*) {
    const char* text = (flags & FORMAT_MESSAGE_FROM_SYSTEM) ? Find(message_id) : nullptr;
    if (!text || !buffer || size == 0) {
        SetLastError(text ? ERROR_INSUFFICIENT_BUFFER : ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    std::u16string full = qx::text::FromUtf8(text) + u"\r\n";
    if (full.size() >= size) full.resize(size - 1);
    qx::text::CopyBounded(buffer, size, full);
    return static_cast<DWORD>(full.size());
}

std::u16string qx::win::SystemErrorText(DWORD code) {
    const char* text = Find(code);
    return text ? qx::text::FromUtf8(text) : std::u16string();
}
