#include "client/devices/logs/OperationLog.h"

#include <ctime>
#include <new>
#include <system_error>
#include <utility>

#include "client/devices/model/DbFunctions.h"
#include "platform/sys/Clock.h"
#include "platform/sys/TextLimit.h"

OperationLog::~OperationLog() {
  {
    std::lock_guard lock(workMutex_);
    running_ = false;
    abandoned_ = true;
  }
  workEvent_.notify_all();
  if (writer_.joinable()) writer_.join();
}

void OperationLog::SetOperatorSource(SignedInOperatorSource source) { operatorSource_ = std::move(source); }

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
  platform::sys::CopyToField(record.userName, sizeof record.userName, CurrentOperator().name);
  platform::sys::CopyToField(record.detail, sizeof record.detail, detail);
  return Queue(record);
}

bool OperationLog::Queue(const OperationLogRecord& record) {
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
    const std::uint64_t taken = taken_;
    if (!writerProgress_.wait_for(lock, stallLimit, [&] { return writerDone_ || taken_ != taken; })) {
      abandoned_ = true;
      workEvent_.notify_all();
      return false;
    }
  }
  // Entries are left only when an earlier Stop gave up on the writer.
  const bool allWritten = work_.empty();
  lock.unlock();
  writer_.join();
  return allWritten;
}

void OperationLog::Run() {
  while (RecordPtr record = Pop()) {
    WriteRow(*record);
    Recycle(std::move(record));
  }
  {
    std::lock_guard lock(workMutex_);
    writerDone_ = true;
  }
  writerProgress_.notify_all();
}

OperationLog::RecordPtr OperationLog::Pop() {
  std::unique_lock lock(workMutex_);
  workEvent_.wait(lock, [this] { return abandoned_ || !running_ || !work_.empty(); });
  if (abandoned_ || work_.empty()) return nullptr;
  RecordPtr record = std::move(work_.front());
  work_.pop_front();
  ++taken_;
  writerProgress_.notify_all();
  return record;
}

void OperationLog::WriteRow(const OperationLogRecord& record) {
  using platform::sys::FieldText;
  // A failed insert has been reported by the connection's error reporter;
  // the record is recycled all the same.
  DbExecute("INSERT INTO Log (OperationTime, UserName, LogType, LogSubType, DETAIL, UserID) VALUES (?, ?, ?, ?, ?, ?)",
            {DbTimeText(static_cast<std::time_t>(record.time)), FieldText(record.userName, sizeof record.userName),
             record.logType, record.logSubType, FieldText(record.detail, sizeof record.detail),
             CurrentOperator().userId});
}

OperationLog::RecordPtr OperationLog::GetFreeRecord() {
  {
    std::lock_guard lock(spareMutex_);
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
