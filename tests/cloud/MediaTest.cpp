// Media calls through the exports: invites and their answers, the acceptance's
// keys in the service's log, video joined from its blocks and decoded to the
// test picture of the right device, listen, talk, hang-up and dropped calls.
#include "outside/tamsel/Log.h"
#include "outside/tamsel/TamselTestHooks.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "platform/media/G711.h"
#include "sim/cloudsim/FrameCode.h"
#include "tests/cloud/DrovaneFixture.h"
#include "tests/support/DecodePicture.h"

namespace drovane_test {
namespace {

// Both the number of extra devices in the service and the number of calls that one test opens at
// once. Device numbers run from 1 to this value, so a vector filled in the same loop is read at i
// - 1.
constexpr int kCalls = 16;

// Config and the many-calls test both build ids here, so a device is called by the very name it
// was configured with. Two digits keep them one length: 1 gives MANY-01 and 16 gives MANY-16,
// seven characters and the end mark in a buffer of 16.
std::string Many(int i) {
  char id[16];
  std::snprintf(id, sizeof id, "MANY-%02d", i);
  return id;
}

// Adds the devices for the many-calls test to the small service and gives the tests two helpers to
// compare pictures with devices: Codes reads the marks out of the received frames, Serial tells
// which mark a device's frames must carry.
class MediaTest : public DrovaneTest {
 protected:
  cloudsim::CloudSimConfig Config() override {
    cloudsim::CloudSimConfig config = SmallService();
    // Follows what the FFmpeg in use can encode, so the tests on the JPEG source also run where no
    // H.264 encoder exists. The H.264 test asks the same question and skips itself.
    config.h264 = cloudsim::CloudSim::H264Available();
    for (int i = 1; i <= kCalls; ++i) {
      cloudsim::DeviceConfig d;
      d.devid = Many(i);
      d.userType = 351;
      d.lan = false;
      d.recordings.clear();
      config.devices.push_back(d);
      // The device must be listed in the account as well as in the service's own devices; the two
      // lists are filled in the same pass so that they agree.
      config.accounts[0].devices.push_back({d.devid, d.devid, 1, 1});
    }
    return config;
  }

