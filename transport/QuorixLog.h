// Logging of the transport library through Tamsel's logger.
#pragma once

#include "outside/tamsel/Log.h"
#include "outside/tamsel/LogLimiter.h"

#define QX_LOG(level, function, ...) \
  do { \
    if (LOG_IsEnabled(level)) LOG_Print(level, __FILE__, function, __LINE__, __VA_ARGS__); \
  } while (0)

// LOG_PrintLimited behind the same level check: a line that is off costs
// neither its arguments nor the limiter's lock.
#define QX_LOG_LIMITED(limiter, key, level, function, ...) \
  do { \
    if (LOG_IsEnabled(level)) LOG_PrintLimited(limiter, key, level, __FILE__, function, __LINE__, __VA_ARGS__); \
  } while (0)
