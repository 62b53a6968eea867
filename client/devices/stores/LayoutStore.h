#pragma once
// The preview windows to reopen at start: "config\Layout.xml" (root Layout,
// one Item per window). Not created when missing. Used on the user-interface
// thread only; no lock.
#include <map>

#include "client/devices/stores/StoreContext.h"
#include "client/devices/stores/StoreFile.h"

struct LayoutItem {
  int Index = 0;      // position in the saved list, 0, 1, 2 ... without gaps
  int WndIndex = 0;   // play window 0..63
  int ChannelID = 0;  // ChannelMng key of the live channel the window showed

  bool operator==(const LayoutItem&) const = default;
};

class LayoutStore {
 public:
  // The file, under the app root, and the document a new one starts from.
  static constexpr char kFile[] = "\\config\\Layout.xml";
  static constexpr char kRootText[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Layout></Layout>";

  explicit LayoutStore(const StoreContext& context);

  // The one store of the process, over ProcessStoreContext().
  static LayoutStore& GetInstance();

  // Adds the file's items to the map (which is not emptied first); true when
  // the map then holds an item. False, nothing written, when the file cannot
  // be loaded.
  bool Load();
  // Inserts the item under its Index (an Index already held keeps its item).
  void Add(const LayoutItem& item);
  // Copies the item whose Index is `key`; false when absent.
  bool Get(int key, LayoutItem& item) const;
  int GetCount() const { return static_cast<int>(items_.size()); }
  // Rewrites the file from the map; false (and logged) when it cannot be
  // written. A file that could not be loaded is kept aside first.
  bool Save();
  // Empties the map and writes the empty Layout document.
  bool Clear();

 private:
  const StoreContext& context_;
  std::map<int, LayoutItem> items_;
  DamagedFileGuard file_;  // a damaged file is kept aside before it is written over
};
