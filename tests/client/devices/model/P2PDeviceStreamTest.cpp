// A cloud device's video session against the simulated cloud service on
// loopback: the call on either stream, the decoder into a sink, the joining
// of pieces (bounded), recording, snapshots, PTZ settings and hang-up.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "client/devices/model/NodeUid.h"
#include "client/devices/model/P2PDevice.h"
#include "client/devices/model/P2PDeviceMng.h"
#include "outside/corvale/Corvale.h"
#include "platform/media/JpegEncoder.h"
#include "sim/cloudsim/CloudSim.h"
#include "sim/cloudsim/FrameCode.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/AviFrames.h"
#include "tests/support/DecodePicture.h"
#include "tests/support/FrameLuma.h"
#include "tests/support/QuickCorvale.h"
#include "tests/support/TestSink.h"

namespace {

using namespace std::chrono_literals;
using platform::sys::testing_support::TempDir;

// Events of the cloud library, for the test thread to wait on.
class EventLog {
 public:
  // The lock is released before the notify, so a woken waiter can take it at once. A null text or
  // a length of 0 is stored as an empty string, which is what SetUp waits for after the login.
  static void OnEvent(intptr_t user, int event, const char* text, int length) {
    auto& log = *reinterpret_cast<EventLog*>(user);
    {
      std::lock_guard lock(log.mutex_);
      log.events_.emplace_back(event, text != nullptr && length > 0 ? std::string(text, length) : std::string());
    }
    log.changed_.notify_all();
  }
  // Searches everything logged so far before it sleeps, so an event that arrived ahead of the call
  // still counts. The text must match in full, and a found event stays in the log; false means the
  // time-out passed.
  bool Wait(int event, const std::string& text, std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& [e, t] : events_) {
        if (e == event && t == text) return true;
      }
      return false;
    });
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<int, std::string>> events_;
};

// Pieces the devices refused because their frame would pass the join buffer.
std::atomic<int> g_piecesTooLarge{0};

// `user` is the address of the fixture's `devices`, given to zy_InitVideo in SetUp. The device's
// own result is handed on unchanged; only the too-large refusal is counted as well, so that a test
// can wait for it.
int OnVideo(intptr_t user, VideoFrameInfo* info) {
  const int fed = reinterpret_cast<const CP2PDeviceMng*>(user)->FeedFrame(*info);
  if (fed == LUMSETT_ERR_FRAME_TOO_LARGE) ++g_piecesTooLarge;
  return fed;
}

std::atomic<int> g_hookCalls{0};
std::atomic<intptr_t> g_hookUser{0};
void CountingHook(LumsettHandle, LumsettDrawSurface*, intptr_t user) {
  // The user value is stored before the count goes up, so a test that sees a count above 0 also
  // reads the user value of a call that was made.
  g_hookUser = user;
  ++g_hookCalls;
}

class P2PDeviceStreamTest : public ::testing::Test {
 protected:
  // SetUp asks this, not the constructor, so the override of a derived fixture takes effect.
  virtual bool H264() { return false; }

  // Both callbacks are registered before the login, so neither its event nor an early frame can be
  // missed. Port 0 leaves the choice of port to the system, which is why the login takes its
  // address from service->Server().
  void SetUp() override {
    ASSERT_EQ(LumsettInit(), LUMSETT_OK);
    test_support::QuickCorvale();
    cloudsim::CloudSimConfig config = cloudsim::DemoConfig();
    config.port = 0;
    config.frameRate = 5;
    config.h264 = H264();
    config.keepAliveMs = 200;
    service = std::make_unique<cloudsim::CloudSim>(config);
    std::string error;
    ASSERT_TRUE(service->Start(&error)) << error;
    wkzInitModel(reinterpret_cast<intptr_t>(&events), &EventLog::OnEvent);
    zy_InitVideo(reinterpret_cast<intptr_t>(&devices), &OnVideo);
    wkzLogin("demo", "demo1234", service->Server().c_str());
    ASSERT_TRUE(events.Wait(0, "", 8s));
  }
  // The devices go first, while the cloud login, the service and the player library are all still
  // up. The player library is shut down last, after everything that may hold a decoder.
  void TearDown() override {
    devices.RemoveAll();
    wkzLogOut();
    zy_InitVideo(0, &OnVideo);
    service->Stop();
    LumsettUninit();
  }

