// Device connections of channel nodes against simulated cameras on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "client/devices/model/DeviceNodes.h"
#include "client/devices/model/IDevice.h"
#include "platform/sys/TextLimit.h"
#include "tests/client/devices/model/DeviceTestSupport.h"
#include "tests/platform/sys/TestSupport.h"

namespace devices_testing {
namespace {

// Gives each test a library session and a temporary directory. Cameras, sinks and nodes are locals
// of the test bodies, so they are destroyed before these members, and a node still connected at
// the end of a test closes while the session exists.
class DeviceConnectionTest : public ::testing::Test {
 protected:
  // Opens the channel's video into the sink and waits for "connected".
  void OpenAndConnect(CIDevice& channel, TestSink& sink) {
    // OpenVideo returning 1 does not yet mean connected; the login goes on in the background and
    // its outcome arrives as an event under the channel's uid, which is why the helper waits.
    ASSERT_EQ(channel.OpenVideo(&sink), 1);
    ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(channel.GetNodeUID(), KERROWIN_STATE_CONNECTED))
        << "never connected";
  }

  std::filesystem::path Path(const std::string& name) const { return dir_.path() / name; }

  DeviceLibrarySession session_;
  platform::sys::testing_support::TempDir dir_;
};

// Calls the channel's operations before any OpenVideo. Most answer 0, and the login counts at the
// end prove that none of them opened a connection as a side effect.
TEST_F(DeviceConnectionTest, WithoutAConnectionOperationsAnswerZeroAndTheRecordStateStillWorks) {
  auto camera = StartCamera(SmallCamera("127.0.0.21"));
  TestSink sink(32, 24);
  CIPCamera cameraNode(CameraRecordFor(*camera));
  auto channel = MakeChannel(cameraNode, 1);
  KerrowinVideoInfo info{};
  platform::sys::Rect zoom{0, 0, 10, 10};

  EXPECT_FALSE(channel->IsOpen());
  EXPECT_EQ(channel->GetConnectState(), 0);
  // The exception: attaching a window answers 1 without a connection, yet no video counts as
  // attached afterwards.
  EXPECT_EQ(channel->AttachWindow(&sink), 1);
  EXPECT_FALSE(channel->IsVideoAttached());
  EXPECT_EQ(channel->CapturePicture(Path("a.jpg").string()), 0);
  EXPECT_EQ(channel->StopRecord(), 0);
  EXPECT_EQ(channel->StartAlarmRecord(Path("a.avi").string(), 10), 0);
  EXPECT_EQ(channel->StopAlarmRecord(), 0);
  EXPECT_EQ(channel->SetSound(true), 0);
  EXPECT_EQ(channel->SetTalk(true), 0);
  EXPECT_EQ(channel->PTZControl(KERROWIN_PTZ_UP, 5, 0), 0);
  EXPECT_EQ(channel->SetDrawCallback(nullptr, 0), 0);
  EXPECT_EQ(channel->GetVideoSize(&info), 0);
  EXPECT_EQ(channel->ResetDigitalZoom(), 0);
  EXPECT_EQ(channel->SetRestoreFrame(1), 0);
  // These three return nothing; the test only requires that they can be called without a
  // connection.
  channel->SetDigitalZoom(&zoom);
  channel->UseOverlay(1, 2);
  channel->VideoEnhanceMode(1);
  EXPECT_EQ(channel->CloseVideo(), 0);
  EXPECT_EQ(camera->LoginsAccepted() + camera->LoginsRefused(), 0) << "nothing reached the camera";

  // The path is kept, but reported only while a record state is set.
  EXPECT_EQ(channel->StartRecord(Path("r.avi").string(), 60), 0);
  // StartRecord failed, so the state is 0 and the file is hidden, although the path was
  // remembered. Setting state 2 by hand below makes that same path appear.
  EXPECT_EQ(channel->GetRecordState(), 0);
  EXPECT_EQ(channel->GetRecordFile(), "");
  channel->SetRecordState(2);
  EXPECT_EQ(channel->GetRecordState(), 2);
  EXPECT_EQ(channel->GetRecordFile(), Path("r.avi").string());
  // IsRecording does not follow the record state: the state is 2 here, but nothing is being
  // recorded.
  EXPECT_FALSE(channel->IsRecording());
}

TEST_F(DeviceConnectionTest, ChannelOpensVideoReachesConnectedAndReportsItsUid) {
  auto camera = StartCamera(SmallCamera("127.0.0.22"));
  TestSink sink(64, 48);
  TestSink other(32, 24);
  CIPCamera cameraNode(CameraRecordFor(*camera));
  auto channel = MakeChannel(cameraNode, 1);
  OpenAndConnect(*channel, sink);
  const int uid = channel->GetNodeUID();
  EXPECT_TRUE(channel->IsOpen());
  EXPECT_TRUE(channel->IsVideoAttached());
  EXPECT_EQ(channel->GetConnectState(), 1);
  // Every recorded event must carry the node's uid in both fields, since that is how a receiver
  // finds the channel an event belongs to.
  for (const DeviceEvent& e : DeviceEventRecorder::Instance().Events()) {
    EXPECT_EQ(e.context, uid);
    EXPECT_EQ(e.valueB, uid);
  }
  ASSERT_NE(sink.WaitFrames(2), nullptr);
  KerrowinVideoInfo info{};
  ASSERT_EQ(channel->GetVideoSize(&info), 1);
  EXPECT_EQ(info.width, 160);  // the channel's stream type: sub
  EXPECT_EQ(info.channelNo, 1);

  // An open connection is reused: a second open only moves the video.
  EXPECT_EQ(channel->OpenVideo(&other), 1);
  EXPECT_NE(other.WaitFrames(2), nullptr);
  // Still one login after two OpenVideo calls, which shows that the second call reused the
  // connection.
  EXPECT_EQ(camera->LoginsAccepted(), 1);
  EXPECT_EQ(channel->AttachWindow(nullptr), 1);
  EXPECT_FALSE(channel->IsVideoAttached());
  EXPECT_TRUE(channel->IsOpen()) << "detaching keeps the connection";

  // CloseVideo gives 0 here although it closed an open connection, just as it does without one, so
  // its result is no sign of success.
  EXPECT_EQ(channel->CloseVideo(), 0);
  EXPECT_FALSE(channel->IsOpen());
  EXPECT_EQ(channel->GetConnectState(), 0);
  // The camera notices the end of the session on its own side and somewhat later, so the count is
  // polled instead of read once.
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 0; }, 10s));
}

