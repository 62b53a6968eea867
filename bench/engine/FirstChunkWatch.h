#pragma once
// When each watched recording file first holds a complete video chunk, as
// libavformat (the reader the recorder's tests use) reads the file: the first
// video packet it gives that is not flagged corrupt. A chunk still being
// written comes back short and flagged so, and a file of its header alone
// gives no video packet.
//
// Thread: the poller looks at every watched file not yet complete once a
// millisecond (a stat, and a read of the file with libavformat whenever it has
// grown); the stamp is taken right after the read that found the chunk, so it
// is at most a poll and a read late.
// Lock: `mutex_` guards `files_`. Watch and Clear may be called from any
// thread (Watch from the device library's callback); the file is read without
// the lock held.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace bench {

// Whether the file's first video chunk is complete in it.
bool FirstVideoChunkComplete(const std::string& path);

class FirstChunkWatch {
 public:
  FirstChunkWatch();
  ~FirstChunkWatch();  // stops and joins the poller
  FirstChunkWatch(const FirstChunkWatch&) = delete;
  FirstChunkWatch& operator=(const FirstChunkWatch&) = delete;

  // Watches `path` under `key` (a channel), in place of what it watched.
  void Watch(int key, const std::string& path);
  // Forgets every file.
  void Clear();
  // The steady-clock time (ns) at which the key's file was seen with its first
  // complete video chunk; 0 when not (yet).
  std::int64_t CompletedAt(int key) const;

 private:
  struct File {
    std::string path;
    std::uintmax_t readSize = 0;  // the size at the last read
    std::int64_t completedNs = 0;
  };
  void Run();

  mutable std::mutex mutex_;
  std::map<int, File> files_;  // guarded by mutex_
  std::atomic<bool> stop_{false};
  std::thread poller_;
};

}  // namespace bench
