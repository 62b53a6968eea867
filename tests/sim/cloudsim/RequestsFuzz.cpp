// The simulated service's request handling: the first byte picks the path
// (C a cloud command of a signed-in session, L a LAN message to a device, D a
// LAN dial), the rest is the text as it came.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "outside/corvale/Engine.h"
#include "sim/cloudsim/CallHub.h"
#include "sim/cloudsim/LanDevices.h"
#include "sim/cloudsim/ServiceState.h"

namespace {

struct Service {
  Service() : state(Config()), lan(std::make_shared<cloudsim::LanDevices>(state, calls, std::shared_ptr<corvale::Engine>())) {}
  static cloudsim::CloudSimConfig Config() {
    cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
    for (auto& d : config.devices) d.recordings = {{"20240101120000", 2}};
    return config;
  }
  cloudsim::ServiceState state;
  cloudsim::CallHub calls;
  std::shared_ptr<cloudsim::LanDevices> lan;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Service* service = new Service;  // the world carries over from input to input, as a run's does
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const corvale::wire::ByteView bytes(data + 1, size - 1);
  switch (data[0]) {
    case 'C': {
      std::vector<cloudsim::Action> actions;
      std::lock_guard lock(service->state.mutex);
      service->state.commands.Handle({"demo", "abc123$demo", 1}, text, actions);
      auto& log = service->state.world.Log();
      if (log.size() > 1000) log.clear();
      break;
    }
    case 'L':
      service->lan->OnLanText(0x10001, 77, 100, false, bytes);
      break;
    case 'D':
      service->lan->OnLanDial(0x10001, 77, corvale::wire::Dial{"123", text});
      break;
    default:
      service->lan->OnLanText(0x10002, 78, 337, true, bytes);
      break;
  }
  return 0;
}
