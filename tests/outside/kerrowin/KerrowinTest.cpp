// The device library against simulated cameras on loopback.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "outside/kerrowin/Kerrowin.h"
#include "sim/camsim/Camera.h"
#include "sim/camsim/CameraSet.h"
#include "tests/outside/kerrowin/TestSupport.h"
#include "tests/support/Ffprobe.h"
#include "tests/support/LoopbackSocket.h"
#include "tests/support/SmallDrive.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace kerrowin_test {
namespace {

class KerrowinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(KerrowinInit(), 0);
    KerrowinConfigure(2, -1, 1);  // quick time-outs and retries for tests
    dir_ = std::filesystem::temp_directory_path() /
           ("kerrowin-test-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    KerrowinUninit();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<camsim::Camera> StartCamera(camsim::CameraConfig config = SmallCamera()) {
    auto camera = std::make_unique<camsim::Camera>(std::move(config));
    std::string error;
    EXPECT_TRUE(camera->Start(&error)) << error;
    return camera;
  }

  // Logs in and waits for the connected state.
  Handle Connect(const camsim::Camera& camera, EventLog& log, int channel = 1, int stream = KERROWIN_STREAM_SUB) {
    const TNetLoginInfo info = LoginFor(camera, log, channel, stream);
    Handle handle(KerrowinLogin(&info, 0));
    EXPECT_NE(handle, 0);
    EXPECT_GE(log.WaitFor(KERROWIN_STATE_CONNECTED), 0) << "never connected";
    return handle;
  }

  std::filesystem::path dir_;
};

std::uint16_t UnusedPort() { return test_support::BindLoopback(0, "127.0.0.1", SOCK_STREAM).port; }

// ---- connection states ----

TEST_F(KerrowinTest, RightPasswordConnectsAndReportsTheNodeUid) {
  auto camera = StartCamera();
  EventLog log;
  Handle handle = Connect(*camera, log);
  EXPECT_EQ(KerrowinGetState(handle), KERROWIN_STATE_CONNECTED);
  const auto events = log.Events();
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[0].code, KERROWIN_STATE_CONNECTING);
  for (const auto& e : events) EXPECT_EQ(e.valueB, log.Context());

  alignas(4) unsigned char block[28] = {};
  ASSERT_EQ(KerrowinGetVideoInfo(handle, block), 1);
  std::uint16_t width = 0, height = 0;
  std::memcpy(&width, block + 0, 2);
  std::memcpy(&height, block + 2, 2);
  EXPECT_EQ(width, 160);  // the sub stream
  EXPECT_EQ(height, 120);
  const KerrowinHandle raw = handle;
  EXPECT_EQ(handle.Close(), 1);
  EXPECT_EQ(KerrowinClose(raw), 0);  // no longer valid
  EXPECT_EQ(KerrowinGetState(raw), -1);
}

TEST_F(KerrowinTest, FailedLoginsReportWhy) {
  auto camera = StartCamera();
  struct Case {
    const char* what;
    std::string password;
    std::uint16_t port;
    int channel;
    int reason;
    int state;
  };
  const Case cases[] = {
      {"wrong password", "wrong", camera->DevicePort(), 1, KERROWIN_FAIL_UNAUTHORISED, KERROWIN_STATE_UNAUTHORISED},
      {"nothing listens", "qelwo", UnusedPort(), 1, KERROWIN_FAIL_UNREACHABLE, KERROWIN_STATE_FAILED},
      {"no such channel", "qelwo", camera->DevicePort(), 5, KERROWIN_FAIL_NO_CHANNEL, KERROWIN_STATE_FAILED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EventLog log;
    TNetLoginInfo info = LoginFor(*camera, log, c.channel, KERROWIN_STREAM_SUB, "qelwo", c.password);
    info.port = c.port;
    Handle handle(KerrowinLogin(&info, 0));
    ASSERT_NE(handle, 0);
    const int at = log.WaitFor(KERROWIN_STATE_FAILED);
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.At(static_cast<std::size_t>(at)).valueA, c.reason);
    EXPECT_EQ(log.At(static_cast<std::size_t>(at)).valueB, log.Context());
    EXPECT_EQ(KerrowinGetState(handle), c.state);
    EXPECT_EQ(log.Count(KERROWIN_STATE_CONNECTED), 0);
    handle.Close();
  }
  EXPECT_GE(camera->LoginsRefused(), 1);
  EXPECT_EQ(camera->LoginsAccepted(), 0);
}

TEST_F(KerrowinTest, UnusableLoginBlocksAreRefusedAtOnce) {
  EventLog log;
  camsim::Camera camera(SmallCamera());
  TNetLoginInfo info = LoginFor(camera, log);
  info.port = 8000;
  EXPECT_EQ(KerrowinLogin(nullptr, 0), 0);
  TNetLoginInfo noAddress = info;
  noAddress.address[0] = '\0';
  EXPECT_EQ(KerrowinLogin(&noAddress, 0), 0);
  TNetLoginInfo badPort = info;
  badPort.port = 70000;
  EXPECT_EQ(KerrowinLogin(&badPort, 0), 0);
  TNetLoginInfo badStream = info;
  badStream.streamType = 7;
  EXPECT_EQ(KerrowinLogin(&badStream, 0), 0);
  EXPECT_EQ(log.Size(), 0u);
}

TEST_F(KerrowinTest, RefusedLoginsAreRetriedUntilTheCameraTakesThem) {
  auto camera = StartCamera();
  camera->RefuseLogins(1500ms);
  EventLog log;
  const TNetLoginInfo info = LoginFor(*camera, log);
  Handle handle(KerrowinLogin(&info, 0));
  const int failed = log.WaitFor(KERROWIN_STATE_FAILED);
  ASSERT_GE(failed, 0);
  EXPECT_EQ(log.At(static_cast<std::size_t>(failed)).valueA, KERROWIN_FAIL_REFUSED);
  EXPECT_GE(log.WaitFor(KERROWIN_STATE_CONNECTED, 10s, static_cast<std::size_t>(failed)), 0);
  handle.Close();
}

TEST_F(KerrowinTest, DroppedConnectionReconnects) {
  auto camera = StartCamera();
  EventLog log;
  TestSink sink(80, 60);
  Handle handle = Connect(*camera, log);
  KerrowinAttachWindow(handle, &sink);
  ASSERT_NE(sink.WaitFrames(1), nullptr);

  camera->DropConnections();
  const int lost = log.WaitFor(KERROWIN_STATE_LOST);
  ASSERT_GE(lost, 0);
  EXPECT_GE(log.WaitFor(KERROWIN_STATE_CONNECTED, 10s, static_cast<std::size_t>(lost)), 0);
  EXPECT_EQ(camera->LoginsAccepted(), 2);
  // Video comes back into the same sink.
  const int before = sink.Count();
  EXPECT_NE(sink.WaitFrames(before + 2), nullptr);
  handle.Close();
}

// ---- video ----

double MeanChannel(const platform::media::VideoFrame& frame, int byte) {
  double sum = 0;
  for (int y = 0; y < frame.height; ++y) {
    for (int x = 0; x < frame.width; ++x) sum += frame.Row(y)[4 * x + byte];
  }
  return sum / (frame.width * frame.height);
}

