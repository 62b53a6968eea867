/*
 * Keeps an XML document as one text plus a table of records holding element offsets, tag lengths
 * and links, so reading and editing work on the text itself. Parse rebuilds the table, with record
 * 0 standing for the document and index 0 also meaning "none". Edits run Splice and then
 * MovePositions, so that the records keep matching the text. The cursor of parent_, current_ and
 * child_ says where FindElement, AddElement and the getters without an index work. Errors in the
 * markup do not stop parsing: the first one ends up in result_ and the tree is still built.
 */
#include "client/devices/XmlDoc.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "client/devices/XmlFileEncoding.h"
#include "client/devices/XmlNode.h"
#include "platform/sys/AtomicFile.h"

namespace {

constexpr std::string_view kLineBreak = "\r\n";

// An element whose end tag the parser has not met yet.
struct OpenElement {
  XmlElemIndex index;
  // A view into the parsed text, which ParseElements leaves unchanged.
  std::string_view name;
};

// The depth shares a word with the flag bits, so it stops at the mask instead of running over into
// them.
std::uint32_t ChildDepth(std::uint32_t parentDepth) { return std::min(parentDepth + 1, XML_ELEM_DEPTH_MASK); }

}  // namespace

CXmlDoc::CXmlDoc() { SetDocText(); }

bool CXmlDoc::SetDocText(std::string_view text) {
  doc_.assign(text);
  // Parse appends to result_, so the outcome of an earlier call has to go first.
  result_.clear();
  return Parse();
}

// A std::string_view cannot be built from a null pointer, so null counts as empty text.
bool CXmlDoc::SetDocText(const char* text) { return SetDocText(text != nullptr ? std::string_view(text) : std::string_view()); }

// ---------------------------------------------------------------------------
// Parsing

void CXmlDoc::AppendResult(std::string_view text) {
  if (!result_.empty()) result_ += ", ";
  result_ += text;
}

// Any error marks the document, but the text of the first one is kept, since later errors are
// often consequences of it.
void CXmlDoc::NoteError(std::string& firstError, std::string text) {
  table_[0].flags |= XML_DOC_PARSE_ERROR;
  if (firstError.empty()) firstError = std::move(text);
}

// Hands out the next index; records are not reused until Parse starts over. Growing by half spares
// frequent reallocations, and next + 1 covers a count of 1, where half rounds down to 0.
XmlElemIndex CXmlDoc::NewRecord() {
  if (nextFree_ >= table_.Capacity()) {
    const std::size_t next = nextFree_;
    table_.Grow(std::max(next + next / 2, next + 1));
  }
  const XmlElemIndex index = nextFree_++;
  table_[index] = XmlElemRecord{};
  return index;
}

// Record 0 has to exist before the early returns, since IsWellFormed and the cursor methods read
// it. False means empty, oversized or damaged; the records of a damaged document can still be
// navigated.
bool CXmlDoc::Parse() {
  parent_ = current_ = child_ = 0;
  nodeKind_ = 0;
  nextFree_ = 1;
  table_.Clear();
  // A first guess of one record per 64 bytes plus 8, so 6400 bytes give room for 108; NewRecord
  // grows the table if that falls short. The cap keeps an oversized text from claiming memory in
  // proportion before it is refused.
  table_.Grow(std::min(doc_.size(), kXmlMaxDocument) / 64 + 8);
  table_[0] = XmlElemRecord{};

  if (doc_.empty()) {
    AppendResult("Empty document");
    return false;
  }
  if (doc_.size() > kXmlMaxDocument) {
    table_[0].flags |= XML_DOC_PARSE_ERROR;
    AppendResult("Document too large");
    return false;
  }
  std::string firstError;
  ParseElements(firstError);
  table_[0].length = static_cast<std::int32_t>(doc_.size());
  const XmlElemIndex root = table_[0].firstChild;
  if (root == 0) {
    NoteError(firstError, "No root element");
  } else if (table_[root].nextSibling != 0) {
    NoteError(firstError, "Root element has sibling");
  }
  if (!firstError.empty()) AppendResult(firstError);
  return IsWellFormed();
}

