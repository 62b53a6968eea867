// What the e-map tests share: empty map tables and an empty "MAP" folder in
// the live-view tests' app root before each test, the database errors
// collected in place of failing the test, and the pictures the tests write.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "client/video/emap/MapStore.h"
#include "tests/client/video/VideoTestSupport.h"

namespace emap_test {

class EmapTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The database errors reported since SetUp.
  const std::vector<std::string>& Errors() const { return errors_; }
  std::filesystem::path MapFolder() const;
  // The files in "MAP", by name.
  std::vector<std::string> MapFiles() const;
  std::vector<emap::MapRecord> Maps() const;
  std::vector<emap::IconRecord> AllIcons() const;

 private:
  std::vector<std::string> errors_;
};

// A w x h picture in two colours (left half, right half) written as BMP or
// JPEG by the extension of `path`.
void WritePicture(const std::filesystem::path& path, int width, int height, std::uint32_t left = 0x3060A0,
                  std::uint32_t right = 0xA0C040);

}  // namespace emap_test
