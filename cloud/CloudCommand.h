#pragma once
// A request of the library: one Tamsel dictionary whose keys are set in the
// order they are meant to travel, encoded into a zero-filled buffer of at
// least the command's own size (a longer command gets the room it needs; it
// is never cut or sent empty), and handed to the core.
#include <string>

#include "outside/tamsel/Dict.h"

namespace drovane {

inline constexpr char kCloudService[] = "ZEVEVServer";
inline constexpr int kApp = 337;

class CloudCommand {
 public:
  explicit CloudCommand(int mainCmd);
  explicit CloudCommand(const char* mainCmdText);
  CloudCommand();  // no "MainCmd" yet
  ~CloudCommand();
  CloudCommand(const CloudCommand&) = delete;
  CloudCommand& operator=(const CloudCommand&) = delete;

  // A null text sets the empty text.
  CloudCommand& Set(const char* key, const char* value);
  CloudCommand& Set(const char* key, const std::string& value) { return Set(key, value.c_str()); }
  CloudCommand& Set(const char* key, int value);
  // The digest of a password (a null one: the digest of the empty text).
  CloudCommand& SetDigest(const char* key, const char* password);
  // One stage of a dial: "ftN" and "opN" followed by the stage index (no
  // option key for a null option).
  CloudCommand& SetStage(int stage, const char* name, const char* option);
  TamselDict* Dict() { return dict_; }

  // The text form in a buffer of at least `minSize` bytes (NUL and the zero
  // fill included).
  std::string Encode(int minSize) const;
  // NetSend to the cloud service; its result.
  int SendCloud(int minSize) const;
  // NetSendLan to a LAN node's application; its result.
  int SendLan(int node, int app, int minSize) const;

 private:
  TamselDict* dict_;
};

// Encodes a dictionary into at least `minSize` bytes, growing the buffer until
// it fits; the text (without its NUL).
std::string EncodeDict(TamselDict* dict, int minSize);

// A password that counts as none: null, empty or a single blank.
bool NoPassword(const char* password);
// The digest text of a password (MakeMD5Int64 into a zero-filled 128-byte buffer).
std::string PasswordDigest(const char* password);

}  // namespace drovane
