/*
 * Maps each pipe to the store that keeps its messages until they are acknowledged. A destination
 * has to be added first, since that creates the store, and a push for a pipe without one returns
 * null. Pushes, acknowledgements and resends take a shared pointer from the table and work on the
 * store after the table lock is released, so a writer waiting in one store does not block other
 * pipes. Removal takes a store out of the table before stopping it, so later lookups cannot find a
 * stopped one.
 */
#include "routing/pipes/NoLostStoreTable.h"

#include <algorithm>

#include "outside/tamsel/ZyTick.h"
#include "routing/PacketInfo.h"
#include "transport/QuorixLog.h"

std::shared_ptr<CNoLostDataBug> NoLostStoreTable::Find(uint32_t pipe) const {
  std::lock_guard<std::mutex> hold(m_lock);
  const auto found = m_stores.find(pipe);
  return found != m_stores.end() ? found->second : nullptr;
}

bool NoLostStoreTable::AddDstZYIDToPipeNoLostDatabuf(uint32_t pipe, uint32_t dstZYID) {
  QX_LOG(LOG_TRACE, "EPZembrot::AddDstZYIDToPipeNoLostDatabuf",
         "EPZembrot::AddDstZYIDToPipeNoLostDatabuf nDstZYID = %u, nPipeID = %u", dstZYID, pipe);
  std::lock_guard<std::mutex> hold(m_lock);
  // The index operator inserts an empty entry for a new pipe, and the reference lets the next line
  // fill it in place. Both happen under one hold of the lock, so two first destinations arriving
  // together share one store.
  std::shared_ptr<CNoLostDataBug>& store = m_stores[pipe];
  if (store == nullptr) store = std::make_shared<CNoLostDataBug>(m_waitMs);
  return store->AddDstID(dstZYID);
}

// Null means either no store or a failed push; WritePipeDataInside calls HasStore afterwards to
// word its log. Without a store, `sendNow` is left as the caller set it.
StoredMessage NoLostStoreTable::NoLostDataBufProcess(uint32_t pipe, const _RTSHead& head, uint16_t level,
                                                     const char* payload, uint16_t length, bool mayWait,
                                                     bool* sendNow) {
  const std::shared_ptr<CNoLostDataBug> store = Find(pipe);
  if (store == nullptr) return nullptr;
  store->SetBusy();
  return store->PushDataBufList(head, level, payload, length, mayWait, sendNow);
}

void NoLostStoreTable::MarkRefused(uint32_t pipe, uint8_t dataId) {
  if (const auto store = Find(pipe)) store->MarkRefused(dataId);
}

void NoLostStoreTable::AckNoLostDataBufProcess(uint8_t dataId, uint32_t dstZYID, uint32_t pipe) {
  QX_LOG(LOG_TRACE, "EPZembrot::AckNoLostDataBufProcess",
         "EPZembrot::AckNoLostDataBufProcess nDataID = %d, nDstZYID = %u, nPipeID = %u", dataId, dstZYID, pipe);
  if (const auto store = Find(pipe)) store->AckDataBuf(dataId, dstZYID);
}

void NoLostStoreTable::DelDstZYIDFromPipeNoLostDataBuf(uint32_t pipe, uint32_t dstZYID) {
  QX_LOG(LOG_TRACE, "EPZembrot::DelDstZYIDFromPipeNoLostDataBuf",
         "EPZembrot::DelDstZYIDFromPipeNoLostDataBuf  nPipeID = %u, nDstZYID = %u", pipe, dstZYID);
  // Declared outside the locked block so that the store is stopped, and its last reference
  // dropped, only after the table lock is released.
  std::shared_ptr<CNoLostDataBug> gone;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_stores.find(pipe);
    if (found == m_stores.end()) return;
    // Removal, the emptiness check and the erase share one hold of the lock; otherwise a
    // destination added in between would be lost with the store.
    found->second->DelDstID(dstZYID);
    if (!found->second->GetDstIDList().empty()) {
      found->second->ReCheckDataBuf();
      return;
    }
    gone = TakeLocked(found);
  }
  // A writer inside keeps its reference; it wakes with a failure.
  gone->Stop();
}

