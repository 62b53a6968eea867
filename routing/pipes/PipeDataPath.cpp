#include "routing/pipes/PipeDataPath.h"

#include <algorithm>

#include "outside/tamsel/LogLimiter.h"
#include "outside/tamsel/ZyTick.h"
#include "quorix/WireBytes.h"
#include "routing/pipes/DataBuf.h"
#include "routing/pipes/PipeFrame.h"
#include "routing/pipes/PipeTestBuf.h"
#include "routing/ZembrotSettings.h"
#include "transport/QuorixLog.h"

namespace {

// The largest payload a pipe message can carry: its head's u16 length counts
// the 9-byte head too.
constexpr std::size_t kMaxPipePayload = 0xFFFF - _RTSHead::kSize;

// The receive filter of sequenced data for one message of the pipe, with its
// logs; the caller holds the table lock.
bool PassesSequencedFilter(PipeMangerInfo* manager, uint32_t pipe, const _RTSHead& head) {
  const uint16_t index = head.GetIndex();
  const uint16_t seq = PipeIndexSeq(index);
  if (manager == nullptr ||
      !AcceptSequenced(*manager, seq, PipeIndexRoute(index), head.GetLevel(), head.GetClass())) {
    QX_LOG(LOG_TRACE, "EPZembrot::SetPipeMangerReceiveData",
           "OnReceivaData fail nPipeID = %u, nSendData = %u, nFlag = %d", pipe, seq, head.GetLevel());
    return false;
  }
  QX_LOG(LOG_TRACE, "EPZembrot::OnReceiveMediaData",
         "EPZembrot::OnReceiveMediaData nPipeID = %u , nSendData = %u, flag = %d success", pipe, seq,
         head.GetLevel());
  return true;
}

}  // namespace

PipeDataPath::PipeDataPath(PipeDataPathHost& host, std::recursive_mutex& tableLock, uint32_t storeWaitMs)
    : m_host(host),
      m_tableLock(tableLock),
      m_tables([&host](uint32_t pipe, uint32_t neighbour) { return host.EPDoAddPipe(pipe, neighbour); },
               [&host](uint32_t pipe, uint32_t neighbour) { return host.EPDoRemPipe(pipe, neighbour); }),
      m_stores(storeWaitMs) {}

PipeDataPath::~PipeDataPath() { StopStores(); }

int PipeDataPath::WritePipeData(const _ZYPacketInfo& info, char* data, uint16_t length) {
  {
    std::lock_guard<std::mutex> hold(m_writersLock);
    if (m_stopped) {
      QX_LOG_LIMITED(m_refusedWrites, info.id, LOG_WARN, "EPZembrot::WritePipeData",
                     "a write to pipe %u is refused: the manager is being deleted", info.id);
      return -1;
    }
    ++m_writersInside;
  }
  const int result = WritePipeDataInside(info, data, length);
  std::lock_guard<std::mutex> hold(m_writersLock);
  if (--m_writersInside == 0) m_writersGone.notify_all();
  return result;
}