  // The device is shared: `devices` holds it so that OnVideo can feed it through the manager, and
  // the test keeps its own pointer to drive it.
  std::shared_ptr<CP2PDevice> AddDevice(const std::string& devId) {
    P2PDeviceInfo info;
    info.id = NextCloudNodeUID();
    info.alias = devId;
    info.devId = devId;
    info.status = 1;
    auto device = std::make_shared<CP2PDevice>(info);
    devices.Add(device);
    return device;
  }
  // Places the call and starts the decoder when the cloud reports it running.
  void Play(CP2PDevice& device, const std::shared_ptr<test_support::TestSink>& sink) {
    ASSERT_EQ(device.Call(), 1);
    ASSERT_EQ(device.GetCallID().size(), 36u);
    // The text has to match exactly; for CAM-0001 it is "devid=CAM-0001;flag=1;". The decoder is
    // started only after this event.
    ASSERT_TRUE(events.Wait(DROVANE_EVENT_INVITE_PROGRESS, "devid=" + device.GetDevID() + ";flag=1;"));
    ASSERT_EQ(device.StartDecoder(sink), 1);
  }
  // The device serial and frame number shown in the sink's newest picture.
  std::optional<cloudsim::FrameCode> CodeOf(const platform::media::VideoFrame& frame) {
    // The result is empty when no code can be read from the picture, so callers check has_value
    // before they compare serials or frame numbers.
    const auto luma = test_support::FrameLuma(frame);
    return cloudsim::ReadFrameCode(luma.data(), frame.width, frame.height, frame.width);
  }
  std::uint32_t Serial(const std::string& devId) { return service->DeviceState(devId)->serial; }

  // Members are destroyed in reverse order: the service, then the devices, and last the log whose
  // address the event callback was given.
  EventLog events;
  CP2PDeviceMng devices;
  std::unique_ptr<cloudsim::CloudSim> service;
};

TEST_F(P2PDeviceStreamTest, TheSubStreamPlaysTheDevicesPictureUntilTheHangUp) {
  auto device = AddDevice("CAM-0001");
  // The counter is global and outlives a single test, so it is reset before the hook is installed.
  g_hookCalls = 0;
  device->SetDrawCallback(&CountingHook, this);
  auto sink = std::make_shared<test_support::TestSink>(640, 360);
  Play(*device, sink);
  EXPECT_TRUE(device->CallUp());
  // No SetSubStream call came before, so this is the input a new device asks for by default.
  EXPECT_EQ(service->CommandsOf("140").at(0).Value("input"), "video.vbVideo.M_JPEG");

  ASSERT_NE(sink->WaitFrames(2), nullptr);
  const auto first = CodeOf(*sink->Latest());
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->serial, Serial("CAM-0001"));
  // WaitFrames takes a total, not an increase: with 2 pictures shown so far it waits here for the
  // 4th. The later frame number then proves that the stream moves on and is not one picture
  // repeated.
  ASSERT_NE(sink->WaitFrames(sink->Count() + 2), nullptr);
  const auto later = CodeOf(*sink->Latest());
  ASSERT_TRUE(later.has_value());
  EXPECT_GT(later->frame, first->frame);
  EXPECT_GT(g_hookCalls.load(), 0);
  // The hook receives the device's id as its user value, not the `this` that was passed to
  // SetDrawCallback.
  EXPECT_EQ(g_hookUser.load(), device->GetID());

  // The device's own state is cleared by the time HangUp returns, so the next checks need no wait.
  // The service learns of it over the network, so its call list is polled.
  device->HangUp();
  EXPECT_FALSE(device->CallUp());
  EXPECT_FALSE(device->DecoderOpen());
  EXPECT_EQ(device->GetCallID(), "");
  ASSERT_TRUE(service->WaitUntil([&] { return service->Calls().empty(); }, 3s));
  EXPECT_EQ(service->CommandsOf("145").size(), 1u);
  const int shown = sink->Count();
  // At 5 frames a second, 500 ms would bring two more pictures if anything were still playing.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sink->Count(), shown);
}

