/*
 * Reads a one-digit log level, and sets it before asking LOG_IsEnabled so that the answer reflects
 * it.
 */
#include "client/shell/LibraryLogLevel.h"

#include "outside/tamsel/Log.h"
#include "platform/sys/Log.h"

std::optional<int> ReadLibraryLogLevel(std::string_view text) {
  // Only a single character passes, so "" and "12" give nothing.
  if (text.size() != 1 || text[0] < '0' + LOG_TRACE || text[0] > '0' + LOG_ERROR) return std::nullopt;
  return text[0] - '0';
}

void ApplyLibraryLogLevel(std::optional<int> level) {
  if (level) LOG_SetLevel(*level);
  platform::sys::ShowLibraryMessages(LOG_IsEnabled(LOG_INFO));
}