int PipeDataPath::WritePipeDataInside(const _ZYPacketInfo& info, char* data, uint16_t length) {
  if (info.type != RTS_MEDIA && info.type != RTS_DATA) return 0;
  const uint32_t pipe = info.id;
  const auto level = static_cast<uint8_t>(info.level & 0x3);
  const std::size_t prefix = level == 0 ? kStoredPrefixSize : 0;
  if (data == nullptr || length == 0 || length + prefix > kMaxPipePayload) {
    QX_LOG_LIMITED(m_refusedWrites, pipe, LOG_WARN, "EPZembrot::WritePipeData",
                   "a write of %u bytes to pipe %u is refused: %s", length, pipe,
                   data == nullptr || length == 0 ? "no data" : "longer than a pipe message holds");
    return -1;
  }
  // A message bundled with its test buffers must fit one bundle on its own.
  if (level != 0 && info.sendLevel == 1 && _RTSHead::kSize + length > kMaxBundleSize) {
    QX_LOG_LIMITED(m_refusedWrites, pipe, LOG_WARN, "EPZembrot::WritePipeData",
                   "a write of %u bytes to pipe %u is refused: too long for a bundle", length, pipe);
    return -1;
  }

  _RTSHead head;
  head.SetKind(static_cast<uint8_t>(info.type), level, kRTSProtocolVersion);
  head.SetIndex(0);
  head.SetLength(_RTSHead::kSize);
  head.SetID(pipe);

  const char* payload = data;
  StoredMessage stored;
  bool sendNow = true;
  if (level == 0) {
    // The store keeps the message until every destination acknowledged it.
    // The manager's own thread handles those acknowledgements, so it must
    // never wait here for room.
    QX_LOG(LOG_TRACE, "EPZembrot::NoLostDataBufProcess", "NoLostDataBufProcess ............");
    stored = m_stores.NoLostDataBufProcess(pipe, head, info.sendLevel, data, length, !m_host.OnManagerThread(),
                                           &sendNow);
    if (stored == nullptr) {
      QX_LOG_LIMITED(m_refusedWrites, pipe, LOG_WARN, "EPZembrot::WritePipeData",
                     "an acknowledged write to pipe %u is refused: %s", pipe,
                     m_stores.HasStore(pipe) ? "its store has no room, or the pipe ended while the write waited"
                                             : "the pipe has ended here, or was never set up");
      return -1;
    }
    payload = stored->data();
    length = static_cast<uint16_t>(stored->size());
    m_host.OnAckedDataHeld();
  }
  head.SetLength(static_cast<uint16_t>(length + _RTSHead::kSize));

  {
    std::lock_guard<std::recursive_mutex> tables(m_tableLock);
    const uint32_t route = m_tables.GetRoutIDFromPipeID(pipe, level, info.type);
    // No route yet, or a P-frame waiting for a key frame: nothing is sent. A
    // level-0 message stays in its store and goes out on the resend pass of
    // the route the router gives the pipe.
    if (route == 0) return 0;
    uint16_t seq = 0;
    if (level != 0) {
      PipeMangerInfo* manager = m_tables.FindPipeManger(pipe);
      if (manager == nullptr) {
        QX_LOG_LIMITED(m_refusedWrites, pipe, LOG_WARN, "EPZembrot::SetAndGetPipeMangerSendData",
                       "GetPipeMangerSendData nPipeID = %u fail: the pipe has no sequence state", pipe);
        return -1;
      }
      seq = NextPipeSendSeq(*manager);
      QX_LOG(LOG_TRACE, "EPZembrot::SetAndGetPipeMangerSendData",
             "EPZembrot::SetAndGetPipeMangerSendData nPipeID = %u, nSendData = %u", pipe, seq);
    }
    head.SetIndex(PipeIndex(seq, true, static_cast<uint16_t>(route)));
  }
  // Behind a refused message a level-0 one waits in its store and goes with it.
  if (!sendNow) return 0;
  if (!Relay(info.sendLevel, head, payload, length) && level == 0) {
    // Refused by this node's transport (a full ring, no connection): it goes
    // again after the resend interval, and the pipe's later messages with it.
    m_stores.MarkRefused(pipe, static_cast<uint8_t>(GetU32(payload)));
  }
  return 0;
}

void PipeDataPath::OnPipeMessage(uint32_t epid, uint16_t sendLevel, _RTSHead& head, char* data, uint16_t length) {
  // Nothing is read before the frame is known to hold what its kind needs.
  // The head's length says where the message ends; it must lie within what
  // arrived (bytes after it are not the message's).
  if (data == nullptr || length < _RTSHead::kSize || head.GetLength() > length ||
      ClassifyPipeFrame(head, head.GetLength(), sendLevel) == PipeFrameKind::Invalid) {
    QX_LOG(LOG_WARN, "EPZembrot::OnPipeMessage", "EPZembrot::OnPipeMessage bad pipe frame nLen = %u dropped", length);
    return;
  }
  length = head.GetLength();
  Relay(sendLevel, head, data + _RTSHead::kSize, static_cast<uint16_t>(length - _RTSHead::kSize));
  OnReceiveMediaData(epid, sendLevel, head, data, length);
}

void PipeDataPath::ProxyMedia(uint16_t sendLevel, _RTSHead& head, char* payload, uint16_t length) {
  Relay(sendLevel, head, payload, length);
}

