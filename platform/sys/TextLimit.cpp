#include "platform/sys/TextLimit.h"

#include <cstring>

#include "platform/sys/Utf8Sequence.h"

namespace platform::sys {

std::string_view CutUtf8(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // Every byte that is not a continuation byte starts a decoding step, so the
  // only sequence that can cross the cut starts at the nearest such byte at
  // most three bytes before it.
  for (std::size_t back = 1; back <= 3 && back <= maxBytes; ++back) {
    const std::size_t start = maxBytes - back;
    if (IsUtf8Continuation(static_cast<unsigned char>(text[start]))) continue;
    const Utf8Step step = DecodeUtf8At(text, start);
    if (step.valid && step.length > back) return text.substr(0, start);
    break;
  }
  return text.substr(0, maxBytes);
}

void CopyToField(char* field, std::size_t fieldSize, std::string_view text) {
  if (field == nullptr || fieldSize == 0) return;
  const std::string_view cut = CutUtf8(text, fieldSize - 1);
  if (!cut.empty()) std::memcpy(field, cut.data(), cut.size());
  std::memset(field + cut.size(), 0, fieldSize - cut.size());
}

std::string_view FieldText(const char* field, std::size_t fieldSize) {
  if (field == nullptr) return {};
  const void* nul = std::memchr(field, 0, fieldSize);
  const std::size_t length = nul == nullptr ? fieldSize : static_cast<std::size_t>(static_cast<const char*>(nul) - field);
  return {field, length};
}

}  // namespace platform::sys
