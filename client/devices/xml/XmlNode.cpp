/*
 * Splits XML text into nodes, one per call, without keeping state between calls. The caller passes
 * a position and continues at the returned offset plus length; the characters after '<' select the
 * kind of node and how its end is found. Damaged markup becomes an incorrect node with a message
 * and a length, so reading can go on behind it. The name rules for matching and for new tags and
 * attributes are here too.
 */
#include "client/devices/xml/XmlNode.h"

namespace {

// Past the end this gives a NUL, which none of the markup tests accepts, so callers can look ahead
// without a length check.
char At(std::string_view text, std::size_t i) { return i < text.size() ? text[i] : '\0'; }

bool StartsTagName(char ch) {
  const auto c = static_cast<unsigned char>(ch);
  // Bytes from 0x80 up belong to multi-byte UTF-8 characters, so names in other scripts pass;
  // digits, '-' and '.' cannot start a name.
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ':' || c == '_' || c == '{' || c == '|' || c == '}' ||
         c == '~' || c >= 0x7F;
}

std::string OffsetText(std::size_t offset) { return " at offset " + std::to_string(offset); }

XmlNode Node(int kind, std::size_t pos, std::size_t end) {
  XmlNode node;
  node.kind = kind;
  node.offset = pos;
  node.length = end - pos;
  return node;
}

XmlNode Incorrect(std::size_t pos, std::size_t length, std::string error) {
  XmlNode node = Node(XML_NODE_INCORRECT, pos, pos + length);
  node.error = std::move(error);
  return node;
}

// "Incorrect tag name character at offset 5": only the '<' is taken.
XmlNode IncorrectCharacter(std::size_t pos, std::string_view what) {
  return Incorrect(pos, 1, "Incorrect " + std::string(what) + OffsetText(pos));
}

XmlNode Unterminated(std::string_view text, std::size_t pos, std::string_view what) {
  // The node takes the rest of the text, so the next read finds the end.
  return Incorrect(pos, text.size() - pos, std::string(what) + OffsetText(pos) + " unterminated");
}

// A node that ends with `terminator`, searched from `from`.
XmlNode Delimited(std::string_view text, std::size_t pos, std::size_t from, std::string_view terminator, int kind,
                  std::string_view what) {
  const std::size_t found = text.find(terminator, from);
  if (found == std::string_view::npos) return Unterminated(text, pos, what);
  return Node(kind, pos, found + terminator.size());
}

// "<!DOCTYPE ...>": ends at the first '>' that does not close a declaration
// nested inside it.
XmlNode Doctype(std::string_view text, std::size_t pos) {
  int depth = 0;
  // Starts behind the node's own '<', so depth counts nested ones only. In "<!DOCTYPE a [<!ELEMENT
  // b ANY>]>" the first '>' brings depth from 1 to 0 and the second ends the node.
  for (std::size_t i = pos + 2; i < text.size(); ++i) {
    if (text[i] == '<') {
      ++depth;
    } else if (text[i] == '>') {
      if (depth == 0) return Node(XML_NODE_DOCTYPE, pos, i + 1);
      --depth;
    }
  }
  return Unterminated(text, pos, "Doctype");
}

XmlNode Declaration(std::string_view text, std::size_t pos) {
  switch (At(text, pos + 2)) {
    case '-':
      if (At(text, pos + 3) != '-') return IncorrectCharacter(pos, "comment tag");
      // The search starts behind "<!--", so its dashes cannot be part of the terminator.
      return Delimited(text, pos, pos + 4, "-->", XML_NODE_COMMENT, "Comment");
    case '[':
      if (At(text, pos + 3) != 'C') return IncorrectCharacter(pos, "tag");
      return Delimited(text, pos, pos + 3, "]]>", XML_NODE_CDATA, "CDATA Section");
    case 'D':
      return Doctype(text, pos);
    case 'E':
    case 'A':
    case 'N':
      return Delimited(text, pos, pos + 2, ">", XML_NODE_DOCTYPE, "tag");
    default:
      return IncorrectCharacter(pos, "! tag");
  }
}

XmlNode EndTag(std::string_view text, std::size_t pos) {
  const std::size_t gt = text.find('>', pos + 2);
  if (gt == std::string_view::npos) return Unterminated(text, pos, "Element end tag");
  const std::size_t length = gt + 1 - pos;
  // XmlElemRecord has 10 bits for this length, so 1023 is the most it can hold.
  if (length > kXmlMaxEndTag) return Incorrect(pos, length, "Element end tag" + OffsetText(pos) + " too long");
  XmlNode node = Node(XML_NODE_END_TAG, pos, gt + 1);
  const std::size_t nameEnd = std::min(XmlTagNameEnd(text, pos + 2), gt);
  // "</a >" gives "a", and "</>" an empty name, which matches no start tag.
  node.name = text.substr(pos + 2, nameEnd - (pos + 2));
  return node;
}

XmlNode StartTag(std::string_view text, std::size_t pos) {
  const std::size_t nameEnd = XmlTagNameEnd(text, pos + 1);
  // The tag ends at the first '>' outside a quoted value; each kind of quote
  // opens and closes only while the other is not open.
  char quote = 0;
  std::size_t gt = nameEnd;
  // In "<a b='>'>" the '>' at 6 lies in quotes, so the tag ends at 8. An unclosed quote runs to
  // the end of the text and makes the tag unterminated.
  for (; gt < text.size(); ++gt) {
    const char c = text[gt];
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      break;
    }
  }
  if (gt >= text.size()) return Unterminated(text, pos, "Element tag");
  const std::size_t length = gt + 1 - pos;
  if (nameEnd - (pos + 1) > kXmlMaxTagName) {
    return Incorrect(pos, length, "Element name" + OffsetText(pos) + " too long");
  }
  if (length > kXmlMaxStartTag) return Incorrect(pos, length, "Element tag" + OffsetText(pos) + " too long");

