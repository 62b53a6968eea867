#include "outside/kerrowin/RecordWriter.h"

#include <algorithm>
#include <filesystem>
#include <string_view>

#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Log.h"

namespace kerrowin {
namespace {

// Pieces of work one writer is served in a turn before the next writer's.
constexpr int kTurn = 16;

int StartedCode(std::size_t kind) {
  return kind == 0 ? KERROWIN_EVENT_RECORD_STARTED : KERROWIN_EVENT_ALARM_RECORD_STARTED;
}
int StoppedCode(std::size_t kind) {
  return kind == 0 ? KERROWIN_EVENT_RECORD_STOPPED : KERROWIN_EVENT_ALARM_RECORD_STOPPED;
}
int FailedCode(std::size_t kind) {
  return kind == 0 ? KERROWIN_EVENT_RECORD_FAILED : KERROWIN_EVENT_ALARM_RECORD_FAILED;
}

// The writer a thread is making a report of now.
thread_local const RecordWriter* t_reporting = nullptr;

}  // namespace

std::shared_ptr<RecordWriter> RecordWriter::Make(std::string name, Report report, std::shared_ptr<RecordFiles> files) {
  auto writer = std::make_shared<RecordWriter>(std::move(name), std::move(report), files);
  files->Add(writer);
  return writer;
}

RecordWriter::RecordWriter(std::string name, Report report, std::shared_ptr<RecordFiles> files)
    : name_(std::move(name)), host_(std::move(files)), report_(std::move(report)) {}

void RecordWriter::Begin(RecordKind kind, std::unique_ptr<platform::media::AviOutput> output,
                         const platform::media::AviFormat& format, const std::string& path, int seconds,
                         std::int64_t startTick) {
  std::unique_lock lock(queueMutex_);
  if (detached_) {
    lock.unlock();
    output->Discard();
    return;
  }
  Work work;
  work.job = Job::kBegin;
  work.kind = kind;
  work.output = std::move(output);
  work.format = format;
  work.path = path;
  work.seconds = seconds;
  work.tick = startTick;
  ++begun_[static_cast<std::size_t>(kind)];
  newestPath_ = path;
  Push(std::move(work));
}

bool RecordWriter::End(RecordKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  std::lock_guard lock(queueMutex_);
  if (detached_) return false;
  const bool running = begun_[k] > 0 || open_[k];
  for (Work& queued : queue_) {
    if (queued.job == Job::kBegin && queued.kind == kind) queued.silent = true;
  }
  Work work;
  work.job = Job::kEnd;
  work.kind = kind;
  Push(std::move(work));
  return running;
}

void RecordWriter::Picture(std::shared_ptr<const CodedPicture> picture, std::int64_t arrivalTick) {
  if (!picture || picture->data.empty()) return;
  bool full = false;
  bool behind = false;
  std::string path;
  {
    std::lock_guard lock(queueMutex_);
    if (detached_) return;
    const std::size_t bytes = picture->data.size();
    if (!host_->Take(bytes)) {
      droppedBytes_ += bytes;
      // Said once while the recording stays behind: with one bound for all
      // recordings, room comes and goes as the others are written.
      full = !dropping_ && !dropTold_;
      dropping_ = true;
      dropTold_ = true;
    } else {
      dropping_ = false;
      Work work;
      work.job = Job::kPicture;
      work.picture = std::move(picture);
      work.tick = arrivalTick;
      work.bytes = bytes;
      Push(std::move(work));
    }
    // The oldest picture still queued tells how far the drive is behind.
    behind = full;
    for (const Work& queued : queue_) {
      if (queued.job != Job::kPicture) continue;
      behind = behind || arrivalTick - queued.tick > kBehindMs;
      break;
    }
    if (behind && !behindTold_) {
      behindTold_ = true;
      path = newestPath_;
    } else {
      behind = false;
    }
  }
  if (full) {
    platform::sys::LogWarning("recording of " + name_ + " falls behind its drive: pictures and sound are dropped");
  }
  if (behind) {
    // Not under reportMutex_: the files' thread may hold it in a report of
    // its own, and the connection thread waits for no other thread.
    std::lock_guard lock(behindMutex_);
    if (!reportsOff_.load()) report_(KERROWIN_EVENT_RECORD_BEHIND, path);
  }
}

void RecordWriter::Sound(std::vector<std::uint8_t> samples, std::int64_t arrivalTick) {
  if (samples.empty()) return;
  std::lock_guard lock(queueMutex_);
  if (detached_) return;
  if (!host_->Take(samples.size())) {
    // The picture that reached the bound said so in the log.
    droppedBytes_ += samples.size();
    return;
  }
  Work work;
  work.job = Job::kSound;
  work.bytes = samples.size();
  work.samples = std::move(samples);
  work.tick = arrivalTick;
  Push(std::move(work));
}

void RecordWriter::Snapshot(const std::string& path, std::shared_ptr<const CodedPicture> picture) {
  std::lock_guard lock(queueMutex_);
  if (detached_) return;
  Work work;
  work.job = Job::kSnapshot;
  work.path = path;
  work.picture = std::move(picture);
  Push(std::move(work));
}

void RecordWriter::Detach() {
  {
    std::lock_guard lock(queueMutex_);
    if (detached_) return;
    Work work;
    work.job = Job::kClose;
    Push(std::move(work));
    detached_ = true;
  }
  reportsOff_ = true;
  // A report that runs now ends before this returns, unless this is it.
  if (!InReport()) {
    std::lock_guard lock(reportMutex_);
  }
  std::lock_guard lock(behindMutex_);
}

bool RecordWriter::InReport() const { return t_reporting == this; }

bool RecordWriter::Idle() const {
  std::lock_guard lock(queueMutex_);
  return queue_.empty() && !serving_ && !recording_.load();
}

void RecordWriter::Push(Work work) {
  queue_.push_back(std::move(work));
  UpdateRecording();
  if (!scheduled_ && !serving_) {
    scheduled_ = true;
    host_->Ready(shared_from_this());
  }
}

void RecordWriter::UpdateRecording() {
  recording_ = begun_[0] > 0 || begun_[1] > 0 || open_[0] || open_[1] || holding_[0] || holding_[1];
}

void RecordWriter::SetOpen(std::size_t kind, bool open) {
  std::lock_guard lock(queueMutex_);
  open_[kind] = open;
  UpdateRecording();
}

void RecordWriter::SetHolding(std::size_t kind, bool holding) {
  std::lock_guard lock(queueMutex_);
  holding_[kind] = holding;
  UpdateRecording();
}

bool RecordWriter::Serve() {
  std::unique_lock lock(queueMutex_);
  scheduled_ = false;
  serving_ = true;
  // While the exit drains, every recording is taken a piece at a time, so
  // that each file gets what the drive can take in the time there is.
  const int turn = host_->Stopping() ? 1 : kTurn;
  for (int done = 0; done < turn && !queue_.empty(); ++done) {
    Work work = std::move(queue_.front());
    queue_.pop_front();
    if (work.job == Job::kBegin) {
      const auto k = static_cast<std::size_t>(work.kind);
      --begun_[k];
      open_[k] = true;  // before it is, so that no picture between is left out
      UpdateRecording();
    }
    // At the exit's end, what did not reach the drive in time is dropped.
    const bool drop = host_->Abandoning() && (work.job == Job::kPicture || work.job == Job::kSound);
    lock.unlock();
    std::vector<Event> events;
    if (drop) {
      droppedBytes_ += work.bytes;
    } else {
      Do(work, events);
    }
    host_->Give(work.bytes);
    work = Work();  // the picture goes before the next piece
    ReportAll(events);
    lock.lock();
  }
  if (queue_.empty()) behindTold_ = dropTold_ = false;  // caught up
  serving_ = false;
  const bool more = !queue_.empty();
  if (more) scheduled_ = true;
  lock.unlock();
  UpdateDue();
  return more;
}

void RecordWriter::Expire(std::int64_t nowTick) {
  std::vector<Event> events;
  CloseExpired(nowTick, false, events);
  for (std::size_t kind = 0; kind < holds_.size(); ++kind) {
    if (holds_[kind].on && nowTick - holds_[kind].sinceTick >= kRollHoldMs) DropHold(kind);
  }
  UpdateDue();
  ReportAll(events);
}

void RecordWriter::Do(Work& work, std::vector<Event>& events) {
  const auto k = static_cast<std::size_t>(work.kind);
  switch (work.job) {
    case Job::kBegin: {
      File& file = files_[k];
      if (file.writer) file.writer->Close();  // a new start replaces the running file, without a report
      file = File();
      auto writer = std::make_unique<platform::media::AviWriter>();
      std::string error;
      if (!writer->Open(std::move(work.output), work.format, &error)) {
        platform::sys::LogWarning("recording " + work.path + " could not be started: " + error);
        SetOpen(k, false);
        DropHold(k);
        if (!work.silent) events.push_back({FailedCode(k), work.path});
        return;
      }
      file.writer = std::move(writer);
      file.path = work.path;
      file.seconds = work.seconds;
      file.startTick = work.tick;
      if (!work.silent) events.push_back({StartedCode(k), work.path});
      Hold& hold = holds_[k];
      if (hold.on) {
        // What came since the last file of the kind ended by its seconds
        // begins this one, so that no picture falls between the two.
        if (!hold.items.empty()) file.startTick = std::min(file.startTick, hold.items.front().tick);
        for (const Held& item : hold.items) {
          if (!file.writer) break;
          if (item.picture) {
            WritePicture(file, k, item.tick, *item.picture, events);
          } else {
            WriteSound(file, k, item.tick, item.samples, events);
          }
        }
        DropHold(k);
      }
      return;
    }
    case Job::kEnd: {
      File& file = files_[k];
      if (file.writer) {
        file.writer->Close();
        file = File();
        SetOpen(k, false);
      }
      return;
    }
    case Job::kClose:
      CloseAll();
      return;
    case Job::kPicture: {
      CloseExpired(work.tick, true, events);
      for (std::size_t kind = 0; kind < files_.size(); ++kind) {
        if (files_[kind].writer) {
          WritePicture(files_[kind], kind, work.tick, *work.picture, events);
        } else if (holds_[kind].on) {
          HoldItem(kind, {work.picture, {}, work.tick, work.picture->data.size()});
        }
      }
      return;
    }
    case Job::kSound:
      for (std::size_t kind = 0; kind < files_.size(); ++kind) {
        if (files_[kind].writer) {
          WriteSound(files_[kind], kind, work.tick, work.samples, events);
        } else if (holds_[kind].on && !holds_[kind].items.empty()) {
          HoldItem(kind, {nullptr, work.samples, work.tick, work.samples.size()});
        }
      }
      return;
    case Job::kSnapshot: {
      std::error_code ec;
      const std::filesystem::path path(work.path);
      if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
      const auto& data = work.picture->data;
      const bool saved = platform::sys::WriteFileAtomically(
          path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
      events.push_back({saved ? KERROWIN_EVENT_SNAPSHOT_SAVED : KERROWIN_EVENT_SNAPSHOT_FAILED, work.path});
      return;
    }
  }
}

void RecordWriter::WritePicture(File& file, std::size_t kind, std::int64_t tick, const CodedPicture& picture,
                                std::vector<Event>& events) {
  if (!file.writer->WriteVideoAt(tick, picture.data, picture.timestampMs, picture.key)) FailFile(kind, events);
}

void RecordWriter::WriteSound(File& file, std::size_t kind, std::int64_t tick, const std::vector<std::uint8_t>& samples,
                              std::vector<Event>& events) {
  // Sound joins a file once its first picture is in.
  if (file.writer->VideoFrames() == 0) return;
  if (!file.writer->WriteAudioAt(tick, samples)) FailFile(kind, events);
}

void RecordWriter::HoldItem(std::size_t kind, Held item) {
  // Held pictures count under the one bound, as queued ones do.
  if (!host_->Take(item.bytes)) {
    droppedBytes_ += item.bytes;
    return;
  }
  holds_[kind].items.push_back(std::move(item));
}

void RecordWriter::DropHold(std::size_t kind) {
  Hold& hold = holds_[kind];
  for (const Held& item : hold.items) host_->Give(item.bytes);
  hold = Hold();
  SetHolding(kind, false);
}

// Closes every file whose seconds ran out: when a picture comes
// (`pictureCame`) to a file that plays its seconds already, so that the
// sound up to that picture is in, or by the clock a little later when
// pictures stopped coming. A file's time follows the arrival of its
// pictures, not the camera's clock, so a clock that runs fast, strays or is
// set neither ends a file early nor keeps it; and a picture is judged by its
// arrival, so a drive that held the writer back does not either. What comes
// after such an end is held for the next file of the kind.
void RecordWriter::CloseExpired(std::int64_t nowTick, bool pictureCame, std::vector<Event>& events) {
  for (std::size_t kind = 0; kind < files_.size(); ++kind) {
    const File& file = files_[kind];
    if (!file.writer || file.seconds <= 0) continue;
    const std::int64_t limitMs = static_cast<std::int64_t>(file.seconds) * 1000;
    const bool played = pictureCame && file.writer->DurationMs() >= limitMs;
    if (played || nowTick - file.startTick >= limitMs + kRecordGraceMs) CloseFile(kind, true, nowTick, events);
  }
}

void RecordWriter::CloseFile(std::size_t kind, bool roll, std::int64_t nowTick, std::vector<Event>& events) {
  File& file = files_[kind];
  if (!file.writer->Close()) {
    // The end of the file did not fit: what was written plays, but the
    // caller must hear that this file failed.
    platform::sys::LogWarning("recording " + file.path + " could not be completed: " + file.writer->Failure());
    events.push_back({FailedCode(kind), file.path});
    roll = false;
  } else {
    events.push_back({StoppedCode(kind), file.path});
  }
  file = File();
  if (roll) {
    DropHold(kind);
    holds_[kind].on = true;
    holds_[kind].sinceTick = nowTick;
    SetHolding(kind, true);
  }
  SetOpen(kind, false);
}

void RecordWriter::FailFile(std::size_t kind, std::vector<Event>& events) {
  File& file = files_[kind];
  const std::string why = file.writer->Failure();
  // Closing completes the file as far as the drive lets it: the room for its
  // index and counts was kept ahead.
  file.writer->Close();
  platform::sys::LogWarning("recording " + file.path + " ended: " + (why.empty() ? "the file failed" : why));
  events.push_back({FailedCode(kind), file.path});
  file = File();
  SetOpen(kind, false);
}

void RecordWriter::CloseAll() {
  for (std::size_t kind = 0; kind < files_.size(); ++kind) {
    DropHold(kind);
    if (!files_[kind].writer) continue;
    files_[kind].writer->Close();
    files_[kind] = File();
    SetOpen(kind, false);
  }
  const std::uint64_t dropped = droppedBytes_.load();
  if (dropped > 0 && host_->Abandoning()) {
    platform::sys::LogWarning("recording of " + name_ + ": " + std::to_string(dropped) +
                              " bytes of pictures and sound did not reach the drive and were dropped");
  }
}

void RecordWriter::UpdateDue() {
  std::int64_t next = kNever;
  for (const File& file : files_) {
    if (!file.writer || file.seconds <= 0) continue;
    next = std::min(next, file.startTick + static_cast<std::int64_t>(file.seconds) * 1000 + kRecordGraceMs);
  }
  for (const Hold& hold : holds_) {
    if (hold.on) next = std::min(next, hold.sinceTick + kRollHoldMs);
  }
  const std::int64_t before = dueTick_.exchange(next);
  if (next < before) host_->Wake();
}

void RecordWriter::ReportAll(const std::vector<Event>& events) {
  for (const Event& event : events) ReportNow(event.code, event.path);
}

void RecordWriter::ReportNow(int code, const std::string& path) {
  std::lock_guard lock(reportMutex_);
  if (reportsOff_.load()) return;
  const RecordWriter* outer = t_reporting;
  t_reporting = this;
  report_(code, path);
  t_reporting = outer;
}

}  // namespace kerrowin