// A frame twice the join buffer, from the service: dropped whole, nothing
// written past the buffer (the sanitizers watch), and the device's next
// pictures play.
TEST_F(P2PDeviceStreamTest, AFrameLargerThanTheBufferFromTheServiceIsDroppedAndTheNextOnePlays) {
  auto device = AddDevice("CAM-0001");
  auto sink = std::make_shared<test_support::TestSink>(640, 360);
  Play(*device, sink);
  ASSERT_NE(sink->WaitFrames(2), nullptr);
  const auto before = CodeOf(*sink->Latest());
  ASSERT_TRUE(before.has_value());
  ASSERT_EQ(service->Calls().size(), 1u);
  // Reset just before the injection, so that only refusals of this frame end the wait below.
  g_piecesTooLarge = 0;
  // A JPEG's start and then far too much of it: room for some of its pieces
  // to be lost on the way and still be too large.
  std::vector<std::uint8_t> oversize(2 * CP2PDevice::kFrameBufferSize, 0x55);
  oversize[0] = 0xFF;
  oversize[1] = 0xD8;
  ASSERT_TRUE(service->InjectFrame(service->Calls()[0].id, oversize));
  ASSERT_TRUE(service->WaitUntil([] { return g_piecesTooLarge.load() > 0; }, 10s));
  // Count() is read after the refusal was seen, so the two pictures waited for are shown after the
  // drop and not left over from before it.
  ASSERT_NE(sink->WaitFrames(sink->Count() + 2), nullptr);
  const auto after = CodeOf(*sink->Latest());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->serial, Serial("CAM-0001"));
  EXPECT_GT(after->frame, before->frame);
  EXPECT_EQ(sink->Latest()->width, 640);
  device->HangUp();
}

TEST_F(P2PDeviceStreamTest, ADecoderThatCannotOpenHangsUp) {
  auto device = AddDevice("CAM-0002");
  // The call is placed by hand because Play expects StartDecoder to succeed.
  ASSERT_EQ(device->Call(), 1);
  ASSERT_TRUE(events.Wait(DROVANE_EVENT_INVITE_PROGRESS, "devid=CAM-0002;flag=1;"));
  LumsettUninit();  // the player library refuses to open a decoder
  EXPECT_EQ(device->StartDecoder(std::make_shared<test_support::TestSink>(64, 36)), 0);
  // Initialised again so that the LumsettUninit in TearDown has its counterpart.
  ASSERT_EQ(LumsettInit(), LUMSETT_OK);
  // The test never calls HangUp: the failed StartDecoder has to end the call itself, on the device
  // and at the service.
  EXPECT_FALSE(device->CallUp());
  EXPECT_EQ(device->GetCallID(), "");
  ASSERT_TRUE(service->WaitUntil([&] { return service->Calls().empty(); }, 3s));
}

TEST_F(P2PDeviceStreamTest, ACallThatCannotBeSentLeavesNoCallUp) {
  // Without a login the call cannot go out. Call must then return 0 and leave neither the call
  // flag nor a call id behind.
  wkzLogOut();
  auto device = AddDevice("CAM-0001");
  EXPECT_EQ(device->Call(), 0);
  EXPECT_FALSE(device->CallUp());
  EXPECT_EQ(device->GetCallID(), "");
}

TEST_F(P2PDeviceStreamTest, PtzSettingsGoOutOnlyWhileTheCallIsUp) {
  auto device = AddDevice("CAM-0001");
  device->SetWANInfo(1, 0, 0);  // no call: nothing
  auto sink = std::make_shared<test_support::TestSink>(64, 36);
  Play(*device, sink);
  device->SetWANInfo(1, 0, 0);
  device->SetWANInfo(7, 0, 0);
  // The wait accepts two or more commands, and the assert below then demands exactly two. Had the
  // setting before the call gone out as well, there would be three.
  ASSERT_TRUE(service->WaitUntil([&] { return service->CommandsOf("116").size() >= 2; }, 3s));
  const auto moves = service->CommandsOf("116");
  ASSERT_EQ(moves.size(), 2u);
  // The setting is translated on the way out: 1 is sent as ControlPT 3, and 7 as ControlPT 0.
  EXPECT_EQ(moves[0].Value("ControlPT"), "3");
  EXPECT_EQ(moves[1].Value("ControlPT"), "0");
  EXPECT_EQ(moves[0].Value("devid"), "CAM-0001");
  device->HangUp();
  device->SetWANInfo(1, 0, 0);
  // That nothing is sent cannot be waited for, so a fixed pause gives a stray command time to
  // arrive.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service->CommandsOf("116").size(), 2u);
}

