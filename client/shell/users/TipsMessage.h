#pragma once
// The message boxes of the user manager, the add dialog and the log viewer:
// the program's box captioned [SYS_STRING] MB_CAPTION_TIPS, with no parent.
// User-interface thread only.
#include <string_view>

// [MSG_STRING] `key` with an OK button.
void ShowTipsBox(std::string_view key);
// [SYS_STRING] `key` with an OK button.
void ShowTipsBoxSystemText(std::string_view key);
// [MSG_STRING] `key` with Yes and No; true for Yes.
bool AskTipsBoxQuestion(std::string_view key);