bool PipeDataPath::SendToAll(const std::vector<uint32_t>& hops, uint16_t sendLevel, _RTSHead& head,
                             const char* payload, uint16_t length) {
  bool sent = true;
  for (uint32_t next : hops) {
    // The transport copies what it sends and never writes into the payload;
    // a stored message is shared, read-only, with its store.
    if (!m_host.SendDataToEP(next, sendLevel, head, const_cast<char*>(payload), length)) {
      QX_LOG_LIMITED(m_lostSends, next, LOG_WARN, "EPZembrot::SendDataToEP",
                     "EPZembrot::SendDataToEP nDstZYID = %u lost (pipe %u)", next, head.GetID());
      sent = false;
    }
  }
  return sent;
}

bool PipeDataPath::Relay(uint16_t sendLevel, const _RTSHead& received, const char* payload, uint16_t length) {
  _RTSHead head = received;
  const uint32_t pipe = head.GetID();
  const uint16_t index = head.GetIndex();
  const uint16_t route = PipeIndexRoute(index);
  const uint8_t level = head.GetLevel();
  QX_LOG(LOG_TRACE, "EPZembrot::ProxyMedia",
         "EPZembrot::ProxyMedia nPipeID = %u, nRountID = %u, dt =%d, flag = %d,nLen = %u", pipe, route,
         PipeIndexIsData(index) ? 1 : 0, level, length);

  std::vector<uint32_t> hops;
  if (!PipeIndexIsData(index)) {
    // An acknowledgement goes back toward the origin only.
    std::lock_guard<std::recursive_mutex> tables(m_tableLock);
    const uint32_t pre = m_tables.GetPreIDFromPipeAndRouter(pipe, route);
    if (pre == 0) return true;
    QX_LOG(LOG_TRACE, "EPZembrot::ProxyMedia", "ProxyMedia Ack DataBuf nPipeID = %u, nPreZYId = %u", pipe, pre);
    hops.push_back(pre);
  } else if (level == 0) {
    if (length < kStoredPrefixSize) return true;
    const uint32_t dst = GetU32(payload + 4);
    std::lock_guard<std::recursive_mutex> tables(m_tableLock);
    if (dst != 0) {
      // A targeted resend follows the one destination's next hop.
      const uint32_t next = m_tables.GetNextFromPipeIDAndDstRouter(pipe, dst, route);
      if (next != 0) hops.push_back(next);
    } else {
      m_tables.GetDstListFromPipeAndRouter(hops, pipe, route);
      for (uint32_t next : hops) {
        QX_LOG(LOG_TRACE, "EPZembrot::ProxyMedia", "EPZembrot::ProxyMedia nPipeID = %u, nDstID = %u", pipe, next);
      }
    }
  } else {
    std::vector<char> bundle;
    {
      std::lock_guard<std::recursive_mutex> tables(m_tableLock);
      if (sendLevel == 1 && m_tables.FindPipeRunRountID(pipe)) {
        // At the origin a message of send level 1 leaves bundled with the one
        // or two before it.
        QX_LOG(LOG_TRACE, "EPZembrot::AddTestBufToPipeID", "EPZembrot::AddTestBufToPipeID nPipeID = %u", pipe);
        const std::size_t stored = m_tables.AddTestBufToPipeID(pipe, head, payload, length);
        QX_LOG(LOG_TRACE, "EPZembrot::SendPipeIDTestBuf", "EPZembrot::SendPipeIDTestBuf nPipeID = %u", pipe);
        bundle = m_tables.TakePipeIDTestBuf(pipe, stored);
        if (bundle.empty()) {
          QX_LOG(LOG_ERROR, "EPZembrot::SendPipeIDTestBuf", "EPZembrot::SendPipeIDTestBuf getBufList error");
          return true;
        }
        head.SetLength(static_cast<uint16_t>(bundle.size() + _RTSHead::kSize));
      }
      if (!m_tables.GetDstListFromPipeAndRouter(hops, pipe, route)) {
        QX_LOG(LOG_WARN, "EPZembrot::GetDstListFromPipeAndRouter",
               "EPZembrot::GetDstListFromPipeAndRouter nPipeID = %u, nRoutID = %u fail......", pipe, route);
        return true;
      }
    }
    if (!bundle.empty()) return SendToAll(hops, sendLevel, head, bundle.data(), static_cast<uint16_t>(bundle.size()));
  }
  return SendToAll(hops, sendLevel, head, payload, length);
}

