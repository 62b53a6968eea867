// What the simulated camera reads from the network besides the device
// protocol: HTTP request heads, Basic credentials, the clock command's date
// and time, and discovery datagrams.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/camsim/CameraState.h"
#include "sim/camsim/DiscoveryService.h"
#include "sim/camsim/HttpService.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static camsim::CameraState state{camsim::CameraConfig{}};
  static camsim::DiscoveryService discovery(state, 8000, 8080);
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (const auto request = camsim::ParseHttpRequest(text)) camsim::ParseBasicCredential(request->authorization);
  camsim::ParseBasicCredential(text);
  // The clock command's date and time, split where a '&' falls.
  const std::size_t split = text.find('&');
  if (split != std::string::npos) camsim::ValidCameraDateTime(text.substr(0, split), text.substr(split + 1));
  discovery.Handle({data, size});
  return 0;
}
