// Windows and messages: posting across threads, payloads of dead windows,
// sends, timers and the message map.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/sys/TimerHost.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

// Real windows receive posts, sends, timers and commands, and the tests compare what their
// handlers recorded. A Receiver logs the argument, payload value and thread of each WM_TEST, while
// Counted payloads keep a tally of live objects in a counter the test owns. Posted messages wait
// in a queue, so a test runs Pump or WaitUntil before it reads the log, whereas a send hands its
// answer straight back. The log vectors have no lock and belong to the UI thread, which is the
// thread running the test body.
constexpr ui::UINT WM_TEST = ui::WM_USER + 100;

// The counter belongs to the test and must outlive every payload. Hand instances over by pointer:
// an implicit copy would lower the count on destruction without having raised it.
struct Counted {
  explicit Counted(std::atomic<int>& live) : live_(live) { ++live_; }
  ~Counted() { --live_; }
  std::atomic<int>& live_;
  int value = 0;
};

class Receiver : public ui::Window {
 public:
  Receiver() { MapMessage(WM_TEST, &Receiver::OnTest); }
  ui::LRESULT OnTest(ui::WPARAM w, ui::LPARAM l) {
    ++delivered;
    seen.push_back(static_cast<int>(w));
    threads.push_back(std::this_thread::get_id());
    // Either pointer can be null, as for a message without a payload, so payloads may be shorter
    // than seen.
    if (auto* m = CurrentMessage()) {
      if (auto* c = m->PayloadAs<Counted>()) payloads.push_back(c->value);
    }
    // The answer depends on the argument, so a sender can tell that this handler ran: 41 gives 42.
    return l + 1;
  }
  void OnTimer(ui::UINT id) override { timers.push_back(id); }
  std::vector<int> seen;
  std::vector<int> payloads;
  std::vector<std::thread::id> threads;
  std::vector<ui::UINT> timers;
  std::atomic<int> delivered{0};  // read by posting workers
};

TEST(Messages, PostedFromWorkerArriveInOrderOnTheUiThread) {
  Receiver w;
  ASSERT_TRUE(w.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  const ui::HWND handle = w.GetSafeHwnd();
  std::atomic<int> live{0};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      auto record = std::make_unique<Counted>(live);
      // Ten times the index, so a payload paired with the wrong message shows up: message 3 must
      // carry 30.
      record->value = i * 10;
      ui::PostMessage(handle, WM_TEST, i, 0, platform::msg::MakePayload(std::move(record)));
    }
  });
  // Joining before any pump works only because a post returns without waiting for delivery; all
  // 200 messages are queued by then.
  worker.join();
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return w.seen.size() == 200; }));
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(w.seen[i], i);
    EXPECT_EQ(w.payloads[i], i * 10);
    EXPECT_EQ(w.threads[i], std::this_thread::get_id());
  }
  EXPECT_EQ(live.load(), 0);  // every payload was freed after its delivery
}

