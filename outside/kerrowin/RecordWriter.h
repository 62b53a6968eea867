#pragma once
// The files of one connection: its normal and alarm recordings and its
// snapshots, written on a thread of their own, so that the connection thread
// reading the camera never waits for a drive (a file's flush or index, a
// snapshot's fsync) and takes each picture's arrival as it reads it.
//
// Thread: the writer thread (Run) takes what the connection queued, one
// piece at a time and in order: it writes pictures and sound into the open
// files, closes a file whose seconds ran out (when a picture finds that the
// file plays them, or by the clock a little later when pictures stopped
// coming), writes snapshots, and makes the recording and snapshot reports.
// It waits on changed_ for work or for the next end of a file by the clock.
// Stop() ends it once everything queued before is written, closes the files
// and joins it. files_ and the files' writers are the writer thread's alone
// (and Stop()'s, after the join).
// Lock: queueMutex_ guards queue_, queuedBytes_, dropping_, begun_, open_
// and stop_; the connection thread queues under it without waiting for a
// drive, and it is never held while a file is written or a report made.
// The queue holds at most kMaxQueuedBytes of pictures and sound: a drive that
// falls further behind loses the newest of them (DroppedBytes()), not the
// process's memory.
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/kerrowin/CodedPictureSlot.h"
#include "platform/media/AviWriter.h"

namespace kerrowin {

enum class RecordKind { kNormal = 0, kAlarm = 1 };

// A file of given seconds closes by the clock this much after them when its
// pictures stopped coming.
inline constexpr int kRecordGraceMs = 2000;

class RecordWriter {
 public:
  // A report: a status code and the file it is about. Made on the writer
  // thread, with no lock held.
  using Report = std::function<void(int code, const std::string& path)>;

  // `name` (the camera and channel) goes into the log rows.
  RecordWriter(std::string name, Report report);
  ~RecordWriter();  // Stop()
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // A new recording of `kind` into `writer` (open already) at `path`, of
  // `seconds` (0: until ended), started at the process tick `startTick`.
  // It replaces the file of its kind, which closes without a report; its
  // start is reported once the pictures queued before it are written.
  void Begin(RecordKind kind, std::unique_ptr<platform::media::AviWriter> writer, const std::string& path, int seconds,
             std::int64_t startTick);
  // Ends the recording of `kind` once what was queued before is in it, and
  // returns then, without a report; a start not reported yet is not
  // reported at all. False when none was running or begun.
  bool End(RecordKind kind);
  // Whether a recording runs or is begun: only then are pictures and sound
  // worth queueing.
  bool Recording() const { return recording_.load(); }

  // A picture or sound that arrived at the process tick `arrivalTick`.
  void Picture(std::shared_ptr<const CodedPicture> picture, std::int64_t arrivalTick);
  void Sound(std::vector<std::uint8_t> samples, std::int64_t arrivalTick);
  // Writes the picture to `path` (making its folders), then reports it
  // saved or failed.
  void Snapshot(const std::string& path, std::shared_ptr<const CodedPicture> picture);

  // Writes what is queued, closes the files without a report and joins.
  void Stop();
  bool OnWriterThread() const { return std::this_thread::get_id() == threadId_.load(); }
  std::uint64_t DroppedBytes() const { return droppedBytes_.load(); }

  // Beyond this, the newest pictures and sound are dropped.
  static constexpr std::size_t kMaxQueuedBytes = 32 * 1024 * 1024;

 private:
  enum class Job { kBegin, kEnd, kPicture, kSound, kSnapshot };
  struct Work {
    Job job = Job::kPicture;
    RecordKind kind = RecordKind::kNormal;
    std::unique_ptr<platform::media::AviWriter> writer;
    std::string path;
    int seconds = 0;
    std::int64_t tick = 0;  // a recording's start, or an arrival
    bool silent = false;    // a begin whose start is not to be reported
    std::shared_ptr<const CodedPicture> picture;
    std::vector<std::uint8_t> samples;
    std::shared_ptr<std::promise<bool>> ended;  // an end's answer
  };
  struct File {
    std::unique_ptr<platform::media::AviWriter> writer;
    std::string path;
    int seconds = 0;
    std::int64_t startTick = 0;
  };
  struct Event {
    int code;
    std::string path;
  };

  void Run();
  // Under queueMutex_.
  void Push(Work work);
  void UpdateRecording();
  // On the writer thread, each adding what to report to `events`.
  void Do(Work& work, std::vector<Event>& events);
  void CloseExpired(std::int64_t nowTick, bool pictureCame, std::vector<Event>& events);
  void CloseFile(std::size_t kind, std::vector<Event>& events);
  void FailFile(std::size_t kind, std::vector<Event>& events);
  std::int64_t NextEndTick() const;
  void SetOpen(std::size_t kind, bool open);
  void ReportAll(const std::vector<Event>& events);

  const std::string name_;
  const Report report_;

  mutable std::mutex queueMutex_;
  std::condition_variable changed_;  // work queued, or stop
  std::deque<Work> queue_;
  std::size_t queuedBytes_ = 0;
  bool dropping_ = false;       // the queue is full and drops what comes
  std::array<int, 2> begun_{};  // begins queued, per kind
  std::array<bool, 2> open_{};  // a file open, per kind
  bool stop_ = false;

  std::array<File, 2> files_;  // the writer thread's

  std::atomic<bool> recording_{false};  // a file open or begun
  std::atomic<std::uint64_t> droppedBytes_{0};
  std::atomic<std::thread::id> threadId_{};
  std::thread thread_;
};

}  // namespace kerrowin
