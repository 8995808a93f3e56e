// The texts of the engine's error codes as the COM methods hand them to
// clients: fixed English texts, one per code that has its own, and
// "Unexpected error occurred." for every other value.
//
// Thread-safety: pure.
#pragma once

#include "backup/kit/bk_string.h"

// A new string with the text of "code".
BKString GetBackupErrorText(int code);
