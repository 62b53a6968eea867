// Fuzz target: received pipe frames into the data path of a relay, of the
// node where the pipe ends and of its origin (whose store takes the
// acknowledgements). Byte 0: bits 0-1 the send level the frame arrived with,
// bits 2-3 the node (0 and 3 the relay, 1 the end, 2 the origin); the rest is
// the frame from its head on. Whatever the path relays or delivers must lie
// within the frame it was given; the hosts copy every byte they are handed,
// so a read past it shows.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "quorix/RTSHead.h"
#include "routing/PacketInfo.h"
#include "routing/pipes/PipeDataPath.h"

namespace {

constexpr uint32_t kPipe = 7;
constexpr uint32_t kOrigin = 0x10001;
constexpr uint32_t kRelay = 0x10002;
constexpr uint32_t kEnd = 0x10003;

class FuzzHost final : public PipeDataPathHost {
 public:
  explicit FuzzHost(uint32_t self) : m_self(self) {}
  bool SendDataToEP(uint32_t, uint16_t, _RTSHead& head, char* payload, uint16_t length) override {
    if (head.GetLength() != length + _RTSHead::kSize) std::abort();
    m_copy.assign(payload, payload + length);
    return true;
  }
  bool EPDoAddPipe(uint32_t, uint32_t) override { return true; }
  bool EPDoRemPipe(uint32_t, uint32_t) override { return true; }
  uint32_t SelfZYID() const override { return m_self; }
  void OnReceivePipeData(_RTSHead& head, char* data, uint16_t length) override {
    if (length < _RTSHead::kSize || head.GetLength() != length) std::abort();
    m_copy.assign(data, data + length);
  }
  bool OnManagerThread() const override { return true; }

 private:
  const uint32_t m_self;
  std::vector<char> m_copy;
};

struct Node {
  explicit Node(uint32_t self) : host(self), path(host, lock, 1) {}
  FuzzHost host;
  std::recursive_mutex lock;
  PipeDataPath path;
};

struct Nodes {
  Node origin{kOrigin};
  Node relay{kRelay};
  Node end{kEnd};
  Nodes() {
    for (uint32_t route = 1; route <= kMaxRouteId; ++route) {
      origin.path.Tables().AddEPToPIPE(kRelay, 0, kPipe, route);
      relay.path.Tables().AddEPToPIPE(kEnd, kOrigin, kPipe, route);
      relay.path.Tables().AddRountNextIDTOPipeDstIDMap(kPipe, kEnd, route, kEnd);
      end.path.Tables().AddEPToPIPE(0, kRelay, kPipe, route);
    }
    end.path.Tables().BindPipe(kPipe, kOrigin);
    origin.path.Tables().SetPipeStartRunRountID(kPipe, 1);
    origin.path.Stores().AddDstZYIDToPipeNoLostDatabuf(kPipe, kEnd);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Nodes nodes;
  if (size < 1 || size - 1 > 0xFFFF) return 0;
  const uint16_t sendLevel = data[0] & 0x3;
  Node& node = ((data[0] >> 2) & 0x3) == 1 ? nodes.end : ((data[0] >> 2) & 0x3) == 2 ? nodes.origin : nodes.relay;

  // The origin keeps messages waiting for acknowledgements (it never waits
  // for room here: it is its own manager thread).
  char message[] = "held";
  _ZYPacketInfo info;
  info.id = kPipe;
  info.type = RTS_DATA;
  nodes.origin.path.WritePipeData(info, message, sizeof message);

  std::vector<char> frame(data + 1, data + size);
  _RTSHead head;
  if (frame.size() >= _RTSHead::kSize) head = _RTSHead::FromBytes(frame.data());
  node.path.OnPipeMessage(1, sendLevel, head, frame.empty() ? nullptr : frame.data(),
                          static_cast<uint16_t>(frame.size()));
  return 0;
}
