#pragma once
// The ten weekly record schedules. Kept in "config\storescheme.xml" (root
// Schedules, one Item per schedule); a missing or unreadable file is replaced
// by ten defaults at once, an unreadable one kept aside as "x.damaged" first.
// Used on the user-interface thread only; no lock.
#include <map>
#include <string>

#include "client/devices/stores/StoreContext.h"
#include "client/devices/stores/StoreFile.h"

// One character per hour of the week: '1' at day * 24 + hour (day 0 =
// Sunday) records in that hour.
inline constexpr std::size_t kStoreSchemeHours = 168;

struct StoreScheme {
  int ID = 0;  // 1..10; ChannelMng.RecScheduleID refers to it (0 = none)
  std::string Name;
  std::string Scheme = std::string(kStoreSchemeHours, '0');

  bool operator==(const StoreScheme&) const = default;
};

class StoreSchemeStore {
 public:
  // The file, under the app root, and the document a new one starts from.
  static constexpr char kFile[] = "\\config\\storescheme.xml";
  static constexpr char kRootText[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schedules></Schedules>";

  explicit StoreSchemeStore(const StoreContext& context);

  // The one store of the process, over ProcessStoreContext().
  static StoreSchemeStore& GetInstance();

  // As AlarmSchemeStore::Load: a missing or malformed file gives the
  // defaults, a file without the root Schedules loads nothing. A Scheme of
  // another length is kept as it stands. Returns true.
  bool Load();
  // Schedules 1..10 named "存储策略%d" (language 2052) or "Store Scheme%d",
  // recording in no hour; then Save.
  void CreateDefaults();
  bool Get(int id, StoreScheme& schedule) const;
  // Replaces every field of the held schedule, then Save. True when the file
  // was written. False when the ID is not held (nothing written), or when the
  // file could not be written: the held schedule is then the old one again,
  // and *error is the reason.
  bool Update(int id, const StoreScheme& schedule, std::string* error = nullptr);
  // Rewrites the file; false (and logged, the reason in *error) when it
  // cannot be written.
  bool Save(std::string* error = nullptr);

 private:
  const StoreContext& context_;
  DamagedFileGuard file_;  // a damaged file is kept aside before it is written over
  std::map<int, StoreScheme> schedules_;
};
