/*
 * Finds the art file names in C++ source by scanning its text, without compiling it. One pass over
 * the characters yields each string literal with its line number and the text before it on that
 * line. Literals ending in an art extension become references: the text loses its format prefix
 * and leading separators, and the text before it supplies a resource id if it ends in an opened
 * pair. The folder version does this for each source file it walks and joins the results. Nothing
 * is kept between calls.
 */
#include "tests/data/SourceArtNames.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

namespace art::testing {
namespace {

// The comparison uses a lower-case copy, so "A.PNG" counts as art too, while the reference keeps
// the spelling of the code for the exact lookup.
bool EndsWithArtExtension(std::string_view text) {
  static constexpr std::array<std::string_view, 6> kExtensions = {".png", ".bmp", ".ico", ".cur", ".wav", ".pdf"};
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return std::any_of(kExtensions.begin(), kExtensions.end(),
                     [&](std::string_view ext) { return std::string_view(lower).ends_with(ext); });
}

// "%s\Map\mapicon.png" → "Map\mapicon.png"; "\Playback\Play.png" → "Playback\Play.png".
std::string CutPrefix(std::string name) {
  // Just one "%s" at the very start is cut, then all separators after it. A text of nothing but
  // separators becomes empty.
  if (name.starts_with("%s")) name.erase(0, 2);
  const std::size_t first = name.find_first_not_of("\\/");
  return first == std::string::npos ? std::string() : name.substr(first);
}

// The id of an "{id, " that ends the text, or 0.
int PairId(std::string_view before) {
  // Shortens the view from its end, so the function reads backwards from the literal. For "{{280,
  // " it drops the space and the comma, takes 280, and then finds the brace.
  auto trim = [&] {
    while (!before.empty() && std::isspace(static_cast<unsigned char>(before.back()))) before.remove_suffix(1);
  };
  trim();
  if (before.empty() || before.back() != ',') return 0;
  before.remove_suffix(1);
  trim();
  std::size_t digits = 0;
  while (digits < before.size() && std::isdigit(static_cast<unsigned char>(before[before.size() - 1 - digits]))) {
    ++digits;
  }
  // Nine digits always fit an int, so std::stoi cannot throw here.
  if (digits == 0 || digits > 9) return 0;
  const int id = std::stoi(std::string(before.substr(before.size() - digits)));
  before.remove_suffix(digits);
  trim();
  // The brace is what makes it a pair: a plain call such as f(280, "a.png") gives 0.
  return !before.empty() && before.back() == '{' ? id : 0;
}

}  // namespace

// Comments and character literals are recognised before string quotes, so a quote inside them
// never opens a literal.
std::vector<Literal> StringLiterals(std::string_view source) {
  std::vector<Literal> literals;
  int line = 1;
  std::size_t lineStart = 0;
  std::size_t i = 0;
  while (i < source.size()) {
    const char c = source[i];
    if (c == '\n') {
      ++line;
      lineStart = ++i;
    } else if (source.substr(i, 2) == "//") {
      while (i < source.size() && source[i] != '\n') ++i;
    } else if (source.substr(i, 2) == "/*") {
      const std::size_t end = source.find("*/", i + 2);
      const std::size_t stop = end == std::string_view::npos ? source.size() : end + 2;
      // The skipped newlines are counted so that later literals keep their right line.
      line += static_cast<int>(std::count(source.begin() + i, source.begin() + stop, '\n'));
      i = stop;
    } else if (c == '\'') {
      // A character literal ('"', '\'', '\\'): skip it whole.
      ++i;
      while (i < source.size() && source[i] != '\'' && source[i] != '\n') i += source[i] == '\\' ? 2 : 1;
      ++i;
    } else if (c == '"') {
      Literal literal;
      // Taken at the opening quote, before the newlines of a raw literal's body are added.
      literal.line = line;
      literal.before = std::string(source.substr(lineStart, i - lineStart));
      const bool raw = i > 0 && source[i - 1] == 'R';
      ++i;
      if (raw) {
        const std::size_t open = source.find('(', i);
        // A raw literal ends only at its own delimiter: R"cpp( is closed by )cpp", and quotes or
        // backslashes before that are plain text.
        const std::string close = ")" + std::string(source.substr(i, open - i)) + "\"";
        const std::size_t end = source.find(close, open);
        const std::size_t stop = end == std::string_view::npos ? source.size() : end;
        literal.text = std::string(source.substr(open + 1, stop - open - 1));
        line += static_cast<int>(std::count(literal.text.begin(), literal.text.end(), '\n'));
        i = stop + close.size();
      } else {
        while (i < source.size() && source[i] != '"' && source[i] != '\n') {
          if (source[i] == '\\' && i + 1 < source.size()) {
            const char escaped = source[i + 1];
            literal.text.push_back(escaped == '\\' || escaped == '"' ? escaped : '\\');
            if (escaped != '\\' && escaped != '"') literal.text.push_back(escaped);
            i += 2;
          } else {
            literal.text.push_back(source[i++]);
          }
        }
        ++i;
      }
      literals.push_back(std::move(literal));
    } else {
      ++i;
    }
  }
  return literals;
}

std::vector<ArtReference> ArtReferences(std::string_view source, const std::string& fileName) {
  std::vector<ArtReference> references;
  for (const Literal& literal : StringLiterals(source)) {
    if (!EndsWithArtExtension(literal.text)) continue;
    ArtReference reference;
    reference.name = CutPrefix(literal.text);
    reference.where = fileName + ":" + std::to_string(literal.line);
    reference.resourceId = PairId(literal.before);
    references.push_back(std::move(reference));
  }
  return references;
}

std::vector<ArtReference> ArtReferencesUnder(const std::filesystem::path& folder) {
  std::vector<ArtReference> references;
  // With the error code, a folder that cannot be opened ends the walk instead of throwing.
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::filesystem::path& path = it->path();
    if (!it->is_regular_file() || (path.extension() != ".cpp" && path.extension() != ".h")) continue;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Relative to the parent, so the reported place starts with the scanned folder's own name.
    const std::string relative = std::filesystem::relative(path, folder.parent_path()).string();
    for (ArtReference& reference : ArtReferences(text.str(), relative)) references.push_back(std::move(reference));
  }
  return references;
}

}  // namespace art::testing
