#pragma once
// The day folders still to delete, as kept in "DeleteInfo.xml" in the app
// root: root DeleteInfo, one Dir element per folder in its stored
// drive-letter form. Entries are only removed, never added. An entry the
// disk scan reaches is handed to the delete worker and leaves the file once
// the folder is gone, so a deletion cut short by an exit stays listed and
// the next run finishes it.
//
// Used on the user-interface thread only.
#include <filesystem>
#include <string>
#include <vector>

class PendingDeletes {
 public:
  // The start text every write begins with.
  static constexpr const char* kStartText =
      "<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<DeleteInfo></DeleteInfo>";

  explicit PendingDeletes(std::filesystem::path file);

  // Reads the file; a missing, unreadable or malformed one gives no entries.
  void Load();
  // Rewrites the file whole (atomically); false when it could not be written.
  bool Save() const;

  // Whether `stored` is listed (exact, case-sensitive).
  bool Contains(const std::string& stored) const;
  // Removes the entry and rewrites the file; whether it was listed.
  bool Remove(const std::string& stored);

  const std::vector<std::string>& Entries() const { return entries_; }
  const std::filesystem::path& File() const { return file_; }

 private:
  std::filesystem::path file_;
  std::vector<std::string> entries_;
};
