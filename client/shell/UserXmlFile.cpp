/*
 * Carries a RememberedSignIn to and from the attributes of one XML element, opening the password
 * on the way in and sealing it on the way out. Loading overwrites a field only when its attribute
 * holds text, so what the caller put there beforehand serves as the default. Saving builds a new
 * document from the struct alone.
 */
#include "client/shell/UserXmlFile.h"

#include <cstring>
#include <optional>
#include <vector>

#include "client/devices/base/Base64.h"
#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"
#include "platform/sys/DataProtection.h"
#include "platform/sys/Log.h"

namespace {

constexpr char kDeclaration[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<User></User>";

// The remembered password of a stored Password value, or nothing.
std::optional<std::string> RememberedPassword(const std::string& stored) {
  std::string password;
  if (platform::sys::IsProtectedText(stored)) {
    std::optional<std::string> opened = platform::sys::TryUnprotectText(stored, platform::sys::ProtectionScope::User);
    if (!opened) {
      platform::sys::LogWarning("the remembered password of User.xml does not open with this user's key; it is to be typed again");
      return std::nullopt;
    }
    password = std::move(*opened);
  } else {
    // The older form: the password's own Base64, read as a text.
    std::vector<char> buffer(3 * ((stored.size() + 3) / 4) + 1);
    // The buffer has 3 bytes for each started group of 4 characters plus one: 8 characters give 3
    // * (11 / 4) + 1 = 7. The text ends at the first zero byte, and strnlen stops at the buffer's
    // end if there is none.
    platform::sys::Base64Decode(stored.data(), stored.size(), buffer.data());
    password.assign(buffer.data(), ::strnlen(buffer.data(), buffer.size()));
  }
  // Applies to both stored forms: 127 bytes pass, 128 do not.
  if (password.size() > kMaxRememberedPasswordBytes) {
    platform::sys::LogWarning("the remembered password of User.xml is longer than a password can be; it is dropped");
    return std::nullopt;
  }
  return password;
}

}  // namespace

UserXmlRead LoadUserXml(const std::filesystem::path& file, RememberedSignIn& signIn) {
  std::error_code ec;
  // symlink_status does not follow a link, so a link whose target is gone is not Missing but goes
  // on to the load.
  if (!std::filesystem::exists(std::filesystem::symlink_status(file, ec))) return UserXmlRead::Missing;
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, file)) return UserXmlRead::Damaged;
  if (!doc.FindElement("User") || !doc.EnterElement() || !doc.FindElement("Default")) return UserXmlRead::Read;
  // GetAttribute gives an empty text for a missing attribute: the field stays.
  if (const std::string name = doc.GetAttribute("Name"); !name.empty()) signIn.name = name;
  if (const std::string stored = doc.GetAttribute("Password"); !stored.empty()) {
    // A password that was dropped clears the field, whereas an absent or empty attribute leaves it
    // as it was.
    signIn.password = RememberedPassword(stored).value_or(std::string());
  }
  if (const std::string remember = doc.GetAttribute("RememberPsw"); !remember.empty()) {
    signIn.rememberPassword = StoreIntFromText(remember);
  }
  if (const std::string automatic = doc.GetAttribute("AutoLogin"); !automatic.empty()) {
    signIn.autoLogin = StoreIntFromText(automatic);
  }
  return UserXmlRead::Read;
}

bool SaveUserXml(const std::filesystem::path& file, const RememberedSignIn& signIn) {
  std::string stored;
  // Any value but 1 stores an empty password, yet the number itself is still written to
  // RememberPsw.
  if (signIn.rememberPassword == 1) {
    if (std::optional<std::string> sealed = platform::sys::ProtectText(signIn.password, platform::sys::ProtectionScope::User)) {
      stored = std::move(*sealed);
    } else {
      platform::sys::LogWarning("there is no usable key for this user: the password is not remembered");
    }
  }
  CXmlDoc doc;
  if (!doc.SetDocText(kDeclaration) || !doc.FindElement("User") || !doc.EnterElement() || !doc.AddElement("Default")) {
    return false;
  }
  const XmlElemIndex element = doc.GetCurrentElement();
  if (!doc.SetAttribute(element, "Name", signIn.name) || !doc.SetAttribute(element, "Password", stored) ||
      !doc.SetAttributeInt(element, "RememberPsw", signIn.rememberPassword) ||
      !doc.SetAttributeInt(element, "AutoLogin", signIn.autoLogin)) {
    return false;
  }
  doc.LeaveElement();
  std::error_code ec;
  // An error here is not checked; the result comes from the save below.
  std::filesystem::create_directories(file.parent_path(), ec);
  return SaveStoreDocument(doc, file);
}
