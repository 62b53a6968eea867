// ZyCritSection and ZyAutoLock are defined inline; this unit keeps the header
// compiled with the library's warnings.
#include "outside/tamsel/ZyCritSection.h"