TEST_F(KerrowinTest, TwoChannelsOfOneCameraGetTwoHandlesAndTwoStreams) {
  auto camera = StartCamera(SmallCamera("127.0.0.1", 2));
  EventLog log1, log2;
  TestSink sink1(64, 48), sink2(64, 48);
  Handle h1 = Connect(*camera, log1, 1, KERROWIN_STREAM_MAIN);
  Handle h2 = Connect(*camera, log2, 2, KERROWIN_STREAM_SUB);
  ASSERT_NE(h1, h2);
  KerrowinAttachWindow(h1, &sink1);
  KerrowinAttachWindow(h2, &sink2);
  const auto frame1 = sink1.WaitFrames(2);
  const auto frame2 = sink2.WaitFrames(2);
  ASSERT_NE(frame1, nullptr);
  ASSERT_NE(frame2, nullptr);
  EXPECT_EQ(frame1->width, 64);  // scaled to the sink, whatever the stream's size
  EXPECT_EQ(frame2->height, 48);
  // Each channel has its own background colour.
  const double blueDifference = MeanChannel(*frame1, 0) - MeanChannel(*frame2, 0);
  const double redDifference = MeanChannel(*frame1, 2) - MeanChannel(*frame2, 2);
  EXPECT_GT(std::abs(blueDifference) + std::abs(redDifference), 40.0);

  KerrowinVideoInfo info1{}, info2{};
  KerrowinGetVideoInfo(h1, &info1);
  KerrowinGetVideoInfo(h2, &info2);
  EXPECT_EQ(info1.width, 320);  // main
  EXPECT_EQ(info2.width, 160);  // sub
  EXPECT_EQ(info1.channelNo, 1);
  EXPECT_EQ(info2.channelNo, 2);
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 2; }, 10s));
  h1.Close();
  h2.Close();
}

struct HookProbe {
  std::atomic<int> calls{0};
  std::atomic<intptr_t> uid{0};
  std::atomic<KerrowinHandle> handle{0};
};
HookProbe* g_probe = nullptr;

void MarkingHook(KerrowinHandle handle, KerrowinDrawSurface* surface, intptr_t nodeUid) {
  g_probe->handle = handle;
  g_probe->uid = nodeUid;
  ++g_probe->calls;
  // Paint the top-left pixel pure green: the sink must see it.
  std::uint8_t* p = surface->Pixels();
  p[0] = 0;
  p[1] = 255;
  p[2] = 0;
}

TEST_F(KerrowinTest, DrawHookPaintsEachFrameBeforeTheSinkAndStopsWhenRemoved) {
  auto camera = StartCamera();
  EventLog log;
  TestSink sink(80, 60);
  HookProbe probe;
  g_probe = &probe;
  Handle handle = Connect(*camera, log);
  EXPECT_EQ(KerrowinSetDrawCallback(handle, &MarkingHook, 12345), 1);
  KerrowinAttachWindow(handle, &sink);
  const auto frame = sink.WaitFrames(3);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->Row(0)[1], 255);
  EXPECT_EQ(frame->Row(0)[0], 0);
  EXPECT_GE(probe.calls.load(), 3);
  EXPECT_EQ(probe.uid.load(), log.Context());  // the node uid, not the user value
  EXPECT_EQ(probe.handle.load(), handle);

  KerrowinSetDrawCallback(handle, nullptr, 12345);
  const int callsAfterRemoval = probe.calls.load();
  const auto later = sink.WaitFrames(sink.Count() + 2);
  ASSERT_NE(later, nullptr);
  EXPECT_EQ(probe.calls.load(), callsAfterRemoval);
  handle.Close();
  g_probe = nullptr;
}

// The median brightness of the top row's right half (away from the text).
int TopRowBrightness(const platform::media::VideoFrame& frame) {
  std::vector<int> values;
  for (int x = frame.width / 2; x < frame.width; ++x) values.push_back(frame.Row(1)[4 * x + 1]);
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2), values.end());
  return values[values.size() / 2];
}