  // Decodes every joined frame of a call; the frame marks read from them.
  std::vector<cloudsim::FrameCode> Codes(const std::string& call, AVCodecID codec, int width, int height) {
    // One decoder serves the whole call, fed in order of arrival, because an H.264 picture may be
    // built on the ones before it. A new decoder for each frame would lose them.
    test_support::PictureDecoder decoder(codec);
    std::vector<cloudsim::FrameCode> codes;
    for (const VideoFrame& frame : recorder.Frames(call)) {
      const auto picture = decoder.Decode(frame.bytes);
      // A frame that gives no picture is passed over, and so is a picture whose mark can't be
      // read. The result can therefore be shorter than the recorder's frame count, which is why
      // callers ask for a minimum and not an exact number.
      if (!picture) continue;
      EXPECT_EQ(picture->width, width);
      EXPECT_EQ(picture->height, height);
      if (auto code = cloudsim::ReadFrameCode(picture->luma.data(), picture->width, picture->height, picture->width)) {
        codes.push_back(*code);
      }
    }
    return codes;
  }
  // The result of DeviceState is used without a check, so the id must be one the service knows.
  std::uint32_t Serial(const std::string& devid) { return service->DeviceState(devid)->serial; }
};

TEST_F(MediaTest, AVideoCallIsAcceptedStreamsTheDevicesPictureAndEndsWithItsClose) {
  ASSERT_TRUE(SignIn());
  // Room for the 36 characters of a call id and its end mark. The same buffer later serves as the
  // key for the recorder's frames and for closing the call.
  char callId[40] = {};
  ASSERT_GE(wkzWANCalling(1, 0, callId, "CAM-0001", "H264", 0), 0);
  ASSERT_EQ(std::strlen(callId), 36u);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_INVITE_STATUS));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_INVITE_STATUS)[0].text, "devid=CAM-0001;flag=5;");
  const auto invite = service->CommandsOf("140");
  ASSERT_EQ(invite.size(), 1u);
  EXPECT_EQ(invite[0].Value("input"), "video.vbVideo.M_JPEG");  // codec H264 on stream 0

  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_INVITE_PROGRESS));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_INVITE_PROGRESS)[0].text, "devid=CAM-0001;flag=1;");
  // Read only after the progress event has come, since the acceptance is sent on the way to it.
  // Reading it straight after the invite's status could find nothing.
  const auto accepted = service->CommandsOf("142");
  ASSERT_EQ(accepted.size(), 1u);
  // The keys are gathered in message order, so the comparison covers their order, their number and
  // their exact spelling, not just their presence.
  std::vector<std::string> keys;
  for (const auto& [key, value] : accepted[0].keys) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"MainCmd", "SubCmd", "To", "id", "Callid", "input", "echo", "resouce",
                                            "Count", "sidNum", "resInfo"}));
  EXPECT_EQ(accepted[0].Value("Callid"), callId);
  EXPECT_EQ(accepted[0].Value("echo"), "ZYPCPresent.ZYPCPresent");
  // The value of resInfo is itself a packet in text form, so it is parsed a second time. Its
  // entries are numbered from zero, and this call is entry N0.
  const ZyCmdPacket resources(accepted[0].Value("resInfo"));
  EXPECT_EQ(resources.GetParam("sidN0").GetString(), callId);
  EXPECT_EQ(resources.GetParam("devidN0").GetString(), "CAM-0001");

  // Blocks come with the call id as their open arguments and join into
  // pictures of this device.
  ASSERT_TRUE(recorder.Wait([&] { return recorder.FrameCount(callId) >= 4; }, 10s));
  const auto codes = Codes(callId, AV_CODEC_ID_MJPEG, 640, 360);
  // At least four frames have arrived, and three readable marks are enough, which leaves room for
  // one that doesn't decode.
  ASSERT_GE(codes.size(), 3u);
  for (std::size_t i = 0; i < codes.size(); ++i) {
    EXPECT_EQ(codes[i].serial, Serial("CAM-0001"));
    if (i > 0) {
      // Strictly greater: a repeated frame or two in the wrong order fail here, while a gap left
      // by a lost frame passes.
      EXPECT_GT(codes[i].frame, codes[i - 1].frame);
    }
  }
  EXPECT_EQ(recorder.Frames(callId)[0].codec, corvale::kBlockCodecJpeg);
  // This is the stream number delivered with the frame; the call itself was placed with 0 as its
  // stream argument.
  EXPECT_EQ(recorder.Frames(callId)[0].stream, 1);

  // Without a call id the close is refused and the call stays open, so the proper close on the
  // next line still has something to end.
  EXPECT_EQ(wkzWANCloseCall("CAM-0001", nullptr), -1);
  ASSERT_GE(wkzWANCloseCall("CAM-0001", callId), 0);
  ASSERT_TRUE(service->WaitUntil([&] { return service->Calls().empty(); }, 3s));
  // Blocks already under way may still arrive after the service has dropped the call. The first
  // pause lets them in before the count is taken; the second, longer one would show any frame that
  // comes later.
  std::this_thread::sleep_for(400ms);
  const std::size_t settled = recorder.FrameCount(callId);
  std::this_thread::sleep_for(800ms);
  EXPECT_EQ(recorder.FrameCount(callId), settled);
}

TEST_F(MediaTest, H264VideoDecodesToTheDevicesPicture) {
  if (!cloudsim::CloudSim::H264Available()) GTEST_SKIP() << "this FFmpeg has no H.264 encoder";
  ASSERT_TRUE(SignIn());
  char callId[40] = {};
  ASSERT_GE(wkzWANCalling(1, 1, callId, "CAM-0001", "H264", 0), 0);  // stream 1: the MPEG4 source
  ASSERT_TRUE(recorder.Wait([&] { return recorder.FrameCount(callId) >= 4; }, 15s));
  EXPECT_EQ(service->CommandsOf("140")[0].Value("input"), "video.vbVideo.MPEG4");
  EXPECT_EQ(recorder.Frames(callId)[0].codec, corvale::kBlockCodecH264);
  const auto codes = Codes(callId, AV_CODEC_ID_H264, 1280, 720);
  // Only two marks are asked for out of four or more frames, as the decoder need not give a
  // picture for each one.
  ASSERT_GE(codes.size(), 2u);
  for (const auto& code : codes) EXPECT_EQ(code.serial, Serial("CAM-0001"));
}

