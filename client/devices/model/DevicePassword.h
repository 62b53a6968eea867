#pragma once
// Camera passwords in DevMng.LoginPsw: every writer of the column stores the
// protected form (machine scope), every reader unprotects it before use. A
// stored value that does not unprotect (rows of older database files) is the
// plain password.
#include <optional>
#include <string>
#include <string_view>

// The text to store; nothing when the password cannot be protected (no usable
// machine key, logged): the caller then stores no password rather than the
// plain one.
std::optional<std::string> ProtectLoginPsw(std::string_view password);

// The password of a stored value.
std::string UnprotectLoginPsw(std::string_view stored);
