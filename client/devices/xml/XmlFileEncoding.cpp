/*
 * Converts XML between the bytes of a file and the UTF-8 text used in memory. Both directions
 * first look for an encoding name in the XML declaration of their own input, which is plain ASCII
 * and so reads the same before and after conversion. That name selects either a copy of the text
 * or a conversion to or from GB18030. Failures come back as an empty optional, with a message for
 * callers that pass a string for it.
 */
#include "client/devices/xml/XmlFileEncoding.h"

#include "client/devices/xml/XmlNode.h"
#include "platform/sys/AsciiText.h"
#include "platform/sys/Encoding.h"

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// The value of encoding="..." in the declaration "<?xml ... ?>" at the start
// of the text; empty when there is no declaration or no encoding in it.
std::string_view DeclaredEncodingName(std::string_view text) {
  if (text.starts_with(kUtf8Bom)) text.remove_prefix(kUtf8Bom.size());
  // The white space test keeps out other instructions such as "<?xml-stylesheet".
  if (!text.starts_with("<?xml") || text.size() < 6 || !IsXmlSpace(text[5])) return {};
  const std::size_t end = text.find("?>");
  if (end == std::string_view::npos) return {};
  const std::string_view declaration = text.substr(0, end);
  for (std::size_t at = declaration.find("encoding"); at != std::string_view::npos;
       at = declaration.find("encoding", at + 1)) {
    // The index stays in range, since the declaration starts with "<?xml". The test skips longer
    // names that end in "encoding".
    if (!IsXmlSpace(declaration[at - 1])) continue;
    std::size_t i = at + 8;
    while (i < declaration.size() && IsXmlSpace(declaration[i])) ++i;
    if (i >= declaration.size() || declaration[i] != '=') continue;
    ++i;
    while (i < declaration.size() && IsXmlSpace(declaration[i])) ++i;
    if (i >= declaration.size() || (declaration[i] != '"' && declaration[i] != '\'')) continue;
    const std::size_t close = declaration.find(declaration[i], i + 1);
    // A value without its closing quote counts as no encoding, which XmlDeclaredCharset reads as
    // UTF-8.
    if (close == std::string_view::npos) return {};
    return declaration.substr(i + 1, close - i - 1);
  }
  return {};
}

void SetError(std::string* out, std::string text) {
  if (out != nullptr) *out = std::move(text);
}

}  // namespace

std::optional<XmlFileCharset> XmlDeclaredCharset(std::string_view text, std::string* error) {
  const std::string_view name = DeclaredEncodingName(text);
  if (name.empty() || platform::sys::EqualsIgnoringAsciiCase(name, "utf-8")) return XmlFileCharset::Utf8;
  if (platform::sys::EqualsIgnoringAsciiCase(name, "gb2312") || platform::sys::EqualsIgnoringAsciiCase(name, "gbk") ||
      platform::sys::EqualsIgnoringAsciiCase(name, "gb18030")) {
    return XmlFileCharset::Gb18030;
  }
  SetError(error, "Unsupported encoding '" + std::string(name) + "'");
  return std::nullopt;
}

std::optional<std::string> DecodeXmlFile(std::string_view bytes, std::string* error) {
  const std::optional<XmlFileCharset> charset = XmlDeclaredCharset(bytes, error);
  if (!charset) return std::nullopt;
  if (*charset == XmlFileCharset::Utf8) {
    // Nothing is converted here, so a byte order mark stays in the text.
    if (platform::sys::IsValidUtf8(bytes)) return std::string(bytes);
    SetError(error, "Text is not valid UTF-8");
    return std::nullopt;
  }
  std::optional<std::string> text = platform::sys::Utf8FromGb18030(bytes);
  // Names the declared encoding, for example gbk, rather than the GB18030 it was decoded as.
  if (!text) SetError(error, "Text is not valid " + std::string(DeclaredEncodingName(bytes)));
  return text;
}

std::optional<std::string> EncodeXmlFile(std::string_view text, std::string* error) {
  const std::optional<XmlFileCharset> charset = XmlDeclaredCharset(text, error);
  if (!charset) return std::nullopt;
  if (*charset == XmlFileCharset::Utf8) return std::string(text);
  std::optional<std::string> bytes = platform::sys::Gb18030FromUtf8(text);
  if (!bytes) SetError(error, "Text cannot be written as " + std::string(DeclaredEncodingName(text)));
  return bytes;
}
