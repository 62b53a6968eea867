#pragma once
// The operation log: any window queues an entry with AddLog; the writer
// thread turns each entry into one row of the `Log` table. Written records are
// kept as spares and reused, so that logging does not allocate in the steady
// state.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>

#include "client/devices/base/SignedInOperator.h"

// One queued entry. A plain fixed-size record.
struct OperationLogRecord {
  std::int64_t time;        // seconds since 1970-01-01 00:00 UTC, when the entry was queued
  std::int32_t logType;     // LOG_TYPE_...
  std::int32_t logSubType;  // LOG_SUB_...
  std::int32_t userId;      // the signed-in operator at queuing time
  char userName[64];        // his name, NUL-terminated
  char detail[256];         // the entry's text, NUL-terminated
};
static_assert(std::is_trivially_copyable_v<OperationLogRecord>);
static_assert(sizeof(OperationLogRecord) == 344);

// Gives the signed-in operator. AddLog calls it on its caller's thread, so
// it must be safe to call from any thread that logs.
using SignedInOperatorSource = std::function<SignedInOperator()>;

// Called on the writer's thread when a row waits for room on a full disk:
// once, when the first row has to wait, and again only after every waiting
// row was written and the disk filled once more.
using DiskFullNotice = std::function<void()>;

// Thread: the writer waits on `workEvent_` for an entry, writes it through
// the application's database connection and recycles it. A row the database
// cannot take because its disk is full waits in `waiting_` (only the writer
// touches it), at most kMaxWaitingRows of them, the oldest kept; the writer
// tries them again, in order and before any newer row, at each new entry and
// every kRetryInterval, and once more before it ends. Stop clears
// `running_` and wakes it; the writer then writes what is still queued and
// ends, and Stop joins it. Stop waits as long as the writer keeps taking
// entries; when one entry takes longer than the stall limit (a statement that
// hangs, an error report that waits for the operator), Stop sets `abandoned_`,
// after which the writer starts no further row, and returns false; the
// destructor joins the writer then.
//
// Locks: `workMutex_` guards `work_`, `running_`, `abandoned_`, `writerDone_`
// and `taken_`; `spareMutex_` guards `spare_`. The two are never held
// together. Start, Stop, SetOperatorSource and the destructor are called on
// one thread (the user-interface thread); AddLog and Queue on any thread.
class OperationLog {
 public:
  // How long Stop waits for the writer to take its next entry.
  static constexpr std::chrono::milliseconds kStopStallLimit{5000};
  // Rows kept while the disk is full (some 3 MiB), and how often the writer
  // tries them again when no new entry comes.
  static constexpr std::size_t kMaxWaitingRows = 10000;
  static constexpr std::chrono::milliseconds kRetryInterval{2000};

  OperationLog() = default;
  // Ends a writer that Stop did not end, writing nothing more, and frees
  // every record. Stop must have run before the database connection goes.
  ~OperationLog();
  OperationLog(const OperationLog&) = delete;
  OperationLog& operator=(const OperationLog&) = delete;

  // Set before the first entry is queued and not changed while the writer
  // runs. Without a source entries carry an empty name and UserID 0.
  void SetOperatorSource(SignedInOperatorSource source);
  // Set before Start and not changed while the writer runs.
  void SetDiskFullNotice(DiskFullNotice notice);

  // Adds `count` zero-filled spare records.
  void Preallocate(int count);

  // Starts the writer. Entries queued before wait for it. False when it is
  // already running, the log was stopped, or the thread could not be started.
  bool Start();

  // Queues an entry of now (the process clock) by the signed-in operator;
  // the texts are cut to their fields on UTF-8 character boundaries. False,
  // and nothing queued, after Stop or when no record could be had.
  bool AddLog(int logType, int logSubType, std::string_view detail);

  // Queues a copy of the record. False as for AddLog.
  bool Queue(const OperationLogRecord& record);

  // Stops the writer after it has written every entry queued before, and
  // waits for it. True when the writer wrote every entry (a row the database
  // refused has been reported), or there was none; false when entries are
  // left because no writer runs or the writer stalled (see the class
  // comment), or rows still waiting for room were lost (logged). Later
  // entries are refused.
  bool Stop(std::chrono::milliseconds stallLimit = kStopStallLimit);

 private:
  using RecordPtr = std::unique_ptr<OperationLogRecord>;

  enum class Written { Yes, DiskFull, Refused };

  void Run();
  // The oldest queued entry; null when the writer is to end. While rows
  // wait for room, `retry` is set instead (and null returned) when
  // kRetryInterval passes without an entry.
  RecordPtr Pop(bool& retry);
  Written WriteRow(const OperationLogRecord& record);
  // Writes the waiting rows in order; stops at the first the full disk
  // still refuses. Whether none is left.
  bool WriteWaitingRows();
  // Keeps a row the full disk refused, or counts it as lost when
  // kMaxWaitingRows wait already.
  void Wait(RecordPtr record);
  // The oldest spare record, else a new zero-filled one; null when none
  // could be had.
  RecordPtr GetFreeRecord();
  void Recycle(RecordPtr record);
  SignedInOperator CurrentOperator() const;

  std::mutex workMutex_;
  std::condition_variable workEvent_;       // the writer waits here for entries
  std::condition_variable writerProgress_;  // Stop waits here for the writer
  std::deque<RecordPtr> work_;              // guarded by workMutex_; oldest first
  bool running_ = true;                     // guarded by workMutex_; cleared by Stop
  bool abandoned_ = false;                  // guarded by workMutex_; the writer starts no further row
  bool writerDone_ = false;                 // guarded by workMutex_; the writer has left its loop
  std::uint64_t taken_ = 0;                 // guarded by workMutex_; entries the writer took

  std::mutex spareMutex_;
  std::deque<RecordPtr> spare_;  // guarded by spareMutex_

  SignedInOperatorSource operatorSource_;
  DiskFullNotice diskFullNotice_;
  std::deque<RecordPtr> waiting_;  // the writer's only; oldest first
  std::uint64_t lostRows_ = 0;     // the writer's only; refused while kMaxWaitingRows waited
  bool rowsLost_ = false;          // guarded by workMutex_; rows were lost for want of room
  std::thread writer_;
};
