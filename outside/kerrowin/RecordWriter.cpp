#include "outside/kerrowin/RecordWriter.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <limits>
#include <string_view>

#include "outside/kerrowin/Kerrowin.h"
#include "platform/sys/AtomicFile.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Log.h"
#include "platform/sys/ThreadName.h"

namespace kerrowin {
namespace {

std::int64_t WriterTick() { return platform::sys::ProcessClock().TickMs(); }

constexpr std::int64_t kNever = std::numeric_limits<std::int64_t>::max();

int StartedCode(std::size_t kind) {
  return kind == 0 ? KERROWIN_EVENT_RECORD_STARTED : KERROWIN_EVENT_ALARM_RECORD_STARTED;
}
int StoppedCode(std::size_t kind) {
  return kind == 0 ? KERROWIN_EVENT_RECORD_STOPPED : KERROWIN_EVENT_ALARM_RECORD_STOPPED;
}
int FailedCode(std::size_t kind) {
  return kind == 0 ? KERROWIN_EVENT_RECORD_FAILED : KERROWIN_EVENT_ALARM_RECORD_FAILED;
}

}  // namespace

RecordWriter::RecordWriter(std::string name, Report report) : name_(std::move(name)), report_(std::move(report)) {
  thread_ = std::thread([this] { Run(); });
  threadId_ = thread_.get_id();
}

RecordWriter::~RecordWriter() { Stop(); }

void RecordWriter::Begin(RecordKind kind, std::unique_ptr<platform::media::AviWriter> writer, const std::string& path,
                         int seconds, std::int64_t startTick) {
  std::unique_lock lock(queueMutex_);
  if (stop_) {
    lock.unlock();
    writer->Close();
    return;
  }
  Work work;
  work.job = Job::kBegin;
  work.kind = kind;
  work.writer = std::move(writer);
  work.path = path;
  work.seconds = seconds;
  work.tick = startTick;
  ++begun_[static_cast<std::size_t>(kind)];
  Push(std::move(work));
}

bool RecordWriter::End(RecordKind kind) {
  const auto k = static_cast<std::size_t>(kind);
  std::future<bool> answer;
  bool running = false;
  {
    std::lock_guard lock(queueMutex_);
    if (stop_) return false;
    running = begun_[k] > 0 || open_[k];
    for (Work& queued : queue_) {
      if (queued.job == Job::kBegin && queued.kind == kind) queued.silent = true;
    }
    Work work;
    work.job = Job::kEnd;
    work.kind = kind;
    // A report's callback on the writer thread cannot wait for the writer:
    // its end is queued behind what came before, and what the queue then
    // holds answers it.
    if (!OnWriterThread()) {
      work.ended = std::make_shared<std::promise<bool>>();
      answer = work.ended->get_future();
    }
    Push(std::move(work));
  }
  return answer.valid() ? answer.get() : running;
}

void RecordWriter::Picture(std::shared_ptr<const CodedPicture> picture, std::int64_t arrivalTick) {
  if (!picture || picture->data.empty()) return;
  bool full = false;
  {
    std::lock_guard lock(queueMutex_);
    if (stop_) return;
    const std::size_t bytes = picture->data.size();
    if (queuedBytes_ + bytes > kMaxQueuedBytes) {
      droppedBytes_ += bytes;
      full = !dropping_;
      dropping_ = true;
    } else {
      dropping_ = false;
      queuedBytes_ += bytes;
      Work work;
      work.job = Job::kPicture;
      work.picture = std::move(picture);
      work.tick = arrivalTick;
      Push(std::move(work));
    }
  }
  if (full) {
    platform::sys::LogWarning("recording of " + name_ + " falls behind its drive: pictures and sound are dropped");
  }
}

void RecordWriter::Sound(std::vector<std::uint8_t> samples, std::int64_t arrivalTick) {
  if (samples.empty()) return;
  std::lock_guard lock(queueMutex_);
  if (stop_) return;
  if (queuedBytes_ + samples.size() > kMaxQueuedBytes) {
    // The picture that filled the queue said so in the log.
    droppedBytes_ += samples.size();
    return;
  }
  queuedBytes_ += samples.size();
  Work work;
  work.job = Job::kSound;
  work.samples = std::move(samples);
  work.tick = arrivalTick;
  Push(std::move(work));
}

void RecordWriter::Snapshot(const std::string& path, std::shared_ptr<const CodedPicture> picture) {
  std::lock_guard lock(queueMutex_);
  if (stop_) return;
  Work work;
  work.job = Job::kSnapshot;
  work.path = path;
  work.picture = std::move(picture);
  Push(std::move(work));
}

void RecordWriter::Stop() {
  {
    std::lock_guard lock(queueMutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void RecordWriter::Push(Work work) {
  queue_.push_back(std::move(work));
  UpdateRecording();
  changed_.notify_one();
}

void RecordWriter::UpdateRecording() { recording_ = begun_[0] > 0 || begun_[1] > 0 || open_[0] || open_[1]; }

void RecordWriter::SetOpen(std::size_t kind, bool open) {
  std::lock_guard lock(queueMutex_);
  open_[kind] = open;
  UpdateRecording();
}

void RecordWriter::Run() {
  platform::sys::SetCurrentThreadName("kerrowin-files");
  threadId_ = std::this_thread::get_id();
  std::unique_lock lock(queueMutex_);
  for (;;) {
    if (queue_.empty()) {
      if (stop_) break;
      // files_ is this thread's: reading it under the lock is only waiting.
      const std::int64_t end = NextEndTick();
      if (end == kNever) {
        changed_.wait(lock);
      } else {
        changed_.wait_for(lock, std::chrono::milliseconds(std::max<std::int64_t>(end - WriterTick(), 0)));
      }
      if (!queue_.empty() || stop_) continue;
      lock.unlock();
      std::vector<Event> events;
      CloseExpired(WriterTick(), false, events);
      ReportAll(events);
      lock.lock();
      continue;
    }
    Work work = std::move(queue_.front());
    queue_.pop_front();
    if (work.job == Job::kPicture) queuedBytes_ -= work.picture->data.size();
    if (work.job == Job::kSound) queuedBytes_ -= work.samples.size();
    if (work.job == Job::kBegin) {
      const auto k = static_cast<std::size_t>(work.kind);
      --begun_[k];
      open_[k] = true;  // before it is, so that no picture between is left out
      UpdateRecording();
    }
    lock.unlock();
    std::vector<Event> events;
    Do(work, events);
    work = Work();  // the picture goes before the next wait
    ReportAll(events);
    lock.lock();
  }
  lock.unlock();
  for (std::size_t kind = 0; kind < files_.size(); ++kind) {
    if (!files_[kind].writer) continue;
    files_[kind].writer->Close();
    files_[kind] = File();
    SetOpen(kind, false);
  }
}

void RecordWriter::Do(Work& work, std::vector<Event>& events) {
  const auto k = static_cast<std::size_t>(work.kind);
  switch (work.job) {
    case Job::kBegin: {
      File& file = files_[k];
      if (file.writer) file.writer->Close();  // a new start replaces the running file, without a report
      file.writer = std::move(work.writer);
      file.path = work.path;
      file.seconds = work.seconds;
      file.startTick = work.tick;
      if (!work.silent) events.push_back({StartedCode(k), work.path});
      return;
    }
    case Job::kEnd: {
      File& file = files_[k];
      const bool had = file.writer != nullptr;
      if (had) {
        file.writer->Close();
        file = File();
        SetOpen(k, false);
      }
      if (work.ended) work.ended->set_value(had);
      return;
    }
    case Job::kPicture: {
      CloseExpired(work.tick, true, events);
      const CodedPicture& picture = *work.picture;
      for (std::size_t kind = 0; kind < files_.size(); ++kind) {
        File& file = files_[kind];
        if (file.writer && !file.writer->WriteVideoAt(work.tick, picture.data, picture.timestampMs, picture.key)) {
          FailFile(kind, events);
        }
      }
      return;
    }
    case Job::kSound:
      for (std::size_t kind = 0; kind < files_.size(); ++kind) {
        File& file = files_[kind];
        // Sound joins a file once its first picture is in.
        if (!file.writer || file.writer->VideoFrames() == 0) continue;
        if (!file.writer->WriteAudioAt(work.tick, work.samples)) FailFile(kind, events);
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

// Closes every file whose seconds ran out: when a picture comes
// (`pictureCame`) to a file that plays its seconds already, so that the
// sound up to that picture is in, or by the clock a little later when
// pictures stopped coming. A file's time follows the arrival of its
// pictures, not the camera's clock, so a clock that runs fast, strays or is
// set neither ends a file early nor keeps it; and a picture is judged by its
// arrival, so a drive that held the writer back does not either.
void RecordWriter::CloseExpired(std::int64_t nowTick, bool pictureCame, std::vector<Event>& events) {
  for (std::size_t kind = 0; kind < files_.size(); ++kind) {
    const File& file = files_[kind];
    if (!file.writer || file.seconds <= 0) continue;
    const std::int64_t limitMs = static_cast<std::int64_t>(file.seconds) * 1000;
    const bool played = pictureCame && file.writer->DurationMs() >= limitMs;
    if (played || nowTick - file.startTick >= limitMs + kRecordGraceMs) CloseFile(kind, events);
  }
}

void RecordWriter::CloseFile(std::size_t kind, std::vector<Event>& events) {
  File& file = files_[kind];
  if (!file.writer->Close()) {
    // The end of the file did not fit: what was written plays, but the
    // caller must hear that this file failed.
    platform::sys::LogWarning("recording " + file.path + " could not be completed: " + file.writer->Failure());
    events.push_back({FailedCode(kind), file.path});
  } else {
    events.push_back({StoppedCode(kind), file.path});
  }
  file = File();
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

std::int64_t RecordWriter::NextEndTick() const {
  std::int64_t next = kNever;
  for (const File& file : files_) {
    if (!file.writer || file.seconds <= 0) continue;
    next = std::min(next, file.startTick + static_cast<std::int64_t>(file.seconds) * 1000 + kRecordGraceMs);
  }
  return next;
}

void RecordWriter::ReportAll(const std::vector<Event>& events) {
  for (const Event& event : events) report_(event.code, event.path);
}

}  // namespace kerrowin
