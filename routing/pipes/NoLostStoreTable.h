// The WAN manager's table of acknowledged-data stores, one per pipe with
// destinations: adding and removing destinations, storing a message as it is
// sent, acknowledgements, the resend pass when the pipe's route changes, and
// clearing.
//
// Lock: `m_lock` guards the table only; it is a leaf (nothing is called under
// it but the stores' own locks). A writer looks its store up under the lock
// and stores without it, holding a reference: a store removed meanwhile is
// stopped, the writer's call fails, and the store goes with the last
// reference. Each store has its own lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "routing/pipes/NoLostDataBug.h"

class NoLostStoreTable {
 public:
  static constexpr uint32_t kNothingDue = CNoLostDataBug::kNothingDue;

  explicit NoLostStoreTable(uint32_t waitMs = CNoLostDataBug::kDefaultWaitMs) : m_waitMs(waitMs) {}
  ~NoLostStoreTable() { ClearPipeNoLostDataBuf(); }
  NoLostStoreTable(const NoLostStoreTable&) = delete;
  NoLostStoreTable& operator=(const NoLostStoreTable&) = delete;

  // The first destination of a pipe creates its store; false when the
  // destination is already registered.
  bool AddDstZYIDToPipeNoLostDatabuf(uint32_t pipe, uint32_t dstZYID);
  // Stores a message of the pipe (see CNoLostDataBug::PushDataBufList); null
  // for a pipe without a store.
  StoredMessage NoLostDataBufProcess(uint32_t pipe, const _RTSHead& head, uint16_t level, const char* payload,
                                     uint16_t length, bool mayWait, bool* sendNow = nullptr);
  // This node's transport refused a stored message (CNoLostDataBug::MarkRefused).
  void MarkRefused(uint32_t pipe, uint8_t dataId);
  void AckNoLostDataBufProcess(uint8_t dataId, uint32_t dstZYID, uint32_t pipe);
  // Removes a destination; a store left without any is removed and stopped.
  void DelDstZYIDFromPipeNoLostDataBuf(uint32_t pipe, uint32_t dstZYID);

  // One frame of a resend: send level, head, stored message, its size; false
  // when this node's transport refused it.
  using ResendFrame = std::function<bool(uint16_t level, _RTSHead& head, const char* message, uint16_t size)>;
  // Sends the held messages of the pipe again on `route`: a message some
  // destination acknowledged goes to each destination still waiting for it,
  // addressed to that one; the others once for all. Acknowledgements are
  // ignored during the pass; new messages wait until the resent ones are
  // acknowledged. Nothing held: nothing sent, no flag set.
  void ReSendNoLostDataBufProess(uint32_t pipe, uint32_t route, const ResendFrame& send);
  // The timed resend of every store (CNoLostDataBug::TakeDueForResend): what
  // is due at Tamsel's tick `now` goes out on the route `routeOf` gives its
  // pipe, sent as the resend pass sends it; a refusal ends the pipe's turn
  // (the messages after it wait behind it again). A pipe without a route (0)
  // waits for one, whose resend pass sends everything. The milliseconds
  // until the next message of a pipe with a route is due, or kNothingDue.
  uint32_t ResendDue(uint32_t now, uint32_t intervalMs, uint16_t tries,
                     const std::function<uint32_t(uint32_t pipe)>& routeOf, const ResendFrame& send);

  std::vector<uint32_t> GetDstListFromNoLostDataBuf(uint32_t pipe) const;
  std::vector<uint8_t> GetDataIDListFromNoLostDataBuf(uint32_t pipe, uint32_t dstZYID) const;
  bool HasStore(uint32_t pipe) const;
  bool IsEmpty() const;

  // Removes the pipe's store with what it holds; a writer waiting in it
  // returns at once with a failure. False when the pipe had none.
  bool RemoveStore(uint32_t pipe);
  // The pipes that have a store.
  std::vector<uint32_t> Pipes() const;

  // Removes every store; stops each and waits for writers still inside.
  void ClearPipeNoLostDataBuf();

 private:
  using StoreMap = std::map<uint32_t, std::shared_ptr<CNoLostDataBug>>;
  std::shared_ptr<CNoLostDataBug> Find(uint32_t pipe) const;
  // Takes the store out of the table (m_lock held); the caller stops it
  // after releasing the lock.
  std::shared_ptr<CNoLostDataBug> TakeLocked(StoreMap::iterator found);

  const uint32_t m_waitMs;
  mutable std::mutex m_lock;
  StoreMap m_stores;
};
