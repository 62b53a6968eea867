#pragma once
// The remembered cloud accounts: "config\p2paccount.xml" (root Account, one
// Item per account). Not created when missing. A password is written only
// for an account with remember set, protected for the signed-in system user
// (platform/sys/DataProtection.h); a plain password of older files is still
// read and is written protected at the next save. Used on the user-interface
// thread only; no lock.
#include <string>
#include <vector>

#include "client/devices/stores/StoreContext.h"

struct P2PAccount {
  std::string name;
  std::string password;    // plain in memory
  bool remember = false;   // "remerber" in the file: fill the password in when chosen
  bool autologin = false;  // sign in without a button press
  bool isDefault = false;  // "default" in the file: the account shown first

  bool operator==(const P2PAccount&) const = default;
};

class P2PAccountStore {
 public:
  // The file, under the app root, and the document a new one starts from.
  static constexpr char kFile[] = "\\config\\p2paccount.xml";
  static constexpr char kRootText[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Account></Account>";

  explicit P2PAccountStore(const StoreContext& context);

  // The one store of the process, over ProcessStoreContext().
  static P2PAccountStore& GetInstance();

  // Appends the file's accounts in file order (the list is not emptied
  // first); true when the list then holds an account. False, nothing
  // written, when the file cannot be loaded.
  bool Load();
  // Copies the account at `index` (0-based); false outside the list.
  bool Get(int index, P2PAccount& account) const;
  int GetCount() const { return static_cast<int>(accounts_.size()); }
  // Clears default and autologin on every held account; the account of the
  // same name (exactly, bytewise) takes all the new fields, or the new account
  // is appended. Afterwards at most the new account is default or autologin.
  void AddOrReplace(const P2PAccount& account);
  // Rewrites the file from the list; false (and logged) when it cannot be
  // written. When the password cannot be protected it is left out of the
  // file (logged), never written plain.
  bool Save();

 private:
  const StoreContext& context_;
  std::vector<P2PAccount> accounts_;
};