// At half the picture's size the whole picture is decoded reduced and the
// lower half at full size; at a quarter both are reduced: the region is the
// same part of the picture either way.
TEST_F(KerrowinTest, ZoomRegionShowsOnlyThatPartAfterCall7) {
  auto camera = StartCamera();
  EventLog log;
  TestSink sink(80, 60);
  Handle handle = Connect(*camera, log);
  KerrowinAttachWindow(handle, &sink);
  for (const auto& [width, height] : {std::pair{80, 60}, std::pair{40, 30}}) {
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
    sink.SetSize(width, height);
    auto frame = sink.WaitFrames(sink.Count() + 3);
    ASSERT_NE(frame, nullptr);
    ASSERT_EQ(frame->width, width);
    const int whole = TopRowBrightness(*frame);

    // The test picture brightens downwards: the lower half starts brighter.
    const KerrowinRect lowerHalf{0, 60, 160, 120};
    KerrowinSetZoomRegion(handle, &lowerHalf);
    frame = sink.WaitFrames(sink.Count() + 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_NEAR(TopRowBrightness(*frame), whole, 6) << "the region waits for call 7";
    KerrowinCall7(handle);
    frame = sink.WaitFrames(sink.Count() + 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_GT(TopRowBrightness(*frame), whole + 15);

    KerrowinSetZoomRegion(handle, nullptr);  // the whole picture, at once
    frame = sink.WaitFrames(sink.Count() + 2);
    ASSERT_NE(frame, nullptr);
    EXPECT_NEAR(TopRowBrightness(*frame), whole, 6);
  }
  handle.Close();
}

TEST_F(KerrowinTest, NothingIsDecodedWithoutASinkOrWithAnEmptyOne) {
  auto camera = StartCamera();
  EventLog log;
  TestSink sink(0, 0);
  Handle handle = Connect(*camera, log);
  KerrowinAttachWindow(handle, &sink);
  KerrowinVideoInfo info{};
  ASSERT_TRUE(camera->WaitUntil(
      [&] {
        KerrowinGetVideoInfo(handle, &info);
        return info.framesReceived >= 5;
      },
      10s));
  EXPECT_EQ(info.framesShown, 0u);
  EXPECT_EQ(sink.Count(), 0);
  sink.SetSize(40, 30);
  EXPECT_NE(sink.WaitFrames(1), nullptr);
  KerrowinAttachWindow(handle, nullptr);  // detached: the connection goes on
  const int shown = sink.Count();
  ASSERT_TRUE(camera->WaitUntil(
      [&] {
        KerrowinGetVideoInfo(handle, &info);
        return info.framesReceived >= 12;
      },
      10s));
  EXPECT_EQ(sink.Count(), shown);
  EXPECT_EQ(KerrowinGetState(handle), KERROWIN_STATE_CONNECTED);
  handle.Close();
}

// ---- events ----

TEST_F(KerrowinTest, CameraEventsReachTheCallbackWithTheNodeUid) {
  auto camera = StartCamera(SmallCamera("127.0.0.1", 2));
  EventLog log;
  Handle handle = Connect(*camera, log, 1);
  // An event of the other channel is not this handle's.
  camera->RaiseMotionStart(2);
  struct Case {
    std::function<void()> raise;
    int code;
    intptr_t valueA;
  };
  const Case cases[] = {
      {[&] { camera->RaiseMotionStart(1); }, KERROWIN_EVENT_MOTION_START, 0},
      {[&] { camera->RaiseMotionEnd(1); }, KERROWIN_EVENT_MOTION_END, 0},
      {[&] { camera->RaiseVideoLoss(1); }, KERROWIN_EVENT_VIDEO_LOSS, 0},
      {[&] { camera->RaiseAlarmInput(1, 3); }, KERROWIN_EVENT_ALARM_INPUT, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    const std::size_t from = log.Size();
    c.raise();
    // An event comes within a picture interval or the gathering hold; the
    // wait ends as it comes and only a lost one would use it up.
    const int at = log.WaitFor(c.code, 60s, from);
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.At(static_cast<std::size_t>(at)).valueB, log.Context());
    EXPECT_EQ(log.At(static_cast<std::size_t>(at)).valueA, c.valueA);
  }
  EXPECT_EQ(log.Count(KERROWIN_EVENT_MOTION_START), 1);
  handle.Close();
}

// Pictures that stop while the camera stays up, with its sound or without,
// leave the link up and its events coming: what arrives between pictures is
// taken even when no picture follows it.
TEST_F(KerrowinTest, ACameraWhosePicturesStopKeepsItsLinkAndItsEvents) {
  for (const bool audio : {true, false}) {
    SCOPED_TRACE(audio ? "with sound" : "without sound");
    camsim::CameraConfig config = SmallCamera();
    config.audio = audio;
    auto camera = StartCamera(config);
    EventLog log;
    TestSink sink(80, 60);
    Handle handle = Connect(*camera, log);
    KerrowinAttachWindow(handle, &sink);
    ASSERT_NE(sink.WaitFrames(2), nullptr);
    camera->StopFrames(true);
    // Longer than the 6 s of silence after which the library takes a link
    // for lost: keep-alive answers, and the sound when there is one, are all
    // that comes meanwhile.
    std::this_thread::sleep_for(7s);
    const std::size_t from = log.Size();
    camera->RaiseAlarmInput(1, 2);
    const int at = log.WaitFor(KERROWIN_EVENT_ALARM_INPUT, 10s, from);
    ASSERT_GE(at, 0);
    EXPECT_EQ(log.At(static_cast<std::size_t>(at)).valueA, 2);
    EXPECT_EQ(log.Count(KERROWIN_STATE_LOST), 0);
    EXPECT_EQ(camera->LoginsAccepted(), 1);
    // Pictures that come back are shown again.
    camera->StopFrames(false);
    EXPECT_NE(sink.WaitFrames(sink.Count() + 2), nullptr);
    handle.Close();
  }
}

// ---- recording ----

struct AviFacts {
  bool opened = false;
  int videoPackets = 0;
  int indexEntries = 0;
  int audioPackets = 0;
  std::int64_t audioBytes = 0;  // mu-law: one byte a sample
  int width = 0;
  int height = 0;
  double frameRate = 0;  // the rate the file is made for
  bool seekable = false;
};

AviFacts ReadAvi(const std::string& path) {
  AviFacts facts;
  AVFormatContext* context = nullptr;
  if (avformat_open_input(&context, path.c_str(), nullptr, nullptr) < 0) return facts;
  facts.opened = avformat_find_stream_info(context, nullptr) >= 0;
  int video = -1;
  for (unsigned i = 0; i < context->nb_streams; ++i) {
    if (context->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) video = static_cast<int>(i);
  }
  if (video >= 0) {
    AVStream* stream = context->streams[video];
    facts.width = stream->codecpar->width;
    facts.height = stream->codecpar->height;
    facts.frameRate = av_q2d(stream->avg_frame_rate);
    facts.indexEntries = avformat_index_get_entries_count(stream);
    facts.seekable = av_seek_frame(context, video, 0, AVSEEK_FLAG_BACKWARD) >= 0;
  }
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(context, packet) >= 0) {
    if (packet->stream_index == video && packet->size > 0) ++facts.videoPackets;
    if (packet->stream_index != video) {
      ++facts.audioPackets;
      facts.audioBytes += packet->size;
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&context);
  return facts;
}

// Waits until `count` more frames arrived on the handle; whether they did.
bool WaitForMoreFrames(const camsim::Camera& camera, KerrowinHandle handle, std::uint32_t count) {
  KerrowinVideoInfo info{};
  KerrowinGetVideoInfo(handle, &info);
  const std::uint32_t received = info.framesReceived;
  return camera.WaitUntil(
      [&] {
        KerrowinGetVideoInfo(handle, &info);
        return info.framesReceived >= received + count;
      },
      10s);
}

struct RecordKind {
  const char* name;
  int (*start)(KerrowinHandle, const char*, int);
  int (*stop)(KerrowinHandle);
  int started;
  int stopped;
  int failed;
};
const RecordKind kRecordKinds[] = {
    {"normal", &KerrowinStartRecord, &KerrowinStopRecord, KERROWIN_EVENT_RECORD_STARTED, KERROWIN_EVENT_RECORD_STOPPED,
     KERROWIN_EVENT_RECORD_FAILED},
    {"alarm", &KerrowinStartAlarmRecord, &KerrowinStopAlarmRecord, KERROWIN_EVENT_ALARM_RECORD_STARTED,
     KERROWIN_EVENT_ALARM_RECORD_STOPPED, KERROWIN_EVENT_ALARM_RECORD_FAILED},
};

TEST_F(KerrowinTest, RecordingOfNSecondsClosesItselfWithACompleteFile) {
  auto camera = StartCamera();
  EventLog log;
  Handle handle = Connect(*camera, log, 1, KERROWIN_STREAM_MAIN);
  for (const RecordKind& kind : kRecordKinds) {
    SCOPED_TRACE(kind.name);
    // A folder that does not exist yet: the library makes it.
    const std::string path = (dir_ / kind.name / "2026_12_15" / "127.0.0.1_8000_CH01_07_26_38.avi").string();
    const std::size_t from = log.Size();
    ASSERT_EQ(kind.start(handle, path.c_str(), 2), 1);
    const int started = log.WaitFor(kind.started, 10s, from);
    ASSERT_GE(started, 0);
    EXPECT_EQ(log.At(static_cast<std::size_t>(started)).text, path);
    const int stopped = log.WaitFor(kind.stopped, 10s, from);
    ASSERT_GE(stopped, 0);
    EXPECT_EQ(log.At(static_cast<std::size_t>(stopped)).text, path);
    EXPECT_EQ(log.At(static_cast<std::size_t>(stopped)).valueB, log.Context());
    EXPECT_EQ(kind.stop(handle), 0);  // already closed by the library

    const AviFacts facts = ReadAvi(path);
    ASSERT_TRUE(facts.opened);
    EXPECT_EQ(facts.width, 320);
    EXPECT_EQ(facts.height, 240);
    EXPECT_NEAR(facts.videoPackets, 20, 1);  // 2 s at 10 frames per second
    EXPECT_EQ(facts.indexEntries, facts.videoPackets);
    EXPECT_TRUE(facts.seekable);
    EXPECT_GT(facts.audioPackets, 0);
  }
  handle.Close();
}

// Cameras that send faster than they announced, or whose clock runs fast and
// strays, over the device protocol: each file plays as long as it recorded
// and ends at its seconds, with the pictures of the rate announced.
TEST_F(KerrowinTest, AFilePlaysAsLongAsItRecordedAndRollsAtItsSecondsWhateverTheCameraSends) {
  struct Case {
    const char* what;
    int sendRate;
    int clockPercent;
    int jitterMs;
  };
  const Case cases[] = {
      {"five times the announced rate", 50, 100, 0},
      {"a clock three times fast that strays 10 s", 0, 300, 10000},
  };
  constexpr int kSeconds = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    camsim::CameraConfig config = SmallCamera();
    config.sendRate = c.sendRate;
    config.clockSpeedPercent = c.clockPercent;
    config.clockJitterMs = c.jitterMs;
    auto camera = StartCamera(config);
    EventLog log;
    Handle handle = Connect(*camera, log);
    const std::string path = (dir_ / (std::to_string(c.sendRate) + ".avi")).string();
    const std::size_t from = log.Size();
    ASSERT_EQ(KerrowinStartRecord(handle, path.c_str(), kSeconds), 1);
    ASSERT_GE(log.WaitFor(KERROWIN_EVENT_RECORD_STARTED, 10s, from), 0);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_GE(log.WaitFor(KERROWIN_EVENT_RECORD_STOPPED, 60s, from), 0);
    const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_NEAR(recorded, kSeconds, 1.0) << "the file rolls at its seconds";

    const test_support::Probe probe = test_support::RunFfprobe(path);
    ASSERT_TRUE(probe.ok);
    EXPECT_NEAR(probe.duration, recorded, 0.5) << "plays as long as it recorded";
    EXPECT_NEAR(probe.duration, kSeconds, 0.5);
    const AviFacts facts = ReadAvi(path);
    EXPECT_GE(facts.videoPackets, kSeconds * 10 * 8 / 10) << "the pictures of the announced rate";
    EXPECT_LE(facts.videoPackets, kSeconds * 10 + 2) << "none beyond it";
    EXPECT_NEAR(static_cast<double>(facts.audioBytes) / 8000, probe.duration, 0.5) << "sound and picture together";
    handle.Close();
  }
}

// What a recording of a 10-a-second camera must hold: every picture of its
// time but one in a hundred, and sound of the same length.
void ExpectEveryPictureAndTheSoundWithThem(const std::string& path, double seconds) {
  const test_support::Probe probe = test_support::RunFfprobe(path);
  ASSERT_TRUE(probe.ok) << path;
  EXPECT_NEAR(probe.duration, seconds, 0.5) << "plays as long as it recorded";
  const AviFacts facts = ReadAvi(path);
  const double sent = probe.duration * 10;
  EXPECT_GE(facts.videoPackets, static_cast<int>(sent * 0.99)) << "of the " << sent << " pictures sent";
  EXPECT_LE(facts.videoPackets, static_cast<int>(sent) + 1);
  EXPECT_NEAR(static_cast<double>(facts.audioBytes) / 8000, probe.duration, 0.1) << "sound and picture end together";
}

// A network that hands the pictures and the sound over in bursts, after
// stalls of up to 6 s or late at random: each file keeps every picture the
// camera sent, plays as long as it recorded, rolls at its seconds, and its
// sound ends with its pictures. (Ten pictures at once at ten a second are
// also each second's pictures handed over together a second late.) The
// cameras record side by side; a long stall falls inside its file, 10 s
// into the camera's session, and the next one after the file's end.
TEST_F(KerrowinTest, AFileKeepsThePicturesOfACameraBehindABurstingOrStallingNetworkAndItsSoundEndsWithThem) {
  struct Case {
    const char* what;
    int burst;
    int stallMs;
    int stallEvery;
    int delayMs;
    int seconds = 12;
  };
  const Case cases[] = {
      {"steady", 0, 0, 5, 0},
      {"ten at once then a 1-s pause", 10, 0, 5, 0},
      {"a 600-ms stall every 5 s", 0, 600, 5, 0},
      {"a 1-s stall every 10 s", 0, 1000, 10, 0},
      {"each 0-300 ms late at random", 0, 0, 5, 300},
      {"a 3.5-s stall", 0, 3500, 10, 0, 16},
      {"a 5-s stall", 0, 5000, 10, 0, 16},
      {"a 6-s stall", 0, 6000, 10, 0, 16},
  };
  constexpr std::size_t kCases = std::size(cases);
  std::vector<std::unique_ptr<camsim::Camera>> cameras;
  EventLog logs[kCases];
  std::vector<Handle> handles;
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    camsim::CameraConfig config = SmallCamera();
    config.burstPictures = c.burst;
    config.stallMs = c.stallMs;
    config.stallEverySeconds = c.stallEvery;
    config.randomDelayMs = c.delayMs;
    cameras.push_back(StartCamera(config));
    const std::size_t i = handles.size();
    handles.push_back(Connect(*cameras.back(), logs[i], 1, KERROWIN_STREAM_MAIN));
    paths.push_back((dir_ / (std::to_string(i) + ".avi")).string());
    // At once, so that the stalls fall where the session's time puts them.
    ASSERT_EQ(KerrowinStartRecord(handles[i], paths[i].c_str(), c.seconds), 1);
  }
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].what);
    const int started = logs[i].WaitFor(KERROWIN_EVENT_RECORD_STARTED, 10s);
    ASSERT_GE(started, 0);
    ASSERT_GE(logs[i].WaitFor(KERROWIN_EVENT_RECORD_STOPPED, 60s), 0);
    ExpectEveryPictureAndTheSoundWithThem(paths[i], cases[i].seconds);
  }
  for (Handle& handle : handles) handle.Close();
}

