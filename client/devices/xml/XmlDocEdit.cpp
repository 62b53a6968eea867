// CXmlDoc: edits that splice the text and move the element positions.
#include <string>

#include "client/devices/xml/XmlDoc.h"
#include "client/devices/xml/XmlNode.h"

namespace {

constexpr std::string_view kLineBreak = "\r\n";

}  // namespace

// ---------------------------------------------------------------------------
// Editing

bool CXmlDoc::Splice(std::size_t pos, std::size_t removed, std::string_view inserted) {
  const std::size_t size = doc_.size() - removed + inserted.size();
  if (size > kXmlMaxDocument) return false;
  if (size > doc_.capacity()) doc_.reserve(size + size / 2 + 128);
  doc_.replace(pos, removed, inserted);
  return true;
}

// After an edit at `pos`: elements from there on move, elements around it grow.
void CXmlDoc::MovePositions(std::size_t pos, std::int64_t delta) {
  const auto at = static_cast<std::int64_t>(pos);
  for (XmlElemIndex i = 1; i < nextFree_; ++i) {
    XmlElemRecord& record = table_[i];
    if (record.start >= at) {
      record.start = static_cast<std::int32_t>(record.start + delta);
    } else if (record.End() > at) {
      record.length = static_cast<std::int32_t>(record.length + delta);
    }
  }
  table_[0].length = static_cast<std::int32_t>(doc_.size());
}

bool CXmlDoc::AddElement(std::string_view name, const char* text, int flags) {
  return AddElement(name, text != nullptr ? std::string_view(text) : std::string_view(), flags);
}

bool CXmlDoc::AddElementInt(std::string_view name, int value, int flags) {
  return AddElement(name, std::to_string(value), flags);
}

bool CXmlDoc::AddElement(std::string_view name, std::string_view text, int flags) {
  if (!IsXmlNewTagName(name)) return false;
  const bool startOnly = (flags & XML_ADD_START_ONLY) != 0;
  if (startOnly && !text.empty()) return false;
  XmlElemIndex parent = parent_;
  XmlElemIndex current = current_;
  if ((flags & XML_ADD_CHILD) != 0) {
    if (current_ == 0) return false;
    parent = current_;
    current = child_;
  }
  const bool before = (flags & XML_ADD_BEFORE) != 0;
  if (before && current == 0) current = table_[parent].firstChild;
  const std::string_view lineBreak = (flags & XML_ADD_NO_BREAKS) != 0 ? std::string_view() : kLineBreak;

  // The element's own text.
  std::string element = "<" + std::string(name);
  std::uint32_t startTag = 0;
  std::uint32_t endTag = 0;
  if (startOnly) {
    element += ">";
    startTag = static_cast<std::uint32_t>(element.size());
  } else if (text.empty()) {
    element += (flags & XML_ADD_SPACE_BEFORE_SLASH) != 0 ? " />" : "/>";
    startTag = static_cast<std::uint32_t>(element.size());
  } else {
    element += ">";
    startTag = static_cast<std::uint32_t>(element.size());
    element += (flags & XML_ADD_CDATA) != 0 ? XmlCdataWrap(text)
                                            : XmlEscape(text, flags & (XML_ESCAPE_QUOTES | XML_ESCAPE_KEEP_REFERENCES));
    element += "</" + std::string(name) + ">";
    endTag = static_cast<std::uint32_t>(name.size() + 3);
  }

  // Its place, the text that goes in and how the new record is linked.
  enum class Link { After, Before, Last } link = Link::Last;
  std::size_t pos = 0;
  std::size_t removed = 0;
  std::string inserted;
  std::size_t elementOffset = 0;  // of the element in the inserted text
  bool opensParent = false;       // an empty-element parent gets a start and an end tag

  // A parent without an end tag (not ended, or added open) ends where its
  // last child ends; nothing after that is inside it.
  const bool openParent = parent != 0 && (table_[parent].flags & XML_ELEM_START_ONLY) != 0;
  if (current != 0 && !before) {
    link = Link::After;
    pos = static_cast<std::size_t>(table_[current].End());
    const std::size_t limit = openParent ? static_cast<std::size_t>(table_[parent].End()) : doc_.size();
    std::size_t space = pos;
    while (space < limit && IsXmlSpace(doc_[space])) ++space;
    if (space == limit || doc_[space] == '<') pos = space;
    inserted = element + std::string(lineBreak);
  } else if (current != 0) {
    link = Link::Before;
    pos = static_cast<std::size_t>(table_[current].start);
    inserted = element + std::string(lineBreak);
  } else if (parent == 0) {
    pos = doc_.size();
    inserted = element + std::string(lineBreak);
  } else {
    const XmlElemRecord& p = table_[parent];
    if (openParent) {
      pos = static_cast<std::size_t>(p.End());
      inserted = element + std::string(lineBreak);
    } else if (p.EndTagLength() == 0) {
      // "<p/>": the '/' becomes ">", CR LF, the element, CR LF and "</p".
      pos = static_cast<std::size_t>(p.start) + p.StartTagLength() - 2;
      if (doc_[pos] != '/') return false;
      removed = 1;
      elementOffset = 1 + lineBreak.size();
      inserted = ">" + std::string(lineBreak) + element + std::string(lineBreak) + "</" + std::string(TagName(parent));
      opensParent = true;
    } else if (p.StartTagLength() + p.EndTagLength() == static_cast<std::uint32_t>(p.length)) {
      pos = static_cast<std::size_t>(p.start) + p.StartTagLength();
      elementOffset = lineBreak.size();
      inserted = std::string(lineBreak) + element + std::string(lineBreak);
    } else {
      pos = static_cast<std::size_t>(p.End()) - p.EndTagLength();
      inserted = element + std::string(lineBreak);
    }
  }

  // A parent without end tag, and such ancestors ending with it, grow over
  // an element added at their end.
  const bool extendsOpenParent = openParent && table_[parent].End() == static_cast<std::int64_t>(pos);
  if (extendsOpenParent) {
    // The line break goes in front: the open tag's own line break stays after it.
    inserted = std::string(lineBreak) + element;
    elementOffset = lineBreak.size();
  }

  // Room in the table before the text changes, so a failure changes nothing.
  if (nextFree_ >= table_.Capacity()) table_.Grow(std::size_t{nextFree_} + nextFree_ / 2 + 1);
  if (nextFree_ >= table_.Capacity() || nextFree_ == 0xFFFFFFFF) return false;
  if (!Splice(pos, removed, inserted)) return false;
  const std::int64_t delta = static_cast<std::int64_t>(inserted.size()) - static_cast<std::int64_t>(removed);
  MovePositions(pos, delta);
  if (opensParent) {
    XmlElemRecord& p = table_[parent];
    p.SetTagLengths(p.StartTagLength() - 1, static_cast<std::uint32_t>(TagName(parent).size() + 3));
  }
  if (extendsOpenParent) {
    for (XmlElemIndex a = parent; a != 0 && table_[a].End() == static_cast<std::int64_t>(pos); a = table_[a].parent) {
      table_[a].length = static_cast<std::int32_t>(table_[a].length + delta);
    }
  }

  const XmlElemIndex index = NewRecord();
  XmlElemRecord& record = table_[index];
  record.start = static_cast<std::int32_t>(pos + elementOffset);
  record.length = static_cast<std::int32_t>(element.size());
  record.SetTagLengths(startTag, endTag);
  record.flags = DepthUnder(parent) | (startOnly ? XML_ELEM_START_ONLY : 0);
  switch (link) {
    case Link::After:
      InsertAfter(current, index);
      break;
    case Link::Before:
      InsertBefore(current, index);
      break;
    case Link::Last:
      AppendChild(parent, index);
      break;
  }

  if ((flags & XML_ADD_CHILD) != 0) {
    child_ = index;
  } else {
    current_ = index;
    child_ = 0;
  }
  nodeKind_ = 1;
  return true;
}