// Keeps a stack of open elements while reading the nodes in order. A start tag adds a record below
// the top of the stack, and an end tag closes the nearest open element of the same name.
void CXmlDoc::ParseElements(std::string& firstError) {
  const std::string_view text = doc_;
  std::vector<OpenElement> open;
  open.reserve(6);
  auto markInnermost = [&] {
    if (!open.empty()) table_[open.back().index].flags |= XML_ELEM_ERROR_INSIDE;
  };

  for (std::size_t pos = 0;;) {
    XmlNode node = XmlNextNode(text, pos);
    if (node.kind == XML_NODE_END_OF_TEXT) break;
    pos = node.offset + node.length;

    if (node.kind == XML_NODE_START_TAG) {
      const XmlElemIndex parent = open.empty() ? 0 : open.back().index;
      const XmlElemIndex index = NewRecord();
      XmlElemRecord& record = table_[index];
      record.start = static_cast<std::int32_t>(node.offset);
      // Until an end tag is met the element counts as its start tag alone, which is already final
      // for a self-closing one.
      record.length = static_cast<std::int32_t>(node.length);
      record.SetTagLengths(static_cast<std::uint32_t>(node.length), 0);
      record.flags = parent == 0 ? 0 : ChildDepth(table_[parent].Depth());
      AppendChild(parent, index);
      if (!node.selfClosing) open.push_back({index, node.name});
    } else if (node.kind == XML_NODE_END_TAG) {
      // Searches from the innermost element outwards. In "<a><b></a>" the end tag matches a, so b
      // is closed as not ended, and the message names end tag 'a' at offset 7 and start tag 'b' at
      // offset 3.
      std::size_t match = open.size();
      while (match > 0 && open[match - 1].name != node.name) --match;
      // An end tag without an open partner is passed over and the stack stays as it is.
      if (match == 0) {
        NoteError(firstError, "No start tag for end tag '" + std::string(node.name) + "' at offset " +
                                  std::to_string(node.offset));
        markInnermost();
        continue;
      }
      // Elements inside the matching one were not ended.
      for (bool first = true; open.size() > match; first = false) {
        const OpenElement inner = open.back();
        open.pop_back();
        if (first) {
          NoteError(firstError, "End tag '" + std::string(node.name) + "' at offset " +
                                    std::to_string(node.offset + 1) + " does not match start tag '" +
                                    std::string(inner.name) + "' at offset " +
                                    std::to_string(table_[inner.index].start));
        }
        CloseNotEnded(inner.index);
      }
      XmlElemRecord& record = table_[open.back().index];
      // The element runs from the '<' of its start tag to the '>' of its end tag: for "<a>x</a>"
      // that is 4 + 4 - 0 = 8.
      record.length = static_cast<std::int32_t>(node.offset + node.length - static_cast<std::size_t>(record.start));
      record.SetTagLengths(record.StartTagLength(), static_cast<std::uint32_t>(node.length));
      open.pop_back();
    } else if (node.kind == XML_NODE_INCORRECT) {
      NoteError(firstError, std::move(node.error));
      markInnermost();
    }
  }

  // Elements still open at the end of the text are closed from the inside out, so children handed
  // up by an inner element move on when the outer one is closed too. In "<a><b><c/>" all three end
  // up at the top level.
  while (!open.empty()) {
    const OpenElement inner = open.back();
    open.pop_back();
    NoteError(firstError, "Element '" + std::string(inner.name) + "' at offset " +
                              std::to_string(table_[inner.index].start) + " not ended");
    CloseNotEnded(inner.index);
  }
}

