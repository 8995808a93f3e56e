// compviewer's string table: the framework's texts with the viewer's own maker
// words and the viewer dialog's texts, and the host policy that carries the
// viewer's other differences.
//
// Thread-safety: the table is constant; ApplyViewerPolicy runs once at start
// on the UI thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// Caption of the start-up messages when string 1332 is missing.
inline constexpr char16_t kFallbackCaption[] = u"Selbo";
inline constexpr int kCaptionString = 1332;

// The whole table (UTF-16).
const std::map<std::uint32_t, std::u16string>& ViewerStringTable();

// Registers "table" as the host string table and sets compviewer's policy:
// no cancel check in process runs, the bare message line, messages in boxes
// and never in a log, "table" behind the host strings. "table" must outlive
// the program's windows.
void ApplyViewerPolicy(const std::map<std::uint32_t, std::u16string>& table);

// The host string "id", or nothing when the table has none.
std::optional<std::u16string> ViewerString(std::uint32_t id);
// The host string "id" (empty when missing).
std::u16string ViewerText(std::uint32_t id);