// The client's own threads stall while it records: the thread that reads
// the camera, held 1.5 s by a camera event's callback, or the thread that
// writes the files, held as long by the recording's start callback. Neither
// leaves a hole in the file, and the files' stall holds up neither the
// pictures nor the camera's events.
TEST_F(KerrowinTest, AStallOfTheClientsOwnThreadsLeavesNoHoleInTheFile) {
  for (const bool reading : {true, false}) {
    SCOPED_TRACE(reading ? "the thread reading the camera" : "the thread writing the files");
    auto camera = StartCamera();
    EventLog log;
    std::atomic<bool> stalling{false};
    // The stall lasts 1.5 s, and longer while the test still looks at what
    // goes on beside it: a loaded machine may not fit its checks into 1.5 s.
    std::atomic<bool> looking{!reading};
    const int stalledBy = reading ? KERROWIN_EVENT_MOTION_START : KERROWIN_EVENT_RECORD_STARTED;
    log.onEvent = [&](const StatusEvent& event) {
      if (event.code != stalledBy) return;
      stalling = true;
      const auto until = std::chrono::steady_clock::now() + 1500ms;
      while (std::chrono::steady_clock::now() < until || looking) std::this_thread::sleep_for(10ms);
      stalling = false;
    };
    Handle handle = Connect(*camera, log, 1, KERROWIN_STREAM_MAIN);
    const std::string path = (dir_ / (reading ? "reading.avi" : "writing.avi")).string();
    constexpr int kSeconds = 8;
    ASSERT_EQ(KerrowinStartRecord(handle, path.c_str(), kSeconds), 1);
    if (reading) {
      ASSERT_GE(log.WaitFor(KERROWIN_EVENT_RECORD_STARTED), 0);
      std::this_thread::sleep_for(2s);
      camera->RaiseMotionStart(1);
    } else {
      ASSERT_TRUE(camera->WaitUntil([&] { return stalling.load(); }, 10s));
      KerrowinVideoInfo info{};
      KerrowinGetVideoInfo(handle, &info);
      const std::uint32_t before = info.framesReceived;
      const auto raised = std::chrono::steady_clock::now();
      camera->RaiseMotionStart(1);
      ASSERT_GE(log.WaitFor(KERROWIN_EVENT_MOTION_START, 10s), 0);
      EXPECT_LT(std::chrono::steady_clock::now() - raised, 700ms) << "the event waited for the files";
      EXPECT_TRUE(stalling.load());
      // Pictures come every 100 ms: wait for the next one while the files'
      // thread is still held.
      const auto limit = std::chrono::steady_clock::now() + 10s;
      do {
        KerrowinGetVideoInfo(handle, &info);
        if (info.framesReceived > before) break;
        std::this_thread::sleep_for(10ms);
      } while (std::chrono::steady_clock::now() < limit);
      EXPECT_TRUE(stalling.load());
      EXPECT_GT(info.framesReceived, before) << "the pictures waited for the files";
      looking = false;
    }
    ASSERT_GE(log.WaitFor(KERROWIN_EVENT_RECORD_STOPPED, 30s), 0);
    ExpectEveryPictureAndTheSoundWithThem(path, kSeconds);
    handle.Close();
  }
}

