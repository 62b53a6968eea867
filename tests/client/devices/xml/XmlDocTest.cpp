/*
 * Checks the XML document class that edits its text in place while keeping a table of element
 * positions, together with the escaping helpers and the loading and saving of files. Tests parse a
 * text, move with FindElement, EnterElement and LeaveElement, edit at the current position, and
 * then compare the exact text. After edits, the table is checked against the text as well, since a
 * wrong offset could stay hidden until a later edit. The file tests cover the encoding named in
 * the declaration, refusals that must keep the loaded document, and saves that must keep the old
 * file.
 */
#include "client/devices/xml/XmlDoc.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "client/devices/xml/XmlText.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Encoding.h"
#include "tests/client/devices/xml/XmlTableCheck.h"
#include "tests/platform/sys/TestSupport.h"

namespace {

using platform::sys::testing_support::ReadBytes;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

// The root has no line break inside, so the breaks expected after adding Items come from
// AddElement.
constexpr char kSchemesRoot[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schemes></Schemes>";

// The table describes the text, and a fresh parse of the text gives the same tree.
void ExpectConsistent(const CXmlDoc& doc) {
  // The structure is compared only if the text parses again. For text that does not, such as one
  // with an open element or two roots, only the table's own check applies, so those tests inspect
  // the table directly.
  const xml_check::TableReport edited = xml_check::CheckXmlTable(doc);
  EXPECT_EQ(edited.error, "") << doc.GetDocText();
  CXmlDoc fresh;
  if (fresh.SetDocText(doc.GetDocText())) {
    EXPECT_EQ(edited.structure, xml_check::CheckXmlTable(fresh).structure) << doc.GetDocText();
  }
}

TEST(XmlDocParse, ReportsTheFirstErrorOfADocument) {
  // One character over the longest accepted name; the table of cases has 1020 characters pass and
  // 1021 fail.
  const std::string longName(1021, 'n');
  // Offsets count from zero and normally point at the '<' of the markup. In the mismatch message
  // the end tag's offset is that of its slash: in "<a><b></a>" it is 7, while the start tag b is
  // given as 3.
  const struct {
    std::string text;
    bool wellFormed;
    std::string result;
  } cases[] = {
      {"", false, "Empty document"},
      {"<a/>", true, ""},
      {"<a b=\"1\"/>", true, ""},
      {"<a />", true, ""},
      {"<a b='>'></a>", true, ""},
      {"<?xml version=\"1.0\"?>\r\n<!-- c --><a/>\r\n", true, ""},
      {"<!DOCTYPE a [<!ENTITY x 'y'>]><a/>", true, ""},
      {"<a><![CDATA[<b>]]></a>", true, ""},
      {"<a></b></a>", false, "No start tag for end tag 'b' at offset 3"},
      {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
      {"<a/><b/>", false, "Root element has sibling"},
      {" \r\n\t", false, "No root element"},
      {"<!-- only a comment -->", false, "No root element"},
      {"<a>", false, "Element 'a' at offset 0 not ended"},
      {"<a><1></a>", false, "Incorrect tag name character at offset 3"},
      {"<a><!-x></a>", false, "Incorrect comment tag at offset 3"},
      {"<a><![x></a>", false, "Incorrect tag at offset 3"},
      {"<a><!x></a>", false, "Incorrect ! tag at offset 3"},
      {"<a><!-- x", false, "Comment at offset 3 unterminated"},
      {"<a><![CDATA[x", false, "CDATA Section at offset 3 unterminated"},
      {"<a><?pi", false, "Processing instruction at offset 3 unterminated"},
      {"<!DOCTYPE a [", false, "Doctype at offset 0 unterminated"},
      {"<a x='1", false, "Element tag at offset 0 unterminated"},
      {"<a></a", false, "Element end tag at offset 3 unterminated"},
      // What the element table cannot hold is an error, not a corrupt record.
      {"<" + std::string(1020, 'n') + "/>", true, ""},
      {"<" + longName + "></" + longName + ">", false, "Element name at offset 0 too long"},
      {"<a></a" + std::string(1100, ' ') + ">", false, "Element end tag at offset 3 too long"},
      {"<a b=\"" + std::string(4 << 20, 'x') + "\"/>", false, "Element tag at offset 0 too long"},
  };
  for (const auto& c : cases) {
    CXmlDoc doc;
    EXPECT_EQ(doc.SetDocText(c.text), c.wellFormed) << c.text.substr(0, 60);
    EXPECT_EQ(doc.IsWellFormed(), c.wellFormed);
    EXPECT_EQ(doc.GetResultText(), c.result) << c.text.substr(0, 60);
    // Holds for the refused documents too: after an error the table must still describe the text,
    // because callers can go on navigating a damaged document. The messages are cut to 60
    // characters since one case is over 4 MiB long.
    EXPECT_EQ(xml_check::CheckXmlTable(doc).error, "") << c.text.substr(0, 60);
  }
}

// In the structure string, name@offset+length gives an element's place, brackets hold its children
// and '!' marks one without an end tag. Here a@3+3! covers just "<a>", and c@10+10 covers "<c
// x='1'/>".
TEST(XmlDocParse, KeepsEveryElementOfADamagedDocument) {
  CXmlDoc doc;
  EXPECT_FALSE(doc.SetDocText("<r><a><b/><c x='1'/></r>"));
  // a was not ended: its children follow it as children of r.
  EXPECT_EQ(xml_check::CheckXmlTable(doc).structure, "r@0+24[a@3+3!,b@6+4,c@10+10]");
  ASSERT_TRUE(doc.FindElement("r"));
  ASSERT_TRUE(doc.EnterElement());
  // The c element must be reachable as a child of r, although the source nests it in the unended
  // a.
  ASSERT_TRUE(doc.FindElement("c"));
  EXPECT_EQ(doc.GetAttribute("x"), "1");
}

TEST(XmlDocNavigation, FindsForwardAndLeavesThePositionOnAMiss) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText("<?xml version=\"1.0\"?>\r\n<Root>\r\n<Item ID=\"1\"/>\r\n<Other/>\r\n<Item ID=\"2\"/>\r\n"
                             "<Last>t</Last>\r\n</Root>\r\n"));
  EXPECT_FALSE(doc.EnterElement()) << "no current element yet";
  EXPECT_FALSE(doc.LeaveElement()) << "already at the top level";
  ASSERT_TRUE(doc.FindElement("Root"));
  ASSERT_TRUE(doc.EnterElement());
  // A miss must not move the position: the next search still starts at the beginning and finds the
  // first Item.
  EXPECT_FALSE(doc.FindElement("Missing"));
  ASSERT_TRUE(doc.FindElement("Item"));
  EXPECT_EQ(doc.GetAttribute("ID"), "1");
  ASSERT_TRUE(doc.FindElement("Item[2]")) << "the search name may go on with '['";
  EXPECT_EQ(doc.GetAttribute("ID"), "2");
  EXPECT_FALSE(doc.FindElement("Item"));
  EXPECT_EQ(doc.GetAttribute("ID"), "2") << "the last Item stays current";
  EXPECT_FALSE(doc.FindElement("Other")) << "an element before the current one is not found again";
  EXPECT_FALSE(doc.FindElement("Las")) << "a prefix of the name is not the name";
  // A null name matches whichever element comes next, here Last, the one sibling after the second
  // Item.
  ASSERT_TRUE(doc.FindElement(nullptr));
  EXPECT_EQ(doc.GetText(), "t");
  ASSERT_TRUE(doc.LeaveElement());
  // Root is current again after leaving, and the search begins behind it. The miss keeps Root
  // current, which the following EnterElement relies on.
  EXPECT_FALSE(doc.FindElement("Root")) << "searches go on after the element left";
  ASSERT_TRUE(doc.EnterElement());
  EXPECT_EQ(doc.GetText(), "t") << "entering again returns to the element that was current inside";
  EXPECT_FALSE(doc.FindElement());
}

TEST(XmlDocAttributes, ReadsEveryFormOfValue) {
  CXmlDoc doc;
  // Covers double, single and no quotes, a name without a value, and spaces around the equals
  // sign. The references in six are decoded on reading.
  ASSERT_TRUE(doc.SetDocText("<a one=\"1\" two='2' three=3 four six = \"&lt;6&gt; &amp; &quot;&apos;\"/>"));
  ASSERT_TRUE(doc.FindElement("a"));
  EXPECT_EQ(doc.GetAttribute("one"), "1");
  EXPECT_EQ(doc.GetAttribute("two"), "2");
  EXPECT_EQ(doc.GetAttribute("three"), "3");
  EXPECT_EQ(doc.GetAttribute("four"), "four") << "a name without a value gives the name";
  EXPECT_EQ(doc.GetAttribute("six"), "<6> & \"'");
  // An absent name gives an empty string, and so does "on", which is merely the beginning of
  // "one". A caller cannot tell an absent attribute from an empty one by this result.
  EXPECT_EQ(doc.GetAttribute("five"), "");
  EXPECT_EQ(doc.GetAttribute("on"), "");
  EXPECT_EQ(doc.GetAttributeAt(0, "one"), "");
}

TEST(XmlDocAttributes, SettingMovesLaterElementsAndKeepsTheOrder) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText("<r>\r\n<i a=\"1\"/>\r\n<j b='x'>t</j>\r\n<k c=3 d />\r\n<l/>\r\n</r>"));
  ASSERT_TRUE(doc.FindElement("r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement("i"));
  // The value grows from one character to nineteen, so the text of every later element moves by
  // eighteen and the table offsets have to follow.
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), "a", "a much longer value"));
  // A new attribute goes after the existing ones and before the "/>", with quotes, ampersand and
  // angle brackets escaped.
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), "z", "say \"hi\" & <bye>"));
  ExpectConsistent(doc);
  ASSERT_TRUE(doc.FindElement("j"));
  ASSERT_TRUE(doc.SetAttributeInt(doc.GetCurrentElement(), "b", -42));
  ASSERT_TRUE(doc.FindElement("k"));
  // An empty value is written as c="" and does not remove the attribute. The next call turns the
  // bare name d into d="4" in its old place.
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), "c", ""));
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), "d", "4"));
  ASSERT_TRUE(doc.FindElement("l"));
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), "e", "5"));
  // Element index 0 stands for no element. This call and the two with unusable names must fail
  // without touching the text, which the full comparison below confirms.
  EXPECT_FALSE(doc.SetAttribute(0, "e", "5"));
  EXPECT_FALSE(doc.SetAttribute(doc.GetCurrentElement(), "bad name", "5"));
  EXPECT_FALSE(doc.SetAttribute(doc.GetCurrentElement(), "x>", "5"));
  // Rewritten values take double quotes whatever they had before, as with b='x'. Everything else
  // stays as typed, including the space before "/>" in k.
  EXPECT_EQ(doc.GetDocText(),
            "<r>\r\n<i a=\"a much longer value\" z=\"say &quot;hi&quot; &amp; &lt;bye&gt;\"/>\r\n<j b=\"-42\">t</j>\r\n"
            "<k c=\"\" d=\"4\" />\r\n<l e=\"5\"/>\r\n</r>");
  ExpectConsistent(doc);

  // Reading through a second document shows that the escaped form in the text, not some value kept
  // in memory, yields the original strings.
  CXmlDoc back;
  ASSERT_TRUE(back.SetDocText(doc.GetDocText()));
  ASSERT_TRUE(back.FindElement("r") && back.EnterElement() && back.FindElement("i"));
  EXPECT_EQ(back.GetAttribute("z"), "say \"hi\" & <bye>");
  ASSERT_TRUE(back.FindElement("j"));
  EXPECT_EQ(back.GetAttribute("b"), "-42");
  EXPECT_EQ(back.GetText(), "t");
}

