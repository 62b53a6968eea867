#include "client/shell/ToastText.h"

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
  std::string line;  // the words of the current line that are no path
  const auto endLine = [&] {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) {
      if (!out.empty()) out += '\n';
      out += line;
    }
    line.clear();
  };
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const std::size_t end = text.find_first_of(" \n", pos);
    const std::string_view word =
        std::string_view(text).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (const std::size_t start = PathStart(word); start != std::string_view::npos) {
      line += word.substr(0, start);
      endLine();
      if (!out.empty()) out += '\n';
      out += ElideMiddle(std::string(word.substr(start)), width, measure);
    } else if (!word.empty()) {
      line += word;
      line += ' ';
    }
    if (end == std::string::npos) break;
    if (text[end] == '\n') endLine();
    pos = end + 1;
  }
  endLine();
  return out;
}
