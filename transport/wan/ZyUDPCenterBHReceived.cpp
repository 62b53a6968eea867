// The WAN control worker's handlers of received control messages and stream
// frames: the connect handshake, tests and NAT tries, keep-alive, quit,
// pipe data and server commands, and address reflection.
#include "transport/wan/ZyUDPCenterBH.h"

#include <cstring>
#include <vector>

#include "outside/tamsel/ZyTick.h"
#include "quorix/NetOptions.h"
#include "quorix/NetStatus.h"
#include "quorix/NodeIds.h"
#include "transport/ControlMessage.h"
#include "transport/QuorixLog.h"
#include "transport/QuorixSettings.h"
#include "transport/socket/LanAddress.h"
#include "transport/socket/ZySocket.h"
#include "transport/wan/WanAddress.h"

// ---- received messages ------------------------------------------------------------

void ZyUDPCenterBH::OnReceived(_RTSHead& head, char* msg, std::size_t size, const Address& sender) {
  // Handlers that return a bool decide whether the message goes up. The keep-alive, handshake,
  // quit and reflection-query handlers consume theirs, so passUp stays false for them;
  // OnAcknowledge is the exception that calls DoSelfMsg itself, because it must place that call in
  // order with its status report.
  bool passUp = false;
  switch (head.GetClass()) {
    case RTS_NATREPLY:
      // The sender is checked before OnAlive, so a refused reply neither goes up nor refreshes the
      // record of the node its head names.
      if (!AcceptsNatReply(sender)) {
        ++m_refusedNatReplies;
        QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::DowithUDPData",
                    "public-address answer from <%s:%d> dropped: neither the reflection server nor the server",
                    sender.first.c_str(), sender.second);
        return;
      }
      passUp = OnAlive(head, sender);
      break;
    case RTS_EVENT:
    case RTS_IBCMD:
      passUp = OnAlive(head, sender);
      break;
    case RTS_OCMD:
      passUp = OnServerCommand(head, msg, size, sender);
      break;
    case RTS_MEDIA:
      QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::DowithUDPData",
                  "class-4 control message from <%s:%d> dropped: media comes as stream data", sender.first.c_str(),
                  sender.second);
      passUp = true;
      break;
    case RTS_KEEPLIVE:
      OnProbe(head, sender);
      break;
    case RTS_KEEPLIVE_ACK:
      OnKeepAliveAnswer(head, sender);
      break;
    case RTS_CONNECT:
      // Index 0 marks a NAT try and any other value a handshake, so OnConnect works with a nonzero
      // index and the records it makes carry one.
      if (head.GetIndex() == 0) {
        OnTry(head, sender);
      } else {
        OnConnect(head, sender);
      }
      break;
    case RTS_CONNECT_ACK:
      OnAcknowledge(head, msg, size, sender);
      break;
    case RTS_CONNECT_FIN:
      OnFinal(head, sender);
      break;
    case RTS_SRVCMD:
      passUp = OnEcho(head, msg, size, sender);
      break;
    case RTS_QUIT:
      OnQuit(head, sender);
      break;
    case RTS_NATQUERY:
      OnNatQuery(head, sender);
      break;
    default:  // 5, 0 and 15
      passUp = OnPipeData(head, sender);
      break;
  }
  // The handlers have let go of their own hold on the table lock by now. NameSession may have
  // rewritten both the head and the first bytes of the message, so the two passed up here agree.
  if (passUp) m_owner->DoSelfMsg(head, msg, static_cast<int>(size), sender.first, sender.second);
}

