/*
 * Joins the caller's words, an optional path and the generic category's message for an errno value
 * into one text.
 */
#include "platform/sys/ErrorText.h"

#include <system_error>

namespace platform::sys {

std::string ErrorText(std::string_view what, int error) {
  return std::string(what) + ": " + std::generic_category().message(error);
}

std::string ErrorText(std::string_view what, const std::filesystem::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + std::generic_category().message(error);
}

}  // namespace platform::sys
