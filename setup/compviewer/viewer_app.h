// compviewer's application object: the single-instance mutex, held for the
// object's life, and the start-up checks that lead to the viewer dialog.
//
// Thread-safety: one thread (the program's only one).
// Ownership: the object owns its mutex handle; it releases and closes it when
// it is destroyed.
#pragma once

#include <string>

#include "platform/win/win_types.h"
#include "setup/compviewer/viewer_dialog.h"

// The machine-wide name that keeps compviewer and other system operations
// from running twice.
inline constexpr char16_t kSingleInstanceMutex[] = u"DravikHarrowbySysOps9T17";
// The fixed install root; a backslash is appended.
inline constexpr char16_t kInstallRoot[] = u"c:\\quorvane";
// The program name in the 41912 text.
inline constexpr char16_t kProgramName[] = u"COMPVIEWER";
// The size the version record says it has.
inline constexpr DWORD kVersionRecordBytes = 276;
// The program path buffer grows in steps of this many characters, to a bound.
inline constexpr DWORD kPathStepChars = 260;
inline constexpr DWORD kMaxPathChars = 32767;

class CViewerApp {
  public:
    // Creates the mutex (not owned) and takes it without waiting: a held one
    // leaves this object without it; an abandoned one counts as taken.
    CViewerApp();
    ~CViewerApp();
    CViewerApp(const CViewerApp&) = delete;
    CViewerApp& operator=(const CViewerApp&) = delete;

    // The start-up checks in order, each failure one message box and the end;
    // then the viewer dialog runs modally. Always returns false (the program
    // ends when it returns).
    bool InitInstance();

    bool OwnsMutex() const { return mutex_ != nullptr; }
    // 0 when the viewer ran and was closed; 1 when start-up stopped.
    int exitStatus() const { return exitStatus_; }
    // What start-up collected for the viewer.
    const ViewerStart& start() const { return start_; }

  private:
    bool Fail(const std::u16string& text, const std::u16string& caption);

    HANDLE mutex_ = nullptr;
    ViewerStart start_;
    int exitStatus_ = 1;
};

// "text" with a backslash appended when it is longer than "minimum"
// characters and does not end in one.
std::u16string WithBackslash(std::u16string text, std::size_t minimum = 0);
// The program's folder with its closing backslash, read through "read" (the
// system's GetModuleFileNameW form: a short buffer gets the path cut to it)
// into a buffer that grows until the whole path fits; empty when there is
// none or it is shorter than 3 characters.
using ModuleFileNameFn = DWORD (*)(void* module, char16_t* buffer, DWORD size);
std::u16string ProgramDirectory(ModuleFileNameFn read = nullptr);
