#pragma once
// The files of one connection: its normal and alarm recordings and its
// snapshots, written on the library's files' thread (RecordFiles), so that
// the connection thread reading the camera never waits for a drive (a file's
// flush or index, a snapshot's fsync) and takes each picture's arrival as it
// reads it, and so that no caller waits for one either: a start, an end and
// a close are queued and done in their turn.
//
// Threads: the connection thread and the caller's queue work under
// queueMutex_ without waiting for a drive. The files' thread (or, while the
// exit drains, a helper of it) serves the writer, one thread at a time
// (serving_): it takes what was queued, in order, writes pictures and sound
// into the open files, closes a file whose seconds ran out (when a picture
// finds that the file plays them, or by the clock a little later when
// pictures stopped coming), writes snapshots, and makes the recording and
// snapshot reports. files_, holds_ and dueTick_ are the serving thread's.
// Lock: queueMutex_ guards queue_, dropping_, begun_, open_, holding_,
// scheduled_, serving_, detached_, behindTold_, dropTold_ and newestPath_;
// it is never held while a file is written or a report made. reportMutex_
// is held while a report of the serving thread runs, behindMutex_ while the
// report of falling behind runs on the thread that queued a picture, and
// both by Detach(), so that no report runs once Detach() has returned;
// neither is taken under queueMutex_.
// All recordings of the process share one bound of queued pictures and
// sound (RecordFiles::kMaxQueuedBytes): a drive that falls further behind
// loses the newest of them (DroppedBytes()), not the process's memory, and a
// recording whose oldest queued picture is more than kBehindMs old is
// reported once (KERROWIN_EVENT_RECORD_BEHIND) until it has caught up.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/kerrowin/CodedPictureSlot.h"
#include "outside/kerrowin/RecordFiles.h"
#include "platform/media/AviWriter.h"

namespace kerrowin {

enum class RecordKind { kNormal = 0, kAlarm = 1 };

// A file of given seconds closes by the clock this much after them when its
// pictures stopped coming.
inline constexpr int kRecordGraceMs = 2000;
// A file that ends by its seconds hands what comes after its end to the next
// file of its kind begun within this time.
inline constexpr int kRollHoldMs = 3000;
// A recording whose oldest queued picture waits this long falls behind.
inline constexpr int kBehindMs = 5000;

class RecordWriter : public std::enable_shared_from_this<RecordWriter> {
 public:
  // A report: a status code and the file it is about. Made on the files'
  // thread, or for KERROWIN_EVENT_RECORD_BEHIND on the thread that queued a
  // picture, with no lock held but reportMutex_.
  using Report = std::function<void(int code, const std::string& path)>;

  // `name` (the camera and channel) goes into the log rows.
  static std::shared_ptr<RecordWriter> Make(std::string name, Report report, std::shared_ptr<RecordFiles> files);
  RecordWriter(std::string name, Report report, std::shared_ptr<RecordFiles> files);
  RecordWriter(const RecordWriter&) = delete;
  RecordWriter& operator=(const RecordWriter&) = delete;

  // A new recording of `kind` into `output` (the file at `path`, made
  // already) in `format`, of `seconds` (0: until ended), started at the
  // process tick `startTick`. Its header is written in its turn, so that the
  // caller never waits for the drive. It replaces the file of its kind,
  // which closes without a report; its start is reported once the pictures
  // queued before it are written (or its failure, when the header cannot be).
  void Begin(RecordKind kind, std::unique_ptr<platform::media::AviOutput> output,
             const platform::media::AviFormat& format, const std::string& path, int seconds, std::int64_t startTick);
  // Ends the recording of `kind` once what was queued before is in it,
  // without a report; returns at once. A start not reported yet is not
  // reported at all. False when none was running or begun.
  bool End(RecordKind kind);
  // Whether a recording runs, is begun or holds what came after a roll:
  // only then are pictures and sound worth queueing.
  bool Recording() const { return recording_.load(); }

  // A picture or sound that arrived at the process tick `arrivalTick`.
  void Picture(std::shared_ptr<const CodedPicture> picture, std::int64_t arrivalTick);
  void Sound(std::vector<std::uint8_t> samples, std::int64_t arrivalTick);
  // Writes the picture to `path` (making its folders), then reports it
  // saved or failed.
  void Snapshot(const std::string& path, std::shared_ptr<const CodedPicture> picture);

