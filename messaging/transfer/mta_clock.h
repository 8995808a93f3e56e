// The local time of log prefixes, and its seam for tests.
#pragma once

#include <string>

namespace qx::transfer {

struct LocalStamp {
    int year = 0;   // e.g. 2009
    int month = 0;  // 1-12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

LocalStamp Now();

// Tests only: while set, Now() answers "clock()" (null restores the real clock).
void SetClockForTesting(LocalStamp (*clock)());

// "MMDDYY-HH:MM:SS.mmm Line:NN " of "stamp" and "line".
std::string LogPrefix(const LocalStamp& stamp, int line);

}  // namespace qx::transfer
