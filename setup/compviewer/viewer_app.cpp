// compviewer's start-up.
#include "setup/compviewer/viewer_app.h"

#include <clocale>
#include <vector>

#include "platform/ui/ui.h"
#include "platform/win/fs/files.h"
#include "platform/win/named_mutex.h"
#include "platform/win/sys/system.h"
#include "setup/compviewer/viewer_strings.h"
#include "setup/framework/host_policy.h"
#include "setup/framework/setup_utils.h"

namespace ui = qx::ui;

namespace {

constexpr std::uint32_t kAnotherInstanceText = 41912;
constexpr std::uint32_t kNoTempDirText = 41990;

std::u16string HeapTaken(char16_t* text, HANDLE heap) {
    std::u16string s = text ? text : u"";
    if (text) HeapFree(heap, 0, text);
    return s;
}

}  // namespace

std::u16string WithBackslash(std::u16string text, std::size_t minimum) {
    if (text.size() > minimum && text.back() != u'\\') text += u'\\';
    return text;
}

std::u16string ProgramDirectory(ModuleFileNameFn read) {
    if (!read) read = GetModuleFileNameW;
    for (DWORD size = kPathStepChars; size <= kMaxPathChars; size += kPathStepChars) {
        std::vector<char16_t> buf(size + 1, u'\0');
        DWORD n = read(nullptr, buf.data(), size);
        if (n == 0) return {};
        if (n + 1 >= size) continue;  // cut short: a larger buffer
        std::u16string path(buf.data(), n);
        size_t cut = path.rfind(u'\\');
        if (cut == std::u16string::npos) return {};
        path.resize(cut + 1);
        return path.size() < 3 ? std::u16string() : path;
    }
    return {};
}

CViewerApp::CViewerApp() {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, kSingleInstanceMutex);
    if (!mutex) return;
    DWORD w = WaitForSingleObject(mutex, 0);
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) {
        mutex_ = mutex;
    } else {
        CloseHandle(mutex);
    }
}

CViewerApp::~CViewerApp() {
    if (mutex_) {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
}

bool CViewerApp::Fail(const std::u16string& text, const std::u16string& caption) {
    MessageBoxW(nullptr, text.c_str(), caption.c_str(), MB_OK);
    exitStatus_ = 1;
    return false;
}

bool CViewerApp::InitInstance() {
    exitStatus_ = 1;
    HANDLE heap = GetProcessHeap();
    std::setlocale(LC_ALL, "");
    std::u16string internal = ViewerText(qx::setup::kInternalError);
    std::optional<std::u16string> caption = ViewerString(kCaptionString);
    if (!caption) return Fail(internal, kFallbackCaption);
    if (!mutex_) {
        std::u16string text = ViewerText(kAnotherInstanceText);
        size_t at = text.find(u"%s");
        if (at != std::u16string::npos) text.replace(at, 2, kProgramName);
        return Fail(text, *caption);
    }
    if (!heap) return Fail(internal, *caption);
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = kVersionRecordBytes;
    if (!GetVersionExW(&version)) return Fail(internal, *caption);
    start_.heap = heap;
    start_.platformId = version.dwPlatformId;
    start_.programDir = ProgramDirectory();
    if (start_.programDir.empty()) return Fail(internal, *caption);
    char16_t* text = nullptr;
    if (!GetSystemOrWindowsDir(&text, heap, 1)) return Fail(internal, *caption);
    start_.systemDir = WithBackslash(HeapTaken(text, heap));
    text = nullptr;
    if (!GetSystemOrWindowsDir(&text, heap, 0)) return Fail(internal, *caption);
    start_.windowsDir = WithBackslash(HeapTaken(text, heap));
    text = nullptr;
    if (!GetTempDir(&text, heap)) return Fail(ViewerText(kNoTempDirText), *caption);
    start_.tempDir = WithBackslash(HeapTaken(text, heap));
    start_.installRoot = WithBackslash(kInstallRoot, 3);
    start_.icon = 128;

    CDmiViewerDlg dialog(start_);
    // Messages of the framework's pieces go into boxes owned by the viewer.
    qx::setup::HostPolicy policy = qx::setup::CurrentHostPolicy();
    HWND before = policy.messageOwner;
    policy.messageOwner = dialog.GetSafeHwnd();
    qx::setup::SetHostPolicy(policy);
    INT_PTR result = dialog.DoModal();
    policy.messageOwner = before;
    qx::setup::SetHostPolicy(policy);
    exitStatus_ = result < 0 || result == 1 ? 1 : 0;
    return false;
}