TEST_F(DeviceConnectionTest, TwoChannelsOfOneCameraGetTheirOwnStreams) {
  auto camera = StartCamera(SmallCamera("127.0.0.23", 2));
  TestSink sink1(64, 48), sink2(64, 48);
  CIPCamera cameraNode(CameraRecordFor(*camera));
  auto first = MakeChannel(cameraNode, 1, KERROWIN_STREAM_MAIN);
  auto second = MakeChannel(cameraNode, 2, KERROWIN_STREAM_SUB);
  OpenAndConnect(*first, sink1);
  OpenAndConnect(*second, sink2);
  // Each channel logs in for itself even though both share one camera node, hence two sessions.
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 2; }, 10s));

  KerrowinVideoInfo info1{}, info2{};
  ASSERT_EQ(first->GetVideoSize(&info1), 1);
  ASSERT_EQ(second->GetVideoSize(&info2), 1);
  EXPECT_EQ(info1.channelNo, 1);
  EXPECT_EQ(info2.channelNo, 2);
  EXPECT_EQ(info1.width, 320);  // main
  EXPECT_EQ(info2.width, 160);  // sub

  // Each channel's pictures have their own background colour.
  const auto frame1 = sink1.WaitFrames(2);
  const auto frame2 = sink2.WaitFrames(2);
  ASSERT_NE(frame1, nullptr);
  ASSERT_NE(frame2, nullptr);
  int differing = 0;
  // Compares the first three bytes of row 2 in both frames and counts those that differ. One
  // differing byte is enough to tell the two background colours apart.
  for (int byte = 0; byte < 3; ++byte) differing += frame1->Row(2)[byte] != frame2->Row(2)[byte];
  EXPECT_GT(differing, 0);

  // Closing one leaves the other streaming.
  first->CloseVideo();
  // The count is taken after the close, so the three frames awaited next must arrive while only
  // the second channel is open.
  const int before = sink2.Count();
  EXPECT_NE(sink2.WaitFrames(before + 3), nullptr);
  EXPECT_TRUE(second->IsOpen());
  EXPECT_EQ(second->GetConnectState(), 1);
}

