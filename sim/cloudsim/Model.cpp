/*
 * Fills run configurations with ready-made devices and accounts. DemoConfig starts a new one,
 * while the two Add functions append to the one they are given, so they can be combined. A device
 * and its place in an account's tree are separate entries joined by the device id, which must be
 * the same in both.
 */
#include "sim/cloudsim/Model.h"

#include <cstdio>

namespace cloudsim {

CloudSimConfig DemoConfig() {
  CloudSimConfig config;
  // The returned reference points into the vector and may dangle after the next push_back, so use
  // it only within the same statement.
  auto device = [&](const std::string& devid, const std::string& name, int userType, int status) -> DeviceConfig& {
    DeviceConfig d;
    d.devid = devid;
    d.name = name;
    d.userType = userType;
    d.status = status;
    config.devices.push_back(d);
    return config.devices.back();
  };
  device("CAM-0001", "Front door", 351, 1);
  device("CAM-0002", "Yard", 311, 1);
  device("CAM-0003", "Garage", 7, 0);
  device("CAM-0004", "Office", 322, 1).accessPassword = "1234";
  device("DVR-0005", "Warehouse DVR", 4, 1).channels = 4;
  device("CAM-0006", "Spare camera", 313, 1);
  device("CAM-0007", "Spare locked camera", 331, 1).accessPassword = "5678";

  AccountConfig demo;
  demo.name = "demo";
  demo.password = "demo1234";
  demo.email = "demo@example.invalid";
  // Folder 2 hangs under root 1, and the DVR below is placed in it by that id.
  demo.folders = {{2, 1, "Warehouse"}};
  demo.devices = {{"CAM-0001", "Front door", 1, 1},
                  {"CAM-0002", " ", 1, 2},
                  {"CAM-0003", "Garage", 1, 1},
                  {"CAM-0004", "Office", 1, 9},
                  {"DVR-0005", "Warehouse DVR", 2, 1}};
  config.accounts.push_back(demo);
  return config;
}

void AddDemoAccount(CloudSimConfig& config, const std::string& name, const std::string& password, int count) {
  AccountConfig account;
  account.name = name;
  account.password = password;
  for (int i = 1; i <= count; ++i) {
    char number[16];
    // Pads to two digits: 7 becomes "07", while 100 stays "100".
    std::snprintf(number, sizeof number, "%02d", i);
    DeviceConfig d;
    d.devid = name + "-" + number;
    d.name = std::string("Camera ") + number;
    d.lan = false;
    // A new DeviceConfig comes with three recordings, so they have to be removed.
    d.recordings.clear();
    config.devices.push_back(d);
    account.devices.push_back({d.devid, d.name, 1, 1});
  }
  config.accounts.push_back(std::move(account));
}

// Numbering starts at 1 on each call, so a second call on the same configuration repeats the
// names. A count of 2 adds user0001 and user0002 with four devices, U0001-A to U0002-B.
void AddLoadAccounts(CloudSimConfig& config, int count) {
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "user%04d", i);
    AccountConfig account;
    account.name = name;
    account.password = name;
    for (const char* suffix : {"A", "B"}) {
      char devid[32];
      std::snprintf(devid, sizeof devid, "U%04d-%s", i, suffix);
      DeviceConfig d;
      d.devid = devid;
      d.lan = false;
      d.recordings.clear();
      config.devices.push_back(d);
      account.devices.push_back({devid, devid, 1, 1});
    }
    config.accounts.push_back(std::move(account));
  }
}

}  // namespace cloudsim
