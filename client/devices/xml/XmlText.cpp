/*
 * Turns plain text into XML text and back in single left-to-right passes that build a new string
 * and leave the input alone. Escaping writes fixed replacements byte by byte and can ask a scanner
 * whether an '&' already starts a reference. Unescaping reads a code point or looks up one of five
 * names; what fails to parse is copied as it stands, so bad input raises no error. Bytes of
 * multi-byte characters pass through unchanged.
 */
#include "client/devices/xml/XmlText.h"

#include <cstdint>

#include "platform/sys/Utf8Sequence.h"

namespace {

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (IsAsciiDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// After the '&' at `amp`: a letter, '#', ':' or '_', then name characters, then ';'.
bool StartsWellFormedReference(std::string_view text, std::size_t amp) {
  std::size_t i = amp + 1;
  if (i >= text.size()) return false;
  const char first = text[i];
  if (!IsAsciiLetter(first) && first != '#' && first != ':' && first != '_') return false;
  for (++i; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ';') return true;
    if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  }
  return false;
}

// A character reference "&#ddd;" or "&#xhhh;" at `amp`: its code point and
// length, or 0 when it is none.
std::size_t ReadCharacterReference(std::string_view text, std::size_t amp, std::uint32_t& cp) {
  std::size_t i = amp + 2;  // after "&#"
  const bool hex = i < text.size() && text[i] == 'x';
  if (hex) ++i;
  const std::size_t digitsStart = i;
  std::uint32_t value = 0;
  // Seven digits at most keep the value within 32 bits: 0xFFFFFFF still fits. An eighth digit
  // stands where the ';' must be, so the reference is refused.
  while (i < text.size() && i - digitsStart < 7) {
    const int digit = hex ? HexValue(text[i]) : (IsAsciiDigit(text[i]) ? text[i] - '0' : -1);
    if (digit < 0) break;
    value = value * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
    ++i;
  }
  if (i == digitsStart || i >= text.size() || text[i] != ';') return 0;
  // Only code points that are characters: no NUL, no surrogate, nothing
  // beyond the last plane.
  if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
  cp = value;
  // For "&#x41;" at offset 0 the digits start at 3, the value is 65 and the ';' stands at 5, so 6
  // bytes are taken.
  return i + 1 - amp;
}

struct NamedEntity {
  std::string_view name;  // with its ';'
  char character;
};
constexpr NamedEntity kEntities[] = {
    {"lt;", '<'}, {"amp;", '&'}, {"gt;", '>'}, {"apos;", '\''}, {"quot;", '"'},
};

}  // namespace

std::string XmlEscape(std::string_view text, int flags) {
  std::string out;
  out.reserve(text.size() + text.size() / 10 + 7);
  const bool quotes = (flags & XML_ESCAPE_QUOTES) != 0;
  const bool keepReferences = (flags & XML_ESCAPE_KEEP_REFERENCES) != 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += keepReferences && StartsWellFormedReference(text, i) ? "&" : "&amp;";
        break;
      case '\'':
        out += quotes ? "&apos;" : "'";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string XmlUnescape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    // An '&' as the last byte gives an empty rest, since substr accepts a start equal to the size;
    // it then ends as a plain '&'.
    const std::string_view rest = text.substr(i + 1);
    std::size_t taken = 0;
    if (rest.starts_with('#')) {
      std::uint32_t cp = 0;
      taken = ReadCharacterReference(text, i, cp);
      if (taken != 0) platform::sys::AppendUtf8(out, static_cast<char32_t>(cp));
    } else {
      for (const NamedEntity& entity : kEntities) {
        if (rest.starts_with(entity.name)) {
          out += entity.character;
          taken = 1 + entity.name.size();
          break;
        }
      }
    }
    if (taken == 0) {
      out += '&';  // not a reference: a plain character
      taken = 1;
    }
    // The scan goes on after the whole reference, so output is not read again: "&amp;lt;" becomes
    // "&lt;" and stays that way.
    i += taken;
  }
  return out;
}

std::string XmlCdataWrap(std::string_view text) {
  std::string out = "<![CDATA[";
  out.reserve(text.size() + 12);
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with("]]>")) {
      // The cut falls between "]]" and ">", so neither part holds a terminator: "a]]>b" becomes a
      // section ending in "a]]" and a second one starting with ">b".
      out += "]]]]><![CDATA[>";
      i += 3;
    } else {
      out += text[i++];
    }
  }
  out += "]]>";
  return out;
}
