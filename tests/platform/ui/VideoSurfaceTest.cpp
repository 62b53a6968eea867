// The video surface: frames from another thread, latest wins, re-parenting.
#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/Dc.h"
#include "platform/ui/VideoSurface.h"
#include "platform/ui/testing/UiTesting.h"

namespace {

std::shared_ptr<platform::media::VideoFrame> Solid(int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  auto frame = platform::media::VideoFrame::Allocate(w, h);
  for (int y = 0; y < h; ++y) {
    std::uint8_t* row = frame->Row(y);
    for (int x = 0; x < w; ++x) {
      row[4 * x] = b;
      row[4 * x + 1] = g;
      row[4 * x + 2] = r;
      row[4 * x + 3] = 255;
    }
  }
  return frame;
}

TEST(VideoSurface, ShowsFramesPushedFromAnotherThreadAndSurvivesReparenting) {
  ui::Window frameA, frameB;
  ASSERT_TRUE(frameA.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 200, 150}, nullptr));
  ASSERT_TRUE(frameB.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 400, 300}, nullptr));
  ui::VideoSurface surface;
  ASSERT_TRUE(surface.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 160, 120}, &frameA, 1002));
  int hookCalls = 0;
  surface.SetDrawHook([&](ui::Dc& dc, int w, int h) {
    ++hookCalls;
    dc.FillSolidRect(ui::Rect{w - 10, h - 10, w, h}, ui::RGB(255, 0, 0));  // a record mark
  });
  auto sink = surface.Sink();
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return sink->WantedSize() == (platform::media::FrameSize{160, 120}); }));
  std::thread producer([sink] {
    for (int i = 0; i < 50; ++i) sink->PushFrame(Solid(160, 120, 0, 0, static_cast<std::uint8_t>(i)));
    sink->PushFrame(Solid(160, 120, 0, 200, 0));
  });
  producer.join();
  ASSERT_TRUE(ui::testing::WaitUntil([&] {
    ui::testing::Render(frameA);
    return surface.ShownGeneration() >= 51;
  }));
  EXPECT_LT(surface.FramesShown(), 51u);  // the latest frame wins, nothing queues
  ui::Bitmap shot = ui::testing::Render(surface);
  EXPECT_EQ(shot.GetPixel(40, 40), ui::RGB(0, 200, 0));
  EXPECT_EQ(shot.GetPixel(155, 115), ui::RGB(255, 0, 0));
  EXPECT_GT(hookCalls, 0);

  // Full screen: the surface moves into another window and grows.
  surface.SetParent(&frameB);
  surface.MoveWindow(0, 0, 400, 300);
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return sink->WantedSize() == (platform::media::FrameSize{400, 300}); }));
  const auto before = surface.ShownGeneration();
  std::thread again([sink] { sink->PushFrame(Solid(400, 300, 0, 0, 250)); });
  again.join();
  ASSERT_TRUE(ui::testing::WaitUntil([&] {
    ui::testing::Render(frameB);
    return surface.ShownGeneration() > before;
  }));
  EXPECT_EQ(ui::testing::Render(surface).GetPixel(200, 150), ui::RGB(0, 0, 250));
  surface.ShowWindow(ui::SW_HIDE);
  EXPECT_TRUE(sink->WantedSize().IsEmpty());
  surface.DestroyWindow();
  sink->PushFrame(Solid(4, 4, 1, 1, 1));  // after the window: goes nowhere
  ui::testing::Pump();
}

}  // namespace

namespace {

// A surface that shows its own look while it holds no frame.
class Marked : public ui::VideoSurface {
 protected:
  void PaintWithoutFrame(ui::Dc& dc, const ui::Rect& client) override { dc.FillSolidRect(client, ui::RGB(9, 99, 199)); }
};

TEST(VideoSurface, WithoutAFrameItPaintsItsOwnLookAndTellsTheObserverEachFramesCaptureTime) {
  ui::Window frame;
  ASSERT_TRUE(frame.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 100, 80}, nullptr));
  Marked surface;
  ASSERT_TRUE(surface.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {0, 0, 80, 60}, &frame));
  std::vector<std::int64_t> seen;
  surface.SetFrameObserver([&](const platform::media::VideoFrame& shown) { seen.push_back(shown.timestampMs); });
  EXPECT_FALSE(surface.HasFrame());
  EXPECT_EQ(ui::testing::Render(surface).GetPixel(10, 10), ui::RGB(9, 99, 199));
  EXPECT_TRUE(seen.empty());

  auto sink = surface.Sink();
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return !sink->WantedSize().IsEmpty(); }));
  auto picture = Solid(80, 60, 200, 10, 10);
  picture->timestampMs = 1765783598123;
  std::thread([&] { sink->PushFrame(picture); }).join();
  ASSERT_TRUE(ui::testing::WaitUntil([&] {
    ui::testing::Render(frame);
    return surface.ShownGeneration() > 0;
  }));
  EXPECT_TRUE(surface.HasFrame());
  EXPECT_EQ(ui::testing::Render(surface).GetPixel(10, 10), ui::RGB(200, 10, 10));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), 1765783598123);

  surface.ClearFrame();
  EXPECT_FALSE(surface.HasFrame());
  EXPECT_EQ(ui::testing::Render(surface).GetPixel(10, 10), ui::RGB(9, 99, 199));
}

}  // namespace
