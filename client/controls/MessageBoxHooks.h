#pragma once
// Puts MyMessageBox behind every message box of the program: the window
// framework's message-box hook (so any window's ui::MessageBox, the data
// exchange's messages among them, shows in it) and the error reporter of the
// application's database connection.
//
// A database error shows the database's own text captioned [SYS_STRING]
// MB_CAPTION_TIPS, always on the user-interface thread and never while the
// connection's lock is held (the connection reports after releasing it). On
// the user-interface thread the box is modal, so the failed action ends after
// the operator has read it; any other thread (the operation-log writer) posts
// the box and goes on at once, since it must not wait for the operator.
class CIniFile;

// `language` is the application's language file; it must outlive the hooks.
// Called once at start-up on the user-interface thread, before other threads run.
void InstallMessageBoxHooks(const CIniFile& language);

// Restores the framework's plain box and the database's default reporter (tests).
void RemoveMessageBoxHooks();
