#pragma once
// What the simulated cloud service knows: its virtual devices (each with its
// parameters, LAN identity and SD card), the accounts with their trees of
// folders and devices, and the configuration of a run.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace cloudsim {

// One recording on a device's SD card.
struct RecordingConfig {
  std::string name;   // listed as "recName", the file is name + ".zyv"
  int frames = 12;
  bool corrupt = false;  // bad lengths, junk and a cut frame among good frames
};

struct DeviceConfig {
  std::string devid;
  std::string name;             // shown in the picture; defaults to the device id
  int userType = 351;           // device type: selects the codec names
  int devFlag = 0;              // "DevFlag", the type read when userType is above 100; 0: userType
  int status = 1;               // 1 online, 0 offline
  int channels = 1;             // "Count"
  std::string password = "admin";  // the device's own password (156, 158)
  std::string accessPassword;   // empty: anyone of the account may watch
  std::vector<RecordingConfig> recordings = {{"20240101120000"}, {"20240101130000"}, {"20240102080000"}};
  // LAN identity and announced settings.
  bool lan = true;
  std::uint32_t node = 0;       // 0: one is given
  std::string ip;               // empty: 192.168.1.100 + serial
  std::string mac;              // empty: made from the serial
  std::string netmask = "255.255.255.0";
  std::string gateway = "192.168.1.1";
  std::string dns = "192.168.1.1";
  bool staticAddress = false;   // "bootproto" static or dhcp
};

struct FolderConfig {
  int id = 0;  // "formid"; 1 is the account's root and is not listed
  int parent = 1;
  std::string name;
};

// A device in an account's tree.
struct TreeDevice {
  std::string devid;
  std::string alias;  // may be empty or " "
  int folder = 1;
  int popedom = 1;
};

struct AccountConfig {
  std::string name;
  std::string password;
  std::string email;
  std::vector<FolderConfig> folders;
  std::vector<TreeDevice> devices;
};

// A frame of live video handed to the calls that watch its source: the
// device's serial and the frame number its picture's mark shows, when the
// picture was rendered and when it was sent (both ms since the Unix epoch).
struct SentFrame {
  std::uint32_t serial = 0;
  std::uint32_t frame = 0;
  int channel = 1;
  bool mainStream = false;
  std::int64_t renderedMs = 0;
  std::int64_t sentMs = 0;
};
// Hears every frame sent, on the source's own thread, while the source is
// locked: it must be quick and must not call back into the service.
using SentFrameObserver = std::function<void(const SentFrame&)>;

struct CloudSimConfig {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;  // 0: a free port
  std::vector<DeviceConfig> devices;
  std::vector<AccountConfig> accounts;
  int frameRate = 10;
  int jpegQuality = 6;
  bool h264 = true;            // "MPEG4" as H.264 where FFmpeg has an encoder
  int keepAliveMs = 2000;
  int sessionTimeoutMs = 30000;
  // LAN mode: the devices announce themselves and answer on the LAN.
  bool lan = false;
  std::string lanAddress = "127.0.0.1";
  std::uint16_t lanPort = 0;   // 0: a free port
  std::string lanDestinations; // "host:port, ..." where announcements go
  int announceMs = 1000;
  bool printLog = false;       // every command as a line on standard output
  SentFrameObserver frameSent; // none: nobody is told
};

// The run the program starts by default: account "demo" (password
// "demo1234") with a folder, five devices of different kinds and states, and
// two devices no account has yet (to add).
CloudSimConfig DemoConfig();
// An account `name` (password `password`) holding `count` online cameras of
// its own, "<name>-01"... named "Camera 01"..., so that a grid of that many
// windows can play live pictures at once.
void AddDemoAccount(CloudSimConfig& config, const std::string& name, const std::string& password, int count);
// `count` accounts "user0001"... (password = the name) with two devices each
// ("U0001-A", "U0001-B"), for load runs.
void AddLoadAccounts(CloudSimConfig& config, int count);

}  // namespace cloudsim