TEST_F(MediaTest, SixteenCallsAtOnceEachGetTheirOwnDevicesFrames) {
  ASSERT_TRUE(SignIn());
  std::vector<std::string> calls;
  // All the calls are opened before the first wait, so that they stream side by side and a mix-up
  // between them can show.
  for (int i = 1; i <= kCalls; ++i) {
    char callId[40] = {};
    ASSERT_GE(wkzWANCalling(1, 0, callId, Many(i).c_str(), "H264", 0), 0);
    // Stored in calling order: the call to Many(i) is calls[i - 1], and the checks and closes
    // below rely on it.
    calls.emplace_back(callId);
  }
  ASSERT_TRUE(recorder.Wait(
      [&] {
        // True only once the slowest call has three frames. The time limit is shared by all the
        // calls, not given to each.
        for (const auto& call : calls) {
          if (recorder.FrameCount(call) < 3) return false;
        }
        return true;
      },
      20s));
  for (int i = 1; i <= kCalls; ++i) {
    const auto codes = Codes(calls[static_cast<std::size_t>(i - 1)], AV_CODEC_ID_MJPEG, 640, 360);
    ASSERT_FALSE(codes.empty()) << Many(i);
    // Each device has its own mark, so a block joined into another call's frame, or handed over
    // under another call's id, shows up as a foreign serial.
    for (const auto& code : codes) EXPECT_EQ(code.serial, Serial(Many(i))) << Many(i);
  }
  // The results of the closes aren't checked here; the proof is that the service's list of calls
  // becomes empty.
  for (int i = 1; i <= kCalls; ++i) wkzWANCloseCall(Many(i).c_str(), calls[static_cast<std::size_t>(i - 1)].c_str());
  // Sixteen closes at once on a loaded machine may each need the link's
  // resends, which give up after about nine seconds.
  EXPECT_TRUE(service->WaitUntil([&] { return service->Calls().empty(); }, 30s));
}

TEST_F(MediaTest, InviteAnswersFollowTheDevicesState) {
  ASSERT_TRUE(SignIn());
  // Each row is one state of a device and the status text it must give. CAM-0004 stands twice: the
  // same device is refused without a password and authorised with one.
  struct Case {
    const char* devid;
    const char* password;  // null: no password sent
    const char* text;
  } cases[] = {
      {"CAM-0003", nullptr, "devid=CAM-0003;flag=3;"},  // offline
      {"CAM-0004", nullptr, "devid=CAM-0004;flag=2;"},  // access refused
      {"CAM-0004", "1234", "devid=CAM-0004;flag=7;"},   // authorised, popedom 9
      {"CAM-0002", nullptr, "devid=CAM-0002;flag=6;"},  // popedom 2
  };
  for (const Case& c : cases) {
    // Empties the recorder so that the first status event found below belongs to this case and not
    // to the one before.
    recorder.Clear();
    char callId[40] = {};
    // The password decides which export is used: a row with one goes through the call that carries
    // it, a row without through the plain call.
    if (c.password) {
      ASSERT_GE(wkzWANDevidCalling(0, callId, c.devid, c.password, "H264", 0), 0);
    } else {
      ASSERT_GE(wkzWANCalling(1, 0, callId, c.devid, "H264", 0), 0);
    }
    ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_INVITE_STATUS)) << c.text;
    EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_INVITE_STATUS)[0].text, c.text);
    wkzWANCloseCall(c.devid, callId);
  }
  // Only the authorised ones were accepted.
  EXPECT_TRUE(service->WaitUntil([&] { return service->CommandsOf("142").size() == 2; }, 3s));
  // The wait above ends as soon as there are two acceptances, from the rows with flag 7 and flag
  // 6. This pause gives a wrong third one time to appear before the count is checked again.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(service->CommandsOf("142").size(), 2u);
  // Three calls that must give -1: kind 4, where the accepted calls in these tests use 1 to 3,
  // then no device id, then no password for the export that needs one. The id buffer is null in
  // all three as well.
  EXPECT_EQ(wkzWANCalling(4, 0, nullptr, "CAM-0001", "H264", 0), -1);
  EXPECT_EQ(wkzWANCalling(2, 0, nullptr, nullptr, nullptr, 0), -1);
  EXPECT_EQ(wkzWANDevidCalling(0, nullptr, "CAM-0001", nullptr, "H264", 0), -1);
}

