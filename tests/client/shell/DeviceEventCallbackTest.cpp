// The device status callback, called as the device library calls it, from
// another thread: each event code its message and values on the main
// window, the texts copied, nothing for other codes or without a main window.
#include "client/shell/DeviceEventCallback.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "client/devices/base/WindowMessages.h"
#include "platform/ui/Application.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

struct Heard {
  ui::UINT message;
  ui::WPARAM wParam;
  ui::LPARAM lParam;
  std::string text;  // read from lParam while the message is handled
};

// The main window in place of the frame: it keeps every device event.
class EventWindow final : public ui::Window {
 public:
  ui::LRESULT WindowProc(ui::UINT message, ui::WPARAM wParam, ui::LPARAM lParam) override {
    if (message >= WM_DEV_CONNECTED && message <= WM_CAPTURE_FAILED) {
      const bool text = message == WM_DEV_RECORD_STARTED || message == WM_DEV_RECORD_STOPPED ||
                        message == WM_DEV_RECORD_FAILED || message == WM_DEV_LINK_RECORD_FAILED ||
                        message == WM_DEV_RECORD_BEHIND || message == WM_CAPTURE_SUCCESS;
      heard.push_back({message, wParam, lParam, text ? std::string(reinterpret_cast<const char*>(lParam)) : ""});
      return 0;
    }
    return ui::Window::WindowProc(message, wParam, lParam);
  }
  std::vector<Heard> heard;
};

// Calls the callback on a thread of its own, as the device library does.
void CallFromLibraryThread(int code, std::intptr_t a, std::intptr_t b) {
  std::thread([=] { DeviceEventCallback(77, code, a, b); }).join();
}

class DeviceEventCallbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(window_.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
    ui::Application::SetMainWindow(&window_);
  }
  void TearDown() override {
    ui::Application::SetMainWindow(nullptr);
    window_.DestroyWindow();
  }
  EventWindow window_;
};

TEST_F(DeviceEventCallbackTest, EachCodeBecomesItsMessageWithBothValues) {
  const struct {
    int code;
    ui::UINT message;
  } table[] = {
      {0, WM_DEV_CONNECTED},          {1, WM_DEV_CONNECT_STATUS2},     {2, WM_DEV_CONNECT_STATUS3},
      {3, WM_DEV_CONNECT_STATUS4},    {260, WM_DEV_LINK_RECORD_STARTED}, {263, WM_DEV_LINK_RECORD_STOPPED},
      {512, WM_DEV_MOTION_START},     {513, WM_DEV_MOTION_END},        {514, WM_DEV_EVENT_514},
      {515, WM_DEV_ALARM_INPUT},      {769, WM_CAPTURE_FAILED},
  };
  for (const auto& row : table) {
    window_.heard.clear();
    CallFromLibraryThread(row.code, 1000 + row.code, 42);  // value A, value B (the node uid)
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return !window_.heard.empty(); })) << row.code;
    ASSERT_EQ(window_.heard.size(), 1u);
    EXPECT_EQ(window_.heard[0].message, row.message) << row.code;
    EXPECT_EQ(window_.heard[0].wParam, 42);
    EXPECT_EQ(window_.heard[0].lParam, 1000 + row.code);
  }
}

TEST_F(DeviceEventCallbackTest, FilePathTextsTravelCopied) {
  for (const auto& [code, message] : {std::pair{256, WM_DEV_RECORD_STARTED}, std::pair{259, WM_DEV_RECORD_STOPPED},
                                      std::pair{257, WM_DEV_RECORD_FAILED}, std::pair{261, WM_DEV_LINK_RECORD_FAILED},
                                      std::pair{264, WM_DEV_RECORD_BEHIND}, std::pair{768, WM_CAPTURE_SUCCESS}}) {
    window_.heard.clear();
    const std::string path = "/data/VistrelPath/Record/Normal/前门(10.0.0.5_8000)/2024-05-01/080000.avi";
    // The library's text lives only during the call: gone (and its memory
    // poisoned under ASan) before the message is handled.
    std::thread([&, code = code] {
      auto text = std::make_unique<char[]>(path.size() + 1);
      std::memcpy(text.get(), path.c_str(), path.size() + 1);
      DeviceEventCallback(0, code, reinterpret_cast<std::intptr_t>(text.get()), 9);
      std::memset(text.get(), 'x', path.size());
    }).join();
    ASSERT_TRUE(ui::testing::WaitUntil([&] { return !window_.heard.empty(); }));
    EXPECT_EQ(window_.heard[0].message, message);
    EXPECT_EQ(window_.heard[0].wParam, 9);
    EXPECT_EQ(window_.heard[0].text, path);
  }
  // No text at all reads as an empty one.
  window_.heard.clear();
  CallFromLibraryThread(259, 0, 9);
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return !window_.heard.empty(); }));
  EXPECT_EQ(window_.heard[0].text, "");
}

TEST_F(DeviceEventCallbackTest, OtherCodesOrNoMainWindowPostNothing) {
  for (int code : {-1, 4, 5, 255, 258, 262, 516, 767, 770, 1024}) CallFromLibraryThread(code, 1, 2);
  ui::testing::Pump(50);
  EXPECT_TRUE(window_.heard.empty());
  EXPECT_EQ(DeviceEventMessage(4), 0u);

  ui::Application::SetMainWindow(nullptr);
  CallFromLibraryThread(0, 1, 2);
  CallFromLibraryThread(256, reinterpret_cast<std::intptr_t>("x.avi"), 2);
  ui::testing::Pump(50);
  EXPECT_TRUE(window_.heard.empty());
}

}  // namespace

namespace {

TEST_F(DeviceEventCallbackTest, ASetTargetTakesTheEventsUntilItIsCleared) {
  EventWindow other;
  ASSERT_TRUE(other.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  SetDeviceEventTarget(other.GetSafeHwnd());
  CallFromLibraryThread(512, 0, 41);
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return !other.heard.empty(); }));
  EXPECT_EQ(other.heard[0].message, WM_DEV_MOTION_START);
  EXPECT_EQ(other.heard[0].wParam, 41);
  EXPECT_TRUE(window_.heard.empty());

  SetDeviceEventTarget(platform::msg::kNoTarget);
  CallFromLibraryThread(515, 0, 42);
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return !window_.heard.empty(); }));
  EXPECT_EQ(window_.heard[0].message, WM_DEV_ALARM_INPUT);
  EXPECT_EQ(other.heard.size(), 1u);
  other.DestroyWindow();
}

}  // namespace