void PipeDataPath::OnReceiveMediaData(uint32_t epid, uint16_t sendLevel, _RTSHead& head, char* data,
                                      uint16_t length) {
  const PipeFrameKind kind = ClassifyPipeFrame(head, length, sendLevel);
  if (data == nullptr || kind == PipeFrameKind::Invalid) return;
  const uint32_t pipe = head.GetID();
  QX_LOG(LOG_TRACE, "EPZembrot::OnReceiveMediaData", "EPZembrot::OnReceiveMediaData nPipeID = %u, dt = %d, nLevel = %d",
         pipe, PipeIndexIsData(head.GetIndex()) ? 1 : 0, head.GetLevel());
  (void)epid;

  if (kind == PipeFrameKind::Ack) {
    // Wherever it arrives: only the origin has a store for the pipe.
    const uint32_t dataId = GetU32(data + _RTSHead::kSize);
    const uint32_t from = GetU32(data + _RTSHead::kSize + 4);
    QX_LOG(LOG_TRACE, "EPZembrot::OnReceiveMediaData", "AcAckNoLostDataBufProcess nDstZYID = %u, dataID = %u", from,
           dataId);
    m_stores.AckNoLostDataBufProcess(static_cast<uint8_t>(dataId), from, pipe);
    return;
  }
  {
    std::lock_guard<std::recursive_mutex> tables(m_tableLock);
    if (!m_tables.IsBind(pipe)) return;
  }
  switch (kind) {
    case PipeFrameKind::Bundle:
      OnReceiveTestBufMediaData(pipe, data + _RTSHead::kSize, static_cast<uint16_t>(length - _RTSHead::kSize));
      return;
    case PipeFrameKind::Sequenced: {
      bool accepted = false;
      {
        std::lock_guard<std::recursive_mutex> tables(m_tableLock);
        accepted = PassesSequencedFilter(m_tables.FindPipeManger(pipe), pipe, head);
      }
      if (!accepted) return;
      // The host hears it after the table lock is released: its callback may
      // write to a pipe or call back into the manager.
      m_host.OnReceivePipeData(head, data, length);
      return;
    }
    case PipeFrameKind::Acknowledged:
      DeliverAcknowledged(sendLevel, head, data, length);
      return;
    default:
      return;
  }
}

void PipeDataPath::DeliverAcknowledged(uint16_t sendLevel, const _RTSHead& received, char* data, uint16_t length) {
  const uint32_t pipe = received.GetID();
  const uint32_t dataIdWord = GetU32(data + _RTSHead::kSize);
  uint32_t dst = GetU32(data + _RTSHead::kSize + 4);
  const auto dataId = static_cast<uint8_t>(dataIdWord);

  AckedReceive verdict = AckedReceive::Ahead;
  {
    std::lock_guard<std::recursive_mutex> tables(m_tableLock);
    PipeMangerInfo* manager = m_tables.FindPipeManger(pipe);
    if (manager == nullptr) {
      QX_LOG(LOG_WARN, "EPZembrot::SetNoLostPipeMangerReceiveData",
             "EPZembrot::SetNoLostPipeMangerReceiveData nPipeID = %u error", pipe);
      return;
    }
    verdict = AcceptAcknowledged(*manager, dataId);
  }
  if (verdict == AckedReceive::Ahead) {
    // An earlier message is missing: acknowledging this one would let the
    // sender drop it while it was never delivered. It comes again on the
    // sender's resend pass, after the one missing.
    QX_LOG(LOG_TRACE, "EPZembrot::SetNoLostPipeMangerReceiveData",
           "EPZembrot::SetNoLostPipeMangerReceiveData nPipeID = %u , nDataID = %d, Receive exist Bug", pipe, dataId);
    return;
  }

  _RTSHead ack = received;
  if (verdict == AckedReceive::Deliver) {
    QX_LOG(LOG_TRACE, "EPZembrot::SetNoLostPipeMangerReceiveData",
           "EPZembrot::SetNoLostPipeMangerReceiveData nPipeID = %u , nDataID = %d, Receive Success", pipe, dataId);
    // The host gets the head and payload without the prefix: the head moves
    // over the prefix, which has been read.
    _RTSHead delivered = received;
    const auto deliveredLength = static_cast<uint16_t>(length - kStoredPrefixSize);
    delivered.SetLength(deliveredLength);
    char* moved = data + kStoredPrefixSize;
    delivered.ToBytes(moved);
    m_host.OnReceivePipeData(delivered, moved, deliveredLength);
  }

  // Delivered now or before: acknowledged, so the sender drops it.
  if (dst == 0) dst = m_host.SelfZYID();
  ack.SetIndex(static_cast<uint16_t>(received.GetIndex() & ~(kPipeDataBit | 0x0FFF)));
  ack.SetLength(kAckedFrameMin);
  char body[kStoredPrefixSize];
  PutU32(body, dataIdWord);
  PutU32(body + 4, dst);
  QX_LOG(LOG_TRACE, "EPZembrot::OnReceiveMediaData",
         "OnReceive Media Data ....PipeID = %u, nDataID = %d, nRountID = %u", pipe, dataId,
         PipeIndexRoute(received.GetIndex()));
  Relay(sendLevel, ack, body, sizeof body);
}

