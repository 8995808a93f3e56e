// Private to platform/win (and qxreg): the registry text format, a plain UTF-8
// file of key sections and typed values (docs/formats/registry_text.md). It is
// both qxreg's import/export format and the hive file of RegSaveKeyW/RegRestoreKeyW.
// Every value round-trips byte for byte: data that is not a well-formed string
// of its type is written as hex(type).
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"
#include "platform/win/win_types.h"

namespace qx::win::internal {

// Named limits of the text reader: refused before anything is stored.
inline constexpr std::size_t kMaxRegTextFileBytes = 64u << 20;  // a whole export of a large tree
inline constexpr std::size_t kMaxRegTextLineBytes = 4u << 20;   // a 1 MiB value as hex, with room

inline constexpr std::string_view kRegTextHeader = "QXREG 1";

struct RegValue {
    std::u16string name;  // empty: the default value
    DWORD type = 0;
    std::vector<BYTE> data;
    bool remove = false;  // "name"=- : delete the value
};

struct RegSection {
    std::u16string path;  // key path, components separated by "\"
    bool remove = false;  // [-path]: delete the key with everything below it
    std::vector<RegValue> values;
    std::u16string key_class;  // class="..." line: the class the key is created with
};

// Returns the text of "sections" with the header line first.
std::string FormatRegText(const std::vector<RegSection>& sections);

// Parses a whole file. On error: Corruption naming the line and what is wrong,
// TooLong for a line or file beyond the limits.
Result<std::vector<RegSection>> ParseRegText(std::string_view text);

// Receives the entries of a registry text one at a time, in file order, so a
// reader of a large file keeps only the entry at hand.
class RegTextVisitor {
  public:
    virtual ~RegTextVisitor() = default;
    // A [key] line ("remove": a [-key] line) with its decoded path.
    virtual Status OnSection(std::u16string path, bool remove) = 0;
    // A value line of the section named last.
    virtual Status OnValue(RegValue value) = 0;
    // A class="..." line of the section named last.
    virtual Status OnClass(std::u16string key_class) {
        (void)key_class;
        return Status::Ok();
    }
};

// Reads "text" as ParseRegText does, handing each entry to "visitor". Returns
// the first error: the text's own (naming its line), or the first failure a
// visitor returns (prefixed with the line it was called for).
Status ScanRegText(std::string_view text, RegTextVisitor& visitor);

// The value's data as the text format writes it after "=" (e.g. sz:"x", dword:0x0000002a).
std::string FormatRegData(DWORD type, const std::vector<BYTE>& data);
// Parses one "type:data" text. On error: InvalidArgument.
Result<RegValue> ParseRegData(std::string_view text);

// Encodes strings as the registry stores them: UTF-16LE with terminators.
std::vector<BYTE> EncodeRegString(std::u16string_view s);
std::vector<BYTE> EncodeRegMultiString(const std::vector<std::u16string>& strings);
// Decodes well-formed string data; false when "data" is not exactly what the
// encoders above would make.
bool DecodeRegString(const std::vector<BYTE>& data, std::u16string* out);
bool DecodeRegMultiString(const std::vector<BYTE>& data, std::vector<std::u16string>* out);

}  // namespace qx::win::internal
