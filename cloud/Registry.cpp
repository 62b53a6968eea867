/*
 * Keeps the library's process-wide state behind small locked operations. Sign-in texts go into
 * fixed fields under textMutex and come back as string copies, so a caller holds no pointer into a
 * field that another thread may be rewriting. Sign-in threads stay in a list until they are
 * joined, and SendEvent passes events on to the registered callback.
 */
#include "cloud/Registry.h"

#include <cstring>

#include "platform/sys/TextLimit.h"

namespace drovane {
namespace {

std::string FieldString(const char* field) {
  return std::string(platform::sys::FieldText(field, Registry::kFieldBytes));
}

void Wipe(char* field) { std::memset(field, 0, Registry::kFieldBytes); }

}  // namespace

LoginThreads::~LoginThreads() { JoinAll(); }

// Runs with mutex_ already held by Start. A set flag means the work has returned, so the join
// waits only for the thread's last steps.
void LoginThreads::Reap() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void LoginThreads::JoinAll() {
  // The list is taken out under the lock and joined without it, so a sign-in thread that needs
  // mutex_ before it ends cannot deadlock with this wait.
  std::vector<Entry> all;
  {
    std::lock_guard lock(mutex_);
    all.swap(threads_);
  }
  for (Entry& entry : all) {
    if (entry.thread.get_id() == std::this_thread::get_id()) {
      entry.thread.detach();  // a sign-in thread ending the library from its own callback
    } else if (entry.thread.joinable()) {
      entry.thread.join();
    }
  }
}

void Registry::SetTexts(const char* user, const char* sessionId, const char* password, const char* server) {
  std::lock_guard lock(textMutex);
  platform::sys::CopyToField(user_, kFieldBytes, user ? user : "");
  platform::sys::CopyToField(sessionId_, kFieldBytes, sessionId ? sessionId : "");
  // All 128 bytes are cleared first, so a shorter password leaves no tail of a longer earlier one.
  Wipe(password_);
  platform::sys::CopyToField(password_, kFieldBytes, password ? password : "");
  platform::sys::CopyToField(server_, kFieldBytes, server ? server : "");
}

void Registry::SetPassword(const char* password) {
  std::lock_guard lock(textMutex);
  Wipe(password_);
  platform::sys::CopyToField(password_, kFieldBytes, password ? password : "");
}

SignInTexts Registry::Texts() const {
  std::lock_guard lock(textMutex);
  return {FieldString(user_), FieldString(sessionId_), FieldString(password_), FieldString(server_)};
}

std::string Registry::SessionId() const {
  std::lock_guard lock(textMutex);
  return FieldString(sessionId_);
}

Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void SendEvent(int event, const char* text, int length) {
  const auto [user, callback] = TheRegistry().event.Get();
  if (callback) callback(user, event, text, length);
}

}  // namespace drovane
