/*
 * Converts between key and value text and its escaped form. AppendEscaped writes separators as
 * %XX, and ParseCmdText cuts text into pairs and undoes the escapes through Unescape. The cutting
 * comes first, so an escaped separator stays part of its key or value.
 */
#include "outside/tamsel/CmdText.h"

namespace tamsel {
namespace {

bool NeedsEscape(char c) { return c == '%' || c == '=' || c == ';' || c == '\r' || c == '\n' || c == '\0'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool Unescape(std::string_view in, std::string& out) {
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '%') {
      out.push_back(in[i]);
      continue;
    }
    // Both digits must be present: "%41" gives 'A', while "%4" fails the whole text.
    if (i + 2 >= in.size()) return false;
    int hi = HexValue(in[i + 1]);
    int lo = HexValue(in[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return true;
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    if (NeedsEscape(c)) {
      // For '=' the byte is 0x3D, so the halves 3 and 13 give "%3D". Escaping '%' itself keeps a
      // literal "%41" from being read back as 'A'.
      const auto byte = static_cast<unsigned char>(c);
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0xF]);
    } else {
      out.push_back(c);
    }
  }
}

bool ParseCmdText(const char* text, std::size_t length, CmdPairs& out) {
  out.clear();
  if (text == nullptr) return length == 0;
  std::size_t end = 0;
  while (end < length && text[end] != '\0') ++end;
  const std::string_view all(text, end);

  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t stop = all.find_first_of(";\r\n", pos);
    if (stop == std::string_view::npos) stop = all.size();
    std::string_view segment = all.substr(pos, stop - pos);
    pos = stop + 1;
    // Empty segments are skipped, so a CR LF pair or a trailing ';' adds no pair.
    if (segment.empty()) continue;
    // The first '=' divides: "a=b=c" gives the value "b=c" and "a=" an empty one, but "a" and "=b"
    // fail.
    std::size_t eq = segment.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      out.clear();
      return false;
    }
    std::pair<std::string, std::string> pair;
    if (!Unescape(segment.substr(0, eq), pair.first) || !Unescape(segment.substr(eq + 1), pair.second)) {
      out.clear();
      return false;
    }
    out.push_back(std::move(pair));
  }
  return true;
}

}  // namespace tamsel