TEST(XmlDocAttributes, NeedACurrentElement) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText("<r><i a='1'/></r>"));
  ASSERT_TRUE(doc.FindElement("r"));
  const XmlElemIndex root = doc.GetCurrentElement();
  // The root index still names a real element, but entering leaves no element current. Both calls
  // are then refused even with that valid index, and the text stays the same.
  ASSERT_TRUE(doc.EnterElement());  // no child position: nothing current
  EXPECT_FALSE(doc.SetAttribute(root, "x", "1"));
  EXPECT_EQ(doc.GetAttributeAt(root, "x"), "");
  EXPECT_EQ(doc.GetDocText(), "<r><i a='1'/></r>");
}

TEST(XmlDocAttributes, AnEditThatWouldMoveTheEndOfADamagedTagIsRefused) {
  // The unquoted value n" holds a quote: written as s="v", the quote of t
  // would no longer be closed and the tag would run on.
  const std::string text = "<r><a s=n\" t=\"x></a></r>";
  CXmlDoc doc;
  // In this text the quote after n pairs with the one after t=, so the '>' behind x ends the tag
  // and the document parses.
  ASSERT_TRUE(doc.SetDocText(text));
  ASSERT_TRUE(doc.FindElement("r") && doc.EnterElement() && doc.FindElement("a"));
  EXPECT_EQ(doc.GetAttribute("s"), "n\"");
  EXPECT_FALSE(doc.SetAttribute(doc.GetCurrentElement(), "s", "v"));
  // A refusal has to come without side effects: neither the text nor the table may show a
  // half-made edit.
  EXPECT_EQ(doc.GetDocText(), text);
  EXPECT_EQ(xml_check::CheckXmlTable(doc).error, "");
}

