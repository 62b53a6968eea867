#pragma once
// MyMessageBox: the program's one message box. A modal dialog on template
// 255 with a centred text and one, two or three buttons whose captions come
// from [SYS_STRING] of the language file; the mode chooses the buttons:
//
//   mode 0       OK                     1
//   mode 1       OK, Cancel             1, 2
//   mode 3       Yes, No, Cancel        1, 7, 2   (No is button 16071)
//   mode 4       Yes, No                1, 2      (No is the Cancel button)
//   other modes  OK, Cancel where the template puts them
//
// The text wraps as an edit control does: a word wider than the box (a
// file's path) is broken, so that its start and its end show, and the box
// grows to the lines. Esc and the close box give 2. Two buttons stand centred 30 pixels apart,
// three with two gaps of 30 pixels. The framework's message-box hook shows
// its requests in this box once InstallMessageBoxHooks (MessageBoxHooks.h)
// has run. User-interface thread only.
#include <string>

#include "platform/ui/Dialog.h"

class CIniFile;

inline constexpr int IDD_MYMESSAGEBOX = 255;
inline constexpr int IDC_MSGBOX_TEXT = 1277;
inline constexpr int IDC_MSGBOX_NO = 16071;
inline constexpr int kMessageBoxButtonGap = 30;

// Template 255: 196 x 53 dialog units in 9-point "Microsoft Sans Serif"; the
// button captions it holds are placeholders.
const ui::DialogTemplate& MyMessageBoxTemplate();

class MyMessageBox : public ui::Dialog {
 public:
  // The parent may be null (the framework's default owner).
  MyMessageBox(std::string text, std::string caption, int mode, ui::Window* parent = nullptr);

  int Mode() const { return mode_; }

 protected:
  bool OnInitDialog() override;
  void DoDataExchange(ui::DataExchange& dx) override;

 private:
  // A text taller than the template's place (a long path broken into
  // lines) makes the text, and the box, taller; the buttons move down.
  void FitText();
  void LayOutButtons();

  std::string caption_;
  std::string text_;
  int mode_;
};

// The language file whose [SYS_STRING] texts caption the buttons: the
// application's one instance, set at start-up before any box is shown (null:
// empty captions; the box still works and answers by button).
void SetMessageBoxLanguage(const CIniFile* language);
const CIniFile* GetMessageBoxLanguage();