bool CXmlDoc::SetAttributeInt(XmlElemIndex element, std::string_view name, int value) {
  return SetAttribute(element, name, std::to_string(value));
}

bool CXmlDoc::SetAttribute(XmlElemIndex element, std::string_view name, std::string_view value) {
  if (!IsElement(element) || nodeKind_ != 1 || !IsXmlNewAttributeName(name)) return false;
  const std::string quoted = "\"" + XmlEscape(value, XML_ESCAPE_QUOTES) + "\"";
  const AttributeSpan span = FindAttribute(element, name);
  std::size_t pos = 0;
  std::size_t removed = 0;
  std::string inserted;
  if (span.found && span.hasValue) {
    pos = span.valueStart - (span.quoted ? 1 : 0);
    removed = span.valueLength + (span.quoted ? 2 : 0);
    inserted = quoted;
  } else if (span.found) {
    pos = span.nameEnd;
    inserted = "=" + quoted;
  } else {
    pos = AttributeInsertionPoint(element);
    inserted = " " + std::string(name) + "=" + quoted;
  }
  XmlElemRecord& record = table_[element];
  const std::size_t startTag = record.StartTagLength() - removed + inserted.size();
  if (startTag > kXmlMaxStartTag) return false;
  // The edited tag must still read as one start tag of its new length: a
  // damaged tag can hold quote characters in an unquoted value, and
  // replacing that value would move the tag's end.
  const std::size_t tagStart = static_cast<std::size_t>(record.start);
  std::string tag = doc_.substr(tagStart, record.StartTagLength());
  tag.replace(pos - tagStart, removed, inserted);
  const XmlNode edited = XmlNextNode(tag, 0);
  const bool wasEmptyElement = record.EndTagLength() == 0 && (record.flags & XML_ELEM_START_ONLY) == 0;
  if (edited.kind != XML_NODE_START_TAG || edited.length != tag.size() || edited.selfClosing != wasEmptyElement) {
    return false;
  }
  if (!Splice(pos, removed, inserted)) return false;
  MovePositions(pos, static_cast<std::int64_t>(inserted.size()) - static_cast<std::int64_t>(removed));
  record.SetTagLengths(static_cast<std::uint32_t>(startTag), record.EndTagLength());
  return true;
}

// Right after the last token before the tag's closing "/>" (of an empty
// element), "?>" or ">".
std::size_t CXmlDoc::AttributeInsertionPoint(XmlElemIndex element) const {
  const XmlElemRecord& record = table_[element];
  const std::size_t nameEnd = static_cast<std::size_t>(record.start) + 1 + TagName(element).size();
  std::size_t pos = static_cast<std::size_t>(record.start) + record.StartTagLength() - 1;  // the '>'
  const bool emptyElement = record.EndTagLength() == 0 && (record.flags & XML_ELEM_START_ONLY) == 0;
  if (pos > nameEnd && ((emptyElement && doc_[pos - 1] == '/') || doc_[pos - 1] == '?')) --pos;
  while (pos > nameEnd && IsXmlSpace(doc_[pos - 1])) --pos;
  return pos;
}
