// Checks that the element table of a CXmlDoc describes its text, for the
// tests and the fuzz target: every record is reached once through the links
// from record 0, each start tag is where the parser would read one, end tags
// are where the lengths say, children lie inside their parents and siblings
// follow each other. Also gives the tree as a text, to compare an edited
// document with a fresh parse of its text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/devices/xml/XmlDoc.h"
#include "client/devices/xml/XmlNode.h"

namespace xml_check {

struct TableReport {
  std::string error;      // empty when the table is consistent
  std::string structure;  // "a@0+20[b@3+4,c@9+4]" with flags of elements without end tag
};

inline TableReport CheckXmlTable(const CXmlDoc& doc) {
  TableReport report;
  const std::string_view text = doc.GetDocText();
  const XmlElemIndex count = doc.ElementCount();
  auto fail = [&](XmlElemIndex i, const std::string& what) {
    if (report.error.empty()) report.error = "element " + std::to_string(i) + ": " + what;
  };
  const XmlElemRecord& document = doc.ElementRecord(0);
  if (document.start != 0 || static_cast<std::size_t>(document.length) != text.size()) {
    fail(0, "document record does not span the text");
  }

  std::vector<bool> seen(count, false);
  // Elements still to visit in document order, and markers that close a
  // child list in the structure text.
  std::vector<std::pair<XmlElemIndex, bool>> stack;
  auto pushChildren = [&](XmlElemIndex parent) {
    std::vector<XmlElemIndex> children;
    const XmlElemIndex first = doc.ElementRecord(parent).firstChild;
    XmlElemIndex last = 0;
    for (XmlElemIndex c = first; c != 0; c = doc.ElementRecord(c).nextSibling) {
      if (c >= count || seen[c]) {
        fail(c, "unknown or reached twice");
        return;
      }
      seen[c] = true;
      children.push_back(c);
      last = c;
    }
    if (first != 0 && doc.ElementRecord(first).prevSibling != last) {
      fail(first, "first child does not point to the last");
    }
    for (std::size_t k = children.size(); k-- > 0;) stack.emplace_back(children[k], false);
  };
  pushChildren(0);
  while (!stack.empty() && report.error.empty()) {
    const auto [i, closing] = stack.back();
    stack.pop_back();
    if (closing) {
      report.structure += "]";
      continue;
    }
    const XmlElemRecord& r = doc.ElementRecord(i);
    const XmlElemRecord& p = doc.ElementRecord(r.parent);
    const std::int64_t start = r.start;
    const std::int64_t end = r.End();
    if (start < 0 || end > static_cast<std::int64_t>(text.size()) || r.StartTagLength() == 0 ||
        r.StartTagLength() > static_cast<std::uint32_t>(r.length)) {
      fail(i, "outside the text");
      break;
    }
    const XmlNode node = XmlNextNode(text, static_cast<std::size_t>(start));
    if (node.kind != XML_NODE_START_TAG || node.length != r.StartTagLength()) fail(i, "no start tag of its length");
    const bool startOnly = (r.flags & XML_ELEM_START_ONLY) != 0;
    if (r.EndTagLength() != 0) {
      if (startOnly) fail(i, "not ended but has an end tag");
      const std::size_t endTag = static_cast<std::size_t>(end) - r.EndTagLength();
      const XmlNode close = XmlNextNode(text, endTag);
      if (close.kind != XML_NODE_END_TAG || close.length != r.EndTagLength() || close.name != node.name) {
        fail(i, "no matching end tag at its end");
      }
    } else if (!startOnly && (!node.selfClosing || r.StartTagLength() != static_cast<std::uint32_t>(r.length))) {
      fail(i, "neither an empty element nor marked open");
    } else if (startOnly && r.StartTagLength() == static_cast<std::uint32_t>(r.length) && r.firstChild != 0) {
      fail(i, "open element with children but no length for them");
    }
    if (r.parent != 0) {
      const std::int64_t contentStart = std::int64_t{p.start} + p.StartTagLength();
      const std::int64_t contentEnd = p.End() - p.EndTagLength();
      if (start < contentStart || end > contentEnd) fail(i, "outside its parent");
    }
    const bool first = (r.flags & XML_ELEM_FIRST_CHILD) != 0;
    if (first != (p.firstChild == i)) fail(i, "first-child mark wrong");
    if (r.nextSibling != 0) {
      const XmlElemRecord& n = doc.ElementRecord(r.nextSibling);
      if (n.prevSibling != i) fail(i, "next sibling does not point back");
      if (n.start < end) fail(i, "next sibling overlaps");
      if (n.parent != r.parent) fail(i, "next sibling has another parent");
    }
    if (!report.structure.empty() && report.structure.back() != '[') report.structure += ",";
    report.structure += std::string(node.name) + "@" + std::to_string(start) + "+" + std::to_string(r.length);
    if (startOnly) report.structure += "!";
    if (r.firstChild != 0) {
      report.structure += "[";
      stack.emplace_back(i, true);
      pushChildren(i);
    }
  }
  for (XmlElemIndex i = 1; i < count && report.error.empty(); ++i) {
    if (!seen[i]) fail(i, "not reached from the document");
  }
  return report;
}

}  // namespace xml_check
