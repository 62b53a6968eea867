/*
 * Runs two console tools whose results become an exit status. For the cameras, a LAN search posts
 * its messages to a queue that the calling thread pumps into a collector; then the device library
 * is started, each camera is logged in to in turn, and the library is stopped. A login blocks on a
 * waiter which the library's callback wakes with the first state. The text tool reads keys from
 * one language file and counts those without text. Login results go to stdout whether they succeed
 * or not.
 */
#include "client/shell/ProgramTools.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

#include "client/devices/model/DefaultDeviceLogin.h"
#include "client/devices/base/IniFile.h"
#include "client/devices/stores/LanguageChoice.h"
#include "client/devices/base/WindowMessages.h"
#include "client/shell/AppConfigFile.h"
#include "outside/kerrowin/Kerrowin.h"
#include "platform/msg/ManualPumpQueue.h"
#include "platform/msg/MessageTarget.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Clock.h"
#include "platform/sys/SystemPath.h"
#include "platform/sys/TextLimit.h"

namespace {

// The cameras a search found, one per address and device port.
class FoundCameras : public platform::msg::MessageReceiver {
 public:
  std::intptr_t OnMessage(platform::msg::Message& message) override {
    // The end message only sets the flag that stops the pump loop; the next test then returns for
    // it as for any other message that is not a reply.
    if (message.id == WM_LAN_SEARCH_END) ended = true;
    if (message.id != WM_LAN_SEARCH_REPLY) return 0;
    const auto reply = message.TakePayload<LanSearchReply>();
    // The kind only has to contain the text, so longer kind names pass too; replies from other
    // devices are dropped unprinted.
    if (!reply || reply->DeviceKind().find("IPCAMERA") == std::string::npos) return 0;
    for (const LanSearchReply& known : cameras) {
      if (known.Address() == reply->Address() &&
          LanSearchReply::GetBigEndian(known.devicePort) == LanSearchReply::GetBigEndian(reply->devicePort)) {
        return 0;  // the same camera through another destination
      }
    }
    std::printf("found %s  %s  device %s:%u  http %s:%u  channels %d\n", reply->Name().c_str(),
                reply->DeviceKind().c_str(), reply->Address().c_str(),
                LanSearchReply::GetBigEndian(reply->devicePort), reply->Address().c_str(),
                LanSearchReply::GetBigEndian(reply->httpPort), reply->Channels());
    // Flushed per camera, so that each line appears as it is found even when stdout is a pipe or a
    // file.
    std::fflush(stdout);
    cameras.push_back(*reply);
    return 0;
  }

  std::vector<LanSearchReply> cameras;
  bool ended = false;
};

// Waits for the first connection state of one login. Lock: `mutex_` guards
// the state; the device library's thread sets it, the main thread waits.
class LoginWaiter {
 public:
  // Runs on the library's thread with the waiter's address as context, so the waiter must outlive
  // the login. Other event codes are ignored and leave the wait running.
  static int Callback(intptr_t context, int eventCode, intptr_t valueA, intptr_t) {
    auto* waiter = reinterpret_cast<LoginWaiter*>(context);
    if (eventCode != KERROWIN_STATE_CONNECTED && eventCode != KERROWIN_STATE_FAILED &&
        eventCode != KERROWIN_STATE_LOST) {
      return 0;
    }
    {
      std::lock_guard lock(waiter->mutex_);
      // -1 means no state yet, so only the first one counts: connected followed by lost still
      // reads as connected.
      if (waiter->state_ < 0) {
        waiter->state_ = eventCode;
        waiter->reason_ = static_cast<int>(valueA);
      }
    }
    // Notified after the lock is released, so the woken thread does not run straight into a held
    // mutex.
    waiter->changed_.notify_all();
    return 0;
  }

