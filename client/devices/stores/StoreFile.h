#pragma once
// What the configuration stores share: reading numbers from attributes,
// the default names, and saving and loading documents with the failures
// logged (the operator is never told; the records in memory stay).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

class CXmlDoc;

// The value of the leading decimal digits of an attribute (after white space
// and a sign), as atoi reads them; 0 when there are none. A value beyond the
// range of int is cut to its nearest end.
int StoreIntFromText(std::string_view text);

// "报警策略%d" under language 2052, the Portuguese pattern under 1000, else
// the English one, with the number, cut to at most 126 bytes on a character
// boundary.
std::string StoreDefaultName(const char* chinese, const char* english, const char* portuguese, int languageId,
                             int number);

class DamagedFileGuard;

// Whether no store file is there: nothing at `file`, or a link that names no
// file (yet), which the save makes through the link.
bool StoreFileMissing(const std::filesystem::path& file);

// doc.LoadFile(file). A file that exists but cannot be used is logged, since
// the store then replaces or ignores it, and marked damaged in `damaged`
// when one is given.
bool LoadStoreDocument(CXmlDoc& doc, const std::filesystem::path& file, DamagedFileGuard* damaged = nullptr);

// doc.SaveFile(file); a failure is logged with the file and the reason, and
// the reason (the system's error text) goes to *error.
bool SaveStoreDocument(CXmlDoc& doc, const std::filesystem::path& file, std::string* error = nullptr);

// Puts a file that exists but cannot be used out of the way before it would
// be written over: renames "x.xml" to "x.xml.damaged", or to
// "x.xml.damaged.2", ".3" ... when that name is taken, never replacing a
// file. The new path, or nothing (logged) when it could not be renamed.
std::optional<std::filesystem::path> KeepDamagedFileAside(const std::filesystem::path& file);

// A configuration file found damaged when it was read: before the first
// write over it, it is put aside (KeepDamagedFileAside), so that what the
// operator had in it is never lost. When it cannot be put aside, nothing is
// written over it for the rest of the run.
class DamagedFileGuard {
 public:
  void MarkDamaged() { damaged_ = true; }
  // Whether `file` may be written now; false (logged once, the reason in
  // *error) while a damaged file stands there that could not be put aside.
  bool MayWrite(const std::filesystem::path& file, std::string* error = nullptr);

 private:
  bool damaged_ = false;
  bool refused_ = false;
};
