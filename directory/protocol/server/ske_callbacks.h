// The program's side of the service skeleton: the three callbacks that the
// skeleton calls while it starts the service, and the control-code callback
// that it forwards most control codes to. The directory server defines them
// (srv_callbacks.cpp, srv_control.cpp).
//
// Thread-safety: the argument and thread callbacks run on the skeleton's
// service main thread before the server thread exists; the control-code
// callback runs on the control-handler thread (and, for the debug codes of the
// start-up arguments, on the service main thread).
#pragma once

#include "platform/osa/kwosa.h"

// Handles the start arguments. Returns 0 (the options never stop the start).
int KWsm_InitServiceVariables(int service_flag, int argc, char16_t** argv);

// Starts the server thread into "thread". Returns the thread library's status
// (0 = started).
int KWsm_InitServiceThread(int service_flag, KWosa_tThread* thread);

// The status broadcasts of other services ("message" is a terminated text).
// Returns 0.
int KWsm_ServiceStatusUpdate(unsigned long status, const char16_t* message);

// Handles one control code. Returns 0 when done, else a result code of
// ske_codes.h (41501 stopping, 41506 stopped after a fault, 41507 fatal stop,
// 40604 reload failed).
unsigned long KWsm_UserControlCodes(unsigned long code);
