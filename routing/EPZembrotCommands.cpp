// The server's and router's commands to the manager, and the texts the
// manager sends to the router.
#include <cstring>
#include <string>
#include <vector>

#include "quorix/RTSHead.h"
#include "routing/EPZembrot.h"
#include "transport/QuorixLog.h"

namespace {
// Router texts travel as this code followed by the text bytes.
constexpr uint16_t kRouterTextCode = 101;
}  // namespace

void EPZembrot::DoIBCmd(const _RTSHead&, const char*, uint16_t len) {
  QX_LOG(LOG_INFO, "EPZembrot::DoIBCmd", "not handled yet (%u bytes)", len);
}

void EPZembrot::DoOCommand(_RTSHead&, char*, uint16_t len) {
  QX_LOG(LOG_INFO, "EPZembrot::DoOCommand", "not handled yet (%u bytes)", len);
}

void EPZembrot::DoZYOKCommand(uint32_t epid, _RTSHead&, const char*, uint16_t len) {
  QX_LOG(LOG_INFO, "EPZembrot::DoZYOKCommand", "not handled yet (endpoint %u, %u bytes)", epid, len);
}

void EPZembrot::DoRspStun(uint32_t epid, const char*, uint32_t len) {
  QX_LOG(LOG_INFO, "EPZembrot::DoRspStun", "not handled yet (endpoint %u, %u bytes)", epid, len);
}

void EPZembrot::SendDataToRouter(const std::string& text) {
  const std::size_t bodySize = sizeof(uint16_t) + text.size();
  // The limit covers the head as well as the two code bytes and the text, because a frame's length
  // is 16 bits. It is checked before either branch, so the casts to uint16_t below cannot cut a
  // size short; a longer text is logged and dropped whole.
  if (bodySize + _RTSHead::kSize > 0xFFFF) {
    QX_LOG(LOG_ERROR, "EPZembrot::SendDataToRouter", "router text of %zu bytes too long", text.size());
    return;
  }
  // Read once, so that the branch taken and the id put in the head agree even if another thread
  // changes the id meanwhile.
  const uint32_t self = m_nSelfZYID.load();
  if (self >= kFirstNodeZYID) {
    std::vector<char> body(bodySize);
    // Low byte first: 101 is 0x0065, so the body starts with 0x65, 0x00 and the text follows from
    // offset 2, without a terminating NUL.
    body[0] = static_cast<char>(kRouterTextCode & 0xFF);
    body[1] = static_cast<char>(kRouterTextCode >> 8);
    std::memcpy(body.data() + 2, text.data(), text.size());
    _ZYPacketInfo info;
    info.type = RTS_OCMD;
    info.level = 0;
    // Id 0 addresses the system node, and level 0 asks for acknowledged delivery.
    info.id = 0;
    info.sendLevel = 0;
    WriteToRouter(info, body.data(), static_cast<uint16_t>(body.size()));
    return;
  }
  // Without an id of its own (or as a system node) the host is the router.
  _RTSHead head;
  head.SetKind(RTS_OCMD, 0, kRTSProtocolVersion);
  head.SetIndex(0);
  head.SetLength(_RTSHead::kSize);
  head.SetID(self);
  // The buffer keeps room for a head in front of the body, but those bytes stay zero here: the
  // filled head goes to NotifyHostData as its own argument.
  std::vector<char> data(_RTSHead::kSize + bodySize);
  data[_RTSHead::kSize] = static_cast<char>(kRouterTextCode & 0xFF);
  data[_RTSHead::kSize + 1] = static_cast<char>(kRouterTextCode >> 8);
  std::memcpy(data.data() + _RTSHead::kSize + 2, text.data(), text.size());
  NotifyHostData(head, data.data(), static_cast<uint16_t>(data.size()));
}

// Puts the command number, this node's id and the other node's id into a packet and sends its text
// form, so SendDataToRouter's size limit and its choice between router and host apply here too.
void EPZembrot::NotifyRouterPeer(uint32_t mainCmd, uint32_t dst) {
  ZyCmdPacket packet;
  packet.SetParam("MainCmd", static_cast<unsigned>(mainCmd));
  packet.SetParam("ZYID", static_cast<unsigned>(m_nSelfZYID.load()));
  packet.SetParam("DSTZYID", static_cast<unsigned>(dst));
  SendDataToRouter(packet.PacketToString());
}

// These three differ only in the MainCmd they send: NotifyRouterConFail(7) gives MainCmd 12 with
// DSTZYID 7.
void EPZembrot::NotifyRouterConFail(uint32_t dst) { NotifyRouterPeer(12, dst); }
void EPZembrot::NotifyRouterConDisConnect(uint32_t dst) { NotifyRouterPeer(10, dst); }
void EPZembrot::NotifyRouterSysConChange(uint32_t sys) { NotifyRouterPeer(34, sys); }
