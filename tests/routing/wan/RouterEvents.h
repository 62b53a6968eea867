/*
 * Turns each router callback into a line of text appended to one list, which the test searches by
 * exact text or by prefix. One mutex guards the list, so callbacks and queries may come from
 * different threads. Lines are never removed, so a query also finds events from before it was
 * made, and the wording built here must match what the tests spell out.
 */
#pragma once
// What p2psrv's router tells its observer, kept as one line per event
// ("registered 65535", "linked 65535 65536 nat", "pipe 1 up 1", ...), for the
// tests that drive the router in their own process.
#include <mutex>
#include <string>
#include <vector>

#include "sim/p2psrv/P2PRouter.h"
#include "tests/transport/TransportTestSupport.h"

namespace zembrot_test {

// The router is handed a bare pointer to this observer, so it has to outlive the router.
class RouterEvents : public P2PRouterObserver {
 public:
  void OnRegistered(const P2PRegistration& e) override { Add("registered " + std::to_string(e.id)); }
  void OnLost(const P2PRegistration& e, uint16_t status) override {
    Add("lost " + std::to_string(e.id) + " " + std::to_string(status));
  }
  // The ids stay in the order passed in: a search for the swapped pair finds nothing.
  void OnLinked(uint32_t a, uint32_t b, bool lan) override {
    Add("linked " + std::to_string(a) + " " + std::to_string(b) + (lan ? " lan" : " nat"));
  }
  void OnLinkFailed(uint32_t a, uint32_t b) override { Add("link failed " + std::to_string(a) + " " + std::to_string(b)); }
  void OnPipeUp(uint32_t pipe, uint32_t route) override {
    Add("pipe " + std::to_string(pipe) + " up " + std::to_string(route));
  }
  // For example, pipe 1, route 2 and node 65536 give "pipe 1 failed 2 at 65536".
  void OnPipeFailed(uint32_t pipe, uint32_t route, uint32_t at) override {
    Add("pipe " + std::to_string(pipe) + " failed " + std::to_string(route) + " at " + std::to_string(at));
  }
  // `why` is appended as a C string, so it must not be null.
  void OnPipeClosed(uint32_t pipe, const char* why) override {
    Add("pipe " + std::to_string(pipe) + " closed " + why);
  }
  // Compares whole lines: "pipe 1 up" does not find "pipe 1 up 1".
  bool Saw(const std::string& event) {
    std::lock_guard<std::mutex> hold(m_lock);
    for (const std::string& e : m_events) {
      if (e == event) return true;
    }
    return false;
  }
  // The lock is taken inside Saw for each check, not across the wait, so callbacks can add lines
  // meanwhile.
  bool WaitSaw(const std::string& event, int ms = 15000) { return transport_test::WaitFor([&] { return Saw(event); }, ms); }
  // The events that start with `prefix`, in order.
  std::vector<std::string> Starting(const std::string& prefix) {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<std::string> found;
    for (const std::string& e : m_events) {
      // With start position 0, rfind can match only at the beginning of the line. The prefix "pipe
      // 1" also takes "pipe 10 up 1"; a trailing space keeps them apart.
      if (e.rfind(prefix, 0) == 0) found.push_back(e);
    }
    return found;
  }
  std::string All() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::string all;
    for (const std::string& e : m_events) all += e + "\n";
    return all;
  }

 private:
  // The mutex is not recursive, so a caller must not already hold it.
  void Add(const std::string& event) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_events.push_back(event);
  }
  std::mutex m_lock;
  std::vector<std::string> m_events;
};

}  // namespace zembrot_test
