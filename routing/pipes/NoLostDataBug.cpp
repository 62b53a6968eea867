/*
 * Holds sent messages until their destinations acknowledge them, and blocks writers when there is
 * no room. A push numbers a message and adds its id to each destination's pending list; an
 * acknowledgement takes the id off one list, and the message goes once no list names it. Removals
 * wake waiting writers, which test for room again. Refused and unsent marks keep later messages
 * behind earlier ones until a resend pass or the timed resend takes them. Everything is shared
 * under one mutex, and the methods ending in Locked expect it to be held.
 */
#include "routing/pipes/NoLostDataBug.h"

#include <algorithm>
#include <chrono>

#include "outside/tamsel/ZyTick.h"
#include "transport/QuorixLog.h"

CNoLostDataBug::CNoLostDataBug(uint32_t waitMs) : m_waitMs(waitMs) {}

// Stop comes first: without it, the wait for writers could last as long as a blocked writer's full
// wait time.
CNoLostDataBug::~CNoLostDataBug() {
  Stop();
  WaitForWriters();
}

StoredMessage CNoLostDataBug::PushDataBufList(const _RTSHead& head, uint16_t level, const char* payload,
                                             uint16_t length, bool mayWait, bool* sendNow) {
  std::unique_lock<std::mutex> lock(m_lock);
  ++m_writersInside;
  // Runs on every return path. It is declared after the lock and so destroyed before it, which
  // means the count and the busy flag change while the mutex is still held.
  struct Leave {
    CNoLostDataBug& store;
    ~Leave() {
      store.m_busy = false;
      if (--store.m_writersInside == 0) store.m_writersGone.notify_all();
    }
  } leave{*this};
  QX_LOG(LOG_TRACE, "CNoLostDataBug::PushDataBufList", "PushDataBufList ............");

  if (length > kMaxStoredPayload || (payload == nullptr && length != 0)) {
    QX_LOG(LOG_ERROR, "CNoLostDataBug::PushDataBufList", "CNoLostDataBug::PushDataBufList error");
    return nullptr;
  }
  const auto full = [this] { return m_messages.size() >= kMaxHeld || m_hold; };
  if (!m_stopped && full()) {
    if (!mayWait) {
      QX_LOG(LOG_WARN, "CNoLostDataBug::PushDataBufList",
             "CNoLostDataBug::PushDataBufList full, the manager's thread does not wait");
      return nullptr;
    }
    // Every wake-up tests the limit again: another writer, or a hold set by a
    // resend pass, may have taken the room that woke this one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_waitMs);
    while (!m_stopped && full()) {
      m_writerWaiting = true;
      QX_LOG(LOG_TRACE, "CNoLostDataBug::PushDataBufList", "CNoLostDataBug::PushDataBufList WaitZyEvent");
      // The deadline is fixed before the loop: with a 600000 ms limit, a writer woken after 400000
      // ms has 200000 left. A time-out fails the write only if there is still no room at that
      // moment.
      if (m_room.wait_until(lock, deadline) == std::cv_status::timeout && !m_stopped && full()) {
        QX_LOG(LOG_WARN, "CNoLostDataBug::PushDataBufList", "PushDataBufList timeOut");
        return nullptr;
      }
    }
  }
  if (m_stopped) return nullptr;

  // Ids run 1 to 255 and then start again at 1, so 0 is skipped.
  m_lastDataId = static_cast<uint8_t>(m_lastDataId == 255 ? 1 : m_lastDataId + 1);
  m_writerWaiting = false;
  m_hold = false;

  _DataBuf entry;
  entry.dataId = m_lastDataId;
  entry.head = head;
  entry.message = std::make_shared<const std::vector<char>>(EncodeStoredMessage(m_lastDataId, 0, payload, length));
  entry.size = static_cast<uint16_t>(length + kStoredPrefixSize);
  entry.level = level;
  entry.sentTick = ZyMSGetTick();
  // Both marks count: if id 4 was refused, 5 is stored unsent, and 6 must still wait behind 5 even
  // if 4 has gone by then.
  entry.unsent = std::any_of(m_messages.begin(), m_messages.end(),
                             [](const _DataBuf& m) { return m.refused != 0 || m.unsent != 0; })
                     ? 1
                     : 0;
  if (sendNow != nullptr) *sendNow = entry.unsent == 0;
  m_messages.push_back(entry);
  // With no destinations registered, no list names the new id; the message then stays until an
  // acknowledgement, a deletion or ReCheckDataBuf removes it.
  for (auto& [dst, ids] : m_pending) ids.push_back(m_lastDataId);
  QX_LOG(LOG_TRACE, "CNoLostDataBug::PushDataBufList", "CNoLostDataBug::PushDataBufList nDataID = %d", m_lastDataId);
  return entry.message;
}

