/*
 * Cuts semicolon-separated "key=value" texts into pieces and picks values by fixed position and
 * key together. A raw buffer first becomes a bounded string copy; the readers then fill small
 * structs from such strings.
 */
#include "client/manage/cloud/CloudEventText.h"

#include <cstring>
#include <string_view>
#include <vector>

#include "client/devices/base/TextHelpers.h"

namespace {

std::vector<std::string> Pieces(const std::string& text) {
  std::vector<std::string> pieces;
  SplitString(text, pieces, ";");
  return pieces;
}

// The value after "key=" in one piece; empty when missing.
std::string ValueOf(const std::vector<std::string>& pieces, std::size_t index, std::string_view key) {
  std::string value;
  if (index < pieces.size()) GetTextAfterKey(pieces[index], "=", key, value);
  return value;
}

}  // namespace

std::string CloudEventText(const char* text, int length) {
  if (text == nullptr || length <= 0) return {};
  // Stops at the first NUL within the length, so the buffer need not be terminated and is not read
  // past its end.
  return std::string(text, strnlen(text, static_cast<std::size_t>(length)));
}

std::optional<CloudTreeItem> ReadCloudTreeItem(const std::string& text) {
  std::string decoded = text;
  // Decoding has to come before the cut: the separators themselves arrive encoded, so an undecoded
  // text would stay in one piece.
  ReplaceAll(decoded, "%equal%", "=");
  ReplaceAll(decoded, "%comma%", ";");
  const std::vector<std::string> pieces = Pieces(decoded);
  if (pieces.size() < 9) return std::nullopt;
  CloudTreeItem item;
  item.alias = ValueOf(pieces, 2, "alias");
  item.devId = ValueOf(pieces, 3, "devid");
  item.status = TextToInt(ValueOf(pieces, 8, "status"));
  return item;
}

CloudAddResult ReadCloudAddResult(const std::string& text) {
  const std::vector<std::string> pieces = Pieces(text);
  return {TextToInt(ValueOf(pieces, 0, "result")), ValueOf(pieces, 4, "devid")};
}

CloudInviteFlag ReadCloudInviteFlag(const std::string& text) {
  const std::vector<std::string> pieces = Pieces(text);
  return {ValueOf(pieces, 0, "devid"), ValueOf(pieces, 1, "flag")};
}
