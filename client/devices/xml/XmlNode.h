#pragma once
// Reading an XML text one node at a time, and the name rules the document
// shares with it. Offsets are byte offsets in the text.
#include <cstddef>
#include <string>
#include <string_view>

// Node kinds of XmlNextNode.
enum XmlNodeKind : int {
  XML_NODE_END_TAG = 0,
  XML_NODE_START_TAG = 1,  // an empty-element tag is a start tag marked self-closing
  XML_NODE_TEXT = 2,
  XML_NODE_WHITESPACE = 4,
  XML_NODE_CDATA = 8,
  XML_NODE_PROCESSING_INSTRUCTION = 16,
  XML_NODE_COMMENT = 32,
  XML_NODE_DOCTYPE = 64,  // DOCTYPE or another "<!" declaration
  XML_NODE_INCORRECT = -1,
  XML_NODE_END_OF_TEXT = -2,
};

// What the element table can hold: the end-tag length has 10 bits, so a tag
// name ("</" + name + ">") has at most 1020 bytes; the start-tag length has
// 22 bits; offsets and lengths are 32-bit signed.
inline constexpr std::size_t kXmlMaxTagName = 1020;
inline constexpr std::size_t kXmlMaxEndTag = 1023;
inline constexpr std::size_t kXmlMaxStartTag = (std::size_t{1} << 22) - 1;
inline constexpr std::size_t kXmlMaxDocument = 0x7FFFFFFF;

struct XmlNode {
  int kind = XML_NODE_END_OF_TEXT;
  std::size_t offset = 0;  // of the node's first byte
  std::size_t length = 0;  // bytes taken; parsing goes on after them
  std::string_view name;   // tag name of a start or end tag
  bool selfClosing = false;
  std::string error;  // of an incorrect node: "Incorrect tag name character at offset 5"
};

// The node that starts at `pos` (the end of the text gives XML_NODE_END_OF_TEXT).
// A markup node that runs to the end of the text, a start tag whose name or
// length the element table cannot hold, and an end tag too long for it are
// incorrect nodes that take the whole tag.
XmlNode XmlNextNode(std::string_view text, std::size_t pos);

// Space, tab, CR and LF.
inline bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a tag name that starts at `from` ends: at white space, '/' or '>'.
std::size_t XmlTagNameEnd(std::string_view text, std::size_t from);

// Whether a name found in the text answers a search name: equal, or the
// search name goes on after it only with one of " =/[]".
bool XmlNameMatches(std::string_view found, std::string_view search);

// Whether `name` may stand as a new tag name (a first character that starts a
// tag, no white space or markup characters, at most kXmlMaxTagName bytes), or
// as a new attribute name.
bool IsXmlNewTagName(std::string_view name);
bool IsXmlNewAttributeName(std::string_view name);