void CNoLostDataBug::AckDataBuf(uint8_t dataId, uint32_t dstZYID) {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto message = std::find_if(m_messages.begin(), m_messages.end(),
                                    [dataId](const _DataBuf& m) { return m.dataId == dataId; });
  // A repeated acknowledgement finds no message and ends here. During a resend pass the id stays
  // pending, so the message needs a fresh acknowledgement afterwards.
  if (message == m_messages.end() || message->resend != 0) {
    QX_LOG(LOG_TRACE, "CNoLostDataBug::AckDataBuf", "GetNoAckDataBufReSendFlag nDataID = %d Flag = true", dataId);
    return;
  }
  const auto pending = m_pending.find(dstZYID);
  if (pending != m_pending.end()) {
    auto& ids = pending->second;
    const auto at = std::find(ids.begin(), ids.end(), dataId);
    if (at != ids.end()) ids.erase(at);
  }
  // If destinations 7 and 9 both list id 3, the acknowledgement from 7 only marks the message; the
  // one from 9 removes it.
  if (IsListedLocked(dataId)) {
    message->ackedBySome = 1;
  } else {
    DelDataBufLocked(dataId);
  }
}

void CNoLostDataBug::DelDataBuf(uint8_t dataId) {
  std::lock_guard<std::mutex> hold(m_lock);
  DelDataBufLocked(dataId);
}

void CNoLostDataBug::DelDataBufLocked(uint8_t dataId) {
  QX_LOG(LOG_TRACE, "CNoLostDataBug::DelDataBuf", "CNoLostDataBug::DelDataBuf nDataID = %d nSixe = %zu", dataId,
         m_messages.size());
  const auto message = std::find_if(m_messages.begin(), m_messages.end(),
                                    [dataId](const _DataBuf& m) { return m.dataId == dataId; });
  if (message != m_messages.end()) {
    QX_LOG(LOG_TRACE, "CNoLostDataBug::DelDataBuf", "CNoLostDataBug::DelDataBuf nDataID = %d find", dataId);
    m_messages.erase(message);
  }
  if (!m_writerWaiting) {
    m_hold = false;
  } else if (m_hold) {
    // A resend pass holds new messages until every resent one is gone.
    if (m_messages.empty()) {
      m_hold = false;
      WakeWriterLocked();
    }
  } else {
    // Reached even when the id was not found; a writer woken without room simply waits again.
    WakeWriterLocked();
  }
}

void CNoLostDataBug::WakeWriterLocked() {
  m_writerWaiting = false;
  QX_LOG(LOG_TRACE, "CNoLostDataBug::DelDataBuf", "CNoLostDataBug::DelDataBuf SetZyEvent");
  m_room.notify_all();
}

bool CNoLostDataBug::IsListedLocked(uint8_t dataId) const {
  return std::any_of(m_pending.begin(), m_pending.end(), [dataId](const auto& entry) {
    return std::find(entry.second.begin(), entry.second.end(), dataId) != entry.second.end();
  });
}

void CNoLostDataBug::ReCheckDataBuf() {
  std::lock_guard<std::mutex> hold(m_lock);
  QX_LOG(LOG_TRACE, "CNoLostDataBug::ReCheckDataBuf", "CNoLostDataBug::ReCheckDataBuf");
  m_messages.remove_if([this](const _DataBuf& m) { return !IsListedLocked(m.dataId); });
  // A hold is not tested here: a writer woken during one still counts the store as full, sets the
  // waiting flag again and goes on waiting.
  if (m_writerWaiting && m_messages.size() < kMaxHeld) {
    m_writerWaiting = false;
    QX_LOG(LOG_TRACE, "CNoLostDataBug::ReCheckDataBuf", "CNoLostDataBug::ReCheckDataBuf SetZyEvent");
    m_room.notify_all();
  }
}

bool CNoLostDataBug::GetNoAckDataBufReSendFlag(uint8_t dataId) const {
  std::lock_guard<std::mutex> hold(m_lock);
  for (const _DataBuf& m : m_messages) {
    if (m.dataId == dataId) return m.resend != 0;
  }
  QX_LOG(LOG_TRACE, "CNoLostDataBug::GetNoAckDataBufReSendFlag",
         "CNoLostDataBug::GetNoAckDataBufReSendFlag nDataID = %d not find", dataId);
  return true;
}

// A new destination starts with an empty list, so messages already held do not wait for it. Adding
// a known one returns false and keeps its list.
bool CNoLostDataBug::AddDstID(uint32_t dstZYID) {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_pending.emplace(dstZYID, std::vector<uint8_t>{}).second;
}

// Only the list goes. Call ReCheckDataBuf afterwards to drop messages that waited for this
// destination alone and to wake a writer.
void CNoLostDataBug::DelDstID(uint32_t dstZYID) {
  std::lock_guard<std::mutex> hold(m_lock);
  m_pending.erase(dstZYID);
}

std::vector<uint32_t> CNoLostDataBug::GetDstIDList() const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<uint32_t> ids;
  for (const auto& entry : m_pending) ids.push_back(entry.first);
  return ids;
}

