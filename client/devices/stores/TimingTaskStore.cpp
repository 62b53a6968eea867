/*
 * Keeps one timed task in step with its XML file: an enable number and two clock times, which are
 * text in the file and seconds since 1970 in the record. Load and Save both turn the texts into
 * times through ReadTimes, which accepts the pair or neither. Save edits the loaded document, so
 * the file must already exist with its ircut element, and the record follows only after the file
 * is written. The overloads without a context work on the process's own record and context.
 */
#include "client/devices/stores/TimingTaskStore.h"

#include "client/devices/stores/StoreFile.h"
#include "client/devices/xml/XmlDoc.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Log.h"

namespace {

// One or two decimal digits at `pos`; -1 when there are none.
int ReadTwoDigits(std::string_view text, std::size_t& pos) {
  // -1 tells "no digit" apart from a real 0. For "18" the value goes from -1 to 1 to 18, and pos
  // ends behind the last digit taken.
  int value = -1;
  for (int n = 0; n < 2 && pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++n, ++pos) {
    value = (value < 0 ? 0 : value * 10) + (text[pos] - '0');
  }
  return value;
}

struct IrcutTimes {
  std::int64_t start = 0;
  std::int64_t stop = 0;
};

// Both texts as times of today, or nothing (logged) when one does not read.
std::optional<IrcutTimes> ReadTimes(std::string_view start, std::string_view stop, const std::filesystem::path& file) {
  const std::optional<std::int64_t> from = TimingTaskTimeToday(start);
  const std::optional<std::int64_t> to = TimingTaskTimeToday(stop);
  // One bad text rejects both, so a new start time is never paired with an old stop time.
  if (!from || !to) {
    platform::sys::LogWarning("the timed task of " + file.string() + " has a time that is not hour:minute (\"" +
                              std::string(start) + "\", \"" + std::string(stop) + "\"); nothing is changed");
    return std::nullopt;
  }
  return IrcutTimes{*from, *to};
}

}  // namespace

std::optional<std::int64_t> TimingTaskTimeToday(std::string_view text) {
  std::size_t pos = 0;
  const int hour = ReadTwoDigits(text, pos);
  // Checking pos against the size first keeps text[pos] in range for a text such as "8".
  if (hour < 0 || pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  const int minute = ReadTwoDigits(text, pos);
  // The text must be used up: "8:05" ends at pos 4 and passes, while "8:055" leaves a digit over
  // and is refused.
  if (minute < 0 || pos != text.size() || hour > 23 || minute > 59) return std::nullopt;

  // Only the date comes from the clock, so the same text gives another value on another day.
  platform::sys::LocalTime today = platform::sys::ProcessClock().LocalNow();
  today.hour = hour;
  today.minute = minute;
  today.second = 0;
  today.millisecond = 0;
  const std::optional<std::int64_t> ms = platform::sys::FromLocalTime(today);
  if (!ms) return std::nullopt;
  // The clock counts in milliseconds, the record in seconds.
  return *ms / 1000;
}

TimingTaskConfig& TimingTaskStore::GetInstance() {
  static TimingTaskConfig record;
  return record;
}

int TimingTaskStore::Load() { return Load(ProcessStoreContext(), GetInstance()); }

int TimingTaskStore::Load(const StoreContext& context, TimingTaskConfig& record) {
  const std::filesystem::path file = context.FilePath(kFile);
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, file)) {
    // The defaults go to the file only; the record is not touched and the result is 1 even if that
    // write fails.
    CreateDefaults(context);
    return 1;
  }
  if (!doc.FindElement("TimingTask")) return 0;
  if (doc.EnterElement() && doc.FindElement("ircut")) {
    const std::string start = doc.GetAttribute("starttime");
    const std::string stop = doc.GetAttribute("stoptime");
    // An absent attribute also reads as empty, so a task with only one time is skipped without a
    // log line.
    if (!start.empty() && !stop.empty()) {
      if (const std::optional<IrcutTimes> times = ReadTimes(start, stop, file)) {
        // enable is taken only along with two valid times, so the three fields change together.
        record.enable = StoreIntFromText(doc.GetAttribute("enable"));
        record.start = times->start;
        record.stop = times->stop;
      }
    }
  }
  return 1;
}

bool TimingTaskStore::Save(int enable, std::string_view start, std::string_view stop, std::string* error) {
  return Save(ProcessStoreContext(), GetInstance(), enable, start, stop, error);
}

bool TimingTaskStore::Save(const StoreContext& context, TimingTaskConfig& record, int enable, std::string_view start,
                           std::string_view stop, std::string* error) {
  const std::filesystem::path file = context.FilePath(kFile);
  // Returns false for each early exit, so a caller without an error string needs no separate path.
  auto fail = [&](const std::string& reason) {
    if (error != nullptr) *error = reason;
    return false;
  };
  CXmlDoc doc;
  if (!LoadStoreDocument(doc, file)) return fail("cannot load " + file.string() + ": " + doc.GetResultText());
  if (!doc.FindElement("TimingTask") || !doc.EnterElement() || !doc.FindElement("ircut")) {
    return fail(file.string() + " holds no TimingTask with an ircut element");
  }
  // The texts are checked before the first attribute is set, so what reaches the file can be read
  // back by Load.
  const std::optional<IrcutTimes> times = ReadTimes(start, stop, file);
  if (!times) return fail("a time is not hour:minute");
  const XmlElemIndex ircut = doc.GetCurrentElement();
  // These edits touch only the document in memory; leaving here keeps the file as it was.
  if (!doc.SetAttributeInt(ircut, "enable", enable) || !doc.SetAttribute(ircut, "starttime", start) ||
      !doc.SetAttribute(ircut, "stoptime", stop)) {
    platform::sys::LogWarning("cannot set the timed task in " + file.string() + ": its ircut element is damaged");
    return fail("the ircut element of " + file.string() + " is damaged");
  }
  // The file comes first: if the write fails, the record still matches what is on disk.
  if (!SaveStoreDocument(doc, file, error)) return false;
  record.enable = enable;
  record.start = times->start;
  record.stop = times->stop;
  return true;
}

bool TimingTaskStore::CreateDefaults() { return CreateDefaults(ProcessStoreContext()); }

bool TimingTaskStore::CreateDefaults(const StoreContext& context) {
  CXmlDoc doc;
  doc.SetDocText(kRootText);
  doc.FindElement("TimingTask");
  doc.EnterElement();
  doc.AddElement("ircut", nullptr, 0);
  const XmlElemIndex ircut = doc.GetCurrentElement();
  // The default task is switched off, with times in the form that TimingTaskTimeToday reads.
  doc.SetAttributeInt(ircut, "enable", 0);
  doc.SetAttribute(ircut, "starttime", "8:00");
  doc.SetAttribute(ircut, "stoptime", "18:00");
  doc.LeaveElement();
  return SaveStoreDocument(doc, context.FilePath(kFile));
}
