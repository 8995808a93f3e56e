// The framework's shared utilities: tree deletes (folders and registry keys),
// the message pump, the UTF-16 log files and the search for a command's earlier
// answer in them, field readers for logged command lines, Windows path texts
// and the standard directories, and the cancel/resume check with the Exit
// Setup dialog. Codes are those of setup_codes.h.
//
// Thread-safety: everything runs on the setup thread; nothing is locked.
// Ownership: heap texts come from HeapAlloc on the given heap; the caller frees
// them with HeapFree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/win/registry.h"
#include "platform/win/win_types.h"
#include "setup/framework/cancel_window.h"
#include "setup/framework/setup_codes.h"

// Bytes of a package log's header line: byte-order mark, "Last Operation:%u",
// spaces, CR LF. DO NOT CHANGE: logs on disk carry it.
inline constexpr std::size_t kLogHeaderBytes = 100;

// Deletes the folder "path" ("X:\..." ) with everything in it; a symbolic link
// inside is removed itself, its target never touched. Returns 0; 41981 for a
// malformed path; 41936 when the folder is missing; 41982 when anything could
// not be deleted (the rest is deleted still).
qx::setup::Code DeleteDirectoryTree(const char16_t* path);

// Deletes key "subkey" of "root" with all its subkeys and values. Returns 0;
// 41980 without a heap; 41942 when the key is missing; 41982 on another error.
qx::setup::Code DeleteRegistryTree(HKEY root, const char16_t* subkey);

// Dispatches every waiting message, timer and key of the setup windows without
// blocking. A null window does nothing. Returns 0.
qx::setup::Code PumpMessages(HWND window);

// Writes the characters of "text" as UTF-16LE, no terminator. Returns 1 when
// every byte went, else 0.
int WriteSiteLog(const char16_t* text, HANDLE file);

// Reads a log into a heap text (null for nothing to read). "whole" 1: the whole
// file, less a leading byte-order mark; otherwise only the last operation,
// whose offset the 100-byte header names. Returns 1, or 0 (odd size, bad
// header, offset beyond the end, read or heap failure).
int ReadLogText(char16_t** text, HANDLE file, int whole, HANDLE heap);

// Opens "path" (read-only: read access, must exist; else read/write, created
// when missing; reads shared, the handle never inherited) and reads it with
// ReadLogText(whole = read_only). On success *file stays open for the caller.
int OpenAndReadLog(char16_t** text, const char16_t* path, HANDLE* file, int read_only, HANDLE heap);

// Lines of a log being resumed; a position is an index, -1 for none.
using LogLineList = std::vector<std::u16string>;

// Looks for the first line after "*position" (from the first when -1) that
// begins with "key" (case-blind), or equals "end_marker" (case-blind, when
// given). Returns 1 with *position on it, *rest the rest of the line (empty for
// the marker) and *marker_found; 0 at the end of the list.
int FindLoggedLine(int* position, const LogLineList* lines, const char16_t* end_marker, const char16_t* key,
                   std::u16string* rest, int* marker_found);

// Carries the consumed lines into "file" (each with CR LF): those before
// "position" only when "copy_earlier" is 1, the one at it whenever a file is
// given; the list then keeps the lines after it. A position outside the list
// drops the list (*lines null). Returns 0, or 41988 when a write failed (the
// list is dropped too).
qx::setup::Code CopyLoggedLines(std::unique_ptr<LogLineList>* lines, int position, HANDLE file,
                                int copy_earlier);

// Keeps what follows the last backslash.
void StripToFileName(std::u16string* text);
// Returns 1 and moves *cursor past "prefix" when the text there starts with it
// (case counts), else 0.
int SkipPrefix(const char16_t** cursor, const char16_t* prefix);
// Copies the characters before "delimiter" into *out and moves past it.
// Returns 0 when the text ends first (cursor unchanged).
int ReadField(const char16_t** cursor, char16_t delimiter, std::u16string* out);
// An optional "-" and decimal digits up to "delimiter". Returns 0 on any other
// character, the end of the text, or a number outside 32 bits (cursor unchanged).
int ReadIntField(const char16_t** cursor, char16_t delimiter, int* value);
// Returns 1 when "text" is non-empty, all decimal digits and fits 32 bits.
int ParseUnsigned(const char16_t* text, DWORD* value);
// Reads exactly "n" bytes; then stores a 16-bit zero at byte n rounded down to
// even. REQUIRES: "buffer" holds n + 2 bytes.
int ReadExact(HANDLE file, void* buffer, DWORD n);

// The system (which = 1) or Windows directory, or the temporary folder, as a
// heap text as the system gives it. Returns 1 or 0.
int GetSystemOrWindowsDir(char16_t** text, HANDLE heap, int which);
int GetTempDir(char16_t** text, HANDLE heap);

int HasLineBreak(const char16_t* text);
// "text" (its first "n" units), exactly one backslash when n > 0, then "name".
void JoinPath(const char16_t* text, std::size_t n, const char16_t* name, std::u16string* result);
// *name = NormalizePath(JoinPath(base, *name)).
void AppendPath(std::u16string* name, const char16_t* base);
// Removes "\." and folds "\x\.." without climbing above the drive ("C:\..\b" stays).
void NormalizePath(std::u16string* path);
// Makes sure the folder exists, making its parents. Returns 1 or 0.
int EnsureDirectory(const char16_t* path);
// Appends two upper-case hexadecimal digits.
void AppendHexByte(BYTE byte, std::u16string* text);

// Shows "text" in a message box owned by "window" (system-modal; the window's
// title when "caption" is null) and stores the answer; without a window writes
// the silent line "\n |SETUPCORE.DLL|  text\r\n" to "log" when it is valid. A
// host policy without logged messages (host_policy.h) shows the box instead,
// owned by the policy's window.
void ShowSetupMessage(const char16_t* text, const char16_t* caption, qx::ui::UINT style, int* answer,
                      HWND window, HANDLE log);
// A filter that every silent line passes before it is written (setupcore masks
// the install-time passwords with it); null, the default, writes lines as given.
using SetupLineFilter = std::u16string (*)(std::u16string_view text);
void SetSetupLineFilter(SetupLineFilter filter);
// "text" through that filter (as given when none is set): for the other lines
// a command writes to the setupcore log.
std::u16string FilterSetupLine(std::u16string_view text);
// Sets the host policy's bare message lines ("text\r\n").
void UseViewerMessageLines(bool viewer);

// Returns 41931 when "progress" is null or its cancel flag is clear; otherwise
// asks with the Exit Setup dialog owned by "owner": Resume (41931, which
// clears the flag) or Exit Setup (41930), or another dialog result.
qx::setup::Code CheckCancelResume(CancelWindow* progress, HWND owner);

// The Exit Setup confirmation (template 140): Resume ends with 41931; Exit
// Setup and the close command with 41930; Esc does nothing.
class CCancelDlg : public qx::ui::CDialog {
  public:
    explicit CCancelDlg(qx::ui::CWnd* owner);
    bool OnInitDialog() override;
    bool OnCommand(qx::ui::UINT id) override;
    void OnCancel() override {}
    void OnClose() override { EndDialog(static_cast<int>(qx::setup::kStop)); }
};
