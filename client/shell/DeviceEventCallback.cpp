/*
 * Turns the device library's event codes into window messages and posts them to one window.
 * DeviceEventMessage picks the message, CarriesText decides whether value A must be copied as
 * text, and the atomic g_target, when set, replaces the main window. The callback returns 0 on
 * every path, whether or not it posted.
 */
#include "client/shell/DeviceEventCallback.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "client/devices/base/WindowMessages.h"
#include "platform/msg/MessagePayload.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace {

// The longest file path text taken from the device library.
constexpr std::size_t kMaxPathBytes = 4096;

// The target set by SetDeviceEventTarget; kNoTarget: the main window.
std::atomic<platform::msg::TargetHandle> g_target{platform::msg::kNoTarget};

// A code listed here has its value A read as a pointer to text; any other code has value A posted
// unchanged.
bool CarriesText(int eventCode) {
  return eventCode == 256 || eventCode == 257 || eventCode == 259 || eventCode == 261 || eventCode == 264 ||
         eventCode == 768;
}

}  // namespace

void SetDeviceEventTarget(platform::msg::TargetHandle target) { g_target.store(target); }

unsigned DeviceEventMessage(int eventCode) {
  switch (eventCode) {
    case 0: return WM_DEV_CONNECTED;
    case 1: return WM_DEV_CONNECT_STATUS2;
    case 2: return WM_DEV_CONNECT_STATUS3;
    case 3: return WM_DEV_CONNECT_STATUS4;
    case 256: return WM_DEV_RECORD_STARTED;
    case 257: return WM_DEV_RECORD_FAILED;
    case 259: return WM_DEV_RECORD_STOPPED;
    case 260: return WM_DEV_LINK_RECORD_STARTED;
    case 261: return WM_DEV_LINK_RECORD_FAILED;
    case 263: return WM_DEV_LINK_RECORD_STOPPED;
    case 264:
      return WM_DEV_RECORD_BEHIND;
    case 512: return WM_DEV_MOTION_START;
    case 513: return WM_DEV_MOTION_END;
    case 514: return WM_DEV_EVENT_514;
    case 515: return WM_DEV_ALARM_INPUT;
    case 768: return WM_CAPTURE_SUCCESS;
    case 769: return WM_CAPTURE_FAILED;
    default: return 0;
  }
}

int DeviceEventCallback(std::intptr_t, int eventCode, std::intptr_t valueA, std::intptr_t valueB) {
  const unsigned message = DeviceEventMessage(eventCode);
  if (message == 0) return 0;
  // Loaded once, so the test and the use see the same target even if another thread sets a new one
  // in between.
  const platform::msg::TargetHandle set = g_target.load();
  const ui::HWND target = set != platform::msg::kNoTarget ? set : ui::Application::GetMainWindowHandle();
  if (target == ui::kNoWindow) return 0;
  if (!CarriesText(eventCode)) {
    ui::PostMessage(target, message, valueB, valueA);
    return 0;
  }
  auto text = std::make_unique<std::string>();
  // A null pointer still posts, with an empty text. A text longer than kMaxPathBytes is cut to its
  // first 4096 bytes.
  if (const char* given = reinterpret_cast<const char*>(valueA)) text->assign(given, ::strnlen(given, kMaxPathBytes));
  // Taken before the move empties the pointer. Moving the unique_ptr does not move the string
  // itself, so this address stays good while the payload lives.
  const auto copy = reinterpret_cast<std::intptr_t>(text->c_str());
  ui::PostMessage(target, message, valueB, copy, platform::msg::MakePayload(std::move(text)));
  return 0;
}
