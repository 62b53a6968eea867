#pragma once
// The application's two queue services. Both are built before start-up, the
// alarm event queue first, and destroyed in the reverse order at exit; the
// main window starts their threads when it is created and stops them when it
// is destroyed, the operation log before the database connection goes.
#include "client/devices/logs/AlarmEventQueue.h"
#include "client/devices/logs/OperationLog.h"

extern AlarmEventQueue g_AlarmEventQueue;
extern OperationLog g_OperationLog;
