#include "messaging/msgstore/core/core_fixture.h"