TEST(XmlDocAdd, BuildsTheStoreLayout) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText(kSchemesRoot));
  ASSERT_TRUE(doc.FindElement("Schemes"));
  ASSERT_TRUE(doc.EnterElement());
  // The first Item becomes the child of the entered root. It is then current, so the second one
  // follows it, which keeps the Items in the order they were added.
  for (int id = 1; id <= 2; ++id) {
    ASSERT_TRUE(doc.AddElement("Item", nullptr, 0));
    ASSERT_TRUE(doc.SetAttributeInt(doc.GetCurrentElement(), "ID", id));
    ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), "Name", "报警策略" + std::to_string(id)));
  }
  // Leaving makes Schemes current again; a further AddElement would then go beside the root, not
  // into it.
  ASSERT_TRUE(doc.LeaveElement());
  EXPECT_EQ(doc.GetDocText(),
            "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schemes>\r\n<Item ID=\"1\" Name=\"报警策略1\"/>\r\n"
            "<Item ID=\"2\" Name=\"报警策略2\"/>\r\n</Schemes>");
  EXPECT_TRUE(doc.IsWellFormed());
  ExpectConsistent(doc);
}

TEST(XmlDocAdd, PlacesElementsByParentAndFlags) {
  // Null and empty text both give a self-closing tag, and a self-closing parent is opened into a
  // pair of tags first. With nothing current, a new element goes behind the last child, or before
  // the first with XML_ADD_BEFORE. In the CDATA case "]]>" would end the section early, so it is
  // split between "]]" and ">" over two sections. With references kept, "&amp;" is not escaped
  // again and reads back as "&".
  const struct {
    const char* start;
    const char* name;
    const char* text;
    int flags;
    const char* expected;
    const char* readBack;
  } cases[] = {
      {"<r/>", "a", nullptr, 0, "<r>\r\n<a/>\r\n</r>", ""},
      {"<r />", "a", "1 < 2 & 3", 0, "<r >\r\n<a>1 &lt; 2 &amp; 3</a>\r\n</r>", "1 < 2 & 3"},
      {"<r>\r\n<x/>\r\n</r>", "a", "", XML_ADD_SPACE_BEFORE_SLASH, "<r>\r\n<x/>\r\n<a />\r\n</r>", ""},
      {"<r><x/></r>", "a", "t", XML_ADD_NO_BREAKS, "<r><x/><a>t</a></r>", "t"},
      {"<r></r>", "a", "]]>'\"", XML_ADD_CDATA, "<r>\r\n<a><![CDATA[]]]]><![CDATA[>'\"]]></a>\r\n</r>", "]]>'\""},
      {"<r></r>", "a", "'\"&amp;", XML_ESCAPE_QUOTES | XML_ESCAPE_KEEP_REFERENCES,
       "<r>\r\n<a>&apos;&quot;&amp;</a>\r\n</r>", "'\"&"},
      {"<r>\r\n<x/>\r\n</r>", "a", nullptr, XML_ADD_BEFORE, "<r>\r\n<a/>\r\n<x/>\r\n</r>", ""},
  };
  for (const auto& c : cases) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDocText(c.start));
    ASSERT_TRUE(doc.FindElement("r") && doc.EnterElement());
    ASSERT_TRUE(doc.AddElement(c.name, c.text, c.flags)) << c.start;
    EXPECT_EQ(doc.GetDocText(), c.expected) << c.start;
    // No search comes between the adding and the reading, so this also shows that the added
    // element is the current one.
    EXPECT_EQ(doc.GetText(), c.readBack) << c.start;
    ExpectConsistent(doc);
  }
}

