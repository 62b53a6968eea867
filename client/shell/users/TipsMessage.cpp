#include "client/shell/users/TipsMessage.h"

#include "client/devices/AppServices.h"
#include "platform/ui/MessageBox.h"

namespace {

int ShowTips(std::string_view section, std::string_view key, int mode) {
  const AppServices& services = GetAppServices();
  return ui::MessageBox(services.GetString(section, key), services.GetString("SYS_STRING", "MB_CAPTION_TIPS"), mode,
                        nullptr);
}

}  // namespace

void ShowTipsBox(std::string_view key) { ShowTips("MSG_STRING", key, ui::MB_MODE_OK); }

void ShowTipsBoxSystemText(std::string_view key) { ShowTips("SYS_STRING", key, ui::MB_MODE_OK); }

bool AskTipsBoxQuestion(std::string_view key) { return ShowTips("MSG_STRING", key, ui::MB_MODE_YESNO) == ui::IDOK; }
