#include "client/devices/app/AppQueues.h"

// Defined together so that their order of construction is the order here.
AlarmEventQueue g_AlarmEventQueue;
OperationLog g_OperationLog;
