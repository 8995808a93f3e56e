// The framework's seams to what it runs among: the bound user of a context
// (built with the contexts of the back end; until then a resolver is
// installed by whoever owns contexts, and without one a context counts as
// holding no user), the run mode, the protocol server's clock and the sleep of
// the row throttle.
//
// Thread-safety: the setters run at start-up or in tests before any request.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

class CQXbeCtxt;

// What the access checks read of a bound user.
class OcBoundUser {
  public:
    virtual ~OcBoundUser() = default;
    virtual bool IsAdministrator() const = 0;
    virtual bool IsPasswordExpired() const = 0;
    virtual bool HasSpecialApps() const = 0;
    virtual bool IsSpecialAppClass(int class_index) const = 0;
    // The user's mailbox id; 0 for the server's own login. Unknown counts as a mailbox.
    virtual std::uint32_t GetMailboxId() const { return 1; }
    // The location id of the user's mailbox as decimal text; empty when unknown.
    virtual std::u16string GetUserLocation() const { return {}; }
    // The user's id as 32 hexadecimal digits; empty when unknown.
    virtual std::u16string GetUserId() const { return {}; }
    // The user's user type; 0 when unknown.
    virtual std::int32_t GetUserType() const { return 0; }
    // What the user's class of service allows: addressing shared lists, and the
    // broadcast capability (0 none, 1 the local server's locations, 2 all).
    virtual bool HasSDLAddressing() const { return false; }
    virtual std::int32_t GetBroadcastCap() const { return 0; }
    // After the user changed its own password: the expired flag no longer holds.
    virtual void ClearPasswordExpired() const {}
};

// The user of "ctx", or none when the context has no user yet.
using OcBoundUserResolver = const OcBoundUser* (*)(CQXbeCtxt* ctx);
void SetOcBoundUserResolver(OcBoundUserResolver resolver);
const OcBoundUser* OcBoundUserOf(CQXbeCtxt* ctx);

// 1 in the directory server program, 0 in the in-process library (default: bei_IsServer).
using OcIsServerFn = int (*)();
void SetOcIsServer(OcIsServerFn fn);
bool OcIsServer();

// The protocol server's current time (default: bei_CurrentTime).
using OcClockFn = std::time_t (*)();
void SetOcClock(OcClockFn fn);
std::time_t OcCurrentTime();

// Sleeps "ms" milliseconds; 0 yields the time slice (default: the real sleep).
using OcSleepFn = void (*)(int ms);
void SetOcSleep(OcSleepFn fn);
void OcSleep(int ms);
