#pragma once
// The delete worker: one thread that deletes the folder trees the disk check
// queues, so the user-interface thread never waits for a disk. Each finished
// request is posted to the window as WM_FOLDER_DELETED (payload: the folder
// path as std::string, wParam: its text, lParam: 1 when the folder itself
// went, else 0).
//
// Thread and lock: `mutex_` guards `queue_`, `current_` and `stopping_`, and
// is held for queue work only, never while deleting. The worker waits on
// `wake_` for requests. Stop (also the destructor) asks the worker to end,
// which it checks between the entries of a tree, and joins it; requests not
// yet taken are dropped.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/msg/MessageTarget.h"

// One item of the delete queue.
struct DeleteRequest {
  static constexpr int kFolderTree = 0;  // the only kind the program queues
  static constexpr int kSingleFile = 1;
  std::string path;       // a folder of this machine
  int kind = kFolderTree;
  std::int64_t tick = 0;  // the engine clock's tick when queued
};

// Deletes the folder, its files and subfolders; links are removed, never
// followed. Ends early, leaving the rest, once `stop` is set. 1 when the
// folder itself was removed, else 0 (also for a folder that is not there).
int DeleteFolderTree(const std::filesystem::path& folder, const std::atomic<bool>& stop);

class DeleteWorker {
 public:
  explicit DeleteWorker(platform::msg::TargetHandle window);
  ~DeleteWorker();
  DeleteWorker(const DeleteWorker&) = delete;
  DeleteWorker& operator=(const DeleteWorker&) = delete;

  // Starts the thread; false when it runs already or was stopped.
  bool Start();
  // Ends and joins the thread (a deletion under way stops between entries).
  void Stop();

  // Queues the request unless its path already waits or is being deleted;
  // whether it was queued.
  bool Queue(DeleteRequest request);
  // Whether the path waits in the queue or is being deleted now.
  bool IsPending(const std::string& path) const;
  // Whether nothing waits in the queue and nothing is being deleted.
  bool Idle() const;

 private:
  void Run();

  const platform::msg::TargetHandle window_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<DeleteRequest> queue_;  // guarded by mutex_; oldest first
  std::string current_;              // guarded by mutex_; the path being deleted
  bool stopping_ = false;            // guarded by mutex_
  std::atomic<bool> stop_{false};    // read between the entries of a tree
  std::thread thread_;
};
