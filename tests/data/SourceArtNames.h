#pragma once
// The art names that source code loads: the string literals of C++ sources
// that name a picture, cursor, sound or help file, as the manifest spells its
// paths. Tests use it to check that every name the code loads is generated.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace art::testing {

struct ArtReference {
  std::string name;      // the literal with "\\" read as '\' and any leading "%s" and separators cut
  int resourceId = 0;    // the id when the literal stands in an "{id, "name"}" pair, else 0
  std::string where;     // file:line
};

// The unescaped string literals of a C++ source, outside comments and
// character literals, each with the source text before it on its line.
struct Literal {
  std::string text;
  std::string before;
  int line = 0;
};
std::vector<Literal> StringLiterals(std::string_view source);

// The art references of one source text (file names ending in .png, .bmp,
// .ico, .cur, .wav or .pdf; snapshots and map pictures, which users make, are
// .jpg and not art).
std::vector<ArtReference> ArtReferences(std::string_view source, const std::string& fileName);

// The art references of every .cpp and .h file under the folder.
std::vector<ArtReference> ArtReferencesUnder(const std::filesystem::path& folder);

}  // namespace art::testing
