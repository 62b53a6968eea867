/*
 * Deletes queued paths one at a time on its own thread and posts each result to a window. A path
 * counts as pending from Queue until Run has finished deleting it, first through the queue and
 * then through `current_`, which is what keeps duplicates out. Stopping uses two flags: one under
 * the lock for the waiting worker, and an atomic one that the recursion reads without the lock.
 */
#include "client/shell/engine/DeleteWorker.h"

#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "client/devices/base/WindowMessages.h"
#include "platform/msg/MessagePayload.h"
#include "platform/sys/ThreadName.h"

namespace fs = std::filesystem;

namespace {

// Removes what `folder` holds, depth first; false once stopped.
bool DeleteContents(const fs::path& folder, const std::atomic<bool>& stop) {
  std::error_code error;
  std::vector<fs::directory_entry> entries;
  // The listing is complete before anything is removed, since removing entries during the
  // iteration could upset it. A read error ends the listing, and what was read so far is still
  // deleted.
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    entries.push_back(*it);
  }
  for (const fs::directory_entry& entry : entries) {
    if (stop.load()) return false;
    std::error_code kindError;
    // Looks at the link itself, so a link to a folder is not taken for a folder and its target is
    // not entered.
    const fs::file_status status = entry.symlink_status(kindError);
    if (kindError) continue;
    if (fs::is_directory(status)) {
      if (!DeleteContents(entry.path(), stop)) return false;
    }
    std::error_code removeError;
    // A failure here is passed over: the entry stays, its parent is then not empty, and the final
    // removal yields 0.
    fs::remove(entry.path(), removeError);
  }
  return !stop.load();
}

}  // namespace

int DeleteFolderTree(const fs::path& folder, const std::atomic<bool>& stop) {
  std::error_code error;
  const fs::file_status status = fs::symlink_status(folder, error);
  if (error || !fs::is_directory(status)) return 0;
  if (!DeleteContents(folder, stop)) return 0;
  return fs::remove(folder, error) && !error ? 1 : 0;
}

DeleteWorker::DeleteWorker(platform::msg::TargetHandle window) : window_(window) {}

DeleteWorker::~DeleteWorker() { Stop(); }

bool DeleteWorker::Start() {
  std::lock_guard lock(mutex_);
  if (thread_.joinable() || stopping_) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void DeleteWorker::Stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stop_.store(true);
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool DeleteWorker::Queue(DeleteRequest request) {
  {
    std::lock_guard lock(mutex_);
    // An empty path is refused because an empty `current_` means that nothing is being deleted.
    if (stopping_ || request.path.empty() || request.path == current_) return false;
    for (const DeleteRequest& waiting : queue_) {
      if (waiting.path == request.path) return false;
    }
    queue_.push_back(std::move(request));
  }
  wake_.notify_one();
  return true;
}

bool DeleteWorker::IsPending(const std::string& path) const {
  std::lock_guard lock(mutex_);
  if (path == current_) return true;
  for (const DeleteRequest& waiting : queue_) {
    if (waiting.path == path) return true;
  }
  return false;
}

bool DeleteWorker::Idle() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && current_.empty();
}

void DeleteWorker::Run() {
  platform::sys::SetCurrentThreadName("vistrel-delete");
  for (;;) {
    DeleteRequest request;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      request = std::move(queue_.front());
      queue_.pop_front();
      // Set under the same lock as the pop, so IsPending and Idle see no gap between waiting and
      // being deleted.
      current_ = request.path;
    }
    int result = 0;
    if (request.kind == DeleteRequest::kFolderTree) {
      result = DeleteFolderTree(request.path, stop_);
    } else {
      std::error_code error;
      result = fs::remove(request.path, error) && !error ? 1 : 0;
    }
    {
      std::lock_guard lock(mutex_);
      // Cleared before the post, so a handler of the message can queue the same path again.
      current_.clear();
    }
    // Posted, never sent: the user-interface thread may itself be waiting
    // for this thread in Stop.
    // wParam points at the payload's text, valid while the message is handled.
    auto path = std::make_unique<std::string>(std::move(request.path));
    // Taken before the pointer is moved into the payload; the move leaves the string where it is.
    const auto text = reinterpret_cast<std::intptr_t>(path->c_str());
    platform::msg::PostTargetMessage(window_, WM_FOLDER_DELETED, text, result,
                                     platform::msg::MakePayload(std::move(path)));
  }
}