TEST(XmlDocAdd, AddsAfterTheCurrentElementBeforeItOrAsItsChild) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText("<r>\r\n<a/>\r\n<c/>\r\n</r>"));
  ASSERT_TRUE(doc.FindElement("r") && doc.EnterElement() && doc.FindElement("a"));
  ASSERT_TRUE(doc.AddElement("b"));  // after a, before c
  ASSERT_TRUE(doc.FindElement("c"));
  ASSERT_TRUE(doc.AddElement("c0", nullptr, XML_ADD_BEFORE));
  // The first child turns "<c0/>" into a pair of tags. The second goes after k1, because the
  // parent remembers its child position.
  ASSERT_TRUE(doc.AddElement("k1", nullptr, XML_ADD_CHILD));  // into c0, which stays current
  ASSERT_TRUE(doc.AddElement("k2", nullptr, XML_ADD_CHILD));
  EXPECT_EQ(doc.GetDocText(), "<r>\r\n<a/>\r\n<b/>\r\n<c0>\r\n<k1/>\r\n<k2/>\r\n</c0>\r\n<c/>\r\n</r>");
  ExpectConsistent(doc);
  ASSERT_TRUE(doc.EnterElement());  // the child position, k2, becomes current
  // The element k1 lies before k2, and searches go forward only.
  EXPECT_FALSE(doc.FindElement("k1"));
  EXPECT_FALSE(doc.AddElement("bad name"));
  EXPECT_FALSE(doc.AddElement(std::string(1021, 'n')));
  // A start-only element is written without an end tag, so giving it text is refused.
  EXPECT_FALSE(doc.AddElement("s", "text", XML_ADD_START_ONLY));
}

