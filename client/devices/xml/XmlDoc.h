#pragma once
// The XML document behind every configuration file. A document is kept as
// one text exactly as it reads, plus a table of element positions built by a
// tolerant parser. Reading walks the table; editing splices new text into the
// document and moves the positions, so everything not touched (declaration,
// comments, spacing) is written back byte for byte.
//
// The text is UTF-8 inside the program; files are read and written whole in
// the encoding their declaration names (XmlFileEncoding.h), and saved through
// a temporary file renamed over the old one, so a failed save never leaves a
// broken file.
//
// Navigation has a parent, a current element and a child position (0 = none):
// FindElement searches forward among the current element's later siblings
// (or the parent's children from the first when there is no current element);
// EnterElement steps inside the current element, LeaveElement back out.
//
// One object per file operation, used by one thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "client/devices/xml/XmlElemTable.h"
#include "client/devices/xml/XmlText.h"

// Flags of CXmlDoc::AddElement (the program itself passes 0).
// The largest file LoadFile reads: far above any store the program writes.
inline constexpr std::size_t kXmlMaxFileBytes = std::size_t{64} << 20;

inline constexpr int XML_ADD_CDATA = 0x1;               // the text as a CDATA section
inline constexpr int XML_ADD_NO_BREAKS = 0x2;           // no CR LF around the new element
inline constexpr int XML_ADD_SPACE_BEFORE_SLASH = 0x4;  // an empty element as "<name />"
inline constexpr int XML_ADD_START_ONLY = 0x10;         // only "<name>", completed by later children; no text
inline constexpr int XML_ADD_BEFORE = 0x2000;           // before the current element (first child without one)
inline constexpr int XML_ADD_CHILD = 0x4000;            // as a child of the current element, after the child position
// XML_ESCAPE_KEEP_REFERENCES (0x8) and XML_ESCAPE_QUOTES (0x100) pass to XmlEscape.

class CXmlDoc {
 public:
  // An empty document (not well-formed).
  CXmlDoc();
  CXmlDoc(const CXmlDoc&) = delete;
  CXmlDoc& operator=(const CXmlDoc&) = delete;

  // Replaces the document (null = empty), clears the result text and parses.
  // Returns IsWellFormed().
  bool SetDocText(std::string_view text = {});
  bool SetDocText(const char* text);

  // Reads the whole file and parses it. False when the file cannot be read or
  // decoded (the document stays as it was) or the document is not well-formed.
  // Only a regular file of at most kXmlMaxFileBytes is read (a link to one is
  // followed); a FIFO, a device or a folder is refused at once, never waited
  // for or read without end.
  bool LoadFile(const std::filesystem::path& path);
  // Writes the whole document in its declared encoding, replacing the file
  // atomically, with mode 0600 whatever the umask or the old file's mode.
  // False when it cannot be encoded or written (the old file stays).
  bool SaveFile(const std::filesystem::path& path);

  // The first element named `name` (empty or null: any) after the current
  // one at its level, or from the parent's first child when there is no
  // current element. It becomes current; on failure nothing changes.
  bool FindElement(std::string_view name = {});
  bool FindElement(const char* name);
  // The current element becomes the parent, the child position current.
  // False, changing nothing, without a current element.
  bool EnterElement();
  // The parent becomes current, the current element the child position.
  // False, changing nothing, at the top level.
  bool LeaveElement();

  // A new element after the current one (at the end of the parent without
  // one), written "<name/>" or "<name>text</name>" with the text escaped, and
  // a CR LF. It becomes current. False for a name that cannot be a tag name or
  // a document that would grow beyond what the table can address.
  bool AddElement(std::string_view name, std::string_view text = {}, int flags = 0);
  bool AddElement(std::string_view name, const char* text, int flags = 0);
  bool AddElementInt(std::string_view name, int value, int flags = 0);

  // Sets name="value" in the start tag of `element` (the value escaped with
  // quotes), replacing its value or appending the attribute after the last
  // one. False when `element` is 0 or unknown, there is no current element,
  // the name cannot be an attribute name, or the start tag would grow beyond
  // what the table can hold.
  bool SetAttribute(XmlElemIndex element, std::string_view name, std::string_view value);
  bool SetAttributeInt(XmlElemIndex element, std::string_view name, int value);

  // The unescaped value; the name itself for an attribute without a value;
  // empty when the attribute is absent, `element` is 0 or unknown, or there
  // is no current element.
  std::string GetAttributeAt(XmlElemIndex element, std::string_view name) const;
  std::string GetAttribute(std::string_view name) const;

  // The element's text: empty for an element with child elements or without
  // content; else its content unescaped, or, when it holds markup, its text
  // nodes unescaped and its CDATA sections as they stand, joined.
  std::string GetTextAt(XmlElemIndex element) const;
  std::string GetText() const;

  // The last parse found no error, a root element exists and has no sibling.
  bool IsWellFormed() const;

  // The current element (0 = none): the index the attribute setters take.
  XmlElemIndex GetCurrentElement() const { return current_; }
  const std::string& GetDocText() const { return doc_; }
  // A short report of the last load, save or parse: "412 bytes", "412 bytes,
  // No root element", or the error of a failed read or write.
  const std::string& GetResultText() const { return result_; }

  // The element table as it stands (record 0 is the document): for checks
  // of its consistency. Valid until the next edit or parse.
  XmlElemIndex ElementCount() const { return nextFree_; }
  const XmlElemRecord& ElementRecord(XmlElemIndex index) const { return table_[index]; }

 private:
  struct AttributeSpan {
    bool found = false;
    std::size_t nameStart = 0;
    std::size_t nameEnd = 0;
    bool hasValue = false;
    bool quoted = false;
    std::size_t valueStart = 0;
    std::size_t valueLength = 0;
  };

  bool Parse();
  void ParseElements(std::string& firstError);
  void NoteError(std::string& firstError, std::string text);
  void CloseNotEnded(XmlElemIndex element);
  XmlElemIndex NewRecord();
  std::uint32_t DepthUnder(XmlElemIndex parent) const;

  void AppendChild(XmlElemIndex parent, XmlElemIndex child);
  void InsertAfter(XmlElemIndex sibling, XmlElemIndex child);
  void InsertBefore(XmlElemIndex sibling, XmlElemIndex child);

  bool Splice(std::size_t pos, std::size_t removed, std::string_view inserted);
  void MovePositions(std::size_t pos, std::int64_t delta);

  bool IsElement(XmlElemIndex element) const { return element != 0 && element < nextFree_; }
  std::string_view TagName(XmlElemIndex element) const;
  AttributeSpan FindAttribute(XmlElemIndex element, std::string_view name) const;
  std::size_t AttributeInsertionPoint(XmlElemIndex element) const;
  void AppendResult(std::string_view text);

  std::string doc_;
  std::string result_;
  XmlElemIndex parent_ = 0;
  XmlElemIndex current_ = 0;
  XmlElemIndex child_ = 0;
  XmlElemIndex nextFree_ = 1;
  int nodeKind_ = 0;  // 1 while the current position is an element
  XmlElemTable table_;
};
