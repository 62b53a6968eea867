// The account's device list: region, list, add, add-own, delete, rename and
// the device passwords.
#include <cstring>

#include "cloud/CloudCommand.h"
#include "cloud/Drovane.h"
#include "cloud/Registry.h"

using namespace drovane;

// The result is what SendCloud returns; the reply itself comes later through a callback. The other
// requests here work the same way.
DROVANE_EXPORT int zy_RegionMonServer(void) {
  CloudCommand command(101);
  command.Set("id", TheRegistry().SessionId());
  return command.SendCloud(512);
}

DROVANE_EXPORT int zy_GetItem(void) {
  CloudCommand command(104);
  command.Set("parendid", 1).Set("Flag", 1).Set("id", TheRegistry().SessionId());
  return command.SendCloud(4096);
}

// Without a password the "admindid" field is left out altogether instead of being sent as the
// digest of nothing.
DROVANE_EXPORT int DoWanAddDev(const char* deviceId, const char* alias, const char* password, int lParam) {
  if (deviceId == nullptr) return -1;
  CloudCommand command(174);
  command.Set("devid", deviceId).Set("id", TheRegistry().SessionId()).Set("formid", 0).Set("lParam", lParam);
  command.Set("devAlias", alias);
  if (!NoPassword(password)) command.SetDigest("admindid", password);
  return command.SendCloud(4096);
}

// The text carries two different passwords: "pwd" is required and goes out as the "Psw" digest,
// while "accpwd" is optional and goes out as "admindid".
DROVANE_EXPORT int DoWanAddMyDev(const char* text, int lParam) {
  if (text == nullptr) return -1;
  TamselDict* input = DictCreate(text, static_cast<int>(std::strlen(text)));
  // Without the device's own password there is nothing to prove ownership with.
  const char* pwd = DictGetStr(input, "pwd");
  if (input == nullptr || pwd == nullptr) {
    // Text that does not decode and text without "pwd" both leave here, so the dictionary is
    // released before the early return.
    DictDestroy(input);
    return -1;
  }
  CloudCommand command(156);
  command.Set("lParam", lParam).Set("id", TheRegistry().SessionId()).Set("devid", DictGetStr(input, "devid"));
  command.SetDigest("Psw", pwd).Set("authstatus", 0).Set("popedom", DictGetInt(input, "popedom"));
  command.Set("devAlias", DictGetStr(input, "alias"));
  const char* access = DictGetStr(input, "accpwd");
  if (!NoPassword(access)) command.SetDigest("admindid", access);
  // pwd, access and the other texts come out of this dictionary, so it is destroyed only after the
  // command has been given the last of them.
  DictDestroy(input);
  return command.SendCloud(4096);
}

DROVANE_EXPORT int DoWanDeleteDev(const char* deviceId, int lParam) {
  if (deviceId == nullptr) return -1;
  CloudCommand command(176);
  command.Set("devid", deviceId).Set("id", TheRegistry().SessionId()).Set("formid", 0).Set("lParam", lParam);
  return command.SendCloud(4096);
}

// Both texts are checked before the command is built, so a rename without a name sends nothing.
DROVANE_EXPORT int DoWanUpdateDevName(const char* deviceId, const char* name, int lParam) {
  if (deviceId == nullptr || name == nullptr) return -1;
  CloudCommand command(108);
  command.Set("lParam", lParam).Set("formid", 0).Set("devid", deviceId).Set("DEVNAME", name);
  command.Set("id", TheRegistry().SessionId());
  return command.SendCloud(4096);
}

DROVANE_EXPORT int DoMonUpdatePasswd(const char* deviceId, const char* newPassword) {
  CloudCommand command(158);
  command.Set("devid", deviceId).Set("id", TheRegistry().SessionId()).SetDigest("newpasswd", newPassword);
  return command.SendCloud(4096);
}

// With no access password the command still goes out and carries popedom alone, so the rights can
// be sent without a digest.
DROVANE_EXPORT int DoSetAccessPswd(const char* deviceId, const char* accessPassword, int popedom, int lParam) {
  CloudCommand command(233);
  command.Set("id", TheRegistry().SessionId()).Set("devid", deviceId);
  if (!NoPassword(accessPassword)) command.SetDigest("admindid", accessPassword);
  command.Set("popedom", popedom).Set("lParam", lParam);
  return command.SendCloud(512);
}