TEST(XmlDocAdd, AnOpenElementGrowsOverItsChildren) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText("<r></r>"));
  ASSERT_TRUE(doc.FindElement("r") && doc.EnterElement());
  // Writes "<open>" with no end tag. The text alone no longer tells where the element ends, so the
  // table has to record it.
  ASSERT_TRUE(doc.AddElement("open", nullptr, XML_ADD_START_ONLY));
  ASSERT_TRUE(doc.AddElement("a", nullptr, XML_ADD_CHILD));
  ASSERT_TRUE(doc.AddElement("b", nullptr, XML_ADD_CHILD));
  // Goes in as a sibling of open, not as its child, since open is still the current element.
  ASSERT_TRUE(doc.AddElement("after"));
  EXPECT_EQ(doc.GetDocText(), "<r>\r\n<open>\r\n<a/>\r\n<b/>\r\n<after/>\r\n</r>");
  EXPECT_EQ(xml_check::CheckXmlTable(doc).error, "");
  // The open element starts at 5 with the 6 characters of "<open>" and grows by 6 for each child,
  // a line break and a four-character tag: 6 + 6 + 6 = 18. It ends right behind b, at 23. A fresh
  // parse would fail on the missing end tag, so the expected tree is spelled out.
  EXPECT_EQ(xml_check::CheckXmlTable(doc).structure, "r@0+39[open@5+18![a@13+4,b@19+4],after@25+8]");
}

TEST(XmlDocAdd, TopLevelAndEmptyDocuments) {
  CXmlDoc doc;
  EXPECT_FALSE(doc.IsWellFormed());
  // Works on a document that was never given text. At the top level the line break follows the
  // element, whereas inside a parent one also comes before the first child.
  ASSERT_TRUE(doc.AddElementInt("n", 7));
  EXPECT_EQ(doc.GetDocText(), "<n>7</n>\r\n");
  EXPECT_EQ(doc.GetText(), "7");
  // Adding a second root is allowed although parsing such a text reports an error, which is why
  // only the table check follows.
  ASSERT_TRUE(doc.AddElement("m"));
  EXPECT_EQ(doc.GetDocText(), "<n>7</n>\r\n<m/>\r\n");
  EXPECT_EQ(xml_check::CheckXmlTable(doc).error, "");
}

