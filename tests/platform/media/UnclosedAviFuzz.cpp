// Files on a record drive, in any state: each goes to disk and through the
// finishing of files a killed writer left open and the reading of a file's
// length from its header, which must neither crash nor read or write outside
// the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/media/AviFinish.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("unclosed-avi-fuzz-" + std::to_string(::getpid()) + ".avi")).string();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::string error;
  // The record search reads a file's length from its header, finished or not.
  platform::media::AviPlayLengthMs(path);
  platform::media::FinishUnclosedAvi(path, &error);
  platform::media::AviPlayLengthMs(path);
  // A file finished once is whole.
  if (std::filesystem::exists(path)) {
    const platform::media::UnclosedAvi again = platform::media::FinishUnclosedAvi(path, &error);
    if (again == platform::media::UnclosedAvi::kFinished || again == platform::media::UnclosedAvi::kRemoved) {
      __builtin_trap();
    }
  }
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return 0;
}