// The element keeps its start tag only; its children follow it as children
// of its parent. While an element is open it is its parent's last child.
void CXmlDoc::CloseNotEnded(XmlElemIndex element) {
  XmlElemRecord& record = table_[element];
  record.length = static_cast<std::int32_t>(record.StartTagLength());
  record.flags |= XML_ELEM_START_ONLY;
  const XmlElemIndex parent = record.parent;
  const XmlElemIndex first = record.firstChild;
  if (first != 0) {
    // The first child's prevSibling holds the last child. In "<a><b><c/></a>", closing b puts c
    // behind b under a, and b, as a's first child, then gets c as its prevSibling.
    const XmlElemIndex last = table_[first].prevSibling;
    for (XmlElemIndex child = first; child != 0; child = table_[child].nextSibling) table_[child].parent = parent;
    table_[first].flags &= ~XML_ELEM_FIRST_CHILD;
    table_[first].prevSibling = element;
    record.nextSibling = first;
    record.firstChild = 0;
    table_[table_[parent].firstChild].prevSibling = last;
  }
  // The element has shrunk to its start tag and no longer spans the damaged place, so the mark
  // goes up to the parent, which is still open. Record 0 is left out because it carries the
  // document-wide error flag instead.
  if ((record.flags & XML_ELEM_ERROR_INSIDE) != 0 && parent != 0) table_[parent].flags |= XML_ELEM_ERROR_INSIDE;
}

// ---------------------------------------------------------------------------
// Links between records (record 0 is the parent of the top level)

void CXmlDoc::AppendChild(XmlElemIndex parent, XmlElemIndex child) {
  XmlElemRecord& record = table_[child];
  record.parent = parent;
  record.nextSibling = 0;
  const XmlElemIndex first = table_[parent].firstChild;
  if (first == 0) {
    table_[parent].firstChild = child;
    // Sibling chains end with 0 going forward, but the first child's prevSibling points at the
    // last child, so appending needs no walk. A sole child therefore points at itself.
    record.prevSibling = child;
    record.flags |= XML_ELEM_FIRST_CHILD;
    return;
  }
  const XmlElemIndex last = table_[first].prevSibling;
  table_[last].nextSibling = child;
  record.prevSibling = last;
  record.flags &= ~XML_ELEM_FIRST_CHILD;
  table_[first].prevSibling = child;
}

void CXmlDoc::InsertAfter(XmlElemIndex sibling, XmlElemIndex child) {
  const XmlElemIndex parent = table_[sibling].parent;
  const XmlElemIndex next = table_[sibling].nextSibling;
  XmlElemRecord& record = table_[child];
  record.parent = parent;
  record.flags &= ~XML_ELEM_FIRST_CHILD;
  record.prevSibling = sibling;
  record.nextSibling = next;
  table_[sibling].nextSibling = child;
  if (next != 0) {
    table_[next].prevSibling = child;
  } else {
    // The new child is now the last one, so the first child's link to the last has to follow.
    table_[table_[parent].firstChild].prevSibling = child;
  }
}

void CXmlDoc::InsertBefore(XmlElemIndex sibling, XmlElemIndex child) {
  const XmlElemIndex parent = table_[sibling].parent;
  XmlElemRecord& record = table_[child];
  record.parent = parent;
  record.nextSibling = sibling;
  // For a first child this is the index of the last one, which is just what the new first child
  // has to hold.
  record.prevSibling = table_[sibling].prevSibling;
  if (table_[parent].firstChild == sibling) {
    table_[parent].firstChild = child;
    table_[sibling].flags &= ~XML_ELEM_FIRST_CHILD;
    record.flags |= XML_ELEM_FIRST_CHILD;
  } else {
    table_[record.prevSibling].nextSibling = child;
    record.flags &= ~XML_ELEM_FIRST_CHILD;
  }
  table_[sibling].prevSibling = child;
}

// ---------------------------------------------------------------------------
// Editing