TEST_F(DeviceConnectionTest, OnlyChannelsWithAUsableCameraLogIn) {
  auto camera = StartCamera(SmallCamera("127.0.0.24"));
  TestSink sink(32, 24);
  TDeviceRecord cameraRecord = CameraRecordFor(*camera);
  CIPCamera cameraNode(cameraRecord);
  CDevArea area(cameraRecord);
  // Camera and area nodes refuse to open video; only a channel does. The direct Login on the
  // camera node below gives 0 too.
  EXPECT_EQ(cameraNode.OpenVideo(&sink), 0);
  EXPECT_EQ(area.OpenVideo(&sink), 0);
  EXPECT_EQ(cameraNode.Login(KERROWIN_STREAM_SUB, cameraNode.GetNodeUID()), 0);

  // A channel without a parent has no camera to take an address or a login from, so opening it
  // fails.
  CChannel orphan(ChannelRecord(1));
  EXPECT_EQ(orphan.OpenVideo(&sink), 0);

  // The channel number travels in one byte, and 257 - 256 = 1. The call has to be refused, or the
  // user would see another channel's picture.
  auto beyondTheByte = MakeChannel(cameraNode, 257);  // would open channel 1
  EXPECT_EQ(beyondTheByte->OpenVideo(&sink), 0);

  // The library refuses a block without an address: no handle, and the next
  // open logs in again with what the camera says then.
  cameraNode.SetIP("");
  auto channel = MakeChannel(cameraNode, 1);
  EXPECT_EQ(channel->OpenVideo(&sink), 0);
  EXPECT_FALSE(channel->IsOpen());
  // Changing the camera node is enough: the channel made earlier takes the address from its parent
  // at each open, so the same object now connects.
  cameraNode.SetIP(camera->Config().address);
  OpenAndConnect(*channel, sink);
  // Exactly one login in the whole test, so none of the refused attempts above was accepted by the
  // camera.
  EXPECT_EQ(camera->LoginsAccepted(), 1);
}

TEST_F(DeviceConnectionTest, ConnectStateIsTheLibraryStatePlusOne) {
  auto camera = StartCamera(SmallCamera("127.0.0.25"));
  TestSink sink(32, 24);
  TDeviceRecord record = CameraRecordFor(*camera);
  CIPCamera good(record);
  // The record is reused for a second node at the same camera. It gets a wrong password and,
  // below, a uid of its own, because events are waited for by uid.
  platform::sys::CopyToField(record.LoginPsw, sizeof record.LoginPsw, "wrong");
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  CIPCamera refused(record);
  auto connected = MakeChannel(good, 1);
  auto unauthorised = MakeChannel(refused, 1);
  OpenAndConnect(*connected, sink);
  EXPECT_EQ(connected->GetConnectState(), 1);

  ASSERT_EQ(unauthorised->OpenVideo(&sink), 1);
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(unauthorised->GetNodeUID(), KERROWIN_STATE_FAILED));
  // The shift by one keeps 0 free for a channel that has no connection at all. Code that compares
  // this result with a KERROWIN_STATE_ constant has to add 1 to the constant.
  EXPECT_EQ(unauthorised->GetConnectState(), KERROWIN_STATE_UNAUTHORISED + 1);
  EXPECT_TRUE(unauthorised->IsOpen()) << "the library keeps retrying";
}

TEST_F(DeviceConnectionTest, StartRecordSetsTheStateOnlyWhenRecordingStarted) {
  auto camera = StartCamera(SmallCamera("127.0.0.26"));
  TestSink sink(32, 24);
  CIPCamera cameraNode(CameraRecordFor(*camera));
  auto channel = MakeChannel(cameraNode, 1);
  const int uid = channel->GetNodeUID();
  OpenAndConnect(*channel, sink);

  // Connected, but the library cannot open the file.
  std::ofstream(Path("file")) << "x";
  // "file" was just written as an ordinary file, so no path below it can be created and the
  // recording fails although the channel is connected. The failure must leave state 0 and no
  // reported file.
  EXPECT_EQ(channel->StartRecord((Path("file") / "a.avi").string(), 60), 0);
  EXPECT_EQ(channel->GetRecordState(), 0);
  EXPECT_FALSE(channel->IsRecording());
  EXPECT_EQ(channel->GetRecordFile(), "");

  // Recording starts: state 5 and the file until it stops.
  const std::string path = (Path("Record") / "2026_01_02" / "ch1.avi").string();
  EXPECT_EQ(channel->StartRecord(path, 60), 1);
  EXPECT_EQ(channel->GetRecordState(), 5);
  EXPECT_TRUE(channel->IsRecording());
  EXPECT_EQ(channel->GetRecordFile(), path);
  EXPECT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_RECORD_STARTED));
  // Pictures shown after the start were recorded too (a recording without
  // one leaves no file).
  ASSERT_NE(sink.WaitFrames(sink.Count() + 3), nullptr);
  EXPECT_EQ(channel->StopRecord(), 1);
  EXPECT_EQ(channel->GetRecordState(), 0);
  EXPECT_EQ(channel->GetRecordFile(), "");
  EXPECT_TRUE(std::filesystem::exists(path));

  // The camera goes away: the library reports the loss and refuses.
  camera->Stop();
  ASSERT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_STATE_LOST));
  // The event and the channel's own state may change at slightly different moments, so the test
  // also waits until the state has left 1 before it tries to record.
  ASSERT_TRUE(camera->WaitUntil([&] { return channel->GetConnectState() != 1; }, 10s));
  EXPECT_EQ(channel->StartRecord(path, 60), 0);
  EXPECT_EQ(channel->GetRecordState(), 0);
  EXPECT_FALSE(channel->IsRecording());
  EXPECT_EQ(channel->GetRecordFile(), "");
}