TEST_F(MediaTest, ADroppedCallReportsProgressTwoAndStops) {
  ASSERT_TRUE(SignIn());
  char callId[40] = {};
  ASSERT_GE(wkzWANCalling(1, 0, callId, "CAM-0001", "H264", 0), 0);
  ASSERT_TRUE(recorder.Wait([&] { return recorder.FrameCount(callId) >= 2; }, 10s));
  // Here the service ends the call, not the program, so the library has to learn of it from the
  // message and stop by itself.
  ASSERT_TRUE(service->DropCall(callId));
  // Waits for the second progress event: the first, at index 0, is the flag=1 of the acceptance,
  // and the drop is the one at index 1.
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_INVITE_PROGRESS, 2));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_INVITE_PROGRESS)[1].text, "devid=CAM-0001;flag=2;");
  std::this_thread::sleep_for(400ms);
  const std::size_t settled = recorder.FrameCount(callId);
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(recorder.FrameCount(callId), settled);
}

TEST_F(MediaTest, InjectedBlocksReachTheCallbackOnlyWhenTheyHoldAHeadWord) {
  ASSERT_TRUE(SignIn());
  char callId[40] = {};
  ASSERT_GE(wkzWANCalling(1, 0, callId, "CAM-0001", "H264", 0), 0);
  // A first frame proves that the call is streaming, so the blocks injected next have a running
  // call to arrive in.
  ASSERT_TRUE(recorder.Wait([&] { return recorder.FrameCount(callId) >= 1; }, 10s));
  ASSERT_TRUE(service->InjectMedia(callId, {{0x01}}));                      // shorter than a head word
  // The first two bytes are the head word, low byte first: 0x0020 has fragment 0 in its lowest
  // four bits and codec 2 in the next four. The two letters after it are the whole payload.
  ASSERT_TRUE(service->InjectMedia(callId, {{0x20, 0x00, 'h', 'i'}}));      // a whole frame, codec 2
  ASSERT_TRUE(recorder.Wait(
      [&] {
        // The device goes on streaming during the test, so the injected frame is looked for by its
        // bytes and not by its place in the list.
        for (const VideoFrame& f : recorder.Frames(callId)) {
          if (f.bytes == std::vector<std::uint8_t>{'h', 'i'}) return true;
        }
        return false;
      },
      5s));
  // Had the one-byte block been let through, it would have left a frame with no bytes. The check
  // comes after the later block has arrived, so the short one has had its turn.
  for (const VideoFrame& f : recorder.Frames(callId)) EXPECT_FALSE(f.bytes.empty());
}

TEST_F(MediaTest, DeviceEventsArePushedToTheAccountsSessions) {
  ASSERT_TRUE(SignIn());
  service->SetDeviceStatus("CAM-0001", 0);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_DEV_OFFLINE));
  EXPECT_EQ(recorder.EventsOf(DROVANE_EVENT_DEV_OFFLINE)[0].text, "CAM-0001");
  service->SetDeviceStatus("CAM-0001", 1);
  ASSERT_TRUE(recorder.WaitEvent(DROVANE_EVENT_DEV_ONLINE));
  service->PushAlarm("CAM-0002");
  ASSERT_TRUE(recorder.Wait([&] { return !recorder.Alarms().empty(); }, 5s));
  EXPECT_EQ(recorder.Alarms()[0], "302:CAM-0002");
  service->SetDeviceStatus("CAM-0006", 0);  // in no session's tree: nothing
  // Nothing is expected to happen, so there is no event to wait for, only a fixed time in which a
  // wrong one could come. The count below stays at the one event of CAM-0001.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(recorder.CountOf(DROVANE_EVENT_DEV_OFFLINE), 1);
}

