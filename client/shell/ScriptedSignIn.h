#pragma once
// The sign-in without a person at the screen (the run command offscreen):
// the real login dialog is filled through the framework's modal hook with a
// user name and a password given by the caller (never on a command line),
// optionally written as a picture, and its login button pressed. Every
// message box is printed on stderr and answered OK; any other dialog is
// cancelled. Installed for its lifetime; user-interface thread only.
#include <filesystem>
#include <string>

class ScriptedSignIn {
 public:
  // `shot`: where the filled dialog is written as PNG (empty: nowhere).
  ScriptedSignIn(std::string name, std::string password, std::filesystem::path shot);
  ~ScriptedSignIn();
  ScriptedSignIn(const ScriptedSignIn&) = delete;
  ScriptedSignIn& operator=(const ScriptedSignIn&) = delete;

  // Whether the login dialog was shown and filled.
  bool Filled() const { return filled_; }

 private:
  std::string name_;
  std::string password_;
  std::filesystem::path shot_;
  bool filled_ = false;
};