void PipeDataPath::OnReceiveTestBufMediaData(uint32_t pipe, const char* bundle, uint16_t length) {
  // Accepted records are copied under the table lock and handed to the host
  // after it is released.
  std::vector<std::vector<char>> accepted;
  {
    std::lock_guard<std::recursive_mutex> tables(m_tableLock);
    PipeMangerInfo* manager = m_tables.FindPipeManger(pipe);
    if (manager == nullptr) return;
    SplitBundle(bundle, length, [&](const _RTSHead& record, const char* bytes, uint16_t recordLength) {
      // A bundle carries records of its own pipe only.
      if (record.GetID() != pipe) return;
      if (PassesSequencedFilter(manager, pipe, record)) accepted.emplace_back(bytes, bytes + recordLength);
    });
  }
  for (std::vector<char>& record : accepted) {
    _RTSHead head = _RTSHead::FromBytes(record.data());
    m_host.OnReceivePipeData(head, record.data(), static_cast<uint16_t>(record.size()));
  }
}

void PipeDataPath::SetPipeRunRountID(uint32_t pipe, uint32_t route) {
  PipeTables::RouteChange change;
  {
    std::lock_guard<std::recursive_mutex> tables(m_tableLock);
    change = m_tables.SetPipeRunRountID(pipe, route);
  }
  if (change != PipeTables::RouteChange::Added && change != PipeTables::RouteChange::Moved) return;
  // What the destinations have not acknowledged goes out again on the new
  // route, sent like any other message of the pipe.
  m_stores.ReSendNoLostDataBufProess(pipe, route,
                                     [this](uint16_t level, _RTSHead& head, const char* message, uint16_t size) {
                                       return Relay(level, head, message, size);
                                     });
  // What went again is timed from now.
  m_host.OnAckedDataHeld();
}

bool PipeDataPath::EndPipe(uint32_t pipe) {
  std::lock_guard<std::recursive_mutex> tables(m_tableLock);
  const bool end = m_tables.EndsHere(pipe) || m_stores.HasStore(pipe);
  m_tables.ForgetPipe(pipe);
  m_stores.RemoveStore(pipe);
  return end;
}

std::vector<uint32_t> PipeDataPath::KnownPipes() {
  std::lock_guard<std::recursive_mutex> tables(m_tableLock);
  std::vector<uint32_t> pipes = m_tables.AllPipes();
  for (uint32_t pipe : m_stores.Pipes()) {
    if (std::find(pipes.begin(), pipes.end(), pipe) == pipes.end()) pipes.push_back(pipe);
  }
  return pipes;
}

uint32_t PipeDataPath::ResendDueAckedData() {
  if (m_stores.IsEmpty()) return kNothingDue;
  const ZembrotSettings settings = GetZembrotSettings();
  return m_stores.ResendDue(
      ZyMSGetTick(), settings.ackedResendMs, settings.ackedResendTries,
      [this](uint32_t pipe) {
        std::lock_guard<std::recursive_mutex> tables(m_tableLock);
        return m_tables.RunRoute(pipe);
      },
      [this](uint16_t level, _RTSHead& head, const char* message, uint16_t size) {
        return Relay(level, head, message, size);
      });
}

void PipeDataPath::StopStores() {
  {
    std::lock_guard<std::mutex> hold(m_writersLock);
    m_stopped = true;
  }
  m_stores.ClearPipeNoLostDataBuf();
  std::unique_lock<std::mutex> hold(m_writersLock);
  m_writersGone.wait(hold, [this] { return m_writersInside == 0; });
}
