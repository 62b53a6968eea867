#pragma once
// The cloud commands of one signed-in session: reads the command text, logs
// it with its keys, checks that it names the session's own id and a device of
// the session's account, changes the world and says what to send. It does no
// input or output itself, so that it can be driven without a network.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim/cloudsim/World.h"

namespace cloudsim {

struct SessionView {
  std::string account;
  std::string sessionId;  // the sign-in's user text, which every command must carry
  std::uint32_t token = 0;
};

struct Action {
  enum class Kind {
    kReply,       // `text` to this session
    kPush,        // `text` to every session of `account`
    kOpenCall,    // the invite `callId` was accepted: start its media
    kCloseCall,   // end the call `callId`
    kEndSession,  // the session signed out
  };
  Kind kind = Kind::kReply;
  std::string text;
  std::string account;
  std::string callId;
};

// A device setting (the same command numbers over the cloud and the LAN):
// kChanged when it changed an in-band parameter, kLogged for a setting that is
// only logged (PTZ, focus, switches), kUnknown for anything else.
enum class SettingResult { kUnknown, kLogged, kChanged };
SettingResult ApplySetting(Device& device, int mainCmd, const ZyCmdPacket& request);
bool IsSetting(int mainCmd);

class CloudCommands {
 public:
  static constexpr std::size_t kMaxInvitesPerSession = 64;
  static constexpr std::size_t kTreeItemsPerReply = 60;

  explicit CloudCommands(World& world) : world_(world) {}

  // One message of the session. Anything that does not parse, or names
  // another session or account, is logged and answered with a failure.
  void Handle(const SessionView& session, std::string_view text, std::vector<Action>& actions);

 private:
  World& world_;
};

}  // namespace cloudsim
