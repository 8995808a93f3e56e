/*
 * Three C-linkage functions hand the loading program a folder path, a fixed-size record of flags
 * and suffix, and the text for an error number. They keep no state between calls, so each result
 * depends on the arguments, the runtime root and the registry. ReadFlag turns both stored forms of
 * a flag into a number and reports NotFound where the record reader should fall back to a default.
 */
#include "directory/protocol/config/qxldapconf.h"

#include <cstring>
#include <string>

#include "directory/protocol/config/server_state.h"
#include "platform/base/root.h"
#include "platform/text/text.h"
#include "platform/win/registry.h"

#define QXLDAPC_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// A flag is a DWORD, or the text that the directory's own settings entry
// writes: "yes" is on, any other text off.
qx::Result<DWORD> ReadFlag(const char16_t* name) {
    auto raw = qx::reg::ReadRaw(kQxldapcKey, name);
    if (!raw.ok()) return raw.status();
    const auto& [type, data] = *raw;
    // Little-endian bytes: 01 00 00 00 gives 1. The top byte is widened to DWORD before its shift,
    // because 0x80 << 24 does not fit a signed int.
    if (type == REG_DWORD && data.size() == 4)
        return static_cast<DWORD>(data[0] | data[1] << 8 | data[2] << 16 | static_cast<DWORD>(data[3]) << 24);
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::u16string text;
        // Stops at the first null unit or at the end of the data, so an unterminated text is
        // accepted and an odd last byte is ignored.
        for (std::size_t i = 0; i + 1 < data.size(); i += 2) {
            char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
            if (c == u'\0') break;
            text += c;
        }
        return qx::text::CompareNoCase(std::u16string_view(text), std::u16string_view(u"yes")) == 0 ? 1u : 0u;
    }
    // NotFound makes the caller take the flag's default; a REG_DWORD that is not four bytes long
    // ends here too.
    return qx::Status::NotFound("flag of another type");
}

}  // namespace

QXLDAPC_EXPORT int QXLDAPC_iGetConfigFilesLocation(char16_t* folder) {
    if (!folder) return kQxldapcErrBadArgument;
    std::string etc = qx::RootPath("etc").string();
    if (etc.empty() || etc.back() != '/') etc += '/';
    if (!qx::text::CopyBounded(folder, kQxldapcFolderChars, qx::text::FromUtf8(etc))) {
        // Leaves an empty string beside the error, whatever the failed copy wrote.
        folder[0] = u'\0';
        return kQxldapcErrFolderTooLong;
    }
    return 0;
}

QXLDAPC_EXPORT int QXLDAPC_iReadInternetData(void* data, int reserved) {
    if (!data || reserved != 0) return kQxldapcErrBadArgument;
    SdInternetData record;
    // Also clears the 520 unused bytes, since the whole record is copied out at the end.
    std::memset(&record, 0, sizeof record);
    // A missing setting takes its default; a registry that cannot be read is a
    // failure, never a record of defaults (an empty suffix).
    for (int i = 0; i < 6; ++i) {
        auto flag = ReadFlag(kQxldapcFlagNames[i]);
        if (!flag.ok() && !flag.status().IsNotFound()) return kQxldapcErrFailed;
        record.flags[i] = flag.ok() ? *flag : kQxldapcFlagDefaults[i];
    }
    auto read_suffix = qx::reg::ReadString(kQxldapcKey, kQxldapcSuffixName);
    if (!read_suffix.ok() && !read_suffix.status().IsNotFound()) return kQxldapcErrFailed;
    std::u16string suffix = read_suffix.ok() ? *read_suffix : std::u16string();
    if (!qx::text::CopyBounded(record.suffix, kSdInternetSuffixChars, suffix))
        return kQxldapcErrSuffixTooLong;
    // Copied only after every read succeeded, so on an error the caller's buffer is unchanged.
    std::memcpy(data, &record, sizeof record);
    return 0;
}

QXLDAPC_EXPORT const char* QXLDAPC_cszErrorString(int error) {
    switch (error) {
        case kQxldapcErrFailed:
            return "the LDAP configuration could not be read";
        case kQxldapcErrFolderTooLong:
            return "the configuration folder path is too long";
        case kQxldapcErrBadArgument:
            return "bad argument to the LDAP Config library";
        case kQxldapcErrSuffixTooLong:
            return "the directory suffix in the registry is too long";
        default:
            return nullptr;
    }
}