  // Takes no more work and makes no more reports once it returns (it waits
  // for a report that runs); what was queued is still written in its turn
  // and the files closed after it.
  void Detach();
  // Whether this thread is making a report of this writer now.
  bool InReport() const;
  std::uint64_t DroppedBytes() const { return droppedBytes_.load(); }
  // Whether nothing is queued and no file is open or held.
  bool Idle() const;

  // For RecordFiles, on the thread that serves the writer.
  // Serves a few pieces of work; true when more is queued.
  bool Serve();
  // Closes the files whose time ran out by the clock and drops holds that
  // waited too long; the next tick at which that is due (or kNever).
  void Expire(std::int64_t nowTick);
  std::int64_t DueTick() const { return dueTick_.load(); }

  static constexpr std::int64_t kNever = INT64_MAX;

 private:
  enum class Job { kBegin, kEnd, kPicture, kSound, kSnapshot, kClose };
  struct Work {
    Job job = Job::kPicture;
    RecordKind kind = RecordKind::kNormal;
    std::unique_ptr<platform::media::AviOutput> output;
    platform::media::AviFormat format;
    std::string path;
    int seconds = 0;
    std::int64_t tick = 0;  // a recording's start, or an arrival
    bool silent = false;    // a begin whose start is not to be reported
    std::shared_ptr<const CodedPicture> picture;
    std::vector<std::uint8_t> samples;
    std::size_t bytes = 0;  // taken from the bound
  };
  struct File {
    std::unique_ptr<platform::media::AviWriter> writer;
    std::string path;
    int seconds = 0;
    std::int64_t startTick = 0;
  };
  // What came after a file of the kind ended by its seconds, for the next.
  struct Held {
    std::shared_ptr<const CodedPicture> picture;  // or sound
    std::vector<std::uint8_t> samples;
    std::int64_t tick = 0;
    std::size_t bytes = 0;
  };
  struct Hold {
    bool on = false;
    std::int64_t sinceTick = 0;
    std::deque<Held> items;
  };
  struct Event {
    int code;
    std::string path;
  };

  // Under queueMutex_.
  void Push(Work work);
  void UpdateRecording();
  // On the serving thread, each adding what to report to `events`.
  void Do(Work& work, std::vector<Event>& events);
  void WritePicture(File& file, std::size_t kind, std::int64_t tick, const CodedPicture& picture,
                    std::vector<Event>& events);
  void WriteSound(File& file, std::size_t kind, std::int64_t tick, const std::vector<std::uint8_t>& samples,
                  std::vector<Event>& events);
  void HoldItem(std::size_t kind, Held item);
  void DropHold(std::size_t kind);
  void CloseExpired(std::int64_t nowTick, bool pictureCame, std::vector<Event>& events);
  void CloseFile(std::size_t kind, bool roll, std::int64_t nowTick, std::vector<Event>& events);
  void FailFile(std::size_t kind, std::vector<Event>& events);
  void CloseAll();
  void UpdateDue();
  void SetOpen(std::size_t kind, bool open);
  void SetHolding(std::size_t kind, bool holding);
  void ReportAll(const std::vector<Event>& events);
  void ReportNow(int code, const std::string& path);

  const std::string name_;
  const std::shared_ptr<RecordFiles> host_;

  mutable std::mutex reportMutex_;
  std::mutex behindMutex_;  // held while the report of falling behind runs
  const Report report_;
  std::atomic<bool> reportsOff_{false};  // set by Detach()

  mutable std::mutex queueMutex_;
  std::deque<Work> queue_;
  bool dropping_ = false;          // the bound is reached and what comes is dropped
  std::array<int, 2> begun_{};     // begins queued, per kind
  std::array<bool, 2> open_{};     // a file open, per kind
  std::array<bool, 2> holding_{};  // a roll's hold, per kind
  bool scheduled_ = false;         // in the files' ready list
  bool serving_ = false;           // a thread serves it now
  bool detached_ = false;
  bool behindTold_ = false;  // this falling behind was reported
  bool dropTold_ = false;    // and its dropping logged
  std::string newestPath_;   // the file last begun, for the report of falling behind

  std::array<File, 2> files_;  // the serving thread's
  std::array<Hold, 2> holds_;  // the serving thread's
  std::atomic<std::int64_t> dueTick_{kNever};

  std::atomic<bool> recording_{false};
  std::atomic<std::uint64_t> droppedBytes_{0};
};

}  // namespace kerrowin
