/*
 * Opens the small message boxes by text key, two through the helpers of DialogSupport.h and the
 * question through ui::MessageBox directly.
 */
#include "client/shell/users/TipsMessage.h"

#include <string>

#include "client/controls/DialogSupport.h"
#include "platform/ui/MessageBox.h"

void ShowTipsBox(std::string_view key) { ShowTipsMessage(nullptr, key); }

void ShowTipsBoxSystemText(std::string_view key) { ShowTipsText(nullptr, AppText("SYS_STRING", key)); }

bool AskTipsBoxQuestion(std::string_view key) {
  return ui::MessageBox(AppText("MSG_STRING", key), AppText("SYS_STRING", "MB_CAPTION_TIPS"), ui::MB_MODE_YESNO,
                        nullptr) == ui::IDOK;
}