TEST(XmlDocText, JoinsTextAndCdataAndSkipsTheRest) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText("<r><a>x &lt; y</a><b>1<!-- c -->2<![CDATA[<3>]]>&amp;<?p?> </b><c><d/></c><e/></r>"));
  ASSERT_TRUE(doc.FindElement("r") && doc.EnterElement());
  ASSERT_TRUE(doc.FindElement("a"));
  EXPECT_EQ(doc.GetText(), "x < y");
  ASSERT_TRUE(doc.FindElement("b"));
  // The pieces around the comment are joined, the CDATA content is taken over and "&amp;" is
  // decoded. The processing instruction and the lone space after it add nothing.
  EXPECT_EQ(doc.GetText(), "12<3>&");
  ASSERT_TRUE(doc.FindElement("c"));
  EXPECT_EQ(doc.GetText(), "") << "an element with children has no text";
  ASSERT_TRUE(doc.FindElement("e"));
  EXPECT_EQ(doc.GetText(), "");
  EXPECT_EQ(doc.GetTextAt(0), "");
}

TEST(XmlText, EscapesAndUnescapes) {
  // Quotes are left alone by default, which is enough for element text; attribute values need
  // XML_ESCAPE_QUOTES.
  EXPECT_EQ(XmlEscape("<a & 'b' \"c\">"), "&lt;a &amp; 'b' \"c\"&gt;");
  EXPECT_EQ(XmlEscape("<a & 'b' \"c\">", XML_ESCAPE_QUOTES), "&lt;a &amp; &apos;b&apos; &quot;c&quot;&gt;");
  // Only complete references are kept. In "&x y" no semicolon follows the name and in "&;" there
  // is no name, so both ampersands are escaped.
  EXPECT_EQ(XmlEscape("&amp; &#65; &x y& &;", XML_ESCAPE_KEEP_REFERENCES), "&amp; &#65; &amp;x y&amp; &amp;;");
  EXPECT_EQ(XmlCdataWrap("a]]>b"), "<![CDATA[a]]]]><![CDATA[>b]]>");

  // Whatever is not a valid reference stays as written: one without a semicolon, an unknown name,
  // an upper-case X, or a number that is zero, a surrogate such as D800, or above 10FFFF. Nothing
  // is dropped or replaced.
  const struct {
    const char* escaped;
    const char* plain;
  } cases[] = {
      {"&lt;&amp;&gt;&apos;&quot;", "<&>'\""},
      {"&#65;&#x41;", "AA"},
      {"&#x4E2D;", "中"},
      {"&#x7F;&#xE9;", "\x7F\xC3\xA9"},
      {"&#x1F600;&#128512;", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},  // beyond U+FFFF: four bytes
      {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
      {"&#;&#x;&foo;&lt&#65&", "&#;&#x;&foo;&lt&#65&"},
      {"&#0;&#xD800;&#x110000;&#12345678;", "&#0;&#xD800;&#x110000;&#12345678;"},
      {"&#X41;", "&#X41;"},
  };
  for (const auto& c : cases) EXPECT_EQ(XmlUnescape(c.escaped), c.plain) << c.escaped;
}

// ---------------------------------------------------------------------------
// Files

class XmlDocFile : public ::testing::Test {
 protected:
  std::filesystem::path File(const char* name) const { return dir_.path() / name; }
  TempDir dir_;
};

TEST_F(XmlDocFile, AnUnchangedDocumentIsWrittenBackByteForByte) {
  // Mixes line endings, a tab inside a tag, spaces around '=' and trailing blanks, details that a
  // writer rebuilding the text from a tree would lose.
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<!-- 报警 config -->\n<Config>\r\n  <softConfig a = '1'\t>"
      "中文 &amp; text</softConfig>\n<e/>\r\n\r\n<![CDATA[x]]></Config>\r\n  ";
  const std::optional<std::string> gb = platform::sys::Gb18030FromUtf8(utf8);
  ASSERT_TRUE(gb.has_value());
  for (const std::string& bytes : {*gb, std::string("<?xml version=\"1.0\" encoding='UTF-8'?><a>中</a>"),
                                   std::string("<a>\xEF\xBC\x81 no declaration</a>")}) {
    WriteBytes(File("in.xml"), bytes);
    CXmlDoc doc;
    ASSERT_TRUE(doc.LoadFile(File("in.xml"))) << doc.GetResultText();
    // The count is of bytes in the file, not of the UTF-8 text in memory. The two differ for the
    // GB18030 case, where a Chinese character here takes two bytes instead of three.
    EXPECT_EQ(doc.GetResultText(), std::to_string(bytes.size()) + " bytes");
    ASSERT_TRUE(doc.SaveFile(File("out.xml"))) << doc.GetResultText();
    EXPECT_EQ(ReadBytes(File("out.xml")), bytes);
  }
}

TEST_F(XmlDocFile, ChineseNamesGoToDiskAsGb18030AndComeBack) {
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText(kSchemesRoot));
  ASSERT_TRUE(doc.FindElement("Schemes") && doc.EnterElement());
  ASSERT_TRUE(doc.AddElement("Item"));
  ASSERT_TRUE(doc.SetAttribute(doc.GetCurrentElement(), "Name", "报警策略1"));
  ASSERT_TRUE(doc.SaveFile(File("alarmscheme.xml")));

  const std::string bytes = ReadBytes(File("alarmscheme.xml"));
  // The literal is split before the 1 because a hex escape takes all the hex digits that follow:
  // unsplit, the compiler would read \xD41 as a single value.
  const std::string gb18030Name = "Name=\"\xB1\xA8\xBE\xAF\xB2\xDF\xC2\xD4" "1\"";  // 报警策略1
  EXPECT_NE(bytes.find(gb18030Name), std::string::npos);
  EXPECT_EQ(bytes.find("报警"), std::string::npos) << "no UTF-8 on disk";
  // After a save the result text reports the encoded size that went to disk.
  EXPECT_EQ(doc.GetResultText(), std::to_string(bytes.size()) + " bytes");

  CXmlDoc back;
  ASSERT_TRUE(back.LoadFile(File("alarmscheme.xml")));
  ASSERT_TRUE(back.FindElement("Schemes") && back.EnterElement() && back.FindElement("Item"));
  EXPECT_EQ(back.GetAttribute("Name"), "报警策略1");
}