TEST_F(P2PDeviceStreamTest, ARecordingAndASnapshotOfTheCallAreReadable) {
  TempDir dir;
  auto device = AddDevice("CAM-0001");
  auto sink = std::make_shared<test_support::TestSink>(320, 180);
  EXPECT_EQ(device->StartRecord((dir.path() / "none.avi").string()), 0);  // no decoder yet
  Play(*device, sink);
  // The CAM-0001 folder is not created by the test, so StartRecord has to make it.
  const std::string avi = (dir.path() / "CAM-0001" / "rec.avi").string();
  ASSERT_EQ(device->StartRecord(avi), 1);
  EXPECT_TRUE(device->IsRecording());
  ASSERT_NE(sink->WaitFrames(4), nullptr);
  const std::string jpeg = (dir.path() / "shot.jpg").string();
  ASSERT_TRUE(device->Snapshot(jpeg));
  // The hang-up ends the recording first, so the file closes with its index.
  device->HangUp();
  EXPECT_FALSE(device->IsRecording());
  EXPECT_GT(test_support::AviFrames(avi), 0);

  std::ifstream in(jpeg, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  test_support::PictureDecoder decoder(AV_CODEC_ID_MJPEG);
  const auto picture = decoder.Decode(bytes);
  ASSERT_TRUE(picture.has_value());
  // The snapshot has the stream's size, 640x360, although the sink was made for 320x180.
  EXPECT_EQ(picture->width, 640);
  EXPECT_EQ(picture->height, 360);
}

class P2PDeviceMainStreamTest : public P2PDeviceStreamTest {
 protected:
  // SetUp runs before the test body can skip, so this must already be false when there is no H.264
  // encoder.
  bool H264() override { return cloudsim::CloudSim::H264Available(); }
};

TEST_F(P2PDeviceMainStreamTest, TheMainStreamIsAskedForOnceTheSubStreamFlagIsCleared) {
  if (!cloudsim::CloudSim::H264Available()) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
  auto device = AddDevice("CAM-0001");
  // Cleared before Play, because the call request already names the stream.
  device->SetSubStream(0);
  auto sink = std::make_shared<test_support::TestSink>(640, 360);
  Play(*device, sink);
  EXPECT_EQ(service->CommandsOf("140").at(0).Value("input"), "video.vbVideo.MPEG4");
  ASSERT_NE(sink->WaitFrames(3, 15s), nullptr);
  LumsettPlayInfo info{};
  ASSERT_EQ(LumsettGetPlayInfo(device->DecoderHandle(), &info), LUMSETT_OK);
  EXPECT_EQ(info.codec, 2u);
  // The play info gives the size of the stream's picture, not the 640x360 of the sink.
  EXPECT_EQ(info.width, 1280u);
  EXPECT_EQ(info.height, 720u);
  const auto code = CodeOf(*sink->Latest());
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->serial, Serial("CAM-0001"));
  device->HangUp();
}

// Joining without a network: a decoder opened on a device with no call.
class P2PDeviceJoinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(LumsettInit(), LUMSETT_OK);
    platform::media::YuvPicture picture;
    picture.width = 64;
    picture.height = 32;
    // The chroma planes are half as wide and half as high as the luma: 64 * 32 = 2048 bytes
    // against 32 * 16 = 512 each. Chroma at 128 is neutral, so the picture is plain grey.
    picture.y.assign(64 * 32, 200);
    picture.u.assign(32 * 16, 128);
    picture.v.assign(32 * 16, 128);
    jpeg = platform::media::JpegEncoder(64, 32, 4).Encode(picture);
    ASSERT_GT(jpeg.size(), 8u);
    P2PDeviceInfo info;
    info.id = NextCloudNodeUID();
    info.devId = "JOIN-1";
    device = std::make_unique<CP2PDevice>(info);
    sink = std::make_shared<test_support::TestSink>(64, 32);
    ASSERT_EQ(device->StartDecoder(sink), 1);
  }
  void TearDown() override {
    // The device goes before the library does, because it still holds an open decoder.
    device.reset();
    LumsettUninit();
  }
  // Fragment 0 is a whole frame, 3 a first piece, 2 a middle one and 1 the last. While joining,
  // the result is the number of bytes held so far; a completed frame gives LUMSETT_OK and a
  // dropped one an error code.
  int Feed(const std::uint8_t* data, std::size_t length, std::uint16_t fragment) {
    VideoFrameInfo info{};
    info.data = data;
    info.length = static_cast<std::int32_t>(length);
    info.fragment = fragment;
    return device->OnFrame(info);
  }
  // The picture cut into pieces (first, middles, last).
  void FeedInPieces(std::size_t pieces) {
    // The last piece takes the remainder of the division: 1003 bytes in 4 pieces give three of 250
    // and one of 253. At least 2 pieces are needed, since a single one would be sent as a first
    // piece with no last.
    const std::size_t step = jpeg.size() / pieces;
    for (std::size_t i = 0; i < pieces; ++i) {
      const std::size_t from = i * step;
      const std::size_t to = i + 1 == pieces ? jpeg.size() : from + step;
      Feed(jpeg.data() + from, to - from, i == 0 ? 3 : i + 1 == pieces ? 1 : 2);
    }
  }
  // The decoder's own count of pictures it was given. The tests read it right after feeding,
  // without waiting for the sink. It needs an open decoder.
  std::uint32_t Taken() {
    LumsettPlayInfo info{};
    EXPECT_EQ(LumsettGetPlayInfo(device->DecoderHandle(), &info), LUMSETT_OK);
    return info.pictures;
  }

  std::vector<std::uint8_t> jpeg;
  std::unique_ptr<CP2PDevice> device;
  std::shared_ptr<test_support::TestSink> sink;
};

