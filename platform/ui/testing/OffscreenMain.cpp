// The offscreen application of a window test program: made before the first
// test, on the main thread, with the offscreen platform unless another is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/ui/Application.h"

namespace {

class OffscreenUi : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    app_ = std::make_unique<ui::Application>(argc_, argv_);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "ui-test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<ui::Application> app_;
};

[[maybe_unused]] ::testing::Environment* const g_offscreen = ::testing::AddGlobalTestEnvironment(new OffscreenUi);

}  // namespace