namespace {

// One held message sent again on `route`: a message some destination
// acknowledged goes to each destination still waiting for it, addressed to
// that one; any other once for all, as it first went. False when a send was
// refused.
bool SendHeld(const CNoLostDataBug& store, const std::vector<uint32_t>& dsts, const _DataBuf& message, uint32_t route,
              const NoLostStoreTable::ResendFrame& send) {
  _RTSHead head = message.head;
  // The sum is capped before the cast: a size of 65530 plus the 9-byte head is 65539, which would
  // wrap to 3 in 16 bits.
  head.SetLength(static_cast<uint16_t>(std::min<std::size_t>(message.size + _RTSHead::kSize, 0xFFFF)));
  // The write path hands the head to the store before it picks a route, so the route is filled in
  // here. The data bit makes Relay send the frame on toward the destinations, not back like an
  // acknowledgement.
  head.SetIndex(PipeIndex(PipeIndexSeq(head.GetIndex()), true, static_cast<uint16_t>(route)));
  if (message.ackedBySome == 0) {
    QX_LOG(LOG_TRACE, "EPZembrot::ReSendNoLostDataBufProess",
           "EPZembrot::ReSendNoLostDataBufProcess nDataID = %d to All DstID", message.dataId);
    return send(message.level, head, message.message->data(), message.size);
  }
  bool sent = true;
  for (uint32_t dst : dsts) {
    // Asked of the store for each destination rather than taken from the copied message, so one
    // that no longer waits is skipped.
    const std::vector<uint8_t> waiting = store.GetDataIDList(dst);
    if (std::find(waiting.begin(), waiting.end(), message.dataId) == waiting.end()) continue;
    QX_LOG(LOG_TRACE, "EPZembrot::ReSendNoLostDataBufProess",
           "EPZembrot::ReSendNoLostDataBufProcess nDstID = %u, nDataID = %d", dst, message.dataId);
    // The addressed form is a separate buffer, because the stored message is shared. Relay reads
    // the destination from bytes 4 to 7 and follows only its next hop.
    const std::vector<char> addressed = AddressStoredMessage(*message.message, dst);
    // The send stands before `&& sent` so that one refusal does not skip the remaining
    // destinations.
    sent = send(message.level, head, addressed.data(), message.size) && sent;
  }
  return sent;
}

}  // namespace

void NoLostStoreTable::ReSendNoLostDataBufProess(uint32_t pipe, uint32_t route, const ResendFrame& send) {
  QX_LOG(LOG_TRACE, "EPZembrot::ReSendNoLostDataBufProess", "EPZembrot::ReSendNoLostDataBufProess nPipeID = %u", pipe);
  const std::shared_ptr<CNoLostDataBug> store = Find(pipe);
  if (store == nullptr) return;
  const std::vector<_DataBuf> held = store->GetDataBufList();
  if (held.empty()) return;
  store->SetReSendFlag();
  // Unlike the resend flag, the hold is not cleared at the end of this pass.
  store->SetHold();
  QX_LOG(LOG_TRACE, "EPZembrot::ReSendNoLostDataBufProess",
         "EPZembrot::ReSendNoLostDataBufProcess nPipeID = %u exist Lost DataBuf", pipe);
  const std::vector<uint32_t> dsts = store->GetDstIDList();
  for (const _DataBuf& message : held) SendHeld(*store, dsts, message, route, send);
  store->MarkAllSent(ZyMSGetTick());
  store->ClearReSendFlag();
}

