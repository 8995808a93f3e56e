// The schema map compiler: reads the readable source (docs/formats/schema_map.md)
// and writes the binary file that CQXldapSchemaMap maps.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/status.h"

// Named limits.
inline constexpr std::size_t kMaxSchemaSourceBytes = 8u << 20;

// Compiles "source" (the text of one or more source files, one after the other)
// into "out". On error: InvalidArgument naming the line and the fault; "out" is
// then unspecified.
qx::Status CompileSchemaMap(std::string_view source, std::vector<std::uint8_t>* out);
