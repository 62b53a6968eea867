// The per-pipe store of acknowledged delivery: it keeps each message sent on
// the pipe until every destination of the pipe has acknowledged it, numbers
// the messages with an 8-bit data id (1..255, never 0), holds at most three
// unacknowledged messages and makes a writer wait for room, and supports the
// manager's resend passes (while one is pending, new messages wait) and the
// timed resend of messages that stay unacknowledged.
//
// Lock: `m_lock` guards every member; `m_room` is signalled under it when room
// may have come (an acknowledgement, a destination removed, Stop). A writer
// waits in PushDataBufList without the lock, at most the store's wait time in
// all, however often it is woken. The manager's own locks are never held while
// a writer waits.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <vector>

#include "routing/pipes/DataBuf.h"

class CNoLostDataBug {
 public:
  static constexpr uint32_t kDefaultWaitMs = 600000;
  static constexpr std::size_t kMaxHeld = 3;
  static constexpr uint32_t kNothingDue = 0xFFFFFFFFu;

  explicit CNoLostDataBug(uint32_t waitMs = kDefaultWaitMs);
  ~CNoLostDataBug();
  CNoLostDataBug(const CNoLostDataBug&) = delete;
  CNoLostDataBug& operator=(const CNoLostDataBug&) = delete;

  // Stores a message under the next data id and lists it as pending for every
  // destination; the result is the stored bytes, shared with the store. Waits
  // for room while three are held or a resend pass is pending, unless
  // `mayWait` is false (the manager's own thread, which handles the
  // acknowledgements, must never wait). Null on time-out, when stopped, when
  // there is no room and waiting is not allowed, or when the payload does not
  // fit the stored size. `sendNow`, when given, says whether the writer sends
  // it now: not while an earlier message waits to go again after a refusal
  // (a destination that has received nothing yet takes the first data id it
  // sees for the first of the pipe, so a later one must not overtake it); it
  // then goes with that one.
  StoredMessage PushDataBufList(const _RTSHead& head, uint16_t level, const char* payload, uint16_t length,
                                bool mayWait = true, bool* sendNow = nullptr);
  // This node's transport refused the message's send: it goes again when
  // due, and later messages wait behind it.
  void MarkRefused(uint8_t dataId);
  // The messages were not sent (a resend stopped at a refusal before them).
  void MarkUnsent(const std::vector<uint8_t>& dataIds);
  // One destination acknowledged a data id; ignored during a resend pass.
  void AckDataBuf(uint8_t dataId, uint32_t dstZYID);
  void DelDataBuf(uint8_t dataId);
  // Drops the messages no destination waits for any more.
  void ReCheckDataBuf();
  // The message's resend flag; an unknown id counts as set.
  bool GetNoAckDataBufReSendFlag(uint8_t dataId) const;

  bool AddDstID(uint32_t dstZYID);
  void DelDstID(uint32_t dstZYID);
  std::vector<uint32_t> GetDstIDList() const;
  std::vector<uint8_t> GetDataIDList(uint32_t dstZYID) const;
  // Copies of the held messages (sharing the stored bytes).
  std::vector<_DataBuf> GetDataBufList() const;

  // A resend pass: the resend flags and the hold that keeps new messages
  // waiting until the resent ones are acknowledged.
  void SetReSendFlag();
  void ClearReSendFlag();
  void SetHold();
  // Every held message was just sent (at Tamsel's tick `now`).
  void MarkAllSent(uint32_t now);

  // The timed resend. A message is due once `intervalMs` passed since its
  // last send while it has tries left (fewer than `tries` timed resends).
  // Takes what goes again at `now`: the first due message and every message
  // held after it, each marked sent at `now` (a due one also counts a try,
  // one not sent yet does not).
  // Empty when nothing is due or a resend pass is using the messages.
  std::vector<_DataBuf> TakeDueForResend(uint32_t now, uint32_t intervalMs, uint16_t tries);
  // Milliseconds from `now` until a message is due (0: one is), or
  // kNothingDue.
  uint32_t NextResendDue(uint32_t now, uint32_t intervalMs, uint16_t tries) const;

  // Wakes a waiting writer with a failure and refuses every later write.
  void Stop();
  bool IsStopped() const;
  // The manager marks the store busy before it calls PushDataBufList, so a
  // removal meanwhile stops the store rather than deleting it under the writer.
  void SetBusy();
  bool IsBusy() const;
  // Waits until no writer is inside PushDataBufList (after Stop it is quick).
  void WaitForWriters();

  uint8_t GetLastDataID() const;
  std::size_t GetHeldCount() const;

 private:
  void DelDataBufLocked(uint8_t dataId);
  bool IsListedLocked(uint8_t dataId) const;
  void WakeWriterLocked();

  const uint32_t m_waitMs;
  mutable std::mutex m_lock;
  std::condition_variable m_room;
  std::condition_variable m_writersGone;
  std::list<_DataBuf> m_messages;
  uint8_t m_lastDataId = 0;
  std::map<uint32_t, std::vector<uint8_t>> m_pending;
  bool m_writerWaiting = false;
  bool m_hold = false;
  bool m_stopped = false;
  bool m_busy = false;
  int m_writersInside = 0;
};
