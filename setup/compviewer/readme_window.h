// A package's readme in a read-only text window of the terminal (template
// 1553: the text to scroll, closed with OK or Esc).
//
// Thread-safety: the UI thread only.
#pragma once

#include <string>

#include "platform/ui/ui.h"

inline constexpr int kReadmeTemplate = 1553;
inline constexpr int kReadmeText = 1020;
// The most of a readme that is shown; the rest is left out.
inline constexpr std::size_t kMaxReadmeBytes = 1 << 20;

// The text of the file at the Windows path "path" (at most kMaxReadmeBytes,
// CR LF line ends; UTF-8, else read as Latin-1). False when it cannot be read.
bool ReadReadmeText(const std::u16string& path, std::u16string* text);

// Shows the file modally, owned by "owner", with its path as the caption.
// Returns false when the file cannot be read or the window not made.
bool ShowReadme(qx::ui::CWnd* owner, const std::u16string& path);
