#pragma once
// The bytes of XML configuration files. A document is UTF-8 inside the
// program; on disk it is in the encoding its declaration names. The program's
// own files declare encoding="gb2312" and are written as GB18030 (a superset
// of GB2312 and GBK, so files of earlier installations read back and other
// XML tools read ours); a file without a declared encoding is UTF-8.
#include <optional>
#include <string>
#include <string_view>

enum class XmlFileCharset { Utf8, Gb18030 };

// The charset named by the XML declaration at the start of the text (after a
// UTF-8 byte order mark, if any): "gb2312", "gbk" and "gb18030" read as
// GB18030, "utf-8" and a missing declaration or encoding as UTF-8, in any
// letter case. nullopt with an error text for any other name.
std::optional<XmlFileCharset> XmlDeclaredCharset(std::string_view text, std::string* error);

// File bytes to the document text; nullopt with an error text when the
// declared encoding is unknown or the bytes are not valid in it.
std::optional<std::string> DecodeXmlFile(std::string_view bytes, std::string* error);

// The document text to file bytes in its declared encoding; nullopt with an
// error text when the text cannot be written in it.
std::optional<std::string> EncodeXmlFile(std::string_view text, std::string* error);