// Stream frames skip the per-class handlers: no index is compared and no record is refreshed here.
// A frame whose head can't be read is counted and dropped, a class-14 frame must pass the same
// sender check as a control message, and the rest go up.
void ZyUDPCenterBH::OnStreamFrame(ZyUDPData& item) {
  _RTSHead head;
  if (!ReadQueuedHead(item, head)) {
    ++m_shortItems;
    return;
  }
  char* frame = item.GetBuf();
  const std::size_t size = item.GetBufSize();
  const Address sender{item.GetIP(), item.GetPort()};
  if (head.GetClass() == RTS_NATREPLY && !AcceptsNatReply(sender)) {
    ++m_refusedNatReplies;
    return;
  }
  if (head.GetClass() == RTS_OCMD) {
    // The lock covers the lookup and the use of the record pointer, and ends with this block,
    // before DoSelfMsg. With no record at the sender's address the head goes up as it came.
    ZyAutoLock hold(&m_tableLock);
    const _WANEPInfo* rec = FindUDPNode(sender.first, sender.second);
    if (rec != nullptr) NameSession(head, frame, size, *rec);
  }
  m_owner->DoSelfMsg(head, frame, static_cast<int>(size), sender.first, sender.second);
}

// Two senders qualify: the configured reflection server, compared by exact address text and port,
// or the system node this one has a connected session to. Port 0 means no reflection server is
// set, so the first comparison is skipped then.
bool ZyUDPCenterBH::AcceptsNatReply(const Address& sender) {
  {
    ZyAutoLock hold(&m_tableLock);
    if (m_stunPort != 0 && sender.first == m_stunIp && sender.second == m_stunPort) return true;
  }
  return IsSystemSession(sender.first, sender.second);
}

bool ZyUDPCenterBH::IsSystemSession(const std::string& ip, uint16_t port) {
  ZyAutoLock hold(&m_tableLock);
  const _WANEPInfo* rec = FindUDPNode(ip, port);
  return rec != nullptr && IsOwnSystemSession(*rec);
}

// All three conditions count. A record in state 5 is still dialling and fails; at 9 with a system
// node's id and accepted 0 it passes; a peer that connected to this node has accepted 1 after
// OnFinal and fails whatever id it carries.
bool ZyUDPCenterBH::IsOwnSystemSession(const _WANEPInfo& rec) {
  return !rec.accepted && rec.IsConnected() && IsSystemNodeId(rec.zyid);
}

bool ZyUDPCenterBH::IsSystemSessionElsewhere(const _WANEPInfo& rec, const Address& sender) {
  return IsOwnSystemSession(rec) && (rec.ip != sender.first || rec.port != sender.second);
}

// An ordinary node's record is returned even when the sender's address differs from it, which is
// how OnProbe notices a changed address. When the id is a system node's and its session is
// elsewhere, the result may be null or a record with another id, so callers should go by rec->zyid
// and not by the id they asked for.
_WANEPInfo* ZyUDPCenterBH::FindNamedNode(uint32_t zyid, const Address& sender) {
  _WANEPInfo* rec = FindUDPNode(zyid);
  if (rec == nullptr || !IsSystemSessionElsewhere(*rec, sender)) return rec;
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH", "<%s:%d> names the system node %u, whose session is elsewhere: taken as its own",
         sender.first.c_str(), sender.second, zyid);
  return FindUDPNode(sender.first, sender.second);
}

// An ordinary id is returned as claimed. A result of 0 makes OnConnect skip its search by id and
// work by address alone, so the claim can't end or replace the session held under that system id.
uint32_t ZyUDPCenterBH::BelievedId(uint32_t claimed, const Address& sender) {
  if (!IsSystemNodeId(claimed)) return claimed;
  bool believed = IsSystemNodeId(m_owner->GetOwnID());
  if (believed && m_ids.count(claimed) != 0) {
    const _WANEPInfo* rec = FindUDPNode(claimed);
    believed = rec == nullptr || !IsSystemSessionElsewhere(*rec, sender);
  }
  if (believed) return claimed;
  QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnConnect",
              "<%s:%d> connects as the system node %u: taken for a peer whose id is not known", sender.first.c_str(),
              sender.second, claimed);
  return 0;
}

// The parsed head and the raw bytes are changed together, since both are handed up. A session
// whose peer id is unknown has zyid 0, and then 0 replaces whatever id the sender wrote.
void ZyUDPCenterBH::NameSession(_RTSHead& head, char* msg, std::size_t size, const _WANEPInfo& rec) {
  // A registration request's head says whether the node has an id; the
  // transport reads it and sends it up under its own id.
  if (head.GetID() == rec.zyid || CommandCode(msg, size) == ZYCMD_SYS_REG) return;
  head.SetID(rec.zyid);
  head.ToBytes(msg);
}