  // The text of the first state, or of the time-out.
  std::string Wait(std::chrono::seconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate covers a state that arrived before the wait began, as well as spurious
    // wake-ups.
    if (!changed_.wait_for(lock, timeout, [this] { return state_ >= 0; })) return "no answer";
    if (state_ == KERROWIN_STATE_CONNECTED) return "connected";
    if (state_ == KERROWIN_STATE_LOST) return "connection lost";
    // Only a failed state gets this far, and its reason is the callback's first value; a reason
    // not listed reads as unreachable.
    switch (reason_) {
      case KERROWIN_FAIL_UNAUTHORISED: return "refused: wrong user name or password";
      case KERROWIN_FAIL_REFUSED: return "refused for now (busy)";
      case KERROWIN_FAIL_NO_CHANNEL: return "no such channel";
      case KERROWIN_FAIL_PROTOCOL: return "the camera spoke something else";
      default: return "unreachable";
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int state_ = -1;
  int reason_ = 0;
};

// Logs in to channel 1 of the camera (sub stream) and reports the first
// state; true when it connected.
bool LogIn(const LanSearchReply& camera, const DefaultDeviceLogin& login) {
  TNetLoginInfo info;
  std::memset(&info, 0, sizeof info);
  platform::sys::CopyToField(info.address, sizeof info.address, camera.Address());
  info.port = static_cast<int32_t>(LanSearchReply::GetBigEndian(camera.devicePort));
  info.streamType = KERROWIN_STREAM_SUB;
  platform::sys::CopyToField(info.loginName, sizeof info.loginName, login.loginName);
  platform::sys::CopyToField(info.password, sizeof info.password, login.password);
  info.channelNo = 1;
  info.httpPort = static_cast<uint16_t>(LanSearchReply::GetBigEndian(camera.httpPort));
  // The library is handed this local object's address, which is why the handle is closed below
  // before the function returns on either outcome.
  LoginWaiter waiter;
  info.context = reinterpret_cast<intptr_t>(&waiter);
  info.callback = &LoginWaiter::Callback;
  const KerrowinHandle handle = KerrowinLogin(&info, 0);
  // The ten seconds apply to each camera: three that never answer hold the tool for about thirty.
  const std::string result = handle ? waiter.Wait(std::chrono::seconds(10)) : "refused by the device library";
  if (handle) KerrowinClose(handle);
  std::printf("login %s (%s:%d) as %s: %s\n", camera.Name().c_str(), camera.Address().c_str(), info.port,
              login.loginName.c_str(), result.c_str());
  // Success is judged by the exact text Wait returns, so rewording "connected" there would turn
  // every good login into a failure.
  return result == "connected";
}

// The search, then a login to every camera found. 0 when at least one was
// found and every login connected.
}  // namespace

std::vector<LanSearchReply> SearchCameras(const LanSearchSettings& settings) {
  std::printf("LAN search to");
  for (const std::string& destination : settings.destinations) std::printf(" %s", destination.c_str());
  std::printf(" port %u\n", settings.port);
  std::fflush(stdout);

  FoundCameras found;
  auto queue = std::make_shared<platform::msg::ManualPumpQueue>();
  // Declared after the collector and the queue, so it is destroyed before them; the search sits in
  // an inner block and goes before all three.
  platform::msg::ScopedTarget target(found, queue);
  {
    CLanSearch search(settings);
    if (!search.Start(target.handle())) {
      std::fprintf(stderr, "Vistrel: the LAN search could not start\n");
      return {};
    }
    // The search ends after its silence; the bound covers a busy network.
    const std::int64_t deadline = platform::sys::ProcessClock().TickMs() + 30'000;
    // The loop wakes at least every 200 ms to look at the deadline. When the time runs out first,
    // the cameras found so far are still returned.
    while (!found.ended && platform::sys::ProcessClock().TickMs() < deadline) {
      queue->WaitAndPump(std::chrono::milliseconds(200));
    }
  }
  std::printf("search ended: %zu camera%s\n", found.cameras.size(), found.cameras.size() == 1 ? "" : "s");
  return found.cameras;
}

int FindCameras(const LanSearchSettings& settings) {
  const std::vector<LanSearchReply> cameras = SearchCameras(settings);
  // No camera and a search that could not start both end here with 1, before the device library is
  // touched.
  if (cameras.empty()) return 1;

  if (!KerrowinInit()) {
    std::fprintf(stderr, "Vistrel: the device library did not start\n");
    return 1;
  }
  // The default device credential of the app root's settings (the shipped
  // one when config.xml does not say).
  AppConfig config;
  LoadConfigFile(platform::sys::AppRoot() / "config" / "config.xml", config);
  const DefaultDeviceLogin login = DeviceLoginOf(config);
  bool all = true;
  // `&=` does not short-circuit, so a failed login does not keep the later cameras from being
  // tried; with results true, false, true all three run and the status is 1.
  for (const LanSearchReply& camera : cameras) all &= LogIn(camera, login);
  KerrowinUninit();
  return all ? 0 : 1;
}

// The list is taken by value because the default keys are added to it when it comes in empty.
int LookUpTexts(int languageId, std::vector<std::pair<std::string, std::string>> lookups) {
  if (lookups.empty()) {
    for (const char* key : {"MB_CAPTION_TIPS", "MB_OK", "MB_CANCEL", "MB_YES", "MB_NO", "MB_SUCCESS", "MB_FAILED"}) {
      lookups.emplace_back("SYS_STRING", key);
    }
  }
  CIniFile texts;
  texts.SetFile(platform::sys::AppPath(LanguageFileFor(languageId)).c_str());
  std::printf("language %d: %s\n", languageId, texts.GetPath().c_str());
  std::error_code ec;
  // The error_code form does not throw; a path that cannot be examined counts as a missing file.
  if (!std::filesystem::is_regular_file(texts.GetPath(), ec)) {
    std::fprintf(stderr, "Vistrel: no language file %s\n", texts.GetPath().c_str());
    return 1;
  }
  int missing = 0;
  for (const auto& [section, key] : lookups) {
    std::string text;
    if (texts.Read(section, key, text) == 0) {
      std::fprintf(stderr, "Vistrel: [%s] %s has no text in %s\n", section.c_str(), key.c_str(),
                   texts.GetPath().c_str());
      // Counted rather than returned at once, so one run names every key without text; the status
      // is 1 however many there are.
      ++missing;
      continue;
    }
    std::printf("[%s] %s = %s\n", section.c_str(), key.c_str(), text.c_str());
  }
  return missing == 0 ? 0 : 1;
}