bool CXmlDoc::Splice(std::size_t pos, std::size_t removed, std::string_view inserted) {
  // The caller makes sure that the removed bytes lie inside the text, and calls MovePositions
  // afterwards, as the records do not match the text until then.
  const std::size_t size = doc_.size() - removed + inserted.size();
  if (size > kXmlMaxDocument) return false;
  // Reserving half as much again keeps a run of small edits from moving the whole text to new
  // memory each time.
  if (size > doc_.capacity()) doc_.reserve(size + size / 2 + 128);
  doc_.replace(pos, removed, inserted);
  return true;
}

// After an edit at `pos`: elements from there on move, elements around it grow.
void CXmlDoc::MovePositions(std::size_t pos, std::int64_t delta) {
  const auto at = static_cast<std::int64_t>(pos);
  for (XmlElemIndex i = 1; i < nextFree_; ++i) {
    XmlElemRecord& record = table_[i];
    // An element starting exactly at the edit moves, and one ending exactly there keeps its
    // length. With 10 bytes inserted at 20, an element at 20 goes to 30, one spanning 5 to 40 ends
    // at 50, and one spanning 5 to 20 is left alone.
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

// Builds the element's text, picks its place, then changes text and records together and puts the
// cursor on the new element. XML_ADD_CHILD works below current_ and beside child_; without it the
// place is below parent_ and beside current_. The refusals come before the first change, so false
// leaves document and cursor as they were.
bool CXmlDoc::AddElement(std::string_view name, std::string_view text, int flags) {
  if (!IsXmlNewTagName(name)) return false;
  const bool startOnly = (flags & XML_ADD_START_ONLY) != 0;
  // Without an end tag there is nothing to enclose a text.
  if (startOnly && !text.empty()) return false;
  XmlElemIndex parent = parent_;
  XmlElemIndex current = current_;
  if ((flags & XML_ADD_CHILD) != 0) {
    if (current_ == 0) return false;
    parent = current_;
    current = child_;
  }
  const bool before = (flags & XML_ADD_BEFORE) != 0;
  // With no position to insert before, the element goes ahead of the first child. A parent without
  // children leaves 0 here, and the append cases below take over.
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
    // The 3 covers "</" and ">".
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
    // Skips the blanks after the current element if a tag or the limit follows: adding c after a
    // in "<a/>\r\n<b/>" moves pos from 4 to 6 and gives "<a/>\r\n<c/>\r\n<b/>". If other text
    // follows, the element goes directly behind the current one.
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
      // A tag without an end tag that does not close with "/>" cannot be split into a pair, so the
      // child is refused.
      if (doc_[pos] != '/') return false;
      removed = 1;
      elementOffset = 1 + lineBreak.size();
      inserted = ">" + std::string(lineBreak) + element + std::string(lineBreak) + "</" + std::string(TagName(parent));
      opensParent = true;
    } else if (p.StartTagLength() + p.EndTagLength() == static_cast<std::uint32_t>(p.length)) {
      // The two tags touch, as in "<p></p>", so a line break goes in front of the child as well as
      // behind it.
      pos = static_cast<std::size_t>(p.start) + p.StartTagLength();
      elementOffset = lineBreak.size();
      inserted = std::string(lineBreak) + element + std::string(lineBreak);
    } else {
      // The parent has content, so the element goes right in front of the end tag.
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
    // The start tag lost its '/' and an end tag was added. Adding "<c/>" to "<p/>" replaces 1 byte
    // with 12, so p grows from 4 to 15 bytes, with tags of 3 and 4, and c starts at 2 + 3 = 5.
    p.SetTagLengths(p.StartTagLength() - 1, static_cast<std::uint32_t>(TagName(parent).size() + 3));
  }
  if (extendsOpenParent) {
    // MovePositions leaves elements that end exactly at pos alone, so they are lengthened here.
    // The climb stops at the first ancestor ending elsewhere, such as one whose end tag lies
    // behind pos and which has already grown.
    for (XmlElemIndex a = parent; a != 0 && table_[a].End() == static_cast<std::int64_t>(pos); a = table_[a].parent) {
      table_[a].length = static_cast<std::int32_t>(table_[a].length + delta);
    }
  }

  // Taken after MovePositions, which would otherwise shift the new record along with the old ones.
  const XmlElemIndex index = NewRecord();
  XmlElemRecord& record = table_[index];
  record.start = static_cast<std::int32_t>(pos + elementOffset);
  record.length = static_cast<std::int32_t>(element.size());
  record.SetTagLengths(startTag, endTag);
  record.flags = (parent == 0 ? 0 : ChildDepth(table_[parent].Depth())) | (startOnly ? XML_ELEM_START_ONLY : 0);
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

  // The cursor moves to the new element, so repeated calls without XML_ADD_BEFORE add siblings in
  // the order of the calls.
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

// Replaces the value of an existing attribute, gives a bare name a value, or adds a new attribute
// at the end of the tag. The change is tried on a copy of the tag first, so a refusal leaves the
// document as it was.
bool CXmlDoc::SetAttribute(XmlElemIndex element, std::string_view name, std::string_view value) {
  if (!IsElement(element) || nodeKind_ != 1 || !IsXmlNewAttributeName(name)) return false;
  const std::string quoted = "\"" + XmlEscape(value, XML_ESCAPE_QUOTES) + "\"";
  const AttributeSpan span = FindAttribute(element, name);
  std::size_t pos = 0;
  std::size_t removed = 0;
  std::string inserted;
  if (span.found && span.hasValue) {
    // The old quotes go with the value, so setting a='1' to 2 gives a="2".
    pos = span.valueStart - (span.quoted ? 1 : 0);
    removed = span.valueLength + (span.quoted ? 2 : 0);
    inserted = quoted;
  } else if (span.found) {
    // A bare name such as checked becomes checked="1".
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
  // No end tag and no start-only mark means an element like "<a/>". The edited tag must agree on
  // this, or the record would describe another kind of element.
  const bool wasEmptyElement = record.EndTagLength() == 0 && (record.flags & XML_ELEM_START_ONLY) == 0;
  if (edited.kind != XML_NODE_START_TAG || edited.length != tag.size() || edited.selfClosing != wasEmptyElement) {
    return false;
  }
  if (!Splice(pos, removed, inserted)) return false;
  // pos lies behind the tag's '<', so this element and the ones around it grow instead of moving.
  // The length of the start tag is kept apart from that and has to be set afterwards.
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
  // In <a b="1" /> the '>' is at 10; stepping over '/' and the blank gives 8, so the new attribute
  // follows b's closing quote. In an element that is not empty, a '/' before the '>' counts as
  // part of the last token.
  if (pos > nameEnd && ((emptyElement && doc_[pos - 1] == '/') || doc_[pos - 1] == '?')) --pos;
  while (pos > nameEnd && IsXmlSpace(doc_[pos - 1])) --pos;
  return pos;
}

// ---------------------------------------------------------------------------
// Reading

std::string_view CXmlDoc::TagName(XmlElemIndex element) const {
  const std::string_view text = doc_;
  const std::size_t from = static_cast<std::size_t>(table_[element].start) + 1;
  // The result is a view into doc_, which an edit can invalidate, so a name needed across Splice
  // has to be copied.
  return text.substr(from, XmlTagNameEnd(text, from) - from);
}

// Walks the start tag from behind the element's name, one name and optional value at a time, and
// returns the first match. Offsets in the span count from the start of doc_; an empty span means
// no match.
CXmlDoc::AttributeSpan CXmlDoc::FindAttribute(XmlElemIndex element, std::string_view name) const {
  const XmlElemRecord& record = table_[element];
  const std::string_view text = doc_;
  const std::size_t tagEnd = static_cast<std::size_t>(record.start) + record.StartTagLength();
  std::size_t pos = static_cast<std::size_t>(record.start) + 1 + TagName(element).size();
  auto skipSpace = [&](std::size_t p) {
    while (p < tagEnd && IsXmlSpace(text[p])) ++p;
    return p;
  };
  for (;;) {
    pos = skipSpace(pos);
    // One of these characters where a name would begin ends the search, even if more text follows
    // in the tag.
    if (pos >= tagEnd || text[pos] == '/' || text[pos] == '>' || text[pos] == '?') return {};
    AttributeSpan span;
    span.nameStart = pos;
    while (pos < tagEnd && !IsXmlSpace(text[pos]) && text[pos] != '=' && text[pos] != '>' && text[pos] != '/' &&
           text[pos] != '?') {
      ++pos;
    }
    span.nameEnd = pos;
    std::size_t next = skipSpace(pos);
    if (next < tagEnd && text[next] == '=') {
      next = skipSpace(next + 1);
      span.hasValue = true;
      if (next < tagEnd && (text[next] == '"' || text[next] == '\'')) {
        span.quoted = true;
        span.valueStart = next + 1;
        std::size_t close = text.find(text[next], next + 1);
        // Without a closing quote inside the tag the value runs up to the tag's final '>'.
        if (close == std::string_view::npos || close >= tagEnd) close = tagEnd - 1;
        span.valueLength = close - span.valueStart;
        pos = close + 1;
      } else {
        span.valueStart = next;
        while (next < tagEnd && !IsXmlSpace(text[next]) && text[next] != '>') ++next;
        span.valueLength = next - span.valueStart;
        pos = next;
      }
    }
    if (span.nameEnd == span.nameStart) {
      if (!span.hasValue) ++pos;  // a stray '=' without a value
      continue;
    }
    if (XmlNameMatches(text.substr(span.nameStart, span.nameEnd - span.nameStart), name)) {
      span.found = true;
      return span;
    }
  }
}

std::string CXmlDoc::GetAttributeAt(XmlElemIndex element, std::string_view name) const {
  if (!IsElement(element) || nodeKind_ != 1) return {};
  const AttributeSpan span = FindAttribute(element, name);
  if (!span.found) return {};
  const std::string_view text = doc_;
  // A bare attribute returns its own name as written, so checked gives "checked". An absent
  // attribute and an empty value both give an empty string.
  if (!span.hasValue) return std::string(text.substr(span.nameStart, span.nameEnd - span.nameStart));
  return XmlUnescape(text.substr(span.valueStart, span.valueLength));
}

std::string CXmlDoc::GetAttribute(std::string_view name) const { return GetAttributeAt(current_, name); }

std::string CXmlDoc::GetTextAt(XmlElemIndex element) const {
  if (!IsElement(element)) return {};
  const XmlElemRecord& record = table_[element];
  // An element with child elements yields no text, even if text stands between them, and neither
  // does one without an end tag.
  if (record.firstChild != 0 || record.EndTagLength() == 0) return {};
  const std::size_t begin = static_cast<std::size_t>(record.start) + record.StartTagLength();
  const std::size_t end = static_cast<std::size_t>(record.End()) - record.EndTagLength();
  const std::string_view content = std::string_view(doc_).substr(begin, end - begin);
  if (content.find('<') == std::string_view::npos) return XmlUnescape(content);

  // Mixed content: text nodes and CDATA sections, nothing else.
  const std::string_view upToEnd = std::string_view(doc_).substr(0, end);
  std::string out;
  for (std::size_t pos = begin;;) {
    // The view is cut off before the end tag, so that tag is not read as a node, while offsets
    // still count from the start of doc_. Content a&amp;<![CDATA[<b>]]> gives a&<b>; nodes of
    // other kinds add nothing.
    const XmlNode node = XmlNextNode(upToEnd, pos);
    if (node.kind == XML_NODE_END_OF_TEXT) break;
    pos = node.offset + node.length;
    const std::string_view piece = upToEnd.substr(node.offset, node.length);
    if (node.kind == XML_NODE_TEXT) {
      out += XmlUnescape(piece);
    } else if (node.kind == XML_NODE_CDATA) {
      const std::size_t open = piece.starts_with("<![CDATA[") ? 9 : 3;
      // CDATA is copied without unescaping, less its opener and its three closing characters:
      // "<![CDATA[x]]>" has 13 characters, and 13 - 9 - 3 leaves 1. A piece too short for both
      // adds nothing.
      if (piece.size() >= open + 3) out += piece.substr(open, piece.size() - open - 3);
    }
  }
  return out;
}

std::string CXmlDoc::GetText() const { return GetTextAt(current_); }

// Needs exactly one top-level element as well as no noted error, so adding a second element at the
// top level turns this false without a new parse.
bool CXmlDoc::IsWellFormed() const {
  const XmlElemRecord& document = table_[0];
  return (document.flags & XML_DOC_PARSE_ERROR) == 0 && document.firstChild != 0 &&
         table_[document.firstChild].nextSibling == 0;
}

// ---------------------------------------------------------------------------
// Navigation

bool CXmlDoc::FindElement(const char* name) {
  return FindElement(name != nullptr ? std::string_view(name) : std::string_view());
}

// Looks forward from behind the current element, or from the parent's first child if there is
// none, so repeated calls step through the matches. An empty name matches any element. On failure
// the cursor stays where it was.
bool CXmlDoc::FindElement(std::string_view name) {
  XmlElemIndex candidate = current_ != 0 ? table_[current_].nextSibling : table_[parent_].firstChild;
  for (; candidate != 0; candidate = table_[candidate].nextSibling) {
    if (name.empty() || XmlNameMatches(TagName(candidate), name)) {
      current_ = candidate;
      parent_ = table_[candidate].parent;
      child_ = 0;
      nodeKind_ = 1;
      return true;
    }
  }
  return false;
}

// Makes the current element the parent, which also works if it has no children. A child position
// left by AddElement or LeaveElement becomes current again; otherwise the next FindElement starts
// at the first child.
bool CXmlDoc::EnterElement() {
  if (current_ == 0) return false;
  parent_ = current_;
  current_ = child_;
  child_ = 0;
  nodeKind_ = current_ != 0 ? 1 : 0;
  return true;
}

// Keeps the inner position in child_, so EnterElement returns to it and a child added next lands
// beside it. False at the top level.
bool CXmlDoc::LeaveElement() {
  if (parent_ == 0) return false;
  child_ = current_;
  current_ = parent_;
  parent_ = table_[parent_].parent;
  nodeKind_ = 1;
  return true;
}

// ---------------------------------------------------------------------------
// Files

bool CXmlDoc::LoadFile(const std::filesystem::path& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  // Turns an oversized file away before reading it. If the size cannot be had, the read below goes
  // ahead and supplies the error.
  if (!ec && size > kXmlMaxDocument) {
    result_ = std::to_string(size) + " bytes, Document too large";
    return false;
  }
  std::string error;
  const std::optional<std::string> bytes = platform::sys::ReadWholeFile(path, &error);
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
  // A failure up to here leaves the old document and its records in place. Parse appends its
  // message to the count, as in "120 bytes, No root element".
  doc_ = std::move(*text);
  result_ = count;
  return Parse();
}

// Encodes the whole text before touching the file, so an encoding error leaves the file as it was.
// result_ gets the error or the number of encoded bytes, which can differ from the length of the
// text.
bool CXmlDoc::SaveFile(const std::filesystem::path& path) {
  std::string error;
  const std::optional<std::string> bytes = EncodeXmlFile(doc_, &error);
  if (!bytes) {
    result_ = error;
    return false;
  }
  if (!platform::sys::WriteFileAtomically(path, *bytes, &error)) {
    result_ = error;
    return false;
  }
  result_ = std::to_string(bytes->size()) + " bytes";
  return true;
}
