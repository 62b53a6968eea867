/*
 * Moves log entries from the threads that queue them to one writer thread, which inserts them into
 * the database. An entry is a heap record with a single owner, handed from deque to deque: taken
 * from `spare_`, queued in `work_`, popped by the writer, parked in `waiting_` if the disk is
 * full, and returned to `spare_` at the end. Shutdown is a handshake over flags under
 * `workMutex_`: Stop clears `running_`, watches `taken_` for progress and joins once `writerDone_`
 * is set.
 */
#include "client/devices/logs/OperationLog.h"

#include <ctime>
#include <new>
#include <system_error>
#include <utility>

#include "client/devices/model/DbFunctions.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Log.h"
#include "platform/sys/TextLimit.h"

OperationLog::~OperationLog() {
  {
    // The lock is released before the join, because the writer needs it to see the flags and to
    // leave its loop.
    std::lock_guard lock(workMutex_);
    running_ = false;
    abandoned_ = true;
  }
  workEvent_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void OperationLog::SetOperatorSource(SignedInOperatorSource source) { operatorSource_ = std::move(source); }

void OperationLog::SetDiskFullNotice(DiskFullNotice notice) { diskFullNotice_ = std::move(notice); }

void OperationLog::Preallocate(int count) {
  for (int i = 0; i < count; ++i) {
    RecordPtr record(new (std::nothrow) OperationLogRecord{});
    if (!record) return;
    Recycle(std::move(record));
  }
}

bool OperationLog::Start() {
  if (writer_.joinable()) return false;
  {
    std::lock_guard lock(workMutex_);
    // `running_` is only ever cleared, so a stopped log cannot be started again, even though its
    // joined thread would pass the check above.
    if (!running_) return false;
  }
  try {
    writer_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

bool OperationLog::AddLog(int logType, int logSubType, std::string_view detail) {
  OperationLogRecord record{};
  record.time = platform::sys::ProcessClock().Now();
  record.logType = logType;
  record.logSubType = logSubType;
  // The row keeps who was signed in now, also when it is written later
  // (after waiting out a full disk).
  const SignedInOperator signedIn = CurrentOperator();
  record.userId = signedIn.userId;
  platform::sys::CopyToField(record.userName, sizeof record.userName, signedIn.name);
  platform::sys::CopyToField(record.detail, sizeof record.detail, detail);
  return Queue(record);
}

bool OperationLog::Queue(const OperationLogRecord& record) {
  // The record is obtained and filled before `workMutex_` is taken, so that neither the allocation
  // nor the copy holds up the writer.
  RecordPtr entry = GetFreeRecord();
  if (!entry) return false;
  *entry = record;
  bool queued = false;
  {
    std::lock_guard lock(workMutex_);
    if (running_) {
      try {
        work_.push_back(std::move(entry));  // leaves `entry` as it was when it throws
        queued = true;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  if (!queued) {
    Recycle(std::move(entry));
    return false;
  }
  workEvent_.notify_one();
  return true;
}

bool OperationLog::Stop(std::chrono::milliseconds stallLimit) {
  std::unique_lock lock(workMutex_);
  running_ = false;
  workEvent_.notify_all();
  if (!writer_.joinable()) return work_.empty();
  while (!writerDone_) {
    // The limit applies to each entry, not to the whole wait: with 5000 ms, three queued rows of 4
    // seconds each are waited for some 12 seconds, while a single one of 6 seconds makes Stop give
    // up.
    const std::uint64_t taken = taken_;
    if (!writerProgress_.wait_for(lock, stallLimit, [&] { return writerDone_ || taken_ != taken; })) {
      abandoned_ = true;
      workEvent_.notify_all();
      return false;
    }
  }
  // Entries are left only when an earlier Stop gave up on the writer.
  const bool allWritten = work_.empty() && !rowsLost_;
  lock.unlock();
  writer_.join();
  return allWritten;
}

void OperationLog::Run() {
  for (;;) {
    bool retry = false;
    RecordPtr record = Pop(retry);
    // Null alone ends the loop; null with `retry` set is a timeout, which only gives the waiting
    // rows another try.
    if (!record && !retry) break;
    // What waits for room goes first: the rows stay in their order.
    const bool nothingWaits = WriteWaitingRows();
    if (!record) continue;
    // While older rows still wait, the new one is not even tried but joins the end of `waiting_`,
    // which keeps the order.
    if (!nothingWaits || WriteRow(*record) == Written::DiskFull) {
      Wait(std::move(record));
      continue;
    }
    Recycle(std::move(record));
  }
  bool abandoned = false;
  {
    std::lock_guard lock(workMutex_);
    abandoned = abandoned_;
  }
  if (!abandoned) WriteWaitingRows();
  if (!waiting_.empty() || lostRows_ > 0) {
    platform::sys::LogWarning(std::to_string(waiting_.size() + lostRows_) +
                              " rows of the operation log are lost: the disk of the database had no room for them");
    while (!waiting_.empty()) {
      Recycle(std::move(waiting_.front()));
      waiting_.pop_front();
    }
    std::lock_guard lock(workMutex_);
    // Set before `writerDone_`, so that Stop, which reads it after seeing that flag, cannot miss
    // the loss.
    rowsLost_ = true;
  }
  {
    std::lock_guard lock(workMutex_);
    writerDone_ = true;
  }
  writerProgress_.notify_all();
}

OperationLog::RecordPtr OperationLog::Pop(bool& retry) {
  std::unique_lock lock(workMutex_);
  // A cleared `running_` ends the wait but not the work: entries still queued are handed out one
  // by one until `work_` is empty.
  const auto ready = [this] { return abandoned_ || !running_ || !work_.empty(); };
  if (waiting_.empty()) {
    workEvent_.wait(lock, ready);
  } else if (!workEvent_.wait_for(lock, kRetryInterval, ready)) {
    retry = true;
    return nullptr;
  }
  if (abandoned_ || work_.empty()) return nullptr;
  RecordPtr record = std::move(work_.front());
  work_.pop_front();
  // The count and the wake-up let a waiting Stop begin a fresh stall limit.
  ++taken_;
  writerProgress_.notify_all();
  return record;
}

OperationLog::Written OperationLog::WriteRow(const OperationLogRecord& record) {
  using platform::sys::FieldText;
  platform::db::StatementError error;
  if (AppDatabase().Execute(
          "INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) VALUES (?, ?, ?, ?, ?, ?)",
          {DbTimeText(static_cast<std::time_t>(record.time)), FieldText(record.userName, sizeof record.userName),
           record.logType, record.logSubType, FieldText(record.detail, sizeof record.detail), record.userId},
          error)) {
    return Written::Yes;
  }
  // A full disk is told once, by the notice; the row waits for room.
  if (error.diskFull) return Written::DiskFull;
  // Any other refusal is reported as every failed statement is; the
  // record is recycled all the same.
  AppDatabase().ReportError(error.text);
  return Written::Refused;
}

bool OperationLog::WriteWaitingRows() {
  while (!waiting_.empty()) {
    {
      // Checked before each row, so that giving up also cuts a long backlog short; the lock is not
      // held during the insert, so other threads can go on queuing.
      std::lock_guard lock(workMutex_);
      if (abandoned_) return false;
    }
    // Only a full disk keeps the row at the front; one refused for another reason is dropped, so
    // it cannot block those behind it.
    if (WriteRow(*waiting_.front()) == Written::DiskFull) return false;
    Recycle(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  if (lostRows_ > 0) {
    platform::sys::LogWarning(std::to_string(lostRows_) +
                              " rows of the operation log were lost while the disk of the database was full");
    // With nothing waiting and the count at zero, Wait treats the next full disk as a new one and
    // gives notice again.
    lostRows_ = 0;
  }
  return true;
}

void OperationLog::Wait(RecordPtr record) {
  if (waiting_.empty() && lostRows_ == 0) {
    // The notice tells the operator, in his language; without one the
    // program's log says it.
    if (diskFullNotice_) {
      diskFullNotice_();
    } else {
      platform::sys::LogWarning(
          "the disk of the database is full: rows of the operation log wait in memory until it has room");
    }
  }
  // With 10000 rows waiting, the next one is only counted, which bounds the memory used.
  if (waiting_.size() >= kMaxWaitingRows) {
    ++lostRows_;  // the oldest rows are kept
    Recycle(std::move(record));
    return;
  }
  try {
    waiting_.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    ++lostRows_;  // the record is freed instead
  }
}

OperationLog::RecordPtr OperationLog::GetFreeRecord() {
  {
    std::lock_guard lock(spareMutex_);
    // A spare still holds its former contents; Queue overwrites the whole record, so nothing old
    // reaches a row.
    if (!spare_.empty()) {
      RecordPtr record = std::move(spare_.front());
      spare_.pop_front();
      return record;
    }
  }
  return RecordPtr(new (std::nothrow) OperationLogRecord{});
}

void OperationLog::Recycle(RecordPtr record) {
  std::lock_guard lock(spareMutex_);
  try {
    spare_.push_back(std::move(record));
  } catch (const std::bad_alloc&) {
    // The record is freed instead of kept.
  }
}

SignedInOperator OperationLog::CurrentOperator() const {
  return operatorSource_ ? operatorSource_() : SignedInOperator{};
}
