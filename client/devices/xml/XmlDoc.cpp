/*
 * Reads, walks, loads and saves an XML document held as one text plus a table of element
 * positions. Loading decodes the bytes, replaces the text and parses it; the lookups then cut
 * names, attributes and content out of the text by the offsets in the table. The position is
 * shared state: FindElement, EnterElement and LeaveElement move it, and the reads without an index
 * use the current element. A caller therefore finds an element, enters it and then searches its
 * children.
 */
#include "client/devices/xml/XmlDoc.h"

#include <system_error>

#include "client/devices/xml/XmlFileEncoding.h"
#include "client/devices/xml/XmlNode.h"
#include "platform/sys/AtomicFile.h"

CXmlDoc::CXmlDoc() { SetDocText(); }

bool CXmlDoc::SetDocText(std::string_view text) {
  doc_.assign(text);
  result_.clear();
  return Parse();
}

bool CXmlDoc::SetDocText(const char* text) {
  // A string_view must not be built from a null pointer, so null becomes an empty view.
  return SetDocText(text != nullptr ? std::string_view(text) : std::string_view());
}

// ---------------------------------------------------------------------------
// Reading

std::string_view CXmlDoc::TagName(XmlElemIndex element) const {
  const std::string_view text = doc_;
  const std::size_t from = static_cast<std::size_t>(table_[element].start) + 1;
  // start is the offset of the opening bracket, so the name begins one further. The view points
  // into doc_ and is valid only until the text changes.
  return text.substr(from, XmlTagNameEnd(text, from) - from);
}

CXmlDoc::AttributeSpan CXmlDoc::FindAttribute(XmlElemIndex element, std::string_view name) const {
  const XmlElemRecord& record = table_[element];
  const std::string_view text = doc_;
  // One past the start tag; it bounds the whole scan, so content behind the tag is not taken for
  // attributes.
  const std::size_t tagEnd = static_cast<std::size_t>(record.start) + record.StartTagLength();
  std::size_t pos = static_cast<std::size_t>(record.start) + 1 + TagName(element).size();
  auto skipSpace = [&](std::size_t p) {
    while (p < tagEnd && IsXmlSpace(text[p])) ++p;
    return p;
  };
  for (;;) {
    pos = skipSpace(pos);
    if (pos >= tagEnd || text[pos] == '/' || text[pos] == '>' || text[pos] == '?') return {};
    AttributeSpan span;
    span.nameStart = pos;
    while (pos < tagEnd && !IsXmlSpace(text[pos]) && text[pos] != '=' && text[pos] != '>' && text[pos] != '/' &&
           text[pos] != '?') {
      ++pos;
    }
    span.nameEnd = pos;
    // A separate look-ahead: if no '=' follows, pos stays at the end of the name and the next word
    // is read as an attribute of its own.
    std::size_t next = skipSpace(pos);
    if (next < tagEnd && text[next] == '=') {
      next = skipSpace(next + 1);
      span.hasValue = true;
      if (next < tagEnd && (text[next] == '"' || text[next] == '\'')) {
        span.quoted = true;
        span.valueStart = next + 1;
        std::size_t close = text.find(text[next], next + 1);
        // A quote not closed within the tag takes the value up to the tag's last character, and
        // the scan then ends.
        if (close == std::string_view::npos || close >= tagEnd) close = tagEnd - 1;
        // With n="5" and n at offset 3, the value starts at 6, the closing quote is at 7, the
        // length is 1 and the scan goes on at 8.
        span.valueLength = close - span.valueStart;
        pos = close + 1;
      } else {
        // An unquoted value ends at white space or the closing bracket; a slash is part of it, so
        // a/b stays whole.
        span.valueStart = next;
        while (next < tagEnd && !IsXmlSpace(text[next]) && text[next] != '>') ++next;
        span.valueLength = next - span.valueStart;
        pos = next;
      }
    }
    // An empty name means the scan met a bare '='. pos is already past it and its value, so the
    // loop still moves forward.
    if (span.nameEnd == span.nameStart) {
      if (!span.hasValue) ++pos;  // a stray '=' without a value
      continue;
    }
    // The first match is returned, so of two attributes with the same name the earlier one counts.
    if (XmlNameMatches(text.substr(span.nameStart, span.nameEnd - span.nameStart), name)) {
      span.found = true;
      return span;
    }
  }
}

std::string CXmlDoc::GetAttributeAt(XmlElemIndex element, std::string_view name) const {
  // After entering an element no child is current until FindElement succeeds, and attribute reads
  // give an empty string.
  if (!IsElement(element) || nodeKind_ != 1) return {};
  const AttributeSpan span = FindAttribute(element, name);
  if (!span.found) return {};
  const std::string_view text = doc_;
  if (!span.hasValue) return std::string(text.substr(span.nameStart, span.nameEnd - span.nameStart));
  return XmlUnescape(text.substr(span.valueStart, span.valueLength));
}

std::string CXmlDoc::GetAttribute(std::string_view name) const { return GetAttributeAt(current_, name); }