TEST_F(XmlDocFile, HonoursTheDeclaredEncoding) {
  const std::string name = "\xD6\xD0\xCE\xC4";  // 中文 in GBK
  // Without a declaration, or without an encoding in it, the bytes must be UTF-8, so the same GBK
  // bytes that load under "GBK" are refused in the last case. The lone \x81 is a lead byte with no
  // valid second byte, and the message repeats the name the file declared.
  const struct {
    std::string bytes;
    bool loads;
    std::string text;  // the Name read back, or the result text of a refusal
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"GBK\"?><a Name=\"" + name + "\"/>", true, "中文"},
      {"<?xml version=\"1.0\" encoding=\"gb18030\"?><a Name=\"" + name + "\"/>", true, "中文"},
      {"<?xml version=\"1.0\" encoding=\"utf-8\"?><a Name=\"中文\"/>", true, "中文"},
      {"<?xml version=\"1.0\"?><a Name=\"中文\"/>", true, "中文"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a Name=\"中文\"/>", true, "中文"},
      {"<?xml version=\"1.0\" encoding=\"latin1\"?><a/>", false, "Unsupported encoding 'latin1'"},
      {"<?xml version=\"1.0\" encoding=\"gb2312\"?><a Name=\"\x81\"/>", false, "Text is not valid gb2312"},
      {"<a Name=\"" + name + "\"/>", false, "Text is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    WriteBytes(File("in.xml"), c.bytes);
    CXmlDoc doc;
    // Gives the document something to lose, so that a refused load which cleared or replaced it
    // would be noticed.
    ASSERT_TRUE(doc.SetDocText("<kept/>"));
    EXPECT_EQ(doc.LoadFile(File("in.xml")), c.loads) << c.bytes;
    if (c.loads) {
      ASSERT_TRUE(doc.FindElement("a"));
      EXPECT_EQ(doc.GetAttribute("Name"), c.text);
    } else {
      EXPECT_EQ(doc.GetResultText(), std::to_string(c.bytes.size()) + " bytes, " + c.text);
      EXPECT_EQ(doc.GetDocText(), "<kept/>") << "a file that cannot be read leaves the document";
    }
  }
}

