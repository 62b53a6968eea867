#include "client/shell/ToastText.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <vector>

#include "platform/sys/Utf8Sequence.h"

namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where a path starts in a word ("label:/home/op/a.avi" has one at 6):
// "/" or a drive letter with ":\", followed by at least one more separator,
// so that "TCP/IP" is no path.
std::size_t PathStart(std::string_view word) {
  for (std::size_t i = 0; i < word.size(); ++i) {
    std::size_t rest = std::string_view::npos;
    if (word[i] == '/') {
      rest = i + 1;
    } else if (i + 2 < word.size() && IsLetter(word[i]) && word[i + 1] == ':' && word[i + 2] == '\\' &&
               (i == 0 || !IsLetter(word[i - 1]))) {
      rest = i + 3;
    }
    if (rest != std::string_view::npos && word.find_first_of("/\\", rest) != std::string_view::npos) return i;
  }
  return std::string_view::npos;
}

// The characters of a text, each as its UTF-8 bytes.
std::vector<std::string> Characters(std::string_view text) {
  std::vector<std::string> out;
  for (std::size_t pos = 0; pos < text.size();) {
    const platform::sys::Utf8Step step = platform::sys::DecodeUtf8At(text, pos);
    out.emplace_back(text.substr(pos, step.length));
    pos += step.length;
  }
  return out;
}

// The path whole when it fits, else its start and its end around "…",
// the end (the file name) given the larger share.
std::string ElideMiddle(const std::string& path, int width, const std::function<int(const std::string&)>& measure) {
  if (measure(path) <= width) return path;
  const std::vector<std::string> chars = Characters(path);
  const std::string mark = "\u2026";
  std::size_t keep = chars.size();
  while (keep > 1) {
    --keep;
    const std::size_t head = keep / 3;
    const std::size_t tail = keep - head;
    std::string shown;
    for (std::size_t i = 0; i < head; ++i) shown += chars[i];
    shown += mark;
    for (std::size_t i = chars.size() - tail; i < chars.size(); ++i) shown += chars[i];
    if (measure(shown) <= width) return shown;
  }
  return mark;
}

}  // namespace

std::string LayOutToastText(const std::string& text, int width, const std::function<int(const std::string&)>& measure) {
  std::string out;
  const auto addLine = [&](std::string_view line) {
    if (!out.empty()) out += '\n';
    out += line;
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = std::min(text.find('\n', pos), text.size());
    std::string_view line = std::string_view(text).substr(pos, end - pos);
    // The first word of the line that starts a path; the path runs to the
    // line's end.
    std::size_t path = std::string_view::npos;
    for (std::size_t word = 0; word < line.size() && path == std::string_view::npos;) {
      const std::size_t next = std::min(line.find(' ', word), line.size());
      if (const std::size_t start = PathStart(line.substr(word, next - word)); start != std::string_view::npos) {
        path = word + start;
      }
      word = next + 1;
    }
    if (path == std::string_view::npos) {
      addLine(line);
    } else {
      std::string_view before = line.substr(0, path);
      while (!before.empty() && before.back() == ' ') before.remove_suffix(1);
      if (!before.empty()) addLine(before);
      addLine(ElideMiddle(std::string(line.substr(path)), width, measure));
    }
    if (end == text.size()) break;
    pos = end + 1;
  }
  return out;
}
