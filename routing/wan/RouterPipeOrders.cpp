/*
 * Walks a pipe set-up along the node path a router text carries, and undoes single hops when told
 * to. RouterAddPipe reads the node's place from Pos, files the hop in the pipe tables, raises Pos
 * by one and hands the same text to ForwardRouterStep, which sends it to the next node. The walk
 * begins at the destination and ends at the origin, which starts the pipe and reports success; a
 * node where a step fails reports the failure to the router itself. Removal is not forwarded: a
 * removal text acts on the one node it names.
 */
#include "routing/wan/RouterPipeOrders.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "quorix/RTSHead.h"
#include "routing/wan/RouterText.h"
#include "transport/QuorixLog.h"

namespace {

// Index 2 reads the key ZYID2. The bare key ZYID is a separate value: the origin in a set-up text,
// the addressed node in a removal.
uint32_t PathId(const ZyCmdPacket& text, unsigned index) { return text.GetParam(Indexed("ZYID", index)).GetUInt(); }

}  // namespace

// For a node with Pos 1, the previous hop is ZYID0 and the next is ZYID2, and the text leaves with
// Pos 2. The text is changed in place, so the caller's packet holds the next node's values
// afterwards.
bool RouterPipeOrders::RouterAddPipe(ZyCmdPacket& text) {
  // The count is capped at 64 before Pos is checked against it: a text with ZYSIZE 200 counts as
  // 64, and a Pos of 65 is then refused.
  const unsigned size = CappedCount(text, "ZYSIZE");
  const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  const unsigned pos = text.GetParam("Pos").GetUShort();
  const uint32_t origin = text.GetParam("ZYID").GetUInt();
  const uint32_t route = text.GetParam("ROUNTID").GetUInt();
  const uint32_t self = m_host.SelfZYID();
  // A step that is not the origin's forwards to the path id after its own
  // position, which must lie on the path.
  if (size == 0 || pipe == 0 || size < pos || (origin != self && pos >= size)) {
    QX_LOG(LOG_WARN, "EPZembrot::RouterAddPipe", "error RouterAddPipe size == %d,pipe = %d,nPos = %d\n", size, pipe,
           pos);
    NotifyRounterAddFail(origin, pipe, dst, route);
    return false;
  }
  QX_LOG(LOG_TRACE, "EPZembrot::RouterAddPipe", "EPZembrot::RouterAddPipe nPipeID = %d, nDstID = %d, nRoutID = %d \n",
         pipe, dst, route);
  // Only a forwarding step uses this id; the origin reads it too but sends nothing on.
  const uint32_t up = PathId(text, pos + 1);
  if (dst == self) {
    QX_LOG(LOG_INFO, "EPZembrot::RouterAddPipe", "Reach on MYSlef\n");
    bool added = false;
    {
      // The guard's block ends before any notice or send, so the table lock is not held by this
      // method while the router or a neighbour is called.
      TableGuard hold(m_tableLock);
      // The check value is the route id as the router gave it; no next hop
      // is ever equal to it, so the check removes nothing (kept as it is).
      for (unsigned index = 1; index < size; ++index) {
        if (!ProcessBackRouter(pipe, route, PathId(text, index))) break;
      }
      // The 0 stands where a relaying node files its previous hop: the path has none before the
      // destination.
      added = m_pipes.Tables().AddEPToPIPE(0, up, pipe, route);
      if (added) {
        m_pipes.Tables().BindPipe(pipe, origin);
        text.SetParam("Pos", static_cast<unsigned>(pos + 1));
      }
    }
    if (!added) {
      NotifyRounterAddFail(origin, pipe, dst, route);
      return false;
    }
    return ForwardRouterStep(up, pipe, origin, dst, route, text);
  }
  // Pos is unsigned, so position 0 has to be handled apart: 0 - 1 would wrap to 4294967295 and
  // look up a key for that index.
  const uint32_t down = pos == 0 ? 0 : PathId(text, pos - 1);
  text.SetParam("Pos", static_cast<unsigned>(pos + 1));
  bool added = false;
  {
    TableGuard hold(m_tableLock);
    // The neighbour's connection is asked first. When it refuses, the && leaves the tables
    // untouched, so no hop is filed towards a node without a connection.
    added = m_host.EPDoAddPipe(pipe, down) && m_pipes.Tables().AddEPToPIPE(down, up, pipe, route);
    if (added) m_pipes.Tables().AddRountNextIDTOPipeDstIDMap(pipe, dst, route, down);
  }
  if (!added) {
    NotifyRounterAddFail(origin, pipe, dst, route);
    return false;
  }
  // The walk ends here: the origin keeps the text and answers the router instead of forwarding.
  if (origin == self) {
    // The store first: a writer that finds the pipe running finds the store
    // its level-0 messages are held in, never a running pipe without one.
    m_pipes.Stores().AddDstZYIDToPipeNoLostDatabuf(pipe, dst);
    {
      TableGuard hold(m_tableLock);
      m_pipes.Tables().SetPipeStartRunRountID(pipe, route);
    }
    NotifyRounterAddSuccess(origin, pipe, dst, route);
    return true;
  }
  QX_LOG(LOG_INFO, "EPZembrot::RouterAddPipe", "add  ep = %d to PIPE = %d\n", down, pipe);
  return ForwardRouterStep(up, pipe, origin, dst, route, text);
}

