/*
 * Puts its own pwrite and pwrite64 in front of the C library's: each call first passes a gate,
 * then goes on to the next definition of the same name. One gate serves the whole process and
 * holds the folder whose writes wait, together with the counts the test reads. A single condition
 * variable works both ways, telling the test that a write has arrived and telling the writes that
 * the gate has opened.
 */
#include "tests/support/HeldWrites.h"

#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <mutex>

namespace test_support {
namespace {

struct HeldGate {
  std::mutex mutex;
  std::condition_variable changed;
  std::string folder;  // empty: open
  int waiting = 0;
  int released = 0;
};

// Built on first use, so a pwrite made during another file's static initialisation still finds a
// constructed gate.
HeldGate& TheHeldGate() {
  static HeldGate gate;
  return gate;
}

std::string HeldPathOf(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

void HeldPass(int fd) {
  HeldGate& gate = TheHeldGate();
  std::unique_lock lock(gate.mutex);
  if (gate.folder.empty()) return;
  const std::string folder = gate.folder;
  lock.unlock();
  // A plain text prefix match against the path the kernel reports, so the folder has to be
  // absolute with its symbolic links resolved. The lock is not held during this lookup; if the
  // gate opens meanwhile, the wait below returns at once and the write still counts as released.
  if (HeldPathOf(fd).rfind(folder, 0) != 0) return;
  lock.lock();
  ++gate.waiting;
  gate.changed.notify_all();
  gate.changed.wait_for(lock, std::chrono::seconds(30), [&] { return gate.folder.empty(); });
  --gate.waiting;
  ++gate.released;
}

using PwriteFn = ssize_t (*)(int, const void*, size_t, off_t);

PwriteFn NextPwrite(const char* name) { return reinterpret_cast<PwriteFn>(::dlsym(RTLD_NEXT, name)); }

}  // namespace

void HeldWrites::Shut(const std::string& folder) {
  std::lock_guard lock(TheHeldGate().mutex);
  TheHeldGate().folder = folder;
  TheHeldGate().released = 0;
}

void HeldWrites::Open() {
  {
    std::lock_guard lock(TheHeldGate().mutex);
    TheHeldGate().folder.clear();
  }
  TheHeldGate().changed.notify_all();
}

bool HeldWrites::WriteWaiting() {
  std::lock_guard lock(TheHeldGate().mutex);
  return TheHeldGate().waiting > 0;
}

int HeldWrites::Released() {
  std::lock_guard lock(TheHeldGate().mutex);
  return TheHeldGate().released;
}

bool HeldWrites::WaitForWaitingWrite() {
  std::unique_lock lock(TheHeldGate().mutex);
  return TheHeldGate().changed.wait_for(lock, std::chrono::seconds(10), [] { return TheHeldGate().waiting > 0; });
}

}  // namespace test_support

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const test_support::PwriteFn next = test_support::NextPwrite("pwrite");
  test_support::HeldPass(fd);
  return next(fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  static const test_support::PwriteFn next = test_support::NextPwrite("pwrite64");
  test_support::HeldPass(fd);
  return next(fd, data, size, offset);
}
