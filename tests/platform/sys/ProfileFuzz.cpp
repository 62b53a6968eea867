// Fuzz target of the INI reader, which parses files from outside the program
// (language files, files of earlier installations).
//
// Input: one byte giving the length of a section name, one byte giving the
// length of a key name, those names, then the file bytes. Fixed lookups run
// over the whole input as well, so plain INI seeds are useful as they are.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/sys/Encoding.h"
#include "platform/sys/Profile.h"
#include "platform/sys/TextLimit.h"

namespace {

void Check(std::string_view file, std::string_view section, std::string_view key) {
  const auto value = platform::sys::FindProfileValue(file, section, key);
  if (!value) return;
  // Values are always UTF-8, and cutting one never splits a character.
  if (!platform::sys::IsValidUtf8(*value)) std::abort();
  for (std::size_t max : {std::size_t{0}, std::size_t{1}, std::size_t{7}, value->size() / 2}) {
    if (!platform::sys::IsValidUtf8(platform::sys::CutUtf8(*value, max))) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  Check(input, "MSG_STRING", "IDS_ALL");
  Check(input, "General", "Name");
  Check(input, "IDD_DLG_LOGIN", "TITLE");
  Check(input, "\xd6\xd0\xce\xc4", "k");
  Check(input, "中文", "k");
  if (size >= 2) {
    const std::size_t sectionLength = data[0] % 32;
    const std::size_t keyLength = data[1] % 32;
    if (2 + sectionLength + keyLength <= size) {
      const std::string_view section = input.substr(2, sectionLength);
      const std::string_view key = input.substr(2 + sectionLength, keyLength);
      Check(input.substr(2 + sectionLength + keyLength), section, key);
    }
  }
  return 0;
}
