// Callback registration, start-up, sign-in, sign-out, registration and the
// password change.
#include <sys/random.h>

#include <cstring>
#include <mutex>

#include "cloud/Caches.h"
#include "cloud/CloudCommand.h"
#include "cloud/Dispatch.h"
#include "cloud/Drovane.h"
#include "cloud/Registry.h"
#include "cloud/VirtualDevices.h"
#include "outside/corvale/Corvale.h"
#include "outside/tamsel/Log.h"

namespace drovane {
namespace {

constexpr char kProtocol[] = "Protocol=UDP;";
constexpr int kLoginPort = 8080;

// Serialises StartModel, EndModel and the core start in DoRegistrationUser. It is never deleted,
// so it can still be locked while the process exits.
std::mutex& ModelMutex() {
  static std::mutex* mutex = new std::mutex;
  return *mutex;
}

// Six characters of "0123456789" repeated over a 64-character alphabet, three
// from each 32-bit value (lowest 6-bit group first), filled from the last
// character to the first, from the system's strong random source.
std::string MakeSessionPrefix() {
  static constexpr char kAlphabet[] = "0123456789012345678901234567890123456789012345678901234567890123";
  std::uint32_t values[2] = {};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked for, or -1 when interrupted, so the loop runs
  // until all 8 bytes are there.
  while (got < sizeof values) {
    const ssize_t n = ::getrandom(reinterpret_cast<char*>(values) + got, sizeof values - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  char prefix[7] = {};
  int at = 5;
  for (const std::uint32_t value : values) {
    // Each group of 6 bits is an index 0..63. A lowest group of 13 in the first value puts '3' in
    // prefix[5]; the second value ends at prefix[0], and prefix[6] stays NUL.
    for (int group = 0; group < 3; ++group) prefix[at--] = kAlphabet[(value >> (6 * group)) & 0x3F];
  }
  return prefix;
}

}  // namespace

// Status codes reach the program only while signedIn is set, and code 6 never does.
void OnSysStatus(int code) {
  if (code != 6 && TheRegistry().signedIn.load()) SendEvent(code, nullptr, 0);
}

// May be called repeatedly: caches, core and devices are set up once, but the handler for the
// chosen mode is registered on each call, so LAN and cloud can both be started.
int StartModel(int mode) {
  // The banner marks each start in a trace; a program's standard output is
  // its own.
  LOG_Print(LOG_TRACE, __FILE__, "StartModel", __LINE__, "[WKZ] welcome 13.08.26");
  Registry& r = TheRegistry();
  std::lock_guard lock(ModelMutex());
  if (!r.modelStarted.load()) {
    // The caches come before the core and the handlers, because a cache drops any text put into it
    // before Create.
    LanInfoCache().Create();
    DevParamCache().Create();
    // The core has its own flag since DoRegistrationUser can start it without the model. exchange
    // returns the old value, so SysInit runs only for the first of them.
    if (!r.coreStarted.exchange(1)) SysInit(&OnSysStatus);
    SysRegisterDev(&PresentDevice());
    SysRegisterDev(&AudioPlayDevice());
    SysRegisterDev(&AudioSayDevice());
    SysRegisterDev(&DriveTransferDevice());
    r.modelStarted = 1;
  }
  if (mode == 1) {
    LanNetworking(1);
    SysRegistASLan(kApp, 0, &OnLanMessage);
  } else {
    SysRegistAS(kApp, &OnWanMessage);
  }
  return 1;
}

// zy_UnInitLAN's work: the core ends before the caches go, and can start again.
int EndModel() {
  std::lock_guard lock(ModelMutex());
  Registry& r = TheRegistry();
  // On failure the flags and caches stay as they are, and the model still counts as started.
  if (SysExit() != 0) return -1;
  r.coreStarted = 0;
  r.modelStarted = 0;
  LanInfoCache().Destroy();
  DevParamCache().Destroy();
  return 0;
}

}  // namespace drovane

using namespace drovane;

DROVANE_EXPORT int wkzInitModel(intptr_t user, ModelEventCallback callback) {
  return TheRegistry().event.Set(user, callback) ? 1 : -1;
}

DROVANE_EXPORT void wkzUnInitModel(void) {}

// Success is 0 here and in zy_InitAudio, InitAlarmInfo and zy_InitSdData, but 1 in wkzInitModel,
// InitSdFile and InitGetWifiSid.
DROVANE_EXPORT int zy_InitVideo(intptr_t user, VideoFrameCallback callback) {
  return TheRegistry().video.Set(user, callback) ? 0 : -1;
}

DROVANE_EXPORT int zy_InitAudio(intptr_t user, AudioFrameCallback callback) {
  return TheRegistry().audio.Set(user, callback) ? 0 : -1;
}

DROVANE_EXPORT int InitAlarmInfo(intptr_t user, AlarmCallback callback) {
  return TheRegistry().alarm.Set(user, callback) ? 0 : -1;
}

DROVANE_EXPORT int InitSdFile(intptr_t user, SdFileListCallback callback) {
  return TheRegistry().sdList.Set(user, callback) ? 1 : -1;
}

DROVANE_EXPORT int zy_InitSdData(intptr_t user, SdDataCallback callback) {
  return TheRegistry().sdData.Set(user, callback) ? 0 : -1;
}

DROVANE_EXPORT int InitGetWifiSid(intptr_t user, WifiListCallback callback) {
  return TheRegistry().wifiList.Set(user, callback) ? 1 : -1;
}

// Returns 1 as soon as the sign-in thread is started, so the result says nothing about the
// outcome. signedIn is set first so that OnSysStatus passes on what the core reports from then on.
DROVANE_EXPORT int wkzLogin(const char* user, const char* password, const char* server) {
  Registry& r = TheRegistry();
  r.signedIn = 1;
  StartModel(0);
  // Six digits, "$" and the user name: "482913$user1". A null user leaves just the digits and "$".
  const std::string sessionId = MakeSessionPrefix() + "$" + (user ? user : "");
  r.SetTexts(user, sessionId.c_str(), password, server);
  // The thread signs in with copies: a later wkzLogin may rewrite the fields.
  SignInTexts texts = r.Texts();
  r.loginThreads.Start([texts = std::move(texts)]() mutable {
    CloudCommand options;
    options.Set("DevFlag", 0);
    const std::string text = options.Encode(64);
    SysLogin(texts.sessionId.c_str(), texts.password.c_str(), text.c_str(), texts.server.c_str(), kLoginPort,
             kProtocol);
    // Overwrites this thread's copy of the password before it is freed; the lambda is mutable for
    // this.
    std::fill(texts.password.begin(), texts.password.end(), '\0');
  });
  return 1;
}

DROVANE_EXPORT int wkzLogOut(void) {
  Registry& r = TheRegistry();
  // Cleared first, so status codes caused by the sign-out are not passed on. The command goes out
  // before SysLogout ends the session, and its send result is what the caller gets.
  r.signedIn = 0;
  CloudCommand command(147);
  command.Set("id", r.SessionId());
  const int result = command.SendCloud(64);
  SysLogout();
  return result;
}

// Registers through the same SysLogin call as a sign-in, told apart by its options. It needs the
// core but neither caches nor devices, and it runs on the caller's thread and returns SysLogin's
// result.
DROVANE_EXPORT int DoRegistrationUser(const char* user, const char* password, const char* email, const char* server) {
  Registry& r = TheRegistry();
  {
    std::lock_guard lock(ModelMutex());
    if (!r.coreStarted.exchange(1)) SysInit(&OnSysStatus);
  }
  r.signedIn = 1;
  CloudCommand options;
  options.Set("vertype", 2);
  options.Set("email", email);
  const std::string text = options.Encode(1024);
  return SysLogin(user ? user : "", password ? password : "", text.c_str(), server ? server : "", kLoginPort,
                  kProtocol);
}

// -1 is only for a null password; 1 means that the request was made, not that it was accepted.
DROVANE_EXPORT int SysUpdatePasswd(const char* newPassword) {
  if (newPassword == nullptr) return -1;
  Registry& r = TheRegistry();
  const SignInTexts texts = r.Texts();
  // Once the service took the new password, it is the one to use.
  if (DoSysUpdatePasswd(texts.user.c_str(), texts.password.c_str(), newPassword) == 0) r.SetPassword(newPassword);
  return 1;
}