// The message goes up in every case; the lookup serves just to note that the peer was heard. Id 0
// names nobody, so there is nothing to refresh, and a record still in its handshake is left as it
// is.
bool ZyUDPCenterBH::OnAlive(const _RTSHead& head, const Address& sender) {
  if (head.GetID() == 0) return true;
  ZyAutoLock hold(&m_tableLock);
  _WANEPInfo* rec = FindNamedNode(head.GetID(), sender);
  if (rec != nullptr && rec->IsConnected()) Refresh(*rec);
  return true;
}

// The session is looked up by the sender's address and not by the id in the head, because
// NameSession is about to overwrite that id. Index and connected state must both match; a command
// that arrives before the handshake is complete is dropped.
bool ZyUDPCenterBH::OnServerCommand(_RTSHead& head, char* msg, std::size_t size, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _WANEPInfo* rec = FindUDPNode(sender.first, sender.second);
  if (rec != nullptr && rec->connIndex == head.GetIndex() && rec->IsConnected()) {
    Refresh(*rec);
    NameSession(head, msg, size, *rec);
    return true;
  }
  QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::DowithUDPData",
              "command %u from <%s:%d> dropped: no connected session there with index %u", CommandCode(msg, size),
              sender.first.c_str(), sender.second, head.GetIndex());
  return false;
}

// The id is tried first, so a peer whose address has changed still finds its session; the address
// serves peers that name no id or one not in the table. The index must match: a message with index
// 3 for a session with index 7 is dropped. An unconnected record lets the message up too, but
// isn't refreshed.
bool ZyUDPCenterBH::OnPipeData(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _WANEPInfo* rec = nullptr;
  if (head.GetID() != 0 && m_ids.count(head.GetID()) != 0) rec = FindNamedNode(head.GetID(), sender);
  if (rec == nullptr) rec = FindUDPNode(sender.first, sender.second);
  if (rec == nullptr) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::DowithUDPData",
                "class-%u message from <%s:%d> dropped: no session there", head.GetClass(), sender.first.c_str(),
                sender.second);
    return false;
  }
  if (rec->connIndex != head.GetIndex()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::DowithUDPData",
                "class-%u message from <%s:%d> dropped: index %u, the session of node %u has %u", head.GetClass(),
                sender.first.c_str(), sender.second, head.GetIndex(), rec->zyid, rec->connIndex);
    return false;
  }
  if (rec->IsConnected()) Refresh(*rec);
  return true;
}

void ZyUDPCenterBH::OnProbe(const _RTSHead& head, const Address& sender) {
  if (head.GetID() == 0) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnProbe",
                "keep-alive probe from <%s:%d> dropped: it names no node", sender.first.c_str(), sender.second);
    return;
  }
  ZyAutoLock hold(&m_tableLock);
  _WANEPInfo* rec = FindNamedNode(head.GetID(), sender);
  if (rec == nullptr) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnProbe",
                "keep-alive probe from <%s:%d> of node %u, of no session here: answered with a quit",
                sender.first.c_str(), sender.second, head.GetID());
    // The quit repeats the probe's own index, because OnQuit drops a quit whose index differs from
    // that of the session it finds. With another value the peer would keep a session that no
    // longer exists here.
    m_owner->SendControlMessage(sender.first, sender.second, RTS_QUIT, head.GetIndex(), nullptr, 0);
    return;
  }
  if (rec->connIndex != head.GetIndex() || !rec->IsConnected()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnProbe",
                "keep-alive probe from <%s:%d> dropped: index %u, the session of node %u has %u%s",
                sender.first.c_str(), sender.second, head.GetIndex(), rec->zyid, rec->connIndex,
                rec->IsConnected() ? "" : " and is not connected");
    return;
  }
  RemoveLepUDPData(sender.first, sender.second, 6);
  if (rec->ip != sender.first || rec->port != sender.second) {
    // The peer's address changed under the connection (a NAT rebinding):
    // the connection ends at both addresses.
    const _WANEPInfo before = *rec;
    // The record's address fields are overwritten to aim this quit at the new address, while
    // `before` keeps the old one for the report and the log. For a session at port 5000 probed
    // from port 6000, the quit here goes to 6000 and the report names 5000.
    rec->ip = sender.first;
    rec->port = sender.second;
    SendQuit(*rec);
    Report(before, Lost(before), before.zyid);
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnProbe",
                "node %u probes from <%s:%d>, its session was at <%s:%d>: the session ends at both", before.zyid,
                sender.first.c_str(), sender.second, before.ip.c_str(), before.port);
    RemoveUDPNode(before.zyid);
    return;
  }
  Refresh(*rec);
  SendA(*rec, RTS_KEEPLIVE_ACK);
}

