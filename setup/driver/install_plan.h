// The driver's checks and questions: the plan put to the operator, and the
// forms a PEP id and an MSI product code must have before they go into a
// command line that the installer runs.
//
// Thread-safety: the setup thread only.
#pragma once

#include <string>

#include "setup/discovery/package_entry.h"
#include "setup/driver/setup_session.h"

// IsPepId and IsProductCode: setup/discovery/package_entry.h.

// The lines of the plan (text 1523 per record, the uninstall list first) in
// *lines. With a line: above mode 3 the Yes/No question (texts 1527 and 1530)
// in a system-modal box without owner, returning its answer; otherwise 6
// without asking (the lines are logged). Without a line: 7 (above mode 3 after a box with text 1524
// owned by "parent"; otherwise text 1524 is logged).
int ConfirmPackagePlan(const PackageList& run, std::u16string* lines, const PackageList& uninstall,
                       const char16_t* caption, HWND parent, int mode, const SetupSession& session);