std::string CXmlDoc::GetTextAt(XmlElemIndex element) const {
  if (!IsElement(element)) return {};
  const XmlElemRecord& record = table_[element];
  // Without an end tag there is no content range to compute.
  if (record.firstChild != 0 || record.EndTagLength() == 0) return {};
  const std::size_t begin = static_cast<std::size_t>(record.start) + record.StartTagLength();
  const std::size_t end = static_cast<std::size_t>(record.End()) - record.EndTagLength();
  const std::string_view content = std::string_view(doc_).substr(begin, end - begin);
  if (content.find('<') == std::string_view::npos) return XmlUnescape(content);

  // Mixed content: text nodes and CDATA sections, nothing else.
  const std::string_view upToEnd = std::string_view(doc_).substr(0, end);
  std::string out;
  for (std::size_t pos = begin;;) {
    const XmlNode node = XmlNextNode(upToEnd, pos);
    if (node.kind == XML_NODE_END_OF_TEXT) break;
    pos = node.offset + node.length;
    const std::string_view piece = upToEnd.substr(node.offset, node.length);
    if (node.kind == XML_NODE_TEXT) {
      out += XmlUnescape(piece);
    } else if (node.kind == XML_NODE_CDATA) {
      // The full opening is 9 characters and the closing 3, so a 14-character section holds 2
      // characters of text. They are copied without unescaping, and a section too short for both
      // marks adds nothing.
      const std::size_t open = piece.starts_with("<![CDATA[") ? 9 : 3;
      if (piece.size() >= open + 3) out += piece.substr(open, piece.size() - open - 3);
    }
  }
  return out;
}

std::string CXmlDoc::GetText() const { return GetTextAt(current_); }

bool CXmlDoc::IsWellFormed() const {
  // Record 0 stands for the document, so its first child is the root, which must have no sibling.
  const XmlElemRecord& document = table_[0];
  return (document.flags & XML_DOC_PARSE_ERROR) == 0 && document.firstChild != 0 &&
         table_[document.firstChild].nextSibling == 0;
}

// ---------------------------------------------------------------------------
// Navigation

bool CXmlDoc::FindElement(const char* name) {
  return FindElement(name != nullptr ? std::string_view(name) : std::string_view());
}

bool CXmlDoc::FindElement(std::string_view name) {
  // The search goes forward from behind the current element. Repeating a call thus visits each
  // match in turn, but an earlier sibling is not found again.
  XmlElemIndex candidate = current_ != 0 ? table_[current_].nextSibling : table_[parent_].firstChild;
  for (; candidate != 0; candidate = table_[candidate].nextSibling) {
    if (name.empty() || XmlNameMatches(TagName(candidate), name)) {
      current_ = candidate;
      parent_ = table_[candidate].parent;
      // A newly found element has no remembered child, so entering it starts the search at its
      // first child.
      child_ = 0;
      nodeKind_ = 1;
      return true;
    }
  }
  return false;
}

bool CXmlDoc::EnterElement() {
  if (current_ == 0) return false;
  parent_ = current_;
  // child_ is 0 after a find, which leaves no current element; after LeaveElement it is the
  // element last used inside, and entering again resumes there.
  current_ = child_;
  child_ = 0;
  nodeKind_ = current_ != 0 ? 1 : 0;
  return true;
}

bool CXmlDoc::LeaveElement() {
  if (parent_ == 0) return false;
  // Remembers the place inside the parent before stepping out.
  child_ = current_;
  current_ = parent_;
  parent_ = table_[parent_].parent;
  nodeKind_ = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Files

bool CXmlDoc::LoadFile(const std::filesystem::path& path) {
  // Every document loaded is a store of the app home: a device, a FIFO or
  // a file of any size linked in its place must neither block the start
  // nor fill the memory.
  std::string error;
  const std::optional<std::string> bytes = platform::sys::ReadRegularFile(path, kXmlMaxFileBytes, &error);
  if (!bytes) {
    result_ = error;
    return false;
  }
  const std::string count = std::to_string(bytes->size()) + " bytes";
  std::optional<std::string> text = DecodeXmlFile(*bytes, &error);
  if (!text) {
    result_ = count + ", " + error;
    return false;
  }
  // The old text is given up only after reading and decoding succeeded; text that fails to parse
  // still replaces it.
  doc_ = std::move(*text);
  // Set before Parse so that the report can read "412 bytes, No root element".
  result_ = count;
  return Parse();
}

bool CXmlDoc::SaveFile(const std::filesystem::path& path) {
  std::string error;
  // Encoding comes before any write, so text the declared encoding cannot hold leaves the old file
  // alone.
  const std::optional<std::string> bytes = EncodeXmlFile(doc_, &error);
  if (!bytes) {
    result_ = error;
    return false;
  }
  // Every document the program saves is a store of the app home (settings,
  // schedules, the sign-in, camera and account data): the operator's alone,
  // whatever the umask.
  if (!platform::sys::WriteFileAtomically(path, *bytes, platform::sys::FileMode::Private, &error)) {
    result_ = error;
    return false;
  }
  result_ = std::to_string(bytes->size()) + " bytes";
  return true;
}