// Unlike a probe, an answer without an id is accepted and matched by the sender's address. An
// answer from a changed address doesn't end the session; that is left to OnProbe.
void ZyUDPCenterBH::OnKeepAliveAnswer(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  _WANEPInfo* rec =
      head.GetID() != 0 ? FindNamedNode(head.GetID(), sender) : FindUDPNode(sender.first, sender.second);
  if (rec == nullptr) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnKeepAliveAnswer",
                "keep-alive answer from <%s:%d> dropped: no session there", sender.first.c_str(), sender.second);
    return;
  }
  if (rec->connIndex != head.GetIndex() || !rec->IsConnected()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnKeepAliveAnswer",
                "keep-alive answer from <%s:%d> dropped: index %u, the session of node %u has %u%s",
                sender.first.c_str(), sender.second, head.GetIndex(), rec->zyid, rec->connIndex,
                rec->IsConnected() ? "" : " and is not connected");
    return;
  }
  Refresh(*rec);
  // Pending requests are filed by address, so the waiting probe is looked for at the session's
  // recorded address, which may differ from the one the answer came from.
  RemoveLepUDPData(rec->ip, rec->port, 7);
}

// A try shows that the node it names can reach this one. It counts just when that node has a
// record and a request waits at the record's address; otherwise nothing is passed up and no record
// changes.
void ZyUDPCenterBH::OnTry(const _RTSHead& head, const Address& sender) {
  if (head.GetID() == 0) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnTry",
                "NAT try from <%s:%d> dropped: it names no node", sender.first.c_str(), sender.second);
    return;
  }
  QX_LOG(LOG_TRACE, "ZyUDPCenterBH::OnTry", "in try ...[%d]<%s:%d>", head.GetID(), sender.first.c_str(),
         sender.second);
  ZyAutoLock hold(&m_tableLock);
  const _WANEPInfo* rec = FindUDPNode(head.GetID());
  if (rec == nullptr) return;
  const _LeqPacket* request = m_leqs.Find({rec->ip, rec->port});
  if (request == nullptr) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnTry",
                "NAT try from <%s:%d> of node %u dropped: no test of it waits", sender.first.c_str(), sender.second,
                head.GetID());
    return;
  }
  // The waiting request's own text is turned into the test result: Status becomes 0, and Ip and
  // Prot take the address the try really came from. Its DSTZYID must name the same node, or the
  // result would be credited to the wrong one. A request without text has nothing to pass up and
  // is just removed.
  if (!request->data.empty()) {
    ZyCmdPacket text(request->data.data(), request->data.size());
    const uint32_t named = text.GetParam("DSTZYID").GetUInt();
    if (named != head.GetID()) {
      QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnTry",
                  "NAT try from <%s:%d> of node %u dropped: the test waits for node %u", sender.first.c_str(),
                  sender.second, head.GetID(), named);
      return;
    }
    text.SetParam("Status", 0);
    text.SetParam("Ip", sender.first);
    text.SetParam("Prot", static_cast<unsigned>(sender.second));
    PassUpTestText(text);
  }
  RemoveLepUDPData(sender.first, sender.second, 8);
}

