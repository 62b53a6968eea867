#pragma once
// Escaping and unescaping of XML texts, and CDATA sections.
#include <string>
#include <string_view>

// Flags of XmlEscape; CXmlDoc::AddElement passes the same bits on.
inline constexpr int XML_ESCAPE_KEEP_REFERENCES = 0x8;  // an '&' that starts a well-formed reference stays
inline constexpr int XML_ESCAPE_QUOTES = 0x100;         // "'" and '"' are escaped too

// '<', '&' and '>' as "&lt;", "&amp;" and "&gt;"; with XML_ESCAPE_QUOTES also
// "&apos;" and "&quot;". With XML_ESCAPE_KEEP_REFERENCES an '&' followed by a
// letter, '#', ':' or '_', then letters, digits, '-', '.', ':' or '_' up to a
// ';' is kept as it stands.
std::string XmlEscape(std::string_view text, int flags = 0);

// The five entities and character references ("&#65;", "&#x4E2D;", up to 7
// digits) become their characters, as UTF-8 of one to four bytes. A reference
// to 0, to a surrogate or beyond U+10FFFF, one without digits or without its
// ';', and any other entity name stay as they stand.
std::string XmlUnescape(std::string_view text);

// "<![CDATA[" + text + "]]>", each "]]>" inside written as "]]]]><![CDATA[>".
std::string XmlCdataWrap(std::string_view text);