// A camera that announces 65,535 pictures a second and sends 10: its files
// are made for the 10 its pictures arrive at (or for 25 a second before
// enough of them came to tell), play their real length, hold an index entry
// a picture and no more, and the log names the camera once.
TEST_F(KerrowinTest, ACameraAnnouncingARateNoCameraSendsRecordsAtTheRateItsPicturesCome) {
  camsim::CameraConfig config = SmallCamera();
  config.frameRate = 65535;
  config.sendRate = 10;
  auto camera = StartCamera(config);
  EventLog log;
  Handle handle = Connect(*camera, log, 1, KERROWIN_STREAM_MAIN);
  KerrowinVideoInfo info{};
  KerrowinGetVideoInfo(handle, &info);
  EXPECT_EQ(info.frameRate, 65535);
  ::testing::internal::CaptureStderr();
  const std::string early = (dir_ / "early.avi").string();
  const std::string measured = (dir_ / "measured.avi").string();
  constexpr int kSeconds = 4;
  const bool earlyStarted = KerrowinStartAlarmRecord(handle, early.c_str(), kSeconds) == 1;
  const bool waited = WaitForMoreFrames(*camera, handle, 30);
  const bool measuredStarted = KerrowinStartRecord(handle, measured.c_str(), kSeconds) == 1;
  const bool stopped = log.WaitFor(KERROWIN_EVENT_ALARM_RECORD_STOPPED, 30s) >= 0 &&
                       log.WaitFor(KERROWIN_EVENT_RECORD_STOPPED, 30s) >= 0;
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(earlyStarted);
  ASSERT_TRUE(waited);
  ASSERT_TRUE(measuredStarted);
  ASSERT_TRUE(stopped);
  EXPECT_NE(logged.find("camera 127.0.0.1 channel 1 announces 65535 pictures a second"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("announces", logged.find("announces") + 1), std::string::npos) << "said once: " << logged;

  const AviFacts facts = ReadAvi(measured);
  EXPECT_NEAR(facts.frameRate, 10, 1) << "the rate the pictures arrive at";
  EXPECT_EQ(facts.indexEntries, facts.videoPackets);
  EXPECT_LT(std::filesystem::file_size(measured), 4u * 1024 * 1024);
  ExpectEveryPictureAndTheSoundWithThem(measured, kSeconds);
  const AviFacts earlyFacts = ReadAvi(early);
  EXPECT_EQ(earlyFacts.frameRate, 25);
  const test_support::Probe probe = test_support::RunFfprobe(early);
  ASSERT_TRUE(probe.ok);
  EXPECT_NEAR(probe.duration, kSeconds, 0.5) << "plays its real length";
  // Ten a second for its seconds. Before the rate is known the pictures go
  // by their arrivals, and on a loaded machine a few of them come bunched
  // and take the frames of one another's time: a tenth either way.
  EXPECT_NEAR(earlyFacts.videoPackets, kSeconds * 10, kSeconds);
  handle.Close();
}

TEST_F(KerrowinTest, AnExplicitStopNeverReportsStopped) {
  auto camera = StartCamera();
  EventLog log;
  Handle handle = Connect(*camera, log);
  std::vector<std::string> paths;
  for (const RecordKind& kind : kRecordKinds) {
    paths.push_back((dir_ / (std::string(kind.name) + ".avi")).string());
    ASSERT_EQ(kind.start(handle, paths.back().c_str(), 2), 1);
    ASSERT_GE(log.WaitFor(kind.started), 0);
  }
  ASSERT_TRUE(WaitForMoreFrames(*camera, handle, 3));
  for (const RecordKind& kind : kRecordKinds) EXPECT_EQ(kind.stop(handle), 1);
  // Well past the files' seconds, no stopped event came.
  for (const RecordKind& kind : kRecordKinds) {
    EXPECT_LT(log.WaitFor(kind.stopped, kind.stopped == kRecordKinds[0].stopped ? 3500ms : 0ms), 0) << kind.name;
  }
  for (const std::string& path : paths) {
    const AviFacts facts = ReadAvi(path);
    EXPECT_TRUE(facts.opened) << path;
    EXPECT_GE(facts.videoPackets, 3) << path;
  }
}

TEST_F(KerrowinTest, ARecordingAcrossAnOutageKeepsSoundAndPictureOnOneClock) {
  auto camera = StartCamera();
  EventLog log;
  Handle handle = Connect(*camera, log, 1, KERROWIN_STREAM_MAIN);
  const std::string path = (dir_ / "outage.avi").string();
  ASSERT_EQ(KerrowinStartRecord(handle, path.c_str(), 7), 1);
  ASSERT_GE(log.WaitFor(KERROWIN_EVENT_RECORD_STARTED), 0);
  std::this_thread::sleep_for(1500ms);
  // Out for about three seconds: dropped, then refused until it comes back.
  const std::size_t from = log.Size();
  camera->RefuseLogins(3s);
  camera->DropConnections();
  ASSERT_GE(log.WaitFor(KERROWIN_STATE_LOST, 10s, from), 0);
  ASSERT_GE(log.WaitFor(KERROWIN_STATE_CONNECTED, 15s, from), 0);
  ASSERT_GE(log.WaitFor(KERROWIN_EVENT_RECORD_STOPPED, 15s), 0);

  const test_support::Probe probe = test_support::RunFfprobe(path);
  ASSERT_TRUE(probe.ok);
  EXPECT_GT(probe.frames, 20);
  EXPECT_GT(probe.duration, 6.0);  // the outage is in the picture time
  // ffprobe gives no duration for the sound stream of an AVI: its samples tell it.
  const AviFacts facts = ReadAvi(path);
  EXPECT_NEAR(static_cast<double>(facts.audioBytes) / 8000, probe.duration, 0.1) << "one frame at 10 frames per second";
  handle.Close();
}

TEST_F(KerrowinTest, AClientKilledMidRecordingLosesAboutASecondAndTheFilePlays) {
  // The recording client is a child process, forked before any thread of the
  // test runs.
  int toChild[2];
  int fromChild[2];
  ASSERT_EQ(::pipe(toChild), 0);
  ASSERT_EQ(::pipe(fromChild), 0);
  const std::string path = (dir_ / "killed.avi").string();
  // The library's decode threads run from Init on: a child forked beside them
  // could inherit one of their locks held and wait on it for good. So the
  // library is down across the fork and started again on either side.
  ASSERT_EQ(KerrowinUninit(), 1);
  const pid_t child = ::fork();
  if (child != 0) {
    ASSERT_NE(KerrowinInit(), 0);
    KerrowinConfigure(2, -1, 1);
  }
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (KerrowinInit() == 0) ::_exit(5);
    KerrowinConfigure(2, -1, 1);
    std::uint16_t ports[2] = {};
    if (::read(toChild[0], ports, sizeof ports) != static_cast<ssize_t>(sizeof ports)) ::_exit(1);
    EventLog log;
    TNetLoginInfo info;
    std::memset(&info, 0, sizeof info);
    std::strncpy(info.address, "127.0.0.1", sizeof info.address - 1);
    info.port = ports[0];
    info.httpPort = ports[1];
    info.streamType = KERROWIN_STREAM_MAIN;
    std::strncpy(info.loginName, "qelwo", sizeof info.loginName - 1);
    std::strncpy(info.password, "qelwo", sizeof info.password - 1);
    info.channelNo = 1;
    info.context = log.Context();
    info.callback = &EventLog::Callback;
    const KerrowinHandle handle = KerrowinLogin(&info, 0);
    if (handle == 0 || log.WaitFor(KERROWIN_STATE_CONNECTED) < 0) ::_exit(2);
    if (KerrowinStartRecord(handle, path.c_str(), 600) != 1 || log.WaitFor(KERROWIN_EVENT_RECORD_STARTED) < 0) ::_exit(3);
    const char started = 1;
    if (::write(fromChild[1], &started, 1) != 1) ::_exit(4);
    for (;;) ::pause();
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  auto camera = StartCamera();
  const std::uint16_t ports[2] = {camera->DevicePort(), camera->HttpPort()};
  ASSERT_EQ(::write(toChild[1], ports, sizeof ports), static_cast<ssize_t>(sizeof ports));
  pollfd ready{fromChild[0], POLLIN, 0};
  char started = 0;
  const bool recording = ::poll(&ready, 1, 20000) == 1 && ::read(fromChild[0], &started, 1) == 1;
  if (recording) std::this_thread::sleep_for(3500ms);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(toChild[1]);
  ::close(fromChild[0]);
  ASSERT_TRUE(recording) << "the child never recorded";

  // 3.5 s at 10 frames per second were sent; about the last second may be lost.
  const AviFacts facts = ReadAvi(path);
  ASSERT_TRUE(facts.opened);
  EXPECT_GE(facts.videoPackets, 20);
  EXPECT_GT(facts.audioPackets, 0);
  const test_support::Probe probe = test_support::RunFfprobe(path);
  ASSERT_TRUE(probe.ok);
  EXPECT_GE(probe.frames, 20);
}

TEST_F(KerrowinTest, RecordingNeedsAConnectionAndAWritablePath) {
  auto camera = StartCamera();
  EventLog log;
  TNetLoginInfo info = LoginFor(*camera, log);
  info.port = UnusedPort();
  Handle offline(KerrowinLogin(&info, 0));
  ASSERT_GE(log.WaitFor(KERROWIN_STATE_FAILED), 0);
  EXPECT_EQ(KerrowinStartRecord(offline, (dir_ / "a.avi").c_str(), 10), 0);
  EXPECT_EQ(KerrowinSnapshot(offline, (dir_ / "a.jpg").c_str(), 0), 0);
  offline.Close();

  EventLog online;
  Handle handle = Connect(*camera, online);
  std::ofstream(dir_ / "file") << "x";  // a file where a folder would have to be
  EXPECT_EQ(KerrowinStartRecord(handle, (dir_ / "file" / "a.avi").c_str(), 10), 0);
  EXPECT_EQ(KerrowinStartRecord(handle, nullptr, 10), 0);
  EXPECT_EQ(online.Count(KERROWIN_EVENT_RECORD_STARTED), 0);
  handle.Close();
}

// The record drive fills while two channels record, one normally and one on
// alarm: each file ends at the first picture it has no room for, long before
// its seconds, with its index and its counts (libavformat reads its pictures
// and its duration), and the library says so at once.
TEST_F(KerrowinTest, ADriveThatFillsEndsEachRecordingWholeAndSaysSoAtOnce) {
  const std::string unavailable = test_support::SmallDrive::Unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  // Before the connections: their threads must see the drive.
  test_support::SmallDrive drive(dir_ / "drive", 8);
  ASSERT_TRUE(drive.Mounted()) << drive.Error();
  auto camera = StartCamera(SmallCamera("127.0.0.1", 2));
  EventLog logs[2];
  std::vector<Handle> handles;
  std::vector<std::string> paths;
  for (int channel = 0; channel < 2; ++channel) {
    const RecordKind& kind = kRecordKinds[channel];
    handles.push_back(Connect(*camera, logs[channel], channel + 1, KERROWIN_STREAM_MAIN));
    paths.push_back((drive.Folder() / kind.name / "2026_12_15" / "127.0.0.1_8000_CH01_07_26_38.avi").string());
    ASSERT_EQ(kind.start(handles.back(), paths.back().c_str(), 600), 1) << kind.name;
    ASSERT_GE(logs[channel].WaitFor(kind.started), 0) << kind.name;
  }
  for (Handle& handle : handles) ASSERT_TRUE(WaitForMoreFrames(*camera, handle, 5));
  ASSERT_GT(drive.Fill(drive.Folder() / "filler.bin"), 0u);

  for (int channel = 0; channel < 2; ++channel) {
    const RecordKind& kind = kRecordKinds[channel];
    SCOPED_TRACE(kind.name);
    const int failed = logs[channel].WaitFor(kind.failed, 30s);
    ASSERT_GE(failed, 0) << "the failure was never reported";
    EXPECT_EQ(logs[channel].At(static_cast<std::size_t>(failed)).text, paths[static_cast<std::size_t>(channel)]);
    EXPECT_EQ(logs[channel].Count(kind.stopped), 0);
    EXPECT_EQ(kind.stop(handles[static_cast<std::size_t>(channel)]), 0) << "closed by the library already";

    const std::string& path = paths[static_cast<std::size_t>(channel)];
    const test_support::Probe probe = test_support::RunFfprobe(path);
    ASSERT_TRUE(probe.ok) << path;
    EXPECT_GT(probe.frames, 5);
    EXPECT_EQ(probe.frames, probe.packets);
    EXPECT_GT(probe.duration, 0.0) << "the counts are in the header";
    const AviFacts facts = ReadAvi(path);
    EXPECT_EQ(facts.indexEntries, facts.videoPackets) << "the index is whole";
    EXPECT_TRUE(facts.seekable);
  }
  for (Handle& handle : handles) handle.Close();
}

// ---- snapshots ----

TEST_F(KerrowinTest, SnapshotIsAJpegThatDecodes) {
  auto camera = StartCamera();
  EventLog log;
  Handle handle = Connect(*camera, log, 1, KERROWIN_STREAM_MAIN);
  const std::string path = (dir_ / "Realtime" / "Normal" / "testcam" / "CH1" / "072638.jpg").string();
  ASSERT_NE(KerrowinSnapshot(handle, path.c_str(), 0), 0);
  const int saved = log.WaitFor(KERROWIN_EVENT_SNAPSHOT_SAVED);
  ASSERT_GE(saved, 0);
  EXPECT_EQ(log.At(static_cast<std::size_t>(saved)).text, path);

  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 100u);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  ASSERT_EQ(avcodec_open2(context, codec, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  av_new_packet(packet, static_cast<int>(bytes.size()));
  std::memcpy(packet->data, bytes.data(), bytes.size());
  AVFrame* frame = av_frame_alloc();
  EXPECT_EQ(avcodec_send_packet(context, packet), 0);
  EXPECT_EQ(avcodec_receive_frame(context, frame), 0);
  EXPECT_EQ(frame->width, 320);
  EXPECT_EQ(frame->height, 240);
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);

  // Without pictures the snapshot fails, and says so. Pictures already on
  // their way may still serve a request or two.
  camera->StopFrames(true);
  int failed = -1;
  std::string path2;
  for (int attempt = 0; attempt < 10 && failed < 0; ++attempt) {
    path2 = (dir_ / ("late" + std::to_string(attempt) + ".jpg")).string();
    const std::size_t from = log.Size();
    ASSERT_NE(KerrowinSnapshot(handle, path2.c_str(), 0), 0);
    failed = log.WaitFor(KERROWIN_EVENT_SNAPSHOT_FAILED, 8s, from);
  }
  ASSERT_GE(failed, 0);
  EXPECT_EQ(log.At(static_cast<std::size_t>(failed)).text, path2);
  EXPECT_FALSE(std::filesystem::exists(path2));
  handle.Close();
}

// ---- PTZ, sound, talk ----

TEST_F(KerrowinTest, PtzCommandsArriveInTheCameraLogWithTheirCodes) {
  auto camera = StartCamera(SmallCamera("127.0.0.1", 2));
  EventLog log;
  Handle handle = Connect(*camera, log, 2);
  const camsim::PtzRecord sent[] = {
      {2, KERROWIN_PTZ_UP, 5, 0},          {2, KERROWIN_PTZ_STOP, 0, 0},         {2, KERROWIN_PTZ_ZOOM_TELE, 63, 0},
      {2, KERROWIN_PTZ_SET_PRESET, 0, 7}, {2, KERROWIN_PTZ_GOTO_PRESET, 0, 255}, {2, KERROWIN_PTZ_START_CRUISE, 59, 3},
  };
  for (const auto& p : sent) EXPECT_NE(KerrowinPTZ(handle, p.command, p.value1, p.value2), 0);
  // Out of range: refused here, never sent.
  EXPECT_EQ(KerrowinPTZ(handle, 99, 1, 0), 0);
  EXPECT_EQ(KerrowinPTZ(handle, KERROWIN_PTZ_LEFT, 64, 0), 0);
  EXPECT_EQ(KerrowinPTZ(handle, KERROWIN_PTZ_GOTO_PRESET, 0, 0), 0);
  EXPECT_EQ(KerrowinPTZ(handle, KERROWIN_PTZ_START_CRUISE, 60, 0), 0);
  ASSERT_TRUE(camera->WaitUntil([&] { return camera->PtzLog().size() >= std::size(sent); }, 10s));
  const auto got = camera->PtzLog();
  ASSERT_EQ(got.size(), std::size(sent));
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].channel, sent[i].channel);
    EXPECT_EQ(got[i].command, sent[i].command);
    EXPECT_EQ(got[i].value1, sent[i].value1);
    EXPECT_EQ(got[i].value2, sent[i].value2);
  }
  handle.Close();
}

