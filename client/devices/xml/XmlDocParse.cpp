// CXmlDoc: building the element table from the text, and the links between
// its records.
#include <algorithm>
#include <vector>

#include "client/devices/xml/XmlDoc.h"
#include "client/devices/xml/XmlNode.h"

namespace {

// An element whose end tag the parser has not met yet.
struct OpenElement {
  XmlElemIndex index;
  std::string_view name;
};

}  // namespace

// ---------------------------------------------------------------------------
// Parsing

void CXmlDoc::AppendResult(std::string_view text) {
  if (!result_.empty()) result_ += ", ";
  result_ += text;
}

// Each call marks the document as damaged on record 0, but only the first text is kept, so the
// message names the earliest problem met and not later ones.
void CXmlDoc::NoteError(std::string& firstError, std::string text) {
  table_[0].flags |= XML_DOC_PARSE_ERROR;
  if (firstError.empty()) firstError = std::move(text);
}

// Growing can move the last, partly filled segment, so take references into the table after this
// call, not before. Growth is by half but at least one: 8 becomes 12, and 1 becomes 2, where a
// half alone would add nothing.
XmlElemIndex CXmlDoc::NewRecord() {
  if (nextFree_ >= table_.Capacity()) {
    const std::size_t next = nextFree_;
    table_.Grow(std::max(next + next / 2, next + 1));
  }
  const XmlElemIndex index = nextFree_++;
  table_[index] = XmlElemRecord{};
  return index;
}

bool CXmlDoc::Parse() {
  parent_ = current_ = child_ = 0;
  nodeKind_ = 0;
  nextFree_ = 1;
  table_.Clear();
  // A first guess of one record per 64 bytes plus 8, so 6400 bytes start with 108; NewRecord adds
  // more when needed. It comes before the checks because record 0 must exist even when one of them
  // fails.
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
  // A root that was not ended has handed its children to the top level, so "<a><b/>" also has a
  // sibling here; the earlier "not ended" text then stays as the message.
  if (root == 0) {
    NoteError(firstError, "No root element");
  } else if (table_[root].nextSibling != 0) {
    NoteError(firstError, "Root element has sibling");
  }
  if (!firstError.empty()) AppendResult(firstError);
  return IsWellFormed();
}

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
    // Every node before the end of the text is at least one character long, incorrect ones
    // included, so the loop always moves on.
    pos = node.offset + node.length;

    if (node.kind == XML_NODE_START_TAG) {
      const XmlElemIndex parent = open.empty() ? 0 : open.back().index;
      const XmlElemIndex index = NewRecord();
      XmlElemRecord& record = table_[index];
      record.start = static_cast<std::int32_t>(node.offset);
      record.length = static_cast<std::int32_t>(node.length);
      record.SetTagLengths(static_cast<std::uint32_t>(node.length), 0);
      record.flags = DepthUnder(parent);
      AppendChild(parent, index);
      if (!node.selfClosing) open.push_back({index, node.name});
    } else if (node.kind == XML_NODE_END_TAG) {
      // Counts from the innermost open element outwards; afterwards open[match - 1] is the one
      // being ended, and 0 means none.
      std::size_t match = open.size();
      while (match > 0 && open[match - 1].name != node.name) --match;
      if (match == 0) {
        NoteError(firstError,
                  "No start tag for end tag '" + std::string(node.name) + "' at offset " + std::to_string(node.offset));
        markInnermost();
        continue;
      }
      // Elements inside the matching one were not ended.
      for (bool first = true; open.size() > match; first = false) {
        // For "<a><b><c></a>" match is 1, so c and then b are closed here. Only c, the innermost,
        // is reported, and a is left at the back for the lines below.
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
      // "<a>x</a>" at offset 0 has its end tag at 4 with length 4, so the element's length is 8.
      record.length = static_cast<std::int32_t>(node.offset + node.length - static_cast<std::size_t>(record.start));
      record.SetTagLengths(record.StartTagLength(), static_cast<std::uint32_t>(node.length));
      open.pop_back();
    } else if (node.kind == XML_NODE_INCORRECT) {
      NoteError(firstError, std::move(node.error));
      markInnermost();
    }
  }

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
  // In "<a><b><c/></a>" b is not ended: its length becomes 3 and c the sibling after it, under a.
  // The element's own nextSibling can be overwritten because a last child has none.
  XmlElemRecord& record = table_[element];
  record.length = static_cast<std::int32_t>(record.StartTagLength());
  record.flags |= XML_ELEM_START_ONLY;
  const XmlElemIndex parent = record.parent;
  const XmlElemIndex first = record.firstChild;
  if (first != 0) {
    // Read before the links change: the first child's prevSibling is about to point to the element
    // instead.
    const XmlElemIndex last = table_[first].prevSibling;
    for (XmlElemIndex child = first; child != 0; child = table_[child].nextSibling) table_[child].parent = parent;
    table_[first].flags &= ~XML_ELEM_FIRST_CHILD;
    table_[first].prevSibling = element;
    record.nextSibling = first;
    record.firstChild = 0;
    // The element was the parent's last child, so the last of the moved children takes over that
    // place.
    table_[table_[parent].firstChild].prevSibling = last;
  }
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
    // An only child is its own last child, so it points to itself.
    record.prevSibling = child;
    record.flags |= XML_ELEM_FIRST_CHILD;
    return;
  }
  // The first child's prevSibling leads to the last one, so appending needs no walk along the
  // siblings.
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
    // The new element is the last one now. When sibling is the only other child, this writes to
    // sibling itself.
    table_[table_[parent].firstChild].prevSibling = child;
  }
}

void CXmlDoc::InsertBefore(XmlElemIndex sibling, XmlElemIndex child) {
  const XmlElemIndex parent = table_[sibling].parent;
  XmlElemRecord& record = table_[child];
  record.parent = parent;
  record.nextSibling = sibling;
  // Before the first child this copies the link to the last child, which the new first child must
  // hold; with a single sibling it is that sibling itself.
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

std::uint32_t CXmlDoc::DepthUnder(XmlElemIndex parent) const {
  // Stops at 65535, since a larger depth would run into the flag bits above the low 16.
  return parent == 0 ? 0 : std::min(table_[parent].Depth() + 1, XML_ELEM_DEPTH_MASK);
}
