// The viewer's start-up clean-up of three patch packages that later service
// packs of the operating system supersede.
//
// Thread-safety: the UI thread of compviewer. Every failure is ignored.
#pragma once

#include <string>

// The service pack from which the clean-up runs.
inline constexpr int kCleanUpServicePack = 5;

// Reads "CSDVersion" of HKLM "SOFTWARE\Microsoft\Windows NT\CurrentVersion"
// (at most 520 bytes) and the number after its 13-character prefix. Returns
// true when both reads succeed and the number is at least "minimum".
bool ServicePackAtLeast(int minimum);
// The service-pack number of a "CSDVersion" text, or -1 when it has none.
int ServicePackNumber(const std::u16string& text);

// Deletes the three packages' patch records, backup folders and patch logs,
// "mstapi.dll" and "mstapi.ntr" of the install root, and marks the two
// control-panel files for deletion at the next restart.
void RemoveSupersededPackages(const std::u16string& installRoot);