// Sends the text, with its new Pos, to the node `up` as a command frame: head, two-byte code,
// text. Both ways of failing report to the router here, so RouterAddPipe returns the result
// without a second notice.
bool RouterPipeOrders::ForwardRouterStep(uint32_t up, uint32_t pipe, uint32_t origin, uint32_t dst, uint32_t route,
                                  ZyCmdPacket& text) {
  text.SetParam("MAINID", static_cast<unsigned>(up));
  const std::string bytes = text.PacketToString();
  // The head's length field and the payload length are 16 bits wide. Without this check a text of
  // 65534 bytes plus the 2-byte code would make 65536, which the cast below turns into 0.
  if (bytes.size() + sizeof(uint16_t) + _RTSHead::kSize > 0xFFFF) {
    QX_LOG(LOG_ERROR, "EPZembrot::RouterAddPipe", "error pData is NULL \n");
    NotifyRounterAddFail(origin, pipe, dst, route);
    return false;
  }
  std::vector<char> body(sizeof(uint16_t) + bytes.size());
  // The code is copied as it lies in memory, so it travels in this machine's byte order.
  std::memcpy(body.data(), &kRouterTextCode, sizeof kRouterTextCode);
  std::memcpy(body.data() + sizeof(uint16_t), bytes.data(), bytes.size());
  _RTSHead head;
  head.SetKind(RTS_OCMD, 0, kRTSProtocolVersion);
  head.SetIndex(0);
  // This length counts the head itself, while the length given to SendDataToEP counts the payload
  // alone.
  head.SetLength(static_cast<uint16_t>(bytes.size() + sizeof(uint16_t) + _RTSHead::kSize));
  head.SetID(pipe);
  if (m_host.SendDataToEP(up, 0, head, body.data(), static_cast<uint16_t>(body.size()))) return true;
  NotifyRounterAddFail(origin, pipe, dst, route);
  return false;
}

// `id` is the path id being checked; the next hops are compared with the
// route id, as the check was made.
bool RouterPipeOrders::ProcessBackRouter(uint32_t pipe, uint32_t route, uint32_t id) {
  TableGuard hold(m_tableLock);
  std::vector<uint32_t> next;
  if (!m_pipes.Tables().GetDstListFromPipeAndRouter(next, pipe, route)) return false;
  if (std::find(next.begin(), next.end(), route) != next.end()) {
    QX_LOG(LOG_WARN, "EPZembrot::ProcessBackRouter",
           "EPZembrot::ProcessBackRouter exist Back nPipeID = %d nRoutID = %d, nPreZYID = %d .......error ", pipe,
           route, id);
    m_pipes.Tables().RemoveEPFromPIPE(route, pipe, route);
  }
  return true;
}

