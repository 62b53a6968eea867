#pragma once
// "config\User.xml": the remembered sign-in of the login dialog. Root User
// with one Default element whose attributes, in order, are Name (the last
// user who signed in), Password (the remembered password, protected with
// the user's key; empty when it is not remembered), RememberPsw and
// AutoLogin (1 or 0). Declared encoding="gb2312" and replaced whole on every
// save; never made by reading.
#include <filesystem>
#include <string>

struct RememberedSignIn {
  std::string name;
  std::string password;  // plain, in memory only
  int rememberPassword = 0;
  int autoLogin = 0;
};

enum class UserXmlRead {
  Read,     // read; an attribute it lacks keeps its value
  Missing,  // no file
  Damaged,  // a file that does not load: nothing read, the file left as it is
};

// The longest remembered password taken from the file, in bytes.
inline constexpr std::size_t kMaxRememberedPasswordBytes = 127;

// Reads the file into `signIn`. A Password in the protected form is opened
// with the user's key; one that does not open (another user's, a lost key)
// is dropped with a warning. Any other non-empty Password is the older
// Base64 of the password. A password above 127 bytes is dropped (warned).
UserXmlRead LoadUserXml(const std::filesystem::path& file, RememberedSignIn& signIn);

// Writes the file: the password protected with the user's key when
// rememberPassword is 1, else an empty Password. Without a usable key the
// Password is left empty, never plain (warned). False (logged) when the
// file cannot be written.
bool SaveUserXml(const std::filesystem::path& file, const RememberedSignIn& signIn);
