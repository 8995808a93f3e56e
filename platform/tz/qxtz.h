// The time-zone library: the name of a location's time-zone index.
//
// The index-to-zone table is data/tz/zone_index.txt, compiled in; its names are
// the tzdata (IANA) zone names.
//
// Thread-safety: the table is read-only; every call may run on any thread.
#pragma once

// Status of a known index.
inline constexpr int QXtz_eOK = 1;
// Status of an index the table does not hold, or of a null or too small buffer.
inline constexpr int QXtz_eUNKNOWN = 0;

// Writes the zone name of "index" into "buffer" ("units" UTF-16 units with the
// terminator; the callers pass 80). Returns QXtz_eOK, else QXtz_eUNKNOWN with
// "buffer" (when there is room) empty.
int QXtz_GetTZname(int index, char16_t* buffer, unsigned units);
