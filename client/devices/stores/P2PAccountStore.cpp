/*
 * Keeps the cloud accounts in a list in file order and mirrors them in an XML file. Passwords are
 * plain in the list and change form only at the file's edge: Load unprotects them, and Save passes
 * each through StoredPassword. AddOrReplace changes memory only, so the caller must call Save to
 * keep the change.
 */
#include "client/devices/stores/P2PAccountStore.h"

#include <optional>

#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"
#include "platform/sys/DataProtection.h"
#include "platform/sys/Log.h"

namespace {

// The password as the file keeps it: protected, and only when remembered.
std::string StoredPassword(const P2PAccount& account) {
  // An account that is not remembered gets an empty password in the file, while the one in memory
  // stays usable until the program ends.
  if (!account.remember || account.password.empty()) return {};
  const std::optional<std::string> sealed =
      platform::sys::ProtectText(account.password, platform::sys::ProtectionScope::User);
  if (!sealed) {
    platform::sys::LogWarning("the remembered password of a cloud account cannot be protected and is not saved");
    return {};
  }
  return *sealed;
}

}  // namespace

P2PAccountStore::P2PAccountStore(const StoreContext& context) : context_(context) {}

P2PAccountStore& P2PAccountStore::GetInstance() {
  static P2PAccountStore store(ProcessStoreContext());
  return store;
}

bool P2PAccountStore::Load() {
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, context_.FilePath(kFile))) return false;
  if (doc.FindElement("Account") && doc.EnterElement()) {
    while (doc.FindElement("Item")) {
      P2PAccount account;
      account.name = doc.GetAttribute("name");
      account.password =
          platform::sys::UnprotectText(doc.GetAttribute("password"), platform::sys::ProtectionScope::User);
      // The key is spelled as Save writes it. Changing it in either place would lose the setting
      // of files already on disk.
      account.remember = StoreIntFromText(doc.GetAttribute("remerber")) != 0;
      account.autologin = StoreIntFromText(doc.GetAttribute("autologin")) != 0;
      account.isDefault = StoreIntFromText(doc.GetAttribute("default")) != 0;
      accounts_.push_back(std::move(account));
    }
  }
  return !accounts_.empty();
}

bool P2PAccountStore::Get(int index, P2PAccount& account) const {
  // Tested while still signed, as a negative index would become a huge one in the cast below.
  if (index < 0 || index >= GetCount()) return false;
  account = accounts_[static_cast<std::size_t>(index)];
  return true;
}

void P2PAccountStore::AddOrReplace(const P2PAccount& account) {
  bool replaced = false;
  // Runs to the end even after a match, because every other account must lose its flags. With A as
  // default and B held, adding B as default clears A and leaves B alone marked. The flags are
  // cleared before the assignment, so those of the new account survive.
  for (P2PAccount& held : accounts_) {
    held.isDefault = false;
    held.autologin = false;
    if (held.name == account.name) {
      held = account;
      replaced = true;
    }
  }
  if (!replaced) accounts_.push_back(account);
}

bool P2PAccountStore::Save() {
  CXmlDoc doc;
  doc.SetDocText(kRootText);
  doc.FindElement("Account");
  doc.EnterElement();
  for (const P2PAccount& account : accounts_) {
    doc.AddElement("Item", nullptr, 0);
    const XmlElemIndex item = doc.GetCurrentElement();
    doc.SetAttribute(item, "name", account.name);
    doc.SetAttribute(item, "password", StoredPassword(account));
    doc.SetAttributeInt(item, "remerber", account.remember ? 1 : 0);
    doc.SetAttributeInt(item, "autologin", account.autologin ? 1 : 0);
    doc.SetAttributeInt(item, "default", account.isDefault ? 1 : 0);
  }
  doc.LeaveElement();
  return SaveStoreDocument(doc, context_.FilePath(kFile));
}
