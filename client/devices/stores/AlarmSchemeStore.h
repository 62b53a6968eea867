#pragma once
// The ten alarm schemes: what happens when an alarm of a channel that uses a
// scheme arrives. Kept in "config\alarmscheme.xml" (root Schemes, one Item per
// scheme); a missing or unreadable file is replaced by ten defaults at once,
// an unreadable one kept aside as "x.damaged" first.
// Used on the user-interface thread only; no lock.
#include <map>
#include <string>

#include "client/devices/stores/StoreContext.h"
#include "client/devices/stores/StoreFile.h"

struct AlarmScheme {
  int ID = 0;  // 1..10; ChannelMng.TriggerID_md and TriggerID_input refer to it (0 = none)
  std::string Name;
  int Sound = 0;  // play the alarm sound of the event kind
  int SoundDuration = 5;
  int Record = 0;  // start an alarm recording
  int RecTime = 5;
  int Preview = 0;  // show the channel in a video pop-up
  int Capture = 0;  // take a snapshot

  bool operator==(const AlarmScheme&) const = default;
};

class AlarmSchemeStore {
 public:
  // The file, under the app root, and the document a new one starts from.
  static constexpr char kFile[] = "\\config\\alarmscheme.xml";
  static constexpr char kRootText[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Schemes></Schemes>";

  explicit AlarmSchemeStore(const StoreContext& context);

  // The one store of the process, over ProcessStoreContext().
  static AlarmSchemeStore& GetInstance();

  // Reads the file into the map (a repeated ID keeps the first); a file that
  // is missing or not well-formed is replaced by the defaults. A file without
  // the root Schemes loads nothing. Returns true.
  bool Load();
  // Schemes 1..10 named "报警策略%d" (language 2052) or "Alarm Scheme%d", with
  // sound 5 s, recording 10 s, pop-up and snapshot on; then Save.
  void CreateDefaults();
  // Copies the scheme with this ID; false, `scheme` untouched, when absent.
  bool Get(int id, AlarmScheme& scheme) const;
  // Replaces every field of the held scheme, then Save. True when the file
  // was written. False when the ID is not held (nothing written), or when the
  // file could not be written: the held scheme is then the old one again, so
  // memory never holds what the file lacks, and *error is the reason.
  bool Update(int id, const AlarmScheme& scheme, std::string* error = nullptr);
  // Rewrites the file from the map; false (and logged) when it cannot be
  // written, with the reason in *error. The records stay as they are.
  bool Save(std::string* error = nullptr);

 private:
  const StoreContext& context_;
  DamagedFileGuard file_;  // a damaged file is kept aside before it is written over
  std::map<int, AlarmScheme> schemes_;
};
