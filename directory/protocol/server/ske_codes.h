// The codes that pass between the service skeleton, the server's callbacks,
// the fault reporter and the service manager. Part of the system's interfaces
// (event logs and other services match on them): DO NOT RENUMBER.
#pragma once

// Reported to the fault reporter by the skeleton.
inline constexpr unsigned long kSkeRunning = 41500;
inline constexpr unsigned long kSkeEndOk = 41501;  // also: the server is stopping
inline constexpr unsigned long kSkeArgCallbackFailed = 41502;
inline constexpr unsigned long kSkeThreadCallbackFailed = 41503;
inline constexpr unsigned long kSkeInternalError = 41504;
inline constexpr unsigned long kSkeEndFailed = 41505;
inline constexpr unsigned long kSkePollFailed = 41506;     // also: the server stopped after a fault
inline constexpr unsigned long kSkeServerCrashed = 41507;  // also: a fatal stop code
inline constexpr unsigned long kSkeBadPriority = 41509;
inline constexpr unsigned long kSkeStopTimeout = 41510;
inline constexpr unsigned long kSkeNotInFullService = 41511;

// Results of the server's side.
inline constexpr unsigned long kSrvReloadFailed = 40604;
inline constexpr unsigned long kSrvCallbackException = 40650;  // and the server thread's failure code
inline constexpr unsigned long kSrvSimulatedPollFailure = 40651;
inline constexpr unsigned long kSmNotFound = 40611;  // missing argument or absent mailslot: no error

// Fault reporter component of the skeleton's reports.
inline constexpr unsigned long kSkeFaultComponent = 600;
// Windows: the service ended with its own (service-specific) error code.
inline constexpr unsigned long kErrorServiceSpecificError = 1066;