// A connect request goes through up to three steps: the record of its id, the record of its
// address, then a new record. In the first two, an equal index means the same attempt again and a
// different index a new session. Each step either returns, after ignoring a repeat or resending
// the acknowledgement, or ends the old session and falls through, so that no stale record is left
// when the new one is added.
void ZyUDPCenterBH::OnConnect(const _RTSHead& head, const Address& sender) {
  const ZyUDPTimings timings = GetUDPTimings();
  const uint16_t index = head.GetIndex();
  ZyAutoLock hold(&m_tableLock);
  const uint32_t headId = BelievedId(head.GetID(), sender);
  // A: the record of the sender's id.
  if (headId != 0) {
    if (_WANEPInfo* rec = FindUDPNode(headId)) {
      // The copy is needed because the removals below erase the record, while its address, id and
      // state are still used for reports.
      const _WANEPInfo peer = *rec;
      if (peer.connIndex == index) {
        if (peer.IsConnected()) {
          // A late duplicate of the request must not tear down a session that has just connected.
          // If the limit were 5000 ms, a request 4000 ms after the record's tick would be ignored,
          // as would one at exactly 5000, and one at 5001 would end the old session and start a
          // new one.
          if (ZyMSGetTick() - peer.tick <= timings.wanReconnectAfterMs) {
            QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnConnect",
                        "connect request of node %u from <%s:%d> repeated: its session with index %u is connected",
                        headId, sender.first.c_str(), sender.second, index);
            return;
          }
          QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnConnect",
                      "node %u connects again from <%s:%d> with index %u: its old session at <%s:%d> ends", headId,
                      sender.first.c_str(), sender.second, index, peer.ip.c_str(), peer.port);
          Report(peer, Lost(peer), headId);
          RemoveLepUDPData(peer.ip, peer.port, 0);
          // A quit to the sender's own address would end the session it
          // asks for.
          if (peer.ip == sender.first && peer.port == sender.second) {
            ForgetUDPNode(headId);
          } else {
            RemoveUDPNode(headId);
          }
        } else {
          // The session is not connected yet, so a repeated request may mean that the
          // acknowledgement was lost. It is queued again for the timer's resends and also sent at
          // once, with the record left as it is.
          AddLeqUDPData(RTS_CONNECT_ACK, peer.ip, peer.port, true);
          SendA(peer, RTS_CONNECT_ACK);
          return;
        }
      } else {
        QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnConnect",
                    "node %u connects from <%s:%d> with index %u, its session at <%s:%d> has %u: that session ends",
                    headId, sender.first.c_str(), sender.second, index, peer.ip.c_str(), peer.port, peer.connIndex);
        const bool sameAddress = peer.ip == sender.first && peer.port == sender.second;
        // This quit goes out whether or not the old session was connected. The removals below
        // therefore use ForgetUDPNode, since RemoveUDPNode would send a connected peer a second
        // one.
        if (!sameAddress) SendQuit(peer);
        if (peer.IsConnected()) {
          Report(peer, Lost(peer), peer.zyid);
          RemoveLepUDPData(peer.ip, peer.port, 8);
          ForgetUDPNode(headId);
        } else {
          RemoveLepUDPData(peer.ip, peer.port, 8);
          m_owner->RemoveRTSession(peer.ip, peer.port);
          ForgetUDPNode(headId);
        }
      }
    }
  }
  // B: the record of the sender's address.
  if (_WANEPInfo* rec = FindUDPNode(sender.first, sender.second)) {
    // Reached when the request has no believed id, when no record has that id, or when step A has
    // just ended one. If the session ended there was at this same address, its record is already
    // gone and this step finds nothing.
    const _WANEPInfo peer = *rec;
    if (peer.connIndex == index) {
      if (peer.IsConnected()) {
        if (ZyMSGetTick() - peer.tick <= timings.wanReconnectAfterMs) {
          QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnConnect",
                      "connect request from <%s:%d> repeated: its session with index %u is connected",
                      sender.first.c_str(), sender.second, index);
          return;
        }
        QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnConnect",
                    "<%s:%d> connects again with index %u: its old session ends", sender.first.c_str(), sender.second,
                    index);
        Report(peer, Lost(peer), headId);
        ForgetUDPNode(sender.first, sender.second);
      } else {
        AddLeqUDPData(RTS_CONNECT_ACK, sender.first, sender.second, true);
        SendA(peer, RTS_CONNECT_ACK);
        return;
      }
    } else {
      // Whoever sends from this address now is another session than the
      // one held there: the old one ends here, and nothing of it goes to the
      // address, where it is no longer.
      QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnConnect",
                  "<%s:%d> connects with index %u, the session held there has %u: that session ends",
                  sender.first.c_str(), sender.second, index, peer.connIndex);
      if (peer.IsConnected()) {
        // A connected session with a known id is reported with 8, the status Lost gives for an
        // accepted peer. Without an id a report could name no node, so just the transport's
        // session at that address is removed.
        if (peer.zyid == 0) {
          m_owner->RemoveRTSession(peer.ip, peer.port);
        } else {
          Report(peer, 8, peer.zyid);
        }
      } else {
        m_owner->RemoveRTSession(sender.first, sender.second);
      }
      ForgetUDPNode(sender.first, sender.second);
    }
  }
  // C: a new record for the sender.
  _WANEPInfo rec(index, 1, sender.first, sender.second);
  // The id may be 0 here, and OnFinal then finds the record by address. Nothing is reported yet:
  // the peer counts as connected once its final acknowledgement moves the state from WANEP_NEW to
  // WANEP_ESTABLISHED.
  rec.zyid = headId;
  rec.state = WANEP_NEW;
  AddUDPNode(rec);
  AddLeqUDPData(RTS_CONNECT_ACK, sender.first, sender.second, true);
  SendA(rec, RTS_CONNECT_ACK);
  QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnConnect",
              "node %u at <%s:%d> connects with index %u", headId, sender.first.c_str(), sender.second, index);
}