TEST_F(KerrowinTest, SoundAndTalkSwitchOnAndTalkReachesTheCamera) {
  auto camera = StartCamera();
  EventLog log;
  Handle handle = Connect(*camera, log);
  EXPECT_EQ(KerrowinSoundOn(handle), 1);
  EXPECT_EQ(KerrowinTalkOn(handle), 1);
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->TalkBytes(1) >= 800; }, 10s));
  EXPECT_EQ(KerrowinTalkOff(handle), 1);
  EXPECT_EQ(KerrowinSoundOff(handle), 1);
  // Close with both on again: everything stops with the handle.
  EXPECT_EQ(KerrowinSoundOn(handle), 1);
  EXPECT_EQ(KerrowinTalkOn(handle), 1);
  handle.Close();
}

TEST_F(KerrowinTest, CallsThatAreNotServedAnswerNotSupported) {
  auto camera = StartCamera();
  EventLog log;
  Handle handle = Connect(*camera, log);
  int value = 0;
  EXPECT_EQ(KerrowinCall9(handle, 1, &value), KERROWIN_ERR_NOT_SUPPORTED);
  EXPECT_EQ(KerrowinCall10(handle, &value, 1, 2, 3, 4), KERROWIN_ERR_NOT_SUPPORTED);
  EXPECT_EQ(KerrowinCall11(handle, 1, &value, 2, 3), KERROWIN_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NET_UseOverlay(handle, 1, 2), KERROWIN_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NET_SetRestoreFrame(handle, 1), KERROWIN_ERR_NOT_SUPPORTED);
  EXPECT_EQ(NET_VideoEnhanceMode(handle, 1), KERROWIN_ERR_NOT_SUPPORTED);
  // An unknown handle is answered, never crashed on.
  const KerrowinHandle unknown = handle + 1000;
  EXPECT_EQ(KerrowinAttachWindow(unknown, nullptr), 0);
  EXPECT_EQ(KerrowinPTZ(unknown, 1, 1, 0), 0);
  EXPECT_EQ(KerrowinSoundOn(unknown), 0);
  KerrowinVideoInfo info{};
  EXPECT_EQ(KerrowinGetVideoInfo(unknown, &info), 0);
  handle.Close();
}

