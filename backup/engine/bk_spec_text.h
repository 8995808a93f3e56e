// A readable description of a backup specification, turned into the
// specification with its tree (the tool qxvault-spec and the tests use it;
// nothing else in the system builds trees). Format, one item a line:
//
//   # comment
//   application RVD_System          header fields: application, appname,
//   name RVD_System                  name, description, version,
//   description Dravik system        system_version, device
//   node 0 "Dravik Prompt Languages"
//     node 1 "Data" path="D:\Dravik\Data" filter="*.*" recurse=1 hook=1
//
// A node line's indentation (two spaces a level) places it under the last
// node one level up; attributes: path, filter, recurse (0/1), hook (the
// backup hook), restore_hook, checked (0/1). Quoted texts hold no quotes.
// TYPE is one of the item kinds 0, 1, 2, 4, 8, 16, 32, 64, 128, 129, 130;
// any other text is "bad type". system_version is the version text that the
// system application shows its clients in place of the application version.
//
// Thread-safety: pure functions.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "backup/spec/bk_spec.h"

namespace qx::backup {

// Named limits: descriptions past these are refused.
inline constexpr std::size_t kMaxSpecTextBytes = 1u << 20;
inline constexpr int kMaxSpecTextDepth = 64;

// Returns the specification, or null with *error naming the line.
std::unique_ptr<CKWbkp_BSpec> ParseSpecText(std::string_view text, std::string* error);

}  // namespace qx::backup