// This is the dialling side of the handshake. A peer dialled by its id is found by that id, even
// if it answers from another address; one dialled without an id is found by address and learns its
// id from this message. In both cases the index must be that of the connect request, which keeps
// answers to an earlier attempt out.
void ZyUDPCenterBH::OnAcknowledge(_RTSHead& head, char* msg, std::size_t size, const Address& sender) {
  const uint32_t headId = head.GetID();
  if (headId == 0) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnAcknowledge",
                "acknowledgement from <%s:%d> dropped: it names no node", sender.first.c_str(), sender.second);
    return;
  }
  ZyAutoLock hold(&m_tableLock);
  if (_WANEPInfo* rec = FindUDPNode(headId)) {
    if (rec->connIndex != head.GetIndex()) {
      QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnAcknowledge",
                  "acknowledgement from <%s:%d> of node %u dropped: index %u, its session has %u", sender.first.c_str(),
                  sender.second, headId, head.GetIndex(), rec->connIndex);
      return;
    }
    // The pending connect is filed under the address that was dialled, so it has to be removed
    // before the record takes the sender's address below.
    RemoveLepUDPData(rec->ip, rec->port, 9);
    if (rec->IsConnected()) {
      // A repeated acknowledgement suggests that the peer missed the final one, so that is sent
      // again. Returning here keeps the accept from being reported twice.
      SendA(*rec, RTS_CONNECT_FIN);
      return;
    }
    rec->state = WANEP_ACKED;
    rec->ip = sender.first;
    rec->port = sender.second;
    const _WANEPInfo peer = *rec;
    SendA(peer, RTS_CONNECT_FIN);
    // A peer connected by its id (the router ordered the link) is an
    // ordinary node: its accept goes up as well, so that the manager tells
    // the router the link is up and by which address (MainCmd 11). The
    // status goes first: the manager handles both in order, so it has filed
    // the peer before the router hears of the link and routes over it. A
    // system node's accept found by id stays a status only.
    ModifyEPInfo(headId, sender.first, sender.second);
    Report(peer, NETSTATUS_ACCEPTED, headId, head.GetVersion());
    if (headId >= kFirstOrdinaryNodeId) {
      m_owner->DoSelfMsg(head, msg, static_cast<int>(size), sender.first, sender.second);
    }
    return;
  }
  _WANEPInfo* rec = FindUDPNode(sender.first, sender.second);
  if (rec == nullptr || rec->connIndex != head.GetIndex()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnAcknowledge",
                "acknowledgement from <%s:%d> of node %u dropped: no connect with index %u waits there",
                sender.first.c_str(), sender.second, headId, head.GetIndex());
    return;
  }
  // Only a server dialled without its id is named by its acknowledgement; a
  // peer dialled by its id that answers as a system node is not the one
  // dialled, and would take the server's place.
  if (rec->zyid != 0 && rec->zyid != headId && IsSystemNodeId(headId)) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnAcknowledge",
                "<%s:%d>, dialled as %u, answers as the system node %u: dropped", sender.first.c_str(), sender.second,
                rec->zyid, headId);
    return;
  }
  RemoveLepUDPData(sender.first, sender.second, 9);
  if (rec->IsConnected()) {
    SendA(*rec, RTS_CONNECT_FIN);
    return;
  }
  rec->state = WANEP_ACKED;
  const _WANEPInfo peer = *rec;
  SendA(peer, RTS_CONNECT_FIN);
  m_owner->DoSelfMsg(head, msg, static_cast<int>(size), sender.first, sender.second);
  // StatusUpdate is called directly because two ids are involved: the one the peer answered with
  // and the one it was dialled under, which may be 0. The copy `peer` still holds the dialled id,
  // and ModifyEPInfo comes last, when the record itself is no longer needed.
  m_owner->StatusUpdate(headId, peer.zyid, NETSTATUS_ACCEPTED, peer.ip, peer.port, head.GetVersion());
  ModifyEPInfo(headId, sender.first, sender.second);
}

