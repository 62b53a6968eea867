/*
 * Gives each e-map test an empty start and reads back what it left in the database and the map
 * folder. SetUp clears the icon and map rows and the folder, and the readers return sorted lists
 * that can be compared directly. WritePicture makes two-coloured image files byte by byte or
 * through the JPEG encoder.
 */
#include "tests/client/video/emap/EmapTestSupport.h"

#include <algorithm>
#include <cstdint>
#include <fstream>

#include "client/devices/model/DbFunctions.h"
#include "platform/media/JpegEncoder.h"
#include "tests/platform/sys/TestSupport.h"

namespace fs = std::filesystem;

namespace emap_test {

namespace {

void Put16(std::string& bytes, std::uint32_t value) {
  bytes.push_back(static_cast<char>(value & 0xFF));
  bytes.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void Put32(std::string& bytes, std::uint32_t value) {
  Put16(bytes, value & 0xFFFF);
  Put16(bytes, value >> 16);
}

// An uncompressed 24-bit bitmap. Rows are padded to a multiple of 4 bytes: width 5 needs 15, and
// (15 + 3) / 4 * 4 gives 16. With an odd width the right colour gets the extra column, here 2 left
// and 3 right.
std::string Bmp(int width, int height, std::uint32_t left, std::uint32_t right) {
  const int stride = (width * 3 + 3) / 4 * 4;
  std::string bytes = "BM";
  Put32(bytes, static_cast<std::uint32_t>(54 + stride * height));
  Put32(bytes, 0);
  Put32(bytes, 54);
  Put32(bytes, 40);
  Put32(bytes, static_cast<std::uint32_t>(width));
  Put32(bytes, static_cast<std::uint32_t>(height));
  Put16(bytes, 1);
  Put16(bytes, 24);
  for (int i = 0; i < 6; ++i) Put32(bytes, 0);
  for (int y = 0; y < height; ++y) {
    std::string row;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t rgb = x < width / 2 ? left : right;
      // The format stores blue first, which is the low byte of 0xRRGGBB.
      row.push_back(static_cast<char>(rgb & 0xFF));
      row.push_back(static_cast<char>((rgb >> 8) & 0xFF));
      row.push_back(static_cast<char>((rgb >> 16) & 0xFF));
    }
    row.resize(static_cast<std::size_t>(stride), '\0');
    bytes += row;
  }
  return bytes;
}

// The weights add up to 256, so the shift keeps the result within 0 to 255: white stays 255, pure
// red becomes 76.
std::uint8_t Luma(std::uint32_t rgb) {
  const int r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
  return static_cast<std::uint8_t>((r * 77 + g * 150 + b * 29) >> 8);
}

std::string Jpeg(int width, int height, std::uint32_t left, std::uint32_t right) {
  platform::media::YuvPicture picture;
  picture.width = width;
  picture.height = height;
  picture.y.resize(static_cast<std::size_t>(width * height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) picture.y[static_cast<std::size_t>(y * width + x)] = Luma(x < width / 2 ? left : right);
  }
  // Chroma of 128 is neutral, so the picture is grey and its halves differ only in brightness.
  picture.u.assign(static_cast<std::size_t>((width / 2) * (height / 2)), 128);
  picture.v.assign(picture.u.size(), 128);
  platform::media::JpegEncoder encoder(width, height, 3);
  const std::vector<std::uint8_t> bytes = encoder.Encode(picture);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

void EmapTest::SetUp() {
  // Set before the deletes so that their errors are collected too.
  AppDatabase().SetErrorReporter([this](const std::string& text) { errors_.push_back(text); });
  ASSERT_TRUE(DbExecute("DELETE FROM MapIconMng"));
  ASSERT_TRUE(DbExecute("DELETE FROM MapMng"));
  std::error_code ec;
  fs::remove_all(MapFolder(), ec);
}

void EmapTest::TearDown() {
  // The collecting reporter captured this fixture, which is about to be destroyed; from here on a
  // database error fails the running test instead.
  AppDatabase().SetErrorReporter([](const std::string& text) { ADD_FAILURE() << "database: " << text; });
}

fs::path EmapTest::MapFolder() const { return video_test::App().AppRoot() / "MAP"; }

std::vector<std::string> EmapTest::MapFiles() const {
  std::vector<std::string> names;
  std::error_code ec;
  if (!fs::is_directory(MapFolder(), ec)) return names;
  for (const fs::directory_entry& entry : fs::directory_iterator(MapFolder(), ec)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order.
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<emap::MapRecord> EmapTest::Maps() const {
  std::vector<emap::MapRecord> maps;
  emap::MapStore::Maps(maps);
  return maps;
}

std::vector<emap::IconRecord> EmapTest::AllIcons() const {
  std::vector<emap::IconRecord> icons;
  // The map ids come from the icon rows themselves, so icons whose map row is gone are found as
  // well.
  DbRecordset rows = DbOpenRecordset("SELECT DISTINCT MapID FROM MapIconMng ORDER BY MapID");
  std::vector<int> mapIds;
  for (; rows.IsOpen() && !rows.IsEOF(); rows.MoveNext()) mapIds.push_back(DbGetInt(rows.Field("MapID")));
  for (int mapId : mapIds) emap::MapStore::Icons(mapId, icons);
  std::sort(icons.begin(), icons.end(), [](const auto& a, const auto& b) { return a.iconId < b.iconId; });
  return icons;
}

void WritePicture(const fs::path& path, int width, int height, std::uint32_t left, std::uint32_t right) {
  const std::string extension = path.extension().string();
  // Only these two spellings give a bitmap; any other extension, .Bmp included, gets JPEG bytes
  // and loses its colours.
  const bool bmp = extension == ".bmp" || extension == ".BMP";
  platform::sys::testing_support::WriteBytes(path, bmp ? Bmp(width, height, left, right) : Jpeg(width, height, left, right));
}

}  // namespace emap_test
