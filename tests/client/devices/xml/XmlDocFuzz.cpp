// Fuzz target of CXmlDoc's parser and editor, which read configuration files
// from disk (files of earlier installations, files edited by hand).
//
// Input: the document text. The first byte also picks where and how the
// edits go. After the parse and after every edit the element table must
// describe the text; a document that stays well-formed must give the same
// tree as a fresh parse of its text.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "client/devices/xml/XmlDoc.h"
#include "client/devices/xml/XmlFileEncoding.h"
#include "client/devices/xml/XmlText.h"
#include "platform/sys/Encoding.h"
#include "tests/client/devices/xml/XmlTableCheck.h"

namespace {

void Require(bool condition, const char* what, const std::string& detail = {}) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s %s\n", what, detail.c_str());
  std::abort();
}

void RequireConsistent(const CXmlDoc& doc, const char* when) {
  const xml_check::TableReport report = xml_check::CheckXmlTable(doc);
  Require(report.error.empty(), when, report.error + "\n" + doc.GetDocText());
}

// Visits every element through the navigation operations, reading as it goes.
void Walk(CXmlDoc& doc) {
  if (!doc.FindElement()) return;
  for (int steps = 0; steps < 20000; ++steps) {
    (void)doc.GetAttribute("ID");
    (void)doc.GetText();
    if (doc.EnterElement()) {
      if (doc.FindElement()) continue;
      doc.LeaveElement();
    }
    while (!doc.FindElement()) {
      if (!doc.LeaveElement()) return;
    }
  }
}

int FlagsFrom(unsigned char choice) {
  int flags = 0;
  if (choice & 0x01) flags |= XML_ADD_NO_BREAKS;
  if (choice & 0x02) flags |= XML_ADD_BEFORE;
  if (choice & 0x04) flags |= XML_ADD_CHILD;
  if (choice & 0x08) flags |= XML_ADD_START_ONLY;
  if (choice & 0x10) flags |= XML_ADD_CDATA | XML_ESCAPE_QUOTES;
  if (choice & 0x20) flags |= XML_ADD_SPACE_BEFORE_SLASH | XML_ESCAPE_KEEP_REFERENCES;
  return flags;
}

void Edit(CXmlDoc& doc, unsigned char choice) {
  // Go to a position: into the root and a few elements along.
  if (doc.FindElement() && (choice & 0x40) != 0) {
    doc.EnterElement();
    for (int i = 0; i < (choice >> 6) + 1; ++i) doc.FindElement();
  }
  const int flags = FlagsFrom(choice);
  if (doc.AddElement("Item", nullptr, flags)) {
    RequireConsistent(doc, "after adding");
    doc.SetAttribute(doc.GetCurrentElement(), "ID", "1 & \"<>\"'");
    doc.SetAttributeInt(doc.GetCurrentElement(), "Sound", -5);
    RequireConsistent(doc, "after setting attributes");
  }
  if (doc.AddElement("T", "x < y ]]> &amp;", flags & ~XML_ADD_START_ONLY)) RequireConsistent(doc, "after adding text");
  if (doc.LeaveElement()) doc.SetAttribute(doc.GetCurrentElement(), "ID", "2");
  RequireConsistent(doc, "after the edits");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  CXmlDoc doc;
  const bool wellFormed = doc.SetDocText(input);
  RequireConsistent(doc, "after parsing");
  Walk(doc);
  const unsigned char choice = size > 0 ? data[0] : 0;
  Edit(doc, choice);
  if (wellFormed && doc.IsWellFormed()) {
    // Elements added open are not ended in the text; everything else must
    // read back as it was built.
    CXmlDoc fresh;
    const bool parsed = fresh.SetDocText(doc.GetDocText());
    if ((FlagsFrom(choice) & XML_ADD_START_ONLY) == 0) {
      Require(parsed, "an edited well-formed document parses", fresh.GetResultText() + "\n" + doc.GetDocText());
    }
    if (parsed) {
      Require(xml_check::CheckXmlTable(fresh).structure == xml_check::CheckXmlTable(doc).structure,
              "an edited document gives the tree of its text", doc.GetDocText());
    }
  }

  // Escaping is undone by unescaping, and unescaping keeps UTF-8 valid.
  Require(XmlUnescape(XmlEscape(input, XML_ESCAPE_QUOTES)) == input, "escape round trip");
  if (platform::sys::IsValidUtf8(input)) {
    Require(platform::sys::IsValidUtf8(XmlUnescape(input)), "unescaped text is UTF-8");
  }
  // The file bytes: what decodes is UTF-8.
  std::string error;
  if (const std::optional<std::string> text = DecodeXmlFile(input, &error)) {
    Require(platform::sys::IsValidUtf8(*text), "decoded file is UTF-8");
  }
  return 0;
}