// This is the accepting side's last step. The first final acknowledgement marks the record
// accepted and established and reports success; a repeat clears any pending acknowledgement and
// reports nothing.
void ZyUDPCenterBH::OnFinal(const _RTSHead& head, const Address& sender) {
  const uint32_t headId = head.GetID();
  ZyAutoLock hold(&m_tableLock);
  if (headId != 0 && m_ids.count(headId) != 0) {
    if (_WANEPInfo* rec = FindNamedNode(headId, sender)) {
      if (rec->connIndex != head.GetIndex()) {
        QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnFinal",
                    "final acknowledgement from <%s:%d> of node %u dropped: index %u, its session has %u",
                    sender.first.c_str(), sender.second, headId, head.GetIndex(), rec->connIndex);
        return;
      }
      RemoveLepUDPData(rec->ip, rec->port, 10);
      if (!rec->IsConnected()) {
        // From here on Lost answers 8 for this peer instead of 7, and the record can't pass for a
        // session this node opened.
        rec->accepted = 1;
        rec->state = WANEP_ESTABLISHED;
        Refresh(*rec);
        const _WANEPInfo peer = *rec;
        Report(peer, NETSTATUS_SUCCESS, peer.zyid, head.GetVersion());
      }
      return;
    }
  }
  // Peers whose id is unknown come this way, among them those for which BelievedId answered 0.
  // Their record keeps zyid 0, and success is reported with that id and not with the one in the
  // head.
  _WANEPInfo* rec = FindUDPNode(sender.first, sender.second);
  if (rec == nullptr || rec->connIndex != head.GetIndex()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_WARN, "ZyUDPCenterBH::OnFinal",
                "final acknowledgement from <%s:%d> dropped: no session there with index %u", sender.first.c_str(),
                sender.second, head.GetIndex());
    return;
  }
  RemoveLepUDPData(sender.first, sender.second, 10);
  if (rec->IsConnected()) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnFinal",
                "final acknowledgement of node %u from <%s:%d> repeated: connected already", rec->zyid,
                sender.first.c_str(), sender.second);
    return;
  }
  rec->accepted = 1;
  rec->state = WANEP_ESTABLISHED;
  Refresh(*rec);
  const _WANEPInfo peer = *rec;
  Report(peer, NETSTATUS_SUCCESS, peer.zyid, head.GetVersion());
}

