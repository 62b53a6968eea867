#pragma once
// The folders and files of the recording tree that cyclic deletion and the
// start-up sweep of unclosed recordings walk.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// A device folder "<name>(<key>)": the text between the last "(" and the last
// ")" is a dotted IPv4 quad, or "<quad>_<port>" with a decimal port.
bool IsDeviceFolderName(std::string_view name);

// The subfolders of `folder` by name; links and files are skipped.
std::vector<std::string> SubfolderNames(const std::filesystem::path& folder);

// A camera record file of a day folder: "...CHnn_hh_mm_ss.avi".
struct RecordFileEntry {
  std::filesystem::path path;
  int secondOfDay = 0;  // its start, from its name
  std::uint64_t bytes = 0;
  std::filesystem::file_time_type written;  // its last write
};

// The camera record files of a day folder; links, folders and other files
// are skipped.
std::vector<RecordFileEntry> CameraRecordFiles(const std::filesystem::path& dayFolder);
