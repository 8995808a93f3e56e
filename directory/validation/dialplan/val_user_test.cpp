#include "directory/validation/dialplan/val_dialplan.h"