uint32_t NoLostStoreTable::ResendDue(uint32_t now, uint32_t intervalMs, uint16_t tries,
                                     const std::function<uint32_t(uint32_t pipe)>& routeOf, const ResendFrame& send) {
  std::vector<std::pair<uint32_t, std::shared_ptr<CNoLostDataBug>>> stores;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The copied references keep the stores alive without the lock. `routeOf` takes the manager's
    // table lock, and EndPipe takes that lock before this one, so calling it under `m_lock` could
    // deadlock.
    stores.assign(m_stores.begin(), m_stores.end());
  }
  uint32_t next = kNothingDue;
  for (const auto& [pipe, store] : stores) {
    const uint32_t route = routeOf(pipe);
    if (route == 0) continue;
    const std::vector<_DataBuf> due = store->TakeDueForResend(now, intervalMs, tries);
    if (!due.empty()) {
      QX_LOG(LOG_INFO, "EPZembrot::ResendDue", "pipe %u: %zu held messages sent again from data id %d", pipe,
             due.size(), due.front().dataId);
      const std::vector<uint32_t> dsts = store->GetDstIDList();
      for (std::size_t i = 0; i < due.size(); ++i) {
        if (SendHeld(*store, dsts, due[i], route, send)) continue;
        // Refused again: the ones after it must not overtake it.
        store->MarkRefused(due[i].dataId);
        // If 4, 5 and 6 are due and 5 is refused, 4 has gone out, 5 is marked refused and `behind`
        // holds just 6.
        std::vector<uint8_t> behind;
        for (std::size_t j = i + 1; j < due.size(); ++j) behind.push_back(due[j].dataId);
        store->MarkUnsent(behind);
        break;
      }
    }
    // Asked after the sends and marks, so a refusal in this turn counts. With waits of 800 and 300
    // the result is 300.
    next = std::min(next, store->NextResendDue(now, intervalMs, tries));
  }
  return next;
}

std::vector<uint32_t> NoLostStoreTable::GetDstListFromNoLostDataBuf(uint32_t pipe) const {
  const auto store = Find(pipe);
  return store != nullptr ? store->GetDstIDList() : std::vector<uint32_t>{};
}

std::vector<uint8_t> NoLostStoreTable::GetDataIDListFromNoLostDataBuf(uint32_t pipe, uint32_t dstZYID) const {
  const auto store = Find(pipe);
  return store != nullptr ? store->GetDataIDList(dstZYID) : std::vector<uint8_t>{};
}

// The answer may be out of date once the lock is released; code that goes on to use the store
// should keep the pointer from Find.
bool NoLostStoreTable::HasStore(uint32_t pipe) const { return Find(pipe) != nullptr; }

bool NoLostStoreTable::IsEmpty() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_stores.empty();
}

std::shared_ptr<CNoLostDataBug> NoLostStoreTable::TakeLocked(StoreMap::iterator found) {
  // Moved out before the erase, which destroys the map entry and invalidates `found`; the store
  // therefore outlives its entry.
  std::shared_ptr<CNoLostDataBug> store = std::move(found->second);
  m_stores.erase(found);
  return store;
}

bool NoLostStoreTable::RemoveStore(uint32_t pipe) {
  std::shared_ptr<CNoLostDataBug> gone;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_stores.find(pipe);
    if (found == m_stores.end()) return false;
    gone = TakeLocked(found);
  }
  // This does not wait for writers to leave, as ClearPipeNoLostDataBuf does; their own references
  // keep the store alive.
  gone->Stop();
  return true;
}

std::vector<uint32_t> NoLostStoreTable::Pipes() const {
  std::lock_guard<std::mutex> hold(m_lock);
  std::vector<uint32_t> pipes;
  for (const auto& entry : m_stores) pipes.push_back(entry.first);
  return pipes;
}

void NoLostStoreTable::ClearPipeNoLostDataBuf() {
  QX_LOG(LOG_TRACE, "EPZembrot::ClearPipeNoLostDataBuf", "EPZembrot::ClearPipeNoLostDataBuf ........");
  std::map<uint32_t, std::shared_ptr<CNoLostDataBug>> gone;
  {
    std::lock_guard<std::mutex> hold(m_lock);
    // The swap empties the table in one step, so a second call, such as the destructor's after
    // StopStores, finds nothing to do.
    gone.swap(m_stores);
  }
  // Every store is stopped before any wait begins; with a single loop, writers in later stores
  // would stay blocked while an earlier one drained.
  for (auto& entry : gone) entry.second->Stop();
  for (auto& entry : gone) entry.second->WaitForWriters();
}
