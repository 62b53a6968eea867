// Ending things while media streams: hang-ups, sign-outs and zy_UnInitLAN in
// the middle of video, listen and talk, round after round, under the
// sanitizers. Nothing may reach a callback once the ending call returned.
#include "tests/cloud/DrovaneFixture.h"

namespace drovane_test {
namespace {

TEST_F(LanDrovaneTest, EndingCallsSessionsAndTheCoreWhileMediaStreams) {
  for (int round = 0; round < 6; ++round) {
    if (round > 0) {
      // The core may have been ended by the last round: LAN mode again.
      ASSERT_EQ(zy_InitLAN(recorder.User(), &Recorder::OnLanDevice), 0);
    }
    ASSERT_TRUE(SignIn()) << round;
    char video1[40] = {}, video2[40] = {}, listen[40] = {}, talk[40] = {}, lanVideo[40] = {};
    ASSERT_GE(wkzWANCalling(1, 0, video1, "CAM-0001", "H264", 0), 0);
    ASSERT_GE(wkzWANCalling(1, 0, video2, "CAM-0002", "H264", 0), 0);
    ASSERT_GE(wkzWANCalling(2, 0, listen, "CAM-0001", nullptr, 0), 0);
    ASSERT_GE(wkzWANCalling(3, 0, talk, "CAM-0001", nullptr, 0), 0);
    ASSERT_TRUE(recorder.Wait([&] { return HeardFrom("CAM-0004"); }, 5s));
    ASSERT_EQ(wkzLANCalling(1, lanVideo, Node("CAM-0004"), "H264", 0), 1);
    std::vector<std::uint8_t> mic(160, 0x22);
    ASSERT_TRUE(recorder.Wait(
        [&] {
          zy_AudioData(mic.data(), static_cast<int>(mic.size()));
          return recorder.FrameCount(video1) >= 1 && recorder.FrameCount(video2) >= 1 &&
                 recorder.FrameCount(lanVideo) >= 1 && !recorder.Audio().empty();
        },
        15s))
        << round;
    switch (round % 3) {
      case 0:
        wkzWANCloseCall("CAM-0001", video1);
        wkzLANCloseCall(std::atoi(lanVideo));
        wkzLogOut();
        break;
      case 1:
        wkzLogOut();  // with every call still open
        wkzLANCloseCall(std::atoi(lanVideo));
        break;
      default:
        EXPECT_EQ(zy_UnInitLAN(), 0);  // everything at once
        break;
    }
    // What the cloud calls still deliver stops with the session; the LAN dial
    // was hung up or ended with the core.
    std::this_thread::sleep_for(300ms);
    const std::size_t settled = recorder.Blocks() + recorder.Audio().size();
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(recorder.Blocks() + recorder.Audio().size(), settled) << round;
    service->WaitUntil([&] { return service->Calls().empty(); }, 3s);
  }
}

}  // namespace
}  // namespace drovane_test
