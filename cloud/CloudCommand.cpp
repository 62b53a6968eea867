/*
 * Builds requests as dictionaries, encodes them to text and hands them to the core. A constructor
 * creates the dictionary, the Set calls fill it and can be chained, and a send encodes it afresh,
 * so one command can be changed and sent again.
 */
#include "cloud/CloudCommand.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "outside/corvale/Corvale.h"
#include "outside/tamsel/Md5.h"

namespace drovane {

// A negative length means the text did not fit, and the buffer doubles: 64, 128, 256. A null
// dictionary, or a failure with more than 64 MiB, gives the empty text.
std::string EncodeDict(TamselDict* dict, int minSize) {
  std::vector<char> buffer(static_cast<std::size_t>(std::max(minSize, 16)), '\0');
  for (;;) {
    const int length = DictEncode(buffer.data(), static_cast<int>(buffer.size()), dict);
    if (length >= 0) return std::string(buffer.data(), static_cast<std::size_t>(length));
    if (dict == nullptr || buffer.size() > (64u << 20)) return {};
    buffer.assign(buffer.size() * 2, '\0');
  }
}

bool NoPassword(const char* password) {
  // Only a single blank counts as none; two blanks are a password.
  return password == nullptr || password[0] == '\0' || std::strcmp(password, " ") == 0;
}

std::string PasswordDigest(const char* password) {
  char digest[128] = {};
  const char* text = password ? password : "";
  MakeMD5Int64(text, static_cast<int>(std::strlen(text)), digest);
  return digest;
}

CloudCommand::CloudCommand() : dict_(DictCreate(nullptr, 0)) {}

// Delegates first, so dict_ exists before the key is set.
CloudCommand::CloudCommand(int mainCmd) : CloudCommand() { DictSetInt(dict_, "MainCmd", mainCmd); }

CloudCommand::CloudCommand(const char* mainCmdText) : CloudCommand() { DictSetStr(dict_, "MainCmd", mainCmdText); }

CloudCommand::~CloudCommand() { DictDestroy(dict_); }

CloudCommand& CloudCommand::Set(const char* key, const char* value) {
  DictSetStr(dict_, key, value ? value : "");
  return *this;
}

CloudCommand& CloudCommand::Set(const char* key, int value) {
  DictSetInt(dict_, key, value);
  return *this;
}

CloudCommand& CloudCommand::SetDigest(const char* key, const char* password) {
  return Set(key, PasswordDigest(password));
}

CloudCommand& CloudCommand::SetStage(int stage, const char* name, const char* option) {
  // Stage 0 sets "ftN0" and, when an option is given, "opN0".
  Set(("ftN" + std::to_string(stage)).c_str(), name);
  if (option) Set(("opN" + std::to_string(stage)).c_str(), option);
  return *this;
}

std::string CloudCommand::Encode(int minSize) const { return EncodeDict(dict_, minSize); }

int CloudCommand::SendCloud(int minSize) const {
  const std::string text = Encode(minSize);
  // The size sent leaves out the NUL.
  return NetSend(kCloudService, text.c_str(), static_cast<int>(text.size()));
}

int CloudCommand::SendLan(int node, int app, int minSize) const {
  const std::string text = Encode(minSize);
  return NetSendLan(node, app, text.c_str(), static_cast<int>(text.size()));
}

}  // namespace drovane
