// The service skeleton's outside world, behind one seam: status reports to the
// service manager, fault reports, control-handler registration, the process
// end, the console, the process priority, the mailslot, and the program's
// callbacks. SkePlatform's own methods are the real ones; tests install a
// subclass that records calls and injects failures (ske_SetPlatform).
//
// Thread-safety: the platform object is read by every skeleton thread; install
// it before the skeleton starts and keep it alive until the skeleton ends.
// Ownership: ske_SetPlatform borrows the object.
#pragma once

#include <cstddef>

#include "platform/flt/kwflt.h"
#include "platform/osa/kwosa.h"
#include "platform/sm/kwsm.h"

class SkePlatform {
  public:
    virtual ~SkePlatform() = default;

    virtual int RegisterServiceCtrlHandler(const char16_t* name, KWsm_tHandlerProc handler,
                                           KWsm_tStatusHandle* status);
    virtual int RegisterConsoleStopHandler(KWsm_tHandlerProc handler);
    virtual int SetServiceStatus(KWsm_tStatusHandle status, unsigned long state,
                                 unsigned long win32_exit_code, unsigned long specific_exit_code,
                                 unsigned long checkpoint, unsigned long wait_hint_ms);
    virtual int TellSMWeStarted(const char16_t* service, int argc, char16_t** argv);
    virtual int StoreReasonForGoingDown(const char16_t* service, unsigned long reason,
                                        const char16_t* flag_name);
    virtual int WriteToMailslot(const char16_t* mailslot, const void* message, std::size_t size,
                                const char16_t* service, int absent_result);

    // KWflt_ReportEvent(600, record, 1, 1, code, 4, value, parm).
    virtual void ReportEvent(unsigned long code, unsigned long value, const KWflt_EventRecord* record,
                             const KWflt_Parm* parm);

    // Ends the process with "status" (a 32-bit code: mapped to the process exit
    // status of docs/exit_codes.md). The real one never returns; a test's may
    // throw, and must not return normally.
    virtual void ExitProcess(unsigned long status);

    // The console: on Linux the process's standard streams. Returns 0 when the
    // standard output can be written, else the system error.
    virtual int OpenConsole();

    virtual int ProcessGetOwnHandle(KWosa_tProcess* process);
    virtual int ProcessSetPriority(KWosa_tProcess process, unsigned long priority_class);
    virtual int ProcessGetPriority(KWosa_tProcess process, unsigned long* priority_class);
    // Applies an affinity mask (bit i: CPU i) to the process. Returns 0 or the system error.
    virtual int SetProcessAffinity(unsigned long long mask);
    // Gives unused heap back to the system (control code 147). Returns 0.
    virtual int TrimWorkingSet();
    // Sets the named event "name" when some process holds it (control code 5).
    virtual void SetNamedEventIfExists(const char16_t* name);

    // The program's callbacks (ske_callbacks.h).
    virtual int InitServiceVariables(int service_flag, int argc, char16_t** argv);
    virtual int InitServiceThread(int service_flag, KWosa_tThread* thread);
    virtual int ServiceStatusUpdate(unsigned long status, const char16_t* message);
    virtual unsigned long UserControlCodes(unsigned long code);
};

// Returns the installed platform (the real one unless a test installed another).
SkePlatform& ske_platform();
// Installs "platform" (null: the real one again).
void ske_SetPlatform(SkePlatform* platform);