bool ZyUDPCenterBH::OnEcho(const _RTSHead& head, const char* msg, std::size_t size, const Address& sender) {
  // A nonzero index marks a request and 0 an answer. The echo is sent back with index 0, so the
  // other end treats it as an answer and doesn't echo it again.
  if (head.GetIndex() != 0) {
    // A test of another node: its payload goes back unchanged, zero byte
    // included.
    m_owner->SendControlMessage(sender.first, sender.second, RTS_SRVCMD, 0, msg + _RTSHead::kSize,
                                size - _RTSHead::kSize);
    return false;
  }
  ZyAutoLock hold(&m_tableLock);
  // Only the answer to a test of this node goes up: an echo nobody asked for
  // would tell the manager of a test that never ran.
  const _LeqPacket* test = m_leqs.Find(sender);
  if (test == nullptr || test->cmd != RTS_SRVCMD) {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnEcho",
                "echo from <%s:%d> dropped: no test of this node waits for it", sender.first.c_str(), sender.second);
    return false;
  }
  // `test` points into the pending table and must not be used after this removal.
  RemoveLepUDPData(sender.first, sender.second, 11);
  const _WANEPInfo* rec = FindUDPNode(sender.first, sender.second);
  // Index 1 marks a record made for a test, which has served its purpose once the echo is in. A
  // session at the same address with another index stays.
  if (rec != nullptr && rec->connIndex == 1) RemoveUDPNode(sender.first, sender.second);
  return true;
}

void ZyUDPCenterBH::OnQuit(const _RTSHead& head, const Address& sender) {
  ZyAutoLock hold(&m_tableLock);
  // Remembers how the record was found, so that it is removed the same way: one found by address
  // may have id 0, and one found by id may lie at another address than the sender's.
  bool byAddress = true;
  _WANEPInfo* rec = FindUDPNode(sender.first, sender.second);
  if (rec == nullptr && head.GetID() != 0 && m_ids.count(head.GetID()) != 0) {
    rec = FindNamedNode(head.GetID(), sender);
    byAddress = false;
  }
  // The index has to match as well, so a delayed quit of an earlier session can't end a newer one
  // at the same address.
  if (rec == nullptr || rec->connIndex != head.GetIndex()) {
    // A session this end closed first hears the peer's quit as well.
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnQuit",
                "quit from <%s:%d> dropped: no session there with index %u (ended already?)", sender.first.c_str(),
                sender.second, head.GetIndex());
    return;
  }
  const _WANEPInfo peer = *rec;
  // A connected peer is reported as lost, with 8 if it connected to this node and 7 if this node
  // dialled it. One still in its handshake was not reported as connected, so just its transport
  // session is removed.
  if (peer.IsConnected()) {
    Report(peer, Lost(peer), peer.zyid);
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnQuit",
                "node %u at <%s:%d> quits", peer.zyid, peer.ip.c_str(), peer.port);
  } else {
    QX_LOG_FROM(m_senderLines, sender.first, sender.second, LOG_INFO, "ZyUDPCenterBH::OnQuit",
                "node %u at <%s:%d> quits before it connected", peer.zyid, peer.ip.c_str(), peer.port);
    m_owner->RemoveRTSession(peer.ip, peer.port);
  }
  // The peer ended its side: a quit back would find nobody, or whoever took
  // its port since.
  if (byAddress) {
    ForgetUDPNode(sender.first, sender.second);
  } else {
    ForgetUDPNode(peer.zyid);
  }
}

// Tells the sender which address its datagram came from, as seen here. A node that sends from
// local port 5000 through a NAT that maps it to 62000 gets NATPORT 62000. Over a connected session
// with the same index the reply carries that index and the query counts as hearing the peer; other
// senders are answered by address alone, without a record.
void ZyUDPCenterBH::OnNatQuery(const _RTSHead& head, const Address& sender) {
  ZyCmdPacket text;
  text.SetParam("NATIP", sender.first);
  text.SetParam("NATPORT", static_cast<unsigned>(sender.second));
  text.SetParam("HPOTO", 14);
  ZyAutoLock hold(&m_tableLock);
  _WANEPInfo* rec = FindUDPNode(sender.first, sender.second);
  if (rec != nullptr && rec->IsConnected() && rec->connIndex == head.GetIndex()) {
    Refresh(*rec);
    SendA(*rec, RTS_NATREPLY, text);
    return;
  }
  SendB(sender.first, sender.second, RTS_NATREPLY, text);
}
