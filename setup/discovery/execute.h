// Running outside programs for packages: ExecuteProcess (start, the wait in
// slices of 1000 ms with the message pump and the cancel check while a window
// exists, the exit code) and the host service Execute (replay from the
// package's pending lines, the masked record in its log, the copy of the
// program's "UpdateDB.log").
//
// Thread-safety: the setup thread only.
// Ownership: nothing is kept; the child is never left running after a cancel.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/win/process/process.h"
#include "setup/discovery/account_table.h"
#include "setup/framework/progress_window.h"
#include "setup/shared/tarn_code.h"

// Starts "commandLine" and, with wait 1, waits for it (the cancel check runs
// only when the host policy asks for it). Returns 0; 41981 for
// bad arguments (null line, a line break, an exit code asked or expected with
// wait 0); the cancel check's answer (the program is then ended); 41986 when
// the program is missing, 41936 when its folder is; 41937 when the exit code
// cannot be read; 41950 when it differs from *expected; 41982 otherwise. The
// exit code is read after every wait, windows or not. With wait 0 and
// "started" given, *started receives the running program (the caller then
// owns it and reaps it).
TarnStatus ExecuteProcess(const char16_t* commandLine, const char16_t* folder, unsigned wait, unsigned show,
                          HWND parent, CProgressDlg* progress, CShowMsgDlg* message, int* exitCode,
                          const int* expected, std::unique_ptr<qx::win::process::Process>* started = nullptr);

// Host service 15.
TarnStatus Execute(const char16_t* commandLine, const char16_t* folder, unsigned wait, unsigned show,
                   int* exitCode, const int* expected, TarnHostContext* host);