TEST_F(MediaTest, ListenGivesEightyByteToneFramesAndTalkBytesReachTheDevice) {
  ASSERT_TRUE(SignIn());
  char listen[40] = {};
  ASSERT_GE(wkzWANCalling(2, 0, listen, "CAM-0001", nullptr, 0), 0);
  // One write to the audio device is split into four frames, so sixteen frames are four writes'
  // worth of sound.
  ASSERT_TRUE(recorder.Wait([&] { return recorder.Audio().size() >= 16; }, 10s));
  for (const auto& frame : recorder.Audio()) ASSERT_EQ(frame.size(), 80u);
  const auto samples = platform::media::g711::DecodeUlaw(recorder.Audio()[4]);
  EXPECT_GT(*std::max_element(samples.begin(), samples.end()), 1000);  // a tone, not silence
  EXPECT_EQ(service->CommandsOf("142")[0].Value("echo"), "ZYPCAudioPlay.ZYPCAudioPlay");

  char talk[40] = {};
  ASSERT_GE(wkzWANCalling(3, 0, talk, "CAM-0001", nullptr, 0), 0);
  // Waits until the call is not only listed but started, so that the bytes queued below have a
  // call to travel on.
  ASSERT_TRUE(service->WaitUntil(
      [&] {
        for (const auto& call : service->Calls()) {
          if (call.id == talk && call.started) return true;
        }
        return false;
      },
      5s));
  std::vector<std::uint8_t> buffer(320, 0x55);
  int queued = 0;
  // Ends when 8 * 320 = 2560 bytes have reached the device, or after 100 rounds, about a second.
  // The ring is read four buffers at a time, so eight buffers make two full reads.
  for (int i = 0; i < 100 && service->TalkBytes("CAM-0001") < 8 * 320; ++i) {
    // Adds one for an accepted buffer and nothing for a refused one, since the export gives 0 when
    // it drops the data.
    queued += zy_AudioData(buffer.data(), static_cast<int>(buffer.size())) > 0;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(service->WaitUntil([&] { return service->TalkBytes("CAM-0001") >= 8 * 320; }, 5s));
  // Only whole buffers may arrive; a remainder would mean that one was cut on the way.
  EXPECT_EQ(service->TalkBytes("CAM-0001") % 320, 0u);
  EXPECT_GE(queued, 8);
  // A longer buffer than the ring's is dropped, not cut.
  std::vector<std::uint8_t> longer(321, 1);
  EXPECT_EQ(zy_AudioData(longer.data(), static_cast<int>(longer.size())), 0);
}

// The library's banner at each start and its line at each video open are a
// trace: they go to the log at its trace level and never to the program's
// standard output, and a program at the default level sees neither.
TEST_F(MediaTest, TheLibrarysOwnLinesAreTraceLinesOfTheLogNotStandardOutput) {
  std::mutex mutex;
  std::vector<std::pair<int, std::string>> lines;
  // The sink can be called from the library's own threads while the test reads the list, so both
  // sides take the mutex. The line comes as a view and is copied before it is kept.
  LOG_SetSink([&](int level, std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(level, std::string(line));
  });
  // Gives one level for each line that holds the text. Comparing the result with a list of one
  // level checks at once that the line came exactly once and at which level; an empty list means
  // it never came.
  const auto linesWith = [&](std::string_view text) {
    std::lock_guard lock(mutex);
    std::vector<int> levels;
    for (const auto& [level, line] : lines) {
      if (line.find(text) != std::string::npos) levels.push_back(level);
    }
    return levels;
  };
  const int level = LOG_GetLevel();
  for (const int run : {LOG_TRACE, LOG_WARN}) {
    LOG_SetLevel(run);
    {
      // The lock has its own block so that it is released before SignIn. The sink takes the same
      // mutex, which can't be locked twice by one thread.
      std::lock_guard lock(mutex);
      lines.clear();
    }
    ::testing::internal::CaptureStdout();
    // The results are only stored while standard output is captured. An ASSERT here would return
    // from the test and leave the capture open, so they are checked together after it has ended.
    const bool signedIn = SignIn();
    char callId[40] = {};
    const int called = wkzWANCalling(1, 0, callId, "CAM-0001", "H264", 0);
    const bool streamed = recorder.Wait([&] { return recorder.FrameCount(callId) >= 1; }, 10s);
    wkzWANCloseCall("CAM-0001", callId);
    // Signs out inside the loop so that the second run is a new start, at which the banner is due
    // again.
    wkzLogOut();
    // Pushes out what the C library still holds in its buffer; otherwise a printed line could miss
    // the capture and the check for empty output would prove nothing.
    std::fflush(stdout);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(signedIn && called >= 0 && streamed) << run;
    EXPECT_EQ(printed, "") << run;
    const std::vector<int> expected = run == LOG_TRACE ? std::vector<int>{LOG_TRACE} : std::vector<int>{};
    EXPECT_EQ(linesWith("[WKZ] welcome 13.08.26"), expected) << run;
    EXPECT_EQ(linesWith(std::string("wkz Open Video args=") + callId), expected) << run;
  }
  LOG_SetLevel(level);
  LOG_SetSink({});
}

}  // namespace
}  // namespace drovane_test
