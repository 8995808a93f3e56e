// The binary template file (docs/formats/template_file.md): the reader that
// turns its bytes into a TemplateFile and the writer that turns a TemplateFile
// into bytes. Integers are little-endian; strings are a length (text + 1), the
// text's 8-bit bytes as given, and a zero.
//
// The reader refuses, rather than cuts, every file that would not fit the
// fields it fills: a product data length outside 0..512, a string longer than
// its field (file name 128, template name 64, comment 256), a length that runs
// past the end of the data, or a file that ends before its last field.
//
// Thread-safety: pure functions.
// Ownership: the reader's result is a new file owned by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/base/status.h"
#include "prompts/template_model.h"

namespace qx::plan {

// Field limits in characters (8-bit units), without the terminating zero.
// On disk: never change these; readers of other builds size their buffers by them.
inline constexpr std::size_t kMaxStoredFileNameChars = 128;
inline constexpr std::size_t kMaxTemplateNameChars = 64;
inline constexpr std::size_t kMaxCommentChars = 256;

// Counts and ids share a packed 32-bit word with another 16-bit value.
inline constexpr int kMaxTemplatesPerFile = 65535;
inline constexpr int kMaxComponentsPerTemplate = 65535;
inline constexpr int32_t kMinTemplateId = -32768;
inline constexpr int32_t kMaxTemplateId = 32767;

// What an empty comment is stored as.
inline constexpr char kEmptyCommentMark[] = "-";

// Returns the file held in "bytes" with an empty prompt-id map; the caller sets
// its header name. On error: Corruption naming the field that does not fit.
Result<std::unique_ptr<TemplateFile>> ReadTemplateFile(std::span<const uint8_t> bytes);

// Returns the bytes of "file"; its id goes into the file word as the handle.
// On error: InvalidArgument when a count, id, text or product data length is
// beyond what the format holds (the editing calls never let that happen).
Result<std::vector<uint8_t>> WriteTemplateFile(const TemplateFile& file);

}  // namespace qx::plan
