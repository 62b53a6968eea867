#pragma once
// The timed IR-cut task of all cameras: "config\TaskConfig.xml" (root
// TimingTask with one element ircut: enable, starttime "8:00", stoptime
// "18:00"), replaced by the default file when missing or unreadable. The one
// record of the process is reached through GetInstance; the operations work
// on it and its file, or on a given record and context. Used on the
// user-interface thread only; no lock.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "client/devices/stores/StoreContext.h"

struct TimingTaskConfig {
  int enable = 0;
  std::int64_t start = 0;  // today's local date at the start hour and minute, as of the last load or save
  std::int64_t stop = 0;   // the same for the stop time (seconds since 1970 UTC)

  bool operator==(const TimingTaskConfig&) const = default;
};

class TimingTaskStore {
 public:
  // The file, under the app root, and the document a new one starts from.
  static constexpr char kFile[] = "\\config\\TaskConfig.xml";
  static constexpr char kRootText[] = "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<TimingTask></TimingTask>";

  // The one record of the process, all zero before the first load.
  static TimingTaskConfig& GetInstance();

  // Reads the file into the record. A file that cannot be loaded is replaced
  // by the default file and the record keeps its values (result 1); without
  // the root TimingTask the result is 0 and the record stays. The record
  // changes only when ircut has both times and both read as "hour:minute"
  // (a time that does not read is logged and changes nothing).
  static int Load();
  static int Load(const StoreContext& context, TimingTaskConfig& record);

  // Sets enable, starttime and stoptime of ircut in the existing file (the
  // texts as given, "%02d:%02d") and the record, keeping everything else the
  // file holds. False, nothing changed, when the file cannot be loaded, has no
  // TimingTask or ircut, or a text does not read as "hour:minute"; false also
  // when the file cannot be written (logged), the file and the record then
  // keeping their old values. Each failure puts its reason in *error.
  static bool Save(int enable, std::string_view start, std::string_view stop, std::string* error = nullptr);
  static bool Save(const StoreContext& context, TimingTaskConfig& record, int enable, std::string_view start,
                   std::string_view stop, std::string* error = nullptr);

  // Writes the default file; false (and logged) when it cannot be written.
  static bool CreateDefaults();
  static bool CreateDefaults(const StoreContext& context);
};

// "hour:minute" (one or two digits each, hour 0..23, minute 0..59, nothing
// else) as today's local date at that time with seconds 0, daylight saving as
// the system decides; nothing for a text of any other form.
std::optional<std::int64_t> TimingTaskTimeToday(std::string_view text);
