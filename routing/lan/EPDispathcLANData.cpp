/*
 * Carries LAN pipe data from the threads that receive it to the host on a single thread.
 * ReceiveLANData queues a copy and sets the event; ThreadMain drains the queue and waits on the
 * event only when it finds the queue empty.
 */
#include "routing/lan/EPDispathcLANData.h"

#include <memory>

namespace {
// The type of a queued data item (ZyNodeMsg keeps it; nothing reads it here).
constexpr uint16_t kDataItem = 2;
}  // namespace

EPDispathcLANData::EPDispathcLANData(EPLAZembrotMessage* host) : m_host(host) {}

EPDispathcLANData::~EPDispathcLANData() {
  StopLANDispatch();
  WaitForZyThread();
  // A producer that passed the running check just before the stop may have queued an item after
  // the first clearing.
  m_queue.ClearPool();
}

bool EPDispathcLANData::StartLANDispatch() {
  // Set before the thread starts, because ThreadMain returns at once if it reads false.
  m_running.store(true);
  if (StartZyThread()) return true;
  m_running.store(false);
  return false;
}

void EPDispathcLANData::StopLANDispatch() {
  m_running.store(false);
  m_queue.ClearPool();
  m_wake.SetZyEvent();
}

void EPDispathcLANData::ReceiveLANData(uint32_t endpoint, uint16_t source, const _RTSHead& head, const char* msg,
                                       uint16_t len) {
  if (!m_running.load()) return;
  m_queue.PushNodeMsg(std::make_unique<ZyNodeMsg>(kDataItem, endpoint, source, head, msg, len));
  m_wake.SetZyEvent();
}

void EPDispathcLANData::ThreadMain() {
  while (m_running.load()) {
    std::unique_ptr<ZyNodeMsg> item = m_queue.PopNodeMsg();
    if (item == nullptr) {
      m_wake.WaitZyEvent(0);
      continue;
    }
    if (m_host != nullptr) {
      m_host->OnReceiveLANPipeData(item->GetLevel(), item->GetRTSHead(), item->GetDataBuf(), item->GetDataLen());
    }
  }
}