TEST_F(XmlDocFile, AMalformedOrMissingFileIsRefusedWithItsError) {
  WriteBytes(File("bad.xml"), "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schemes><Item></Schemes>");
  CXmlDoc doc;
  EXPECT_FALSE(doc.LoadFile(File("bad.xml")));
  // The declaration takes 40 bytes and its line break 2, so Schemes starts at 42 and Item at 51.
  // The end tag starts at 57 and its slash, the reported offset, is at 58.
  EXPECT_EQ(doc.GetResultText(),
            "67 bytes, End tag 'Schemes' at offset 58 does not match start tag 'Item' at offset 51");

  WriteBytes(File("empty.xml"), "");
  EXPECT_FALSE(doc.LoadFile(File("empty.xml")));
  EXPECT_EQ(doc.GetResultText(), "0 bytes, Empty document");

  ASSERT_TRUE(doc.SetDocText("<kept/>"));
  // The earlier refusals left their own result text, so finding the system's error here shows that
  // each load replaces it.
  EXPECT_FALSE(doc.LoadFile(File("missing.xml")));
  EXPECT_NE(doc.GetResultText().find("No such file or directory"), std::string::npos) << doc.GetResultText();
  EXPECT_EQ(doc.GetDocText(), "<kept/>");
}

// What stands in a store's place may be no file to read to its end: each is
// refused at once with the reason, and the document stays as it was.
TEST_F(XmlDocFile, OnlyARegularFileOfBoundedSizeIsRead) {
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a plain
  // open would hang the test.
  ASSERT_EQ(::mkfifo(File("fifo.xml").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", File("zero.xml"));
  std::filesystem::create_directory(File("folder.xml"));
  WriteBytes(File("huge.xml"), "<a/>");
  // One byte over the limit, the smallest size that has to be refused.
  std::filesystem::resize_file(File("huge.xml"), kXmlMaxFileBytes + 1);  // sparse: no disk taken
  WriteBytes(File("fits.xml"), "<a/>");
  // A link to a regular file loads while the link to /dev/zero does not: what counts is the
  // target, not the link.
  std::filesystem::create_symlink(File("fits.xml"), File("link.xml"));
  const struct {
    const char* name;
    bool loads;
    const char* reason;
  } cases[] = {
      {"fifo.xml", false, "is not a regular file"},
      {"zero.xml", false, "is not a regular file"},
      {"folder.xml", false, "is not a regular file"},
      {"huge.xml", false, "is larger than"},
      {"link.xml", true, "4 bytes"},
  };
  for (const auto& c : cases) {
    CXmlDoc doc;
    ASSERT_TRUE(doc.SetDocText("<kept/>"));
    EXPECT_EQ(doc.LoadFile(File(c.name)), c.loads) << c.name;
    EXPECT_NE(doc.GetResultText().find(c.reason), std::string::npos) << c.name << ": " << doc.GetResultText();
    if (!c.loads) {
      EXPECT_EQ(doc.GetDocText(), "<kept/>") << c.name;
    }
  }
}

TEST_F(XmlDocFile, AFailedSaveLeavesTheOldFile) {
  WriteBytes(File("a.xml"), "<old/>");
  CXmlDoc doc;
  ASSERT_TRUE(doc.SetDocText("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<new/>"));
  {
    // While the hook lives, the writes fail as on a full disk. The inner braces end it before the
    // later saves, which must fail for their own reasons.
    platform::sys::ScopedFileWriteHook full([](int, const void*, std::size_t) -> ssize_t {
      errno = ENOSPC;
      return -1;
    });
    EXPECT_FALSE(doc.SaveFile(File("a.xml")));
  }
  EXPECT_NE(doc.GetResultText().find("No space left on device"), std::string::npos) << doc.GetResultText();
  EXPECT_EQ(ReadBytes(File("a.xml")), "<old/>");

  // Text that GB18030 cannot hold is refused before anything is written.
  ASSERT_TRUE(doc.SetDocText("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<new a=\"\xFF\"/>"));
  EXPECT_FALSE(doc.SaveFile(File("a.xml")));
  EXPECT_EQ(doc.GetResultText(), "Text cannot be written as gb2312");
  EXPECT_EQ(ReadBytes(File("a.xml")), "<old/>");
  // Saving does not create missing parent folders.
  EXPECT_FALSE(doc.SaveFile(dir_.path() / "no-folder" / "a.xml"));
}

}  // namespace
