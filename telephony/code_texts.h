// The provider's code-to-text maps: return codes, event codes, maintenance
// states and operations, media-pipe messages, trunk-board events, T1/E1 alarms
// and the tone-detection signal classes and modes. Traces and event-log entries
// name a code together with its text.
//
// Thread-safety: KWtl_InitCodeTexts runs before the provider's threads exist
// (the first provider call); afterwards the maps are only read, from any thread.
// The texts are constants that live as long as the process.
#pragma once

#include <cstdint>

// Builds the nine maps, once: a second call changes nothing.
void KWtl_InitCodeTexts();

// Each returns the text of "code" in its map, or "Unknown error" when the map
// lacks the code (or the maps are not built yet).
const char* KWtl_GetRcText(std::uint32_t code);
const char* KWtl_GetEventText(std::uint32_t code);
const char* KWtl_GetMainteStateText(std::uint32_t code);
const char* KWtl_GetMainteOpText(std::uint32_t code);
const char* KWtl_GetPipeMsgText(std::uint32_t code);
const char* KWtl_GetHalEventText(std::uint32_t code);
const char* KWtl_GetAlarmText(std::uint32_t code);
const char* KWtl_GetCptdSignalText(std::uint32_t code);
const char* KWtl_GetCptdModeText(std::uint32_t code);

// How many rows each map holds (tests and diagnostics), in the order above.
inline constexpr int kKWtl_CodeMapCount = 9;
int KWtl_CodeMapSize(int map);