void LookingHook(KerrowinHandle, KerrowinDrawSurface*, intptr_t) { ++g_probe->calls; }

// A sink that shows YUV itself gets the frames in YUV while the hook paints
// nothing on them, and in RGB, with what it painted, once it does.
TEST_F(KerrowinTest, ASinkThatShowsYuvGetsYuvFramesUntilTheHookPaints) {
  auto camera = StartCamera();
  EventLog log;
  TestSink sink(80, 60, true);
  HookProbe probe;
  g_probe = &probe;
  Handle handle = Connect(*camera, log);
  EXPECT_EQ(KerrowinSetDrawCallback(handle, &LookingHook, 0), 1);
  KerrowinAttachWindow(handle, &sink);
  auto frame = sink.WaitFrames(3);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->layout, platform::media::FrameLayout::kYuv420);
  EXPECT_GE(probe.calls.load(), 3);

  EXPECT_EQ(KerrowinSetDrawCallback(handle, &MarkingHook, 0), 1);
  const int before = sink.Count();
  frame = sink.WaitFrames(before + 2);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->layout, platform::media::FrameLayout::kRgb32);
  EXPECT_EQ(frame->Row(0)[1], 255);
  EXPECT_EQ(frame->Row(0)[0], 0);
  handle.Close();
}

// ---- closing ----

// Whatever runs for a handle checks that its handle has not been closed yet.
struct CloseProbe {
  std::atomic<bool> closed{false};
  std::atomic<int> lateCalls{0};
  std::atomic<int> calls{0};
};
CloseProbe* g_close = nullptr;

void CheckingHook(KerrowinHandle, KerrowinDrawSurface* surface, intptr_t) {
  ++g_close->calls;
  if (g_close->closed) ++g_close->lateCalls;
  surface->Pixels()[0] ^= 0xFF;
}

class CheckingSink : public TestSink {
 public:
  CheckingSink() : TestSink(32, 24) {}
  void PushFrame(std::shared_ptr<const platform::media::VideoFrame> frame) override {
    if (g_close->closed) ++g_close->lateCalls;
    TestSink::PushFrame(std::move(frame));
  }
};

