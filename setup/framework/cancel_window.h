// The seam to the host's progress window: a window whose Cancel button sets a
// flag that the cancel/resume check reads and clears. The progress window
// itself belongs to the host's windows; tests use a fake.
//
// Thread-safety: the setup thread only.
#pragma once

#include "platform/ui/ui.h"

class CancelWindow {
  public:
    virtual ~CancelWindow() = default;
    // True once the user pressed Cancel and nobody cleared it since.
    virtual bool CancelRequested() const = 0;
    virtual void ClearCancel() = 0;
    // The window that owns the check's dialog, when there is one.
    virtual HWND Window() const { return nullptr; }
};