// What the UI thread posts to itself runs at the next run of its events,
// also while a worker posts to the same queue (and may just have found the
// queue's delivery to be scheduled already). The worker keeps at most a
// small batch undelivered: it posts again as soon as a pump drains, which is
// the race this looks for, and a fast worker cannot outgrow the machine's
// memory while the UI thread pumps.
TEST(Messages, PostedOnTheUiThreadRunAtTheNextPumpWhileAWorkerPosts) {
  constexpr int kMostUndelivered = 64;
  Receiver own;
  Receiver other;
  ASSERT_TRUE(own.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  ASSERT_TRUE(other.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  const ui::HWND otherHandle = other.GetSafeHwnd();
  std::atomic<bool> stop{false};
  std::atomic<int> posted{0};
  std::thread worker([&] {
    while (!stop.load()) {
      // The count of posts is raised after the post returns, so delivery may briefly be ahead and
      // the difference negative, which simply lets the worker go on.
      if (posted.load() - other.delivered.load() >= kMostUndelivered) {
        std::this_thread::yield();
        continue;
      }
      // Only accepted posts count, otherwise the final comparison with delivered could never
      // match.
      if (ui::PostMessage(otherHandle, WM_TEST, 0, 0, nullptr)) ++posted;
    }
  });
  int late = 0;
  for (int i = 0; i < 3000; ++i) {
    own.PostMessage(WM_TEST, i, 0);
    ui::testing::Pump();
    if (own.seen.size() != static_cast<std::size_t>(i + 1)) {
      ++late;
      // A late message is waited for, so one delay is counted once and the next round starts in
      // step.
      ASSERT_TRUE(ui::testing::WaitUntil([&] { return own.seen.size() == static_cast<std::size_t>(i + 1); }));
    }
  }
  stop = true;
  // Once the worker has ended, posted is final and can be compared with what arrives.
  worker.join();
  ui::testing::Pump();
  EXPECT_EQ(late, 0);
  EXPECT_GT(posted.load(), 0);  // the worker did post beside the pumps
  EXPECT_TRUE(ui::testing::WaitUntil([&] { return other.delivered.load() == posted.load(); }));
}

TEST(Messages, PostToADestroyedWindowFreesThePayload) {
  std::atomic<int> live{0};
  ui::HWND handle = ui::kNoWindow;
  {
    Receiver w;
    ASSERT_TRUE(w.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
    handle = w.GetSafeHwnd();
    // Queued while alive, delivered after the window is gone.
    EXPECT_TRUE(ui::PostMessage(handle, WM_TEST, 1, 0, platform::msg::MakePayload<Counted>(live)));
    EXPECT_EQ(live.load(), 1);
  }
  ui::testing::Pump();
  EXPECT_EQ(live.load(), 0);
  // The payload exists before the call is refused, so the count returns to 0 only if the refused
  // post frees it.
  EXPECT_FALSE(ui::PostMessage(handle, WM_TEST, 2, 0, platform::msg::MakePayload<Counted>(live)));
  EXPECT_EQ(live.load(), 0);
  EXPECT_EQ(ui::FromHandle(handle), nullptr);
}

TEST(Messages, SendIsADirectCallAndCrossThreadSendWaitsForTheAnswer) {
  Receiver w;
  ASSERT_TRUE(w.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  EXPECT_EQ(w.SendMessage(WM_TEST, 7, 41), 42);
  ASSERT_EQ(w.seen.size(), 1u);
  // Zero means no answer yet, which works because the expected answer is 99 + 1 = 100.
  std::atomic<ui::LRESULT> answer{0};
  const ui::HWND handle = w.GetSafeHwnd();
  std::thread worker([&] { answer = ui::SendMessage(handle, WM_TEST, 8, 99); });
  // The wait must come before the join: the worker is blocked until this thread runs the handler,
  // so joining first would deadlock.
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return answer.load() != 0; }));
  worker.join();
  EXPECT_EQ(answer.load(), 100);
  EXPECT_EQ(w.threads.back(), std::this_thread::get_id());
}

TEST(Messages, TimersFireThroughTheTimerHostAndStopWithTheWindow) {
  platform::sys::FakeClock clock;
  platform::sys::FakeTimerHost host(clock);
  // Installed before the window sets a timer, and declared before it so that the window is
  // destroyed first.
  platform::sys::ScopedTimerHost installed(host);
  Receiver w;
  ASSERT_TRUE(w.Create("", ui::WS_POPUP, {0, 0, 10, 10}, nullptr));
  w.SetTimer(108, 1000);
  w.SetTimer(114, 5000);
  // One step covers five periods of 1000 ms and one of 5000 ms, with the timers due exactly at the
  // end included.
  host.AdvanceMs(5000);
  EXPECT_EQ(std::count(w.timers.begin(), w.timers.end(), 108u), 5);
  EXPECT_EQ(std::count(w.timers.begin(), w.timers.end(), 114u), 1);
  w.KillTimer(108);
  host.AdvanceMs(1000);
  EXPECT_EQ(std::count(w.timers.begin(), w.timers.end(), 108u), 5);
  // Timer 114 is still running here, so destroying the window has to remove it.
  w.DestroyWindow();
  EXPECT_EQ(host.ActiveCount(), 0u);
}

TEST(Messages, CommandsAndNotificationsReachTheParentWithTheControlId) {
  struct Parent : ui::Window {
    Parent() {
      MapCommand(1001, [this] { ++clicks; });
      MapNotify(ui::NM_CLICK, 1002, [this](ui::NMHDR* h, ui::LRESULT*) { notified = static_cast<int>(h->idFrom); });
    }
    int clicks = 0;
    int notified = 0;
  } parent;
  ASSERT_TRUE(parent.Create("", ui::WS_POPUP, {0, 0, 100, 100}, nullptr));
  ui::Window child;
  ASSERT_TRUE(child.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 10, 10}, &parent, 1001));
  ui::Window::SendCommandToParent(child, ui::BN_CLICKED);
  EXPECT_EQ(parent.clicks, 1);
  ui::Window other;
  ASSERT_TRUE(other.Create("", ui::WS_CHILD, {0, 0, 10, 10}, &parent, 1002));
  ui::testing::FireNotify(parent, 1002, ui::NM_CLICK);
  EXPECT_EQ(parent.notified, 1002);
  EXPECT_EQ(parent.GetDlgItem(1002), &other);
}

TEST(Messages, GeometryMapsBetweenClientAndScreen) {
  ui::Window top;
  ASSERT_TRUE(top.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {100, 50, 400, 300}, nullptr));
  ui::Window child;
  ASSERT_TRUE(child.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {10, 20, 60, 40}, &top, 5));
  // The creation rectangle holds edges, not a size: 60 - 10 by 40 - 20 gives 50 by 20.
  EXPECT_EQ(child.GetClientRect(), (ui::Rect{0, 0, 50, 20}));
  ui::Point p{0, 0};
  child.ClientToScreen(p);
  EXPECT_EQ(p, (ui::Point{110, 70}));
  child.ScreenToClient(p);
  EXPECT_EQ(p, (ui::Point{0, 0}));
  // Takes a position in the parent and a size, so the screen rectangle starts at 100 + 30, 50 + 40
  // and ends 20 and 10 further on.
  child.MoveWindow(30, 40, 20, 10);
  EXPECT_EQ(child.GetWindowRect(), (ui::Rect{130, 90, 150, 100}));
}

}  // namespace
