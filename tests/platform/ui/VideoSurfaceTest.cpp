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

namespace {

// A window filled with one colour, to see what a child paints over.
class Ground : public ui::Window {
 public:
  static constexpr ui::COLORREF kColor = ui::RGB(12, 200, 77);

 protected:
  void OnPaint() override {
    ui::PaintDc dc(*this);
    dc.FillSolidRect(GetClientRect(), kColor);
  }
};

// A frame whose picture is in YUV planes, with a busy pattern in all three.
std::shared_ptr<platform::media::VideoFrame> YuvPattern(int w, int h) {
  auto frame = platform::media::VideoFrame::Allocate(w, h, platform::media::FrameLayout::kYuv420);
  for (int y = 0; y < h + (h & 1); ++y) {
    for (int x = 0; x < w; ++x) frame->yuv.Row(0, y)[x] = static_cast<std::uint8_t>(x * 3 + y * 5);
  }
  for (int y = 0; y < (h + 1) / 2; ++y) {
    for (int x = 0; x < (w + 1) / 2; ++x) {
      frame->yuv.Row(1, y)[x] = static_cast<std::uint8_t>(90 + x % 50);
      frame->yuv.Row(2, y)[x] = static_cast<std::uint8_t>(160 - y % 40);
    }
  }
  return frame;
}

// Where the surface stands in `shot`: every pixel the frame's RGB, and every
// pixel of a band around it the ground's.
void ExpectFrameIn(const ui::Bitmap& shot, ui::Point at, const platform::media::VideoFrame& rgb) {
  int wrong = 0, spilled = 0;
  for (int y = at.y - 3; y < at.y + rgb.height + 3; ++y) {
    for (int x = at.x - 3; x < at.x + rgb.width + 20; ++x) {
      const bool inside = x >= at.x && x < at.x + rgb.width && y >= at.y && y < at.y + rgb.height;
      if (inside) {
        const std::uint8_t* p = rgb.Row(y - at.y) + 4 * (x - at.x);
        if (shot.GetPixel(x, y) != ui::RGB(p[2], p[1], p[0])) ++wrong;
      } else if (shot.GetPixel(x, y) != Ground::kColor) {
        ++spilled;
      }
    }
  }
  EXPECT_EQ(wrong, 0) << "pixels unlike the frame's";
  EXPECT_EQ(spilled, 0) << "pixels painted beside the surface";
}

// A frame in YUV shows the same picture whichever way it is painted: turned
// into RGB straight in the window's backing store, in an image the window is
// rendered into, or through pixels of its own where neither can take it (an
// image with alpha); and never over anything beside it.
TEST(VideoSurface, AFrameInYuvShowsItsPictureWhereverItIsPaintedAndNothingBeside) {
  Ground ground;
  ASSERT_TRUE(ground.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, 220, 130}, nullptr));
  ui::VideoSurface surface;
  const ui::Point at{7, 5};
  ASSERT_TRUE(surface.Create("", ui::WS_CHILD | ui::WS_VISIBLE, {at.x, at.y, at.x + 161, at.y + 91}, &ground));
  auto sink = surface.Sink();
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return sink->WantedSize() == (platform::media::FrameSize{161, 91}); }));
  EXPECT_TRUE(sink->ShowsYuv());
  auto frame = YuvPattern(161, 91);
  auto rgb = std::make_shared<platform::media::VideoFrame>(*frame);
  platform::media::YuvToRgb converter;
  ASSERT_TRUE(converter.ConvertFrame(*rgb));

  std::thread([&] { sink->PushFrame(frame); }).join();
  ASSERT_TRUE(ui::testing::WaitUntil([&] { return surface.ShownGeneration() > 0; }));
  ExpectFrameIn(ui::testing::Shown(ground), at, *rgb);
  ExpectFrameIn(ui::testing::Render(ground), at, *rgb);
  ExpectFrameIn(ui::testing::RenderWithAlpha(ground), at, *rgb);

  // A frame of another size than the surface's is drawn scaled to it.
  surface.MoveWindow(at.x, at.y, 80, 40);
  const ui::Bitmap smaller = ui::testing::Render(surface);
  EXPECT_EQ(smaller.Width(), 80);
  bool near = false;  // the middle shows a pixel of the frame's middle
  for (int y = 44; y <= 46; ++y) {
    for (int x = 79; x <= 81; ++x) {
      const std::uint8_t* p = rgb->Row(y) + 4 * x;
      near = near || smaller.GetPixel(40, 20) == ui::RGB(p[2], p[1], p[0]);
    }
  }
  EXPECT_TRUE(near);
}

}  // namespace

namespace {

// A grid of surfaces whose frames all come between two paint passes: every
// surface is painted with its own newest frame, round after round, none
// left behind however the passes fall.
TEST(VideoSurface, EverySurfaceOfAGridShowsItsNewestFrameEachRound) {
  constexpr int kSide = 4;
  constexpr int kCell = 40;
  ui::Window frame;
  ASSERT_TRUE(frame.Create("", ui::WS_POPUP | ui::WS_VISIBLE, {0, 0, kSide * kCell, kSide * kCell}, nullptr));
  std::vector<std::unique_ptr<ui::VideoSurface>> cells;
  std::vector<std::shared_ptr<platform::media::VideoSink>> sinks;
  for (int i = 0; i < kSide * kSide; ++i) {
    cells.push_back(std::make_unique<ui::VideoSurface>());
    const int x = (i % kSide) * kCell, y = (i / kSide) * kCell;
    ASSERT_TRUE(cells.back()->Create("", ui::WS_CHILD | ui::WS_VISIBLE, {x, y, x + kCell, y + kCell}, &frame));
    sinks.push_back(cells.back()->Sink());
  }
  ASSERT_TRUE(ui::testing::WaitUntil([&] {
    for (const auto& sink : sinks) {
      if (sink->WantedSize() != (platform::media::FrameSize{kCell, kCell})) return false;
    }
    return true;
  }));
  for (std::uint8_t round = 1; round <= 3; ++round) {
    std::vector<std::uint64_t> before;
    for (const auto& cell : cells) before.push_back(cell->ShownGeneration());
    // Two decode threads, each with its half of the cells.
    std::vector<std::thread> producers;
    for (int half = 0; half < 2; ++half) {
      producers.emplace_back([&, half] {
        for (int i = half; i < kSide * kSide; i += 2) {
          sinks[i]->PushFrame(Solid(kCell, kCell, round * 60, static_cast<std::uint8_t>(i * 10), 0));
        }
      });
    }
    for (auto& producer : producers) producer.join();
    ASSERT_TRUE(ui::testing::WaitUntil(
        [&] {
          for (std::size_t i = 0; i < cells.size(); ++i) {
            if (cells[i]->ShownGeneration() <= before[i]) return false;
          }
          return true;
        },
        std::chrono::seconds(30)))
        << "round " << int(round);
    const ui::Bitmap shot = ui::testing::Render(frame);
    for (int i = 0; i < kSide * kSide; ++i) {
      const int x = (i % kSide) * kCell + kCell / 2, y = (i / kSide) * kCell + kCell / 2;
      EXPECT_EQ(shot.GetPixel(x, y), ui::RGB(round * 60, i * 10, 0)) << "round " << int(round) << ", cell " << i;
    }
  }
}

}  // namespace
