// The readme window.
#include "setup/compviewer/readme_window.h"

#include <string>

#include "platform/text/text.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_event.h"

namespace ui = qx::ui;

namespace {

class CReadmeDlg : public ui::CDialog {
  public:
    CReadmeDlg(ui::CWnd* owner, std::u16string caption, std::u16string text)
        : ui::CDialog(kReadmeTemplate, owner), caption_(std::move(caption)), text_(std::move(text)) {}
    bool OnInitDialog() override {
        ui::CDialog::OnInitDialog();
        SetWindowTextW(caption_);
        SetDlgItemTextW(kReadmeText, text_);
        return true;
    }

  private:
    std::u16string caption_, text_;
};

}  // namespace

bool ReadReadmeText(const std::u16string& path, std::u16string* text) {
    HANDLE f = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (f == INVALID_HANDLE_VALUE) return false;
    std::string bytes;
    char block[8192];
    bool ok = true;
    // Each pass asks for the smaller of one block and the room left, so bytes never grows past
    // kMaxReadmeBytes: 1 << 20 is at most 128 full blocks of 8192. A read that succeeds with no
    // bytes is the end of the file.
    while (bytes.size() < kMaxReadmeBytes) {
        DWORD got = 0;
        DWORD want = static_cast<DWORD>(std::min(sizeof block, kMaxReadmeBytes - bytes.size()));
        if (!ReadFile(f, block, want, &got, nullptr)) {
            ok = false;
            break;
        }
        if (got == 0) break;
        bytes.append(block, got);
    }
    // Closed before the result is looked at, so a failed read keeps no handle, and *text still
    // holds what the caller had.
    CloseHandle(f);
    if (!ok) return false;
    bool replaced = false;
    std::u16string wide = qx::text::FromUtf8(bytes, &replaced);
    if (replaced) {  // not UTF-8: an 8-bit text of the Windows kind
        wide.clear();
        // Read as unsigned char, so byte 0xE9 becomes U+00E9 and is not sign-extended to U+FFE9.
        for (unsigned char c : bytes) wide += static_cast<char16_t>(c);
    }
    text->clear();
    for (size_t i = 0; i < wide.size(); ++i) {
        char16_t c = wide[i];
        // A CR takes a following LF with it, so "a\r\nb", "a\rb" and "a\nb" all end as "a\r\nb"
        // and no line end is doubled.
        if (c == u'\r') {
            if (i + 1 < wide.size() && wide[i + 1] == u'\n') ++i;
            *text += u"\r\n";
        } else if (c == u'\n') {
            *text += u"\r\n";
        } else {
            *text += c;
        }
    }
    return true;
}

bool ShowReadme(ui::CWnd* owner, const std::u16string& path) {
    std::u16string text;
    if (!ReadReadmeText(path, &text)) return false;
    // An empty file still opens a window; only a failed read ends above.
    CReadmeDlg dlg(owner, path, std::move(text));
    return dlg.DoModal() >= 0;
}
