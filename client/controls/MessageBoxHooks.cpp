/*
 * Connects two sources of messages, the framework's message boxes and database errors, to one
 * dialog with captions from the language file. An error on another thread is posted and reaches
 * the same handler.
 */
#include "client/controls/MessageBoxHooks.h"

#include <string>

#include "client/controls/MyMessageBox.h"
#include "client/devices/model/DbFunctions.h"
#include "client/devices/base/IniFile.h"
#include "platform/ui/Application.h"
#include "platform/ui/MessageBox.h"

namespace {

int ShowInMyMessageBox(const ui::MessageBoxRequest& request) {
  // The framework's own messages come without a caption: they get the
  // program's, as every other message does.
  const CIniFile* language = GetMessageBoxLanguage();
  // Without a language file an empty caption stays empty.
  const std::string caption = !request.caption.empty() || language == nullptr
                                  ? request.caption
                                  : language->GetString("SYS_STRING", "MB_CAPTION_TIPS");
  MyMessageBox box(request.text, caption, request.mode, ui::FromHandle(request.parent));
  return box.DoModal();
}

void ReportDatabaseError(const CIniFile* language, const std::string& text) {
  const std::string caption = language->GetString("SYS_STRING", "MB_CAPTION_TIPS");
  if (ui::Application::IsUiThread()) {
    ui::MessageBox(text, caption, ui::MB_MODE_OK, nullptr);
  } else {
    ui::PostMessageBox(text, caption, ui::MB_MODE_OK);
  }
}

}  // namespace

void InstallMessageBoxHooks(const CIniFile& language) {
  // Set before the handler, which reads it for its captions.
  SetMessageBoxLanguage(&language);
  ui::SetMessageBoxHandler(ShowInMyMessageBox);
  // The reporter keeps a copy of this pointer, not of the file.
  const CIniFile* file = &language;
  AppDatabase().SetErrorReporter([file](const std::string& text) { ReportDatabaseError(file, text); });
}

void RemoveMessageBoxHooks() {
  // Undone in reverse order, so the language goes only after its users.
  AppDatabase().SetErrorReporter(nullptr);
  ui::SetMessageBoxHandler(nullptr);
  SetMessageBoxLanguage(nullptr);
}
