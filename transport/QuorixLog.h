// Logging of the transport library through Tamsel's logger.
#pragma once

#include "outside/tamsel/Log.h"

#define QX_LOG(level, function, ...) \
  do { \
    if (LOG_IsEnabled(level)) LOG_Print(level, __FILE__, function, __LINE__, __VA_ARGS__); \
  } while (0)
