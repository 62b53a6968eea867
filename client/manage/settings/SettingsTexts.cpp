#include "client/manage/settings/SettingsTexts.h"

void ShowSaveFailure(ui::Window* parent, const std::string& reason) { ShowTipsText(parent, reason); }

bool FitsPathField(std::string_view path) { return path.size() < kSettingsPathField; }

bool CheckPathFits(ui::Window* parent, std::string_view path) {
  if (FitsPathField(path)) return true;
  ShowTipsMessage(parent, "IDS_PATH_TOO_LONG");
  return false;
}