TEST_F(P2PDeviceJoinTest, PiecesJoinIntoOneFrameAndWholeFramesPassBeside) {
  const std::size_t half = jpeg.size() / 2;
  EXPECT_EQ(Feed(jpeg.data(), half, 3), static_cast<int>(half));
  // A whole frame between the pieces is fed alone and keeps the fill.
  EXPECT_EQ(Feed(jpeg.data(), jpeg.size(), 0), LUMSETT_OK);
  EXPECT_EQ(device->Fill(), half);
  EXPECT_EQ(Feed(jpeg.data() + half, 10, 2), static_cast<int>(half + 10));
  EXPECT_EQ(Feed(jpeg.data() + half + 10, jpeg.size() - half - 10, 1), LUMSETT_OK);
  EXPECT_EQ(device->Fill(), 0u);
  // One is the whole frame that passed between the pieces, the other the joined one.
  EXPECT_EQ(Taken(), 2u);
  FeedInPieces(4);
  EXPECT_EQ(Taken(), 3u);
  ASSERT_NE(sink->WaitFrames(3), nullptr);
}

TEST_F(P2PDeviceJoinTest, AFrameThatWouldPassTheBufferIsDroppedAndTheNextOnePlays) {
  const std::vector<std::uint8_t> big(1024 * 1024, 0x55);
  // One first piece and three middles of 1 MiB fill the 4 MiB buffer to the last byte. That is
  // still allowed; only the single byte after it is refused.
  EXPECT_EQ(Feed(big.data(), big.size(), 3), static_cast<int>(big.size()));
  for (int i = 0; i < 3; ++i) Feed(big.data(), big.size(), 2);
  EXPECT_EQ(device->Fill(), CP2PDevice::kFrameBufferSize);
  // The piece that would pass the end drops the frame and the rest of it.
  EXPECT_EQ(Feed(big.data(), 1, 2), LUMSETT_ERR_FRAME_TOO_LARGE);
  EXPECT_EQ(device->Fill(), 0u);
  // The rest of the dropped frame is refused too, although 16 bytes would fit the emptied buffer.
  // Otherwise its tail would be joined as if it were a frame.
  EXPECT_EQ(Feed(jpeg.data(), 16, 2), LUMSETT_ERR_FRAME_TOO_LARGE);
  EXPECT_EQ(Feed(jpeg.data(), 16, 1), LUMSETT_ERR_FRAME_TOO_LARGE);
  EXPECT_EQ(Taken(), 0u);
  // Joining starts again after that last piece.
  FeedInPieces(3);
  EXPECT_EQ(Taken(), 1u);
  ASSERT_NE(sink->WaitFrames(1), nullptr);
}

TEST_F(P2PDeviceJoinTest, AfterTheDecoderStopsFramesAreDropped) {
  device->StopDecoder();
  // Without a decoder, a whole frame and a first piece both give 0, and the piece is not kept for
  // a later decoder.
  EXPECT_EQ(Feed(jpeg.data(), jpeg.size(), 0), 0);
  EXPECT_EQ(Feed(jpeg.data(), 10, 3), 0);
  EXPECT_EQ(device->Fill(), 0u);
  EXPECT_EQ(device->DecoderHandle(), 0);
}

// Frames keep arriving from another thread while the decoder stops and
// starts again: nothing reaches a closed decoder (the sanitizers check).
TEST_F(P2PDeviceJoinTest, FramesFromAnotherThreadMeetDecoderStopsSafely) {
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    while (!stop) {
      FeedInPieces(3);
      Feed(jpeg.data(), jpeg.size(), 0);
    }
  });
  for (int i = 0; i < 20; ++i) {
    // The stop can fall between two pieces of a frame, so the restarted decoder may first meet a
    // middle or last piece whose beginning is gone.
    device->StopDecoder();
    ASSERT_EQ(device->StartDecoder(sink), 1);
  }
  stop = true;
  // The feeder uses the device and the JPEG, so it must have ended before TearDown releases the
  // device.
  feeder.join();
}

}  // namespace
