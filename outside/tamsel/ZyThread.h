// Base of every thread of the networking stack.
//
// A derived class implements ThreadMain, which usually loops while a run flag
// of its own is set. Its owner starts it with StartZyThread() once the object
// is fully built (the base constructor never starts it), and stops it by
// clearing that flag, waking whatever ThreadMain waits on, and calling
// WaitForZyThread(). Waiting is safe any number of times and from any thread;
// from the thread itself it returns at once (the thread is then detached when
// the object goes). The destructor waits as a last resort, but a derived
// class must stop and wait in its own destructor, before its members go.
//
// Lock: `m_lock` guards the thread handle against a concurrent start and wait.
#pragma once

#include <mutex>
#include <thread>

class ZyThread {
 public:
  ZyThread() = default;
  virtual ~ZyThread();
  ZyThread(const ZyThread&) = delete;
  ZyThread& operator=(const ZyThread&) = delete;

  // The body of the thread.
  virtual void ThreadMain() = 0;

  // True once a new thread runs ThreadMain; false when one already runs or the
  // system refused a thread.
  bool StartZyThread();
  // Returns after ThreadMain has returned (at once when no thread was started,
  // or when called from the thread itself).
  void WaitForZyThread();
  // True while a started thread has not been waited for.
  bool IsZyThreadStarted();

 private:
  std::mutex m_lock;
  std::thread m_thread;
};