std::vector<uint8_t> CNoLostDataBug::GetDataIDList(uint32_t dstZYID) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto pending = m_pending.find(dstZYID);
  return pending != m_pending.end() ? pending->second : std::vector<uint8_t>{};
}

std::vector<_DataBuf> CNoLostDataBug::GetDataBufList() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return {m_messages.begin(), m_messages.end()};
}

// Flags only the messages held now. Until cleared, the flag makes AckDataBuf ignore them and keeps
// the timed resend from taking anything.
void CNoLostDataBug::SetReSendFlag() {
  std::lock_guard<std::mutex> hold(m_lock);
  for (_DataBuf& m : m_messages) m.resend = 1;
}

void CNoLostDataBug::ClearReSendFlag() {
  std::lock_guard<std::mutex> hold(m_lock);
  for (_DataBuf& m : m_messages) m.resend = 0;
}

void CNoLostDataBug::SetHold() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_hold = true;
}

// Clearing both marks lets the next push be sent at once again. The count of timed resends is left
// alone.
void CNoLostDataBug::MarkAllSent(uint32_t now) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (_DataBuf& m : m_messages) {
    m.sentTick = now;
    m.refused = 0;
    m.unsent = 0;
  }
}

void CNoLostDataBug::MarkRefused(uint8_t dataId) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (_DataBuf& m : m_messages) {
    if (m.dataId == dataId) m.refused = 1;
  }
}

void CNoLostDataBug::MarkUnsent(const std::vector<uint8_t>& dataIds) {
  std::lock_guard<std::mutex> hold(m_lock);
  for (_DataBuf& m : m_messages) {
    if (std::find(dataIds.begin(), dataIds.end(), m.dataId) != dataIds.end()) m.unsent = 1;
  }
}

namespace {
// Unsigned subtraction keeps the age right when the tick wraps: sent at 0xFFFFFFFB and tested at
// 5, a message is 10 ms old.
bool IsDue(const _DataBuf& m, uint32_t now, uint32_t intervalMs, uint16_t tries) {
  return m.timedResends < tries && now - m.sentTick >= intervalMs;
}
}  // namespace

std::vector<_DataBuf> CNoLostDataBug::TakeDueForResend(uint32_t now, uint32_t intervalMs, uint16_t tries) {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<_DataBuf> due;
  if (std::any_of(m_messages.begin(), m_messages.end(), [](const _DataBuf& m) { return m.resend != 0; })) return due;
  auto first = std::find_if(m_messages.begin(), m_messages.end(),
                            [&](const _DataBuf& m) { return IsDue(m, now, intervalMs, tries); });
  // Later messages go along to keep the order. With an interval of 1000 and now at 5000, id 4 sent
  // at 3900 is due and id 5 sent at 4500 is not: both are returned, but only 4 counts a try. The
  // due test must run before the tick is overwritten.
  for (auto m = first; m != m_messages.end(); ++m) {
    if (m->unsent == 0 && IsDue(*m, now, intervalMs, tries)) ++m->timedResends;
    m->sentTick = now;
    m->refused = 0;
    m->unsent = 0;
    due.push_back(*m);
  }
  return due;
}

uint32_t CNoLostDataBug::NextResendDue(uint32_t now, uint32_t intervalMs, uint16_t tries) const {
  std::lock_guard<std::mutex> hold(m_lock);
  uint32_t next = kNothingDue;
  for (const _DataBuf& m : m_messages) {
    if (m.resend != 0) return intervalMs;  // a resend pass is sending them
    // A message out of tries stays held but no longer sets the time.
    if (m.timedResends >= tries) continue;
    const uint32_t waited = now - m.sentTick;
    // With an interval of 1000, a message that has waited 300 gives 700; the smallest value wins.
    next = std::min(next, waited >= intervalMs ? 0 : intervalMs - waited);
  }
  return next;
}

// Held messages are kept and can still be listed or acknowledged; only pushes fail from here on.
void CNoLostDataBug::Stop() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_writerWaiting = false;
  m_stopped = true;
  m_room.notify_all();
}

bool CNoLostDataBug::IsStopped() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_stopped;
}

void CNoLostDataBug::SetBusy() {
  std::lock_guard<std::mutex> hold(m_lock);
  m_busy = true;
}

bool CNoLostDataBug::IsBusy() const {
  std::lock_guard<std::mutex> hold(m_lock);
  // One flag serves all writers, and the first to leave clears it; the count keeps the store busy
  // for those still inside.
  return m_busy || m_writersInside > 0;
}

void CNoLostDataBug::WaitForWriters() {
  std::unique_lock<std::mutex> lock(m_lock);
  m_writersGone.wait(lock, [this] { return m_writersInside == 0; });
}

uint8_t CNoLostDataBug::GetLastDataID() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_lastDataId;
}

std::size_t CNoLostDataBug::GetHeldCount() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_messages.size();
}