bool RouterPipeOrders::RouterRemPipe(ZyCmdPacket& text) {
  QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe", "EPZembrot::RouterRemPipe ............\n");
  const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
  const uint32_t zyid = text.GetParam("ZYID").GetUInt();
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  const uint32_t next = text.GetParam("NEXTID").GetUInt();
  const uint32_t route = text.GetParam("ROUNTID").GetUInt();
  const uint32_t self = m_host.SelfZYID();
  // Here ZYID must be this node, unlike in a set-up, where it names the origin. A refused text is
  // only logged; no answer goes to the router.
  if (zyid != self) {
    QX_LOG(LOG_WARN, "EPZembrot::RouterRemPipe", "error RouterRemPipe DstID = %d, EPID = %d \n", dst, self);
    return false;
  }
  if (pipe == 0) {
    QX_LOG(LOG_WARN, "EPZembrot::RouterRemPipe", "error RouterRemPipe pipe = %d\n", pipe);
    return false;
  }
  // Held to the end, so other holders of the lock never see the hop half removed. EPDoRemPipe
  // therefore runs under it as well.
  TableGuard hold(m_tableLock);
  PipeTables& tables = m_pipes.Tables();
  // At the destination end the binding made by the set-up goes too. NEXTID and ROUNTID play no
  // part in this branch.
  if (dst == self) {
    QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe", "remove Reach on MYSlef nPipeID = %d, nDstZYID = %d\n", pipe, dst);
    tables.UnbindPipe(pipe);
    tables.RemoveEPFromPIPE(0, pipe, 0);
    tables.DelPipeManger(pipe);
    QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe", "remove Reach on MYSlef nPipeID = %d, nDstZYID = %d Success\n", pipe,
           dst);
    return true;
  }
  QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe", "EPZembrot::RouterRemPipe nPipeID = %d, nRountID = %d, nNextID = %d \n",
         pipe, route, next);
  // The result is ignored on purpose of the steps below: the table entries must go even when the
  // neighbour has no connection left.
  m_host.EPDoRemPipe(pipe, next);
  tables.RemoveEPFromPIPE(next, pipe, route);
  tables.DelRountNextIDFromPipeDstIDMap(pipe, dst, route, next);
  QX_LOG(LOG_INFO, "EPZembrot::RouterRemPipe",
         "remove DstZYID = %d to PIPEID = %d nRountID = %d, nNextID = %d Success \n", dst, pipe, route, next);
  return true;
}

// Undoes the AddDstZYIDToPipeNoLostDatabuf call of the set-up. RouterRemPipe does not touch that
// store, so a destination leaves it only through this order. Like the adding call, it is made
// without the table lock.
void RouterPipeOrders::DelDstZYIDFromPipeNoLostDataBuf(ZyCmdPacket& text) {
  if (text.GetParam("ZYID").GetUInt() != m_host.SelfZYID()) return;
  const uint32_t pipe = text.GetParam("PIPEID").GetUInt();
  const uint32_t dst = text.GetParam("DSTZYID").GetUInt();
  QX_LOG(LOG_INFO, "EPZembrot::DelDstZYIDFromPipeNoLostDataBuf",
         "EPZembrot::DelDstZYIDFromPipeNoLostDataBuf  nPipeID = %d, nDstZYID = %d \n", pipe, dst);
  m_pipes.Stores().DelDstZYIDFromPipeNoLostDataBuf(pipe, dst);
}

// The answer repeats the ids of the set-up text under the same keys. Only 20 is logged as a
// success; another value is logged as a failure but sent as given.
void RouterPipeOrders::NotifyRounterAdd(uint32_t mainCmd, uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route) {
  QX_LOG(mainCmd == 20 ? LOG_INFO : LOG_WARN, "EPZembrot::NotifyRounterAdd",
         mainCmd == 20 ? "NotifyRounterAddSuccess nZYID = %d, nPipeID = %d, nDstID = %d, nRountID = %d \n"
                       : "NotifyRounterAddFail nZYID = %d, nPipeID = %d, nDstID = %d, nRountID = %d \n",
         origin, pipe, dst, route);
  ZyCmdPacket packet;
  packet.SetParam("ZYID", static_cast<unsigned>(origin));
  packet.SetParam("PIPEID", static_cast<unsigned>(pipe));
  packet.SetParam("DSTZYID", static_cast<unsigned>(dst));
  packet.SetParam("ROUNTID", static_cast<unsigned>(route));
  packet.SetParam("MainCmd", static_cast<unsigned>(mainCmd));
  m_host.SendPacketToRouter(packet);
}

void RouterPipeOrders::NotifyRounterAddSuccess(uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route) {
  NotifyRounterAdd(20, origin, pipe, dst, route);
}

void RouterPipeOrders::NotifyRounterAddFail(uint32_t origin, uint32_t pipe, uint32_t dst, uint32_t route) {
  NotifyRounterAdd(21, origin, pipe, dst, route);
}
