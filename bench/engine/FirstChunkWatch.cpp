/*
 * Polls a set of growing recordings and stamps each one when its first video packet reads back
 * whole. Callers edit the map under the mutex. The poller copies out the unfinished entries, reads
 * those files unlocked, and writes its findings back only where the entry still names the same
 * path.
 */
#include "bench/engine/FirstChunkWatch.h"

#include <chrono>
#include <filesystem>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace bench {
namespace {

std::int64_t SteadyNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool FirstVideoChunkComplete(const std::string& path) {
  AVFormatContext* format = nullptr;
  // A failed open frees the context itself, so nothing is left to close here.
  if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0) return false;
  bool complete = false;
  AVPacket* packet = av_packet_alloc();
  while (packet != nullptr && av_read_frame(format, packet) >= 0) {
    // Taken before the unref, which resets the packet's fields.
    const bool video = format->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    const bool whole = packet->size > 0 && (packet->flags & AV_PKT_FLAG_CORRUPT) == 0;
    av_packet_unref(packet);
    if (video) {
      complete = whole;
      break;
    }
  }
  av_packet_free(&packet);
  avformat_close_input(&format);
  return complete;
}

FirstChunkWatch::FirstChunkWatch() {
  av_log_set_level(AV_LOG_QUIET);  // files cut short are the rule here
  poller_ = std::thread([this] { Run(); });
}

FirstChunkWatch::~FirstChunkWatch() {
  stop_ = true;
  poller_.join();
}

void FirstChunkWatch::Watch(int key, const std::string& path) {
  std::lock_guard lock(mutex_);
  // A fresh entry has no size and no stamp, so a reused key is timed anew.
  files_[key] = File{path};
}

void FirstChunkWatch::Clear() {
  std::lock_guard lock(mutex_);
  files_.clear();
}

std::int64_t FirstChunkWatch::CompletedAt(int key) const {
  std::lock_guard lock(mutex_);
  const auto found = files_.find(key);
  return found == files_.end() ? 0 : found->second.completedNs;
}

void FirstChunkWatch::Run() {
  std::vector<std::pair<int, File>> open;
  while (!stop_) {
    open.clear();
    {
      std::lock_guard lock(mutex_);
      for (const auto& [key, file] : files_) {
        if (file.completedNs == 0) open.emplace_back(key, file);
      }
    }
    for (auto& [key, file] : open) {
      std::error_code error;
      const std::uintmax_t size = std::filesystem::file_size(file.path, error);
      // An empty file is not opened, as readSize starts at 0. After a read at 4096 bytes, the next
      // comes only once the size passes 4096.
      if (error || size <= file.readSize) continue;
      const bool complete = FirstVideoChunkComplete(file.path);
      const std::int64_t now = SteadyNs();
      std::lock_guard lock(mutex_);
      const auto found = files_.find(key);
      if (found == files_.end() || found->second.path != file.path) continue;  // watched anew meanwhile
      // This size was taken before the read, so bytes written during the read still count as
      // growth at the next poll.
      found->second.readSize = size;
      if (complete) found->second.completedNs = now;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace bench
