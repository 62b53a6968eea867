/*
 * Runs the part of a control worker that does not depend on its network. Other threads copy
 * messages and commands into the queue, and the pump hands each item to the hook that fits its
 * command number. The pending requests are read and cleared under the table lock.
 */
#include "transport/udp/UDPControlWorker.h"

#include "transport/QuorixLog.h"

bool UDPControlWorker::StartBH() {
  BeforeStart();
  if (m_running.load()) {
    const std::string where = std::string(m_name) + "::StartBH";
    QX_LOG(LOG_INFO, where.c_str(), "%s BH  Already Start !", m_kind);
    return false;
  }
  // Set before the thread starts, because Drain and WaitWhileIdle both return at once while the
  // flag is clear.
  m_running.store(true);
  return StartZyThread();
}

void UDPControlWorker::StopBH() {
  m_running.store(false);
  AfterRunCleared();
  // The wake follows the cleared flag, so a pump roused from its wait finds it clear. The queue
  // and the tables are emptied only after the join, when the worker thread no longer touches them.
  m_queue.Wake();
  WaitForZyThread();
  m_queue.Clear();
  ClearTables();
}

void UDPControlWorker::PushUDPDataBH(const char* msg, std::size_t len, const std::string& ip, uint16_t port) {
  m_queue.PushMessage(msg, len, ip, port, ZYUDP_RECEIVED);
}

void UDPControlWorker::DoBHCmd(uint16_t cmd, const std::string& ip, uint16_t port) {
  m_queue.PushCommand(cmd, ip, port);
}

void UDPControlWorker::HandleItem(ZyUDPData& item) {
  if (item.GetCmd() == ZYUDP_RECEIVED) {
    DowithUDPData(&item);
  } else if (item.GetCmd() == ZYUDP_STREAM_FRAME) {
    OnStreamFrame(item);
  } else {
    DowithUDPCmd(&item);
  }
}

void UDPControlWorker::DowithUDPData(ZyUDPData* item) {
  _RTSHead head;
  if (!ReadQueuedHead(*item, head)) {
    const std::string where = std::string(m_name) + "::DowithUDPData";
    QX_LOG_FROM(m_senderLines, item->GetIP(), item->GetPort(), LOG_INFO, where.c_str(),
                "message of %zu bytes from <%s:%d> dropped: too short for a head", item->GetBufSize(),
                item->GetIP().c_str(), item->GetPort());
    ++m_shortItems;
    return;
  }
  OnReceived(head, item->GetBuf(), item->GetBufSize(), {item->GetIP(), item->GetPort()});
}

void UDPControlWorker::PumpQueue(uint32_t idleMs) {
  m_queue.Drain(m_running, [this](ZyUDPData& item) { HandleItem(item); });
  m_queue.WaitWhileIdle(m_running, idleMs);
}

void UDPControlWorker::ClearLeqMap() {
  ZyAutoLock hold(&m_tableLock);
  m_leqs.Clear();
}

std::size_t UDPControlWorker::GetLeqCount() {
  ZyAutoLock hold(&m_tableLock);
  return m_leqs.Size();
}

bool UDPControlWorker::FindLeqUDPData(const std::string& ip, uint16_t port, _LeqPacket& out) {
  ZyAutoLock hold(&m_tableLock);
  return m_leqs.Find({ip, port}, out);
}