TEST_F(DeviceConnectionTest, AlarmRecordSnapshotSoundTalkAndPtzGoThroughTheConnection) {
  auto camera = StartCamera(SmallCamera("127.0.0.27", 2));
  TestSink sink(32, 24);
  CIPCamera cameraNode(CameraRecordFor(*camera));
  // Channel 2 and not 1, so that the talk bytes and the PTZ entry checked below show that the
  // channel number is really passed on.
  auto channel = MakeChannel(cameraNode, 2);
  const int uid = channel->GetNodeUID();
  OpenAndConnect(*channel, sink);

  const std::string alarmPath = Path("alarm.avi").string();
  EXPECT_EQ(channel->StartAlarmRecord(alarmPath, 30), 1);
  EXPECT_TRUE(channel->IsAlarmRecording());
  EXPECT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_ALARM_RECORD_STARTED));
  ASSERT_NE(sink.WaitFrames(sink.Count() + 3), nullptr);  // pictures for the file
  EXPECT_EQ(channel->StopAlarmRecord(), 1);
  EXPECT_FALSE(channel->IsAlarmRecording());
  // Stopping again answers 1 although no alarm recording runs any more. With a connection the call
  // succeeds either way; without one it gives 0.
  EXPECT_EQ(channel->StopAlarmRecord(), 1);
  EXPECT_TRUE(std::filesystem::exists(alarmPath));

  const std::string jpeg = Path("snap.jpg").string();
  EXPECT_NE(channel->CapturePicture(jpeg, 123), 0);
  EXPECT_TRUE(DeviceEventRecorder::Instance().WaitFor(uid, KERROWIN_EVENT_SNAPSHOT_SAVED));
  EXPECT_TRUE(std::filesystem::exists(jpeg));

  EXPECT_EQ(channel->SetSound(true), 1);
  EXPECT_TRUE(channel->IsSoundOn());
  EXPECT_EQ(channel->SetTalk(true), 1);
  EXPECT_TRUE(channel->IsTalking());
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->TalkBytes(2) > 0; }, 10s));
  EXPECT_EQ(channel->SetSound(false), 1);
  EXPECT_FALSE(channel->IsSoundOn());

  EXPECT_EQ(channel->PTZControl(KERROWIN_PTZ_LEFT, 20, 0), 1);
  EXPECT_EQ(channel->PTZControl(99, 1, 0), 0) << "refused by the library";
  // The command reaches the camera after PTZControl has returned, so the log is polled before its
  // first entry is read.
  ASSERT_TRUE(camera->WaitUntil([&] { return !camera->PtzLog().empty(); }, 10s));
  EXPECT_EQ(camera->PtzLog()[0].channel, 2);
  EXPECT_EQ(camera->PtzLog()[0].command, KERROWIN_PTZ_LEFT);

  // Closing ends everything with the connection; the record file survives.
  channel->StartRecord(Path("r.avi").string(), 60);
  channel->StartAlarmRecord(alarmPath, 30);
  // Both recordings are running at this point, and Close has to end them along with the talk. The
  // record state drops to 0, but the path stays, which setting the state by hand shows below.
  channel->Close();
  EXPECT_FALSE(channel->IsTalking());
  EXPECT_FALSE(channel->IsAlarmRecording());
  EXPECT_EQ(channel->GetRecordState(), 0);
  channel->SetRecordState(1);
  EXPECT_EQ(channel->GetRecordFile(), Path("r.avi").string());
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 0; }, 10s));
}

TEST_F(DeviceConnectionTest, DeletingAConnectedNodeClosesItsConnection) {
  auto camera = StartCamera(SmallCamera("127.0.0.28"));
  TestSink sink(32, 24);
  CIPCamera cameraNode(CameraRecordFor(*camera));
  auto channel = MakeChannel(cameraNode, 1);
  OpenAndConnect(*channel, sink);
  // Waits for the session to appear first; otherwise the check for 0 sessions below could pass
  // before the camera had counted the login.
  ASSERT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 1; }, 10s));
  channel.reset();
  EXPECT_TRUE(camera->WaitUntil([&] { return camera->Sessions() == 0; }, 10s));
}

}  // namespace
}  // namespace devices_testing
