/*
 * Prepares the app root the control tests run against and gives them helpers for language files,
 * pixel checks and screenshots. Static initialisation registers a gtest environment, and its SetUp
 * points the app root at the build's folder before the first test. LanguageFile resolves its path
 * against that root, so call it from inside a test and not from a static initialiser.
 */
#include "tests/client/controls/ControlsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "client/controls/ArtResources.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/SystemPath.h"
#include "platform/ui/Dc.h"
#include "platform/ui/testing/UiTesting.h"
#include "tests/support/BuildPaths.h"

namespace controls_test {
namespace {

// The tests run against the build's app root, where the build drew the art.
class ArtRoot : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::sys::SetAppRoot(test_support::kAppRoot);
    RegisterArtResources();
  }
};

// gtest takes ownership of the environment and deletes it, so nothing here may free it.
[[maybe_unused]] ::testing::Environment* const g_artRoot = ::testing::AddGlobalTestEnvironment(new ArtRoot);

}  // namespace

CIniFile LanguageFile(const char* systemPath) {
  CIniFile file;
  file.SetFile(platform::sys::AppPath(systemPath).string().c_str());
  return file;
}

int CountColor(const ui::Bitmap& picture, const ui::Rect& area, ui::COLORREF color) {
  int count = 0;
  for (int y = area.top; y < area.bottom; ++y) {
    // The right and bottom edges are exclusive, so {0, 0, 4, 1} covers four pixels.
    for (int x = area.left; x < area.right; ++x) count += picture.GetPixel(x, y) == color;
  }
  return count;
}

int DarkestChannel(const ui::Bitmap& picture, const ui::Rect& area) {
  int darkest = 255;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      const ui::COLORREF c = picture.GetPixel(x, y);
      if (c == ui::CLR_INVALID) continue;
      darkest = std::min({darkest, ui::GetRValue(c), ui::GetGValue(c), ui::GetBValue(c)});
    }
  }
  return darkest;
}

std::string SaveShot(const ui::Bitmap& picture, const std::string& name) {
  const std::string path = (std::filesystem::path(ui::testing::ShotsFolder()) / (name + ".png")).string();
  picture.SavePng(path);
  return path;
}


}  // namespace controls_test