  XmlNode node = Node(XML_NODE_START_TAG, pos, gt + 1);
  node.name = text.substr(pos + 1, nameEnd - (pos + 1));
  // "<a/>", "<a />", "<a b='1'/>": the '/' follows the name, white space or a quote.
  if (text[gt - 1] == '/') {
    const std::size_t slash = gt - 1;
    const char before = text[slash - 1];
    // In "<a b=c/>" the '/' belongs to the unquoted value, so the element stays open.
    node.selfClosing = slash == nameEnd || IsXmlSpace(before) || before == '"' || before == '\'';
  }
  return node;
}

}  // namespace

XmlNode XmlNextNode(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return Node(XML_NODE_END_OF_TEXT, text.size(), text.size());
  if (text[pos] != '<') {
    std::size_t end = text.find('<', pos);
    if (end == std::string_view::npos) end = text.size();
    int kind = XML_NODE_WHITESPACE;
    for (std::size_t i = pos; i < end; ++i) {
      if (!IsXmlSpace(text[i])) {
        kind = XML_NODE_TEXT;
        break;
      }
    }
    return Node(kind, pos, end);
  }
  const char next = At(text, pos + 1);
  if (next == '/') return EndTag(text, pos);
  if (next == '?') {
    return Delimited(text, pos, pos + 2, "?>", XML_NODE_PROCESSING_INSTRUCTION, "Processing instruction");
  }
  if (next == '!') return Declaration(text, pos);
  if (pos + 1 < text.size() && StartsTagName(next)) return StartTag(text, pos);
  return IncorrectCharacter(pos, "tag name character");
}

std::size_t XmlTagNameEnd(std::string_view text, std::size_t from) {
  std::size_t i = from;
  while (i < text.size() && !IsXmlSpace(text[i]) && text[i] != '/' && text[i] != '>') ++i;
  return i;
}

bool XmlNameMatches(std::string_view found, std::string_view search) {
  // The search text may go on behind the name: found "a" matches "a[2]" and "a/b" but not "ab".
  if (!search.starts_with(found)) return false;
  if (search.size() == found.size()) return true;
  const char after = search[found.size()];
  return after == ' ' || after == '=' || after == '/' || after == '[' || after == ']';
}

namespace {

bool IsMarkupCharacter(char c) {
  return IsXmlSpace(c) || c == '<' || c == '>' || c == '/' || c == '=' || c == '?' || c == '!' || c == '"' ||
         c == '\'' || c == '&';
}

bool HasNoMarkup(std::string_view name) {
  for (char c : name) {
    // Without the cast, bytes of multi-byte UTF-8 characters would be negative where char is
    // signed and be rejected here.
    if (IsMarkupCharacter(c) || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

}  // namespace

bool IsXmlNewTagName(std::string_view name) {
  return !name.empty() && name.size() <= kXmlMaxTagName && StartsTagName(name.front()) && HasNoMarkup(name);
}

bool IsXmlNewAttributeName(std::string_view name) {
  // Unlike a tag name, an attribute name may start with a digit or '-'.
  return !name.empty() && name.size() <= kXmlMaxTagName && HasNoMarkup(name);
}