TEST_F(KerrowinTest, CloseWhileFramesStreamLeavesNoCallbackRunning) {
  camsim::CameraConfig config = SmallCamera();
  config.frameRate = 30;
  auto camera = StartCamera(config);
  CloseProbe probe;
  g_close = &probe;
  for (int round = 0; round < 25; ++round) {
    probe.closed = false;
    EventLog log;
    CheckingSink sink;
    log.onEvent = [&](const StatusEvent&) {
      if (probe.closed) ++probe.lateCalls;
    };
    const TNetLoginInfo info = LoginFor(*camera, log);
    Handle handle(KerrowinLogin(&info, 0));
    ASSERT_NE(handle, 0);
    KerrowinSetDrawCallback(handle, &CheckingHook, 0);
    KerrowinAttachWindow(handle, &sink);
    if (round % 2 == 0) sink.WaitFrames(1 + round % 3, 5s);  // close mid-stream, or while connecting
    ASSERT_EQ(handle.Close(), 1);
    probe.closed = true;
  }
  EXPECT_EQ(probe.lateCalls.load(), 0);
  EXPECT_GT(probe.calls.load(), 0);
  g_close = nullptr;
}

KerrowinHandle g_selfHandle = 0;
std::atomic<int> g_selfCloseResult{1};

int ClosingCallback(intptr_t, int code, intptr_t, intptr_t) {
  if (code == KERROWIN_STATE_CONNECTED) g_selfCloseResult = KerrowinClose(g_selfHandle);
  return 0;
}

TEST_F(KerrowinTest, CloseFromInsideItsOwnCallbackIsRefused) {
  auto camera = StartCamera();
  EventLog log;
  TNetLoginInfo info = LoginFor(*camera, log);
  info.callback = &ClosingCallback;
  g_selfHandle = KerrowinLogin(&info, 0);
  ASSERT_TRUE(camera->WaitUntil([] { return g_selfCloseResult.load() != 1; }, 10s));
  EXPECT_EQ(g_selfCloseResult.load(), KERROWIN_ERR_IN_CALLBACK);
  EXPECT_EQ(KerrowinGetState(g_selfHandle), KERROWIN_STATE_CONNECTED);
  EXPECT_EQ(KerrowinClose(g_selfHandle), 1);
}

TEST_F(KerrowinTest, UninitClosesEveryConnection) {
  auto camera = StartCamera();
  EventLog log;
  const KerrowinHandle a = Connect(*camera, log).Release();
  const KerrowinHandle b = Connect(*camera, log).Release();
  ASSERT_NE(a, b);
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 2; }, 10s));
  ASSERT_EQ(KerrowinUninit(), 1);
  const std::size_t after = log.Size();
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 0; }, 10s));
  EXPECT_EQ(log.Size(), after);
  EXPECT_EQ(KerrowinLogin(nullptr, 0), 0);
  ASSERT_NE(KerrowinInit(), 0);  // for TearDown
}

// ---- a wall of cameras ----

TEST_F(KerrowinTest, SixteenCamerasOfACameraSetAllStream) {
  camsim::CameraSetOptions options;
  options.count = 16;
  options.firstAddress = "127.0.0.1";
  options.camera = SmallCamera();
  options.camera.devicePort = 0;
  options.camera.httpPort = 0;
  std::string error;
  auto cameras = camsim::StartCameraSet(options, &error);
  ASSERT_EQ(cameras.size(), 16u) << error;
  std::vector<std::unique_ptr<EventLog>> logs;
  std::vector<std::unique_ptr<TestSink>> sinks;
  std::vector<Handle> handles;
  for (const auto& camera : cameras) {
    logs.push_back(std::make_unique<EventLog>());
    sinks.push_back(std::make_unique<TestSink>(40, 30));
    const TNetLoginInfo info = LoginFor(*camera, *logs.back());
    handles.emplace_back(KerrowinLogin(&info, 0));
    KerrowinAttachWindow(handles.back(), sinks.back().get());
  }
  for (std::size_t i = 0; i < cameras.size(); ++i) {
    SCOPED_TRACE(cameras[i]->Config().address);
    EXPECT_GE(logs[i]->WaitFor(KERROWIN_STATE_CONNECTED), 0);
    EXPECT_NE(sinks[i]->WaitFrames(2), nullptr);
  }
  EXPECT_EQ(cameras[15]->Config().address, "127.0.0.16");
}

// The threads of this process, and those that call themselves `name`.
int ProcessThreads(const std::string& name = {}) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (name.empty()) {
      ++count;
      continue;
    }
    std::ifstream comm(task.path() / "comm");
    std::string line;
    std::getline(comm, line);
    count += line == name;
  }
  return count;
}

// 64 channels that play cost no thread for files; when all 64 record, their
// files share one thread.
TEST_F(KerrowinTest, SixtyFourChannelsHaveOneFilesThreadOnlyOnceTheyRecord) {
  constexpr int kCameras = 64;
  camsim::CameraSetOptions options;
  options.count = kCameras;
  options.firstAddress = "127.0.1.1";
  options.camera = SmallCamera();
  options.camera.frameRate = 5;
  options.camera.audio = false;
  options.camera.devicePort = 0;
  options.camera.httpPort = 0;
  std::string error;
  auto cameras = camsim::StartCameraSet(options, &error);
  ASSERT_EQ(cameras.size(), static_cast<std::size_t>(kCameras)) << error;
  std::vector<std::unique_ptr<EventLog>> logs;
  std::vector<std::unique_ptr<TestSink>> sinks;
  std::vector<Handle> handles;
  for (const auto& camera : cameras) {
    logs.push_back(std::make_unique<EventLog>());
    sinks.push_back(std::make_unique<TestSink>(40, 30));
    const TNetLoginInfo info = LoginFor(*camera, *logs.back());
    handles.emplace_back(KerrowinLogin(&info, 0));
    KerrowinAttachWindow(handles.back(), sinks.back().get());
  }
  for (int i = 0; i < kCameras; ++i) {
    ASSERT_GE(logs[i]->WaitFor(KERROWIN_STATE_CONNECTED, 30s), 0) << i;
    ASSERT_NE(sinks[i]->WaitFrames(2), nullptr) << i;
  }
  EXPECT_EQ(ProcessThreads("kerrowin-files"), 0) << "nothing records";
  const int playing = ProcessThreads();

  std::vector<std::string> paths;
  for (int i = 0; i < kCameras; ++i) {
    paths.push_back((dir_ / ("c" + std::to_string(i) + ".avi")).string());
    ASSERT_EQ(KerrowinStartRecord(handles[i], paths.back().c_str(), 0), 1);
  }
  for (int i = 0; i < kCameras; ++i) ASSERT_GE(logs[i]->WaitFor(KERROWIN_EVENT_RECORD_STARTED, 30s), 0) << i;
  for (int i = 0; i < kCameras; ++i) ASSERT_NE(sinks[i]->WaitFrames(sinks[i]->Count() + 3), nullptr) << i;
  EXPECT_EQ(ProcessThreads("kerrowin-files"), 1) << "one for all 64";
  EXPECT_LE(ProcessThreads(), playing + 1);
  for (int i = 0; i < kCameras; ++i) EXPECT_EQ(KerrowinStopRecord(handles[i]), 1);
  for (Handle& handle : handles) handle.Close();
  ASSERT_EQ(KerrowinUninit(), 1);  // the files are closed by now
  for (const std::string& path : paths) EXPECT_GT(ReadAvi(path).videoPackets, 0) << path;
  ASSERT_NE(KerrowinInit(), 0);  // for TearDown
}

}  // namespace
}  // namespace kerrowin_test
