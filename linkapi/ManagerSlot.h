// One owned object that exports use from callers' threads while another
// thread may take it away: a call enters only while the object is present
// and is counted, and the taker waits for the calls still inside before it
// hands the object over for deletion. Taking comes with a stop step that
// releases calls waiting inside the object (a writer in a full store), so
// that the wait ends.
//
// Lock: `m_lock` guards the pointer and the count; it is never held while
// the object is used or stopped.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

template <typename T>
class ManagerSlot {
 public:
  ManagerSlot() = default;
  ManagerSlot(const ManagerSlot&) = delete;
  ManagerSlot& operator=(const ManagerSlot&) = delete;

  // Stores the object `make()` returns, made under the lock, when none is
  // present; false (nothing made) otherwise.
  template <typename Make>
  bool PutIfEmpty(Make&& make) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_object) return false;
    m_object = make();
    return m_object != nullptr;
  }

  bool Has() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_object != nullptr;
  }

  // Runs use(T&) while the object is present; false when it is absent.
  template <typename Use>
  bool With(Use&& use) {
    T* object = nullptr;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      if (!m_object) return false;
      object = m_object.get();
      ++m_users;
    }
    struct Leave {
      ManagerSlot& slot;
      ~Leave() {
        std::lock_guard<std::mutex> hold(slot.m_lock);
        if (--slot.m_users == 0) slot.m_left.notify_all();
      }
    } leave{*this};
    use(*object);
    return true;
  }

  // Removes the object so that no new call enters, runs stop(T&) on it, waits
  // for the calls still inside and returns it (null when none was present).
  template <typename Stop>
  std::unique_ptr<T> Take(Stop&& stop) {
    std::unique_ptr<T> object;
    {
      std::lock_guard<std::mutex> hold(m_lock);
      object = std::move(m_object);
    }
    if (!object) return object;
    stop(*object);
    std::unique_lock<std::mutex> hold(m_lock);
    m_left.wait(hold, [this] { return m_users == 0; });
    return object;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_left;
  std::unique_ptr<T> m_object;
  int m_users = 0;
};
