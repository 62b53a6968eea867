// LAN mode through the exports: announcements into the cache and the LAN
// device callback, GetLanSysInfo's kinds, network and Wi-Fi settings, the
// Wi-Fi list and LAN dials, against the simulated devices on loopback.
#include "outside/tamsel/ZyCmdPacket.h"
#include "sim/cloudsim/FrameCode.h"
#include "tests/cloud/DrovaneFixture.h"
#include "tests/support/DecodePicture.h"

namespace drovane_test {
namespace {

TEST_F(LanDrovaneTest, AnnouncementsFillTheCacheAndReachTheLanDeviceCallback) {
  bool found = false;
  for (const LanDevice& d : recorder.Lan()) {
    // Devices announce again and again, so one may be recorded several times; each of its entries
    // is checked.
    if (d.key != "CAM-0004") continue;
    found = true;
    EXPECT_EQ(d.video, "H264");
    EXPECT_EQ(d.audio, "G711");
    EXPECT_EQ(d.node, Node("CAM-0004"));
    EXPECT_EQ(d.status, 1);
  }
  // Without this the test would pass when no entry for the device came at all.
  EXPECT_TRUE(found);
  // The offline device announces status 0: cached, not reported.
  const std::string mac = Mac("CAM-0001");
  // Info puts the return value and a colon before the text, so "0:" is success followed by what
  // the call wrote.
  EXPECT_EQ(Info(201, "CAM-0001"),
            "0:ip=192.168.1.101;mask=255.255.255.0;wet=192.168.1.1;dns=192.168.1.1;mac=" + mac + ";flag=1;ver=3;status=0;");
  // The figures agree with each other: size 7600 less use 6 is leftsize 7594.
  EXPECT_EQ(Info(202, "CAM-0001"),
            "0:move=1;outmove=0;auto=1;loopwr=1;splite=10;size=7600;use=6;leftsize=7594;audio=0;stream=1;");
  EXPECT_EQ(Info(204, "CAM-0001"),
            "0:open=0;ip=192.168.1.101;mask=255.255.255.0;wet=192.168.1.1;dns=192.168.1.1;mac=" + mac +
                ";flag=1;sid=;satype=none;keytype=;entype=none;");
  // Info fills the buffer with x beforehand, so the empty text shows that the failing call still
  // wrote a terminator.
  EXPECT_EQ(Info(201, "NO-SUCH"), "-1:");
  // Kinds 205 and 206 do not fail for an unknown device; they answer 0 with a zero value, so the
  // result alone does not prove that a device is known.
  EXPECT_EQ(Info(205, "NO-SUCH"), "0:sens=0;");
  EXPECT_EQ(Info(206, "NO-SUCH"), "0:devtype=0;");
  // Kind 208 is refused even for a device that is in the cache.
  EXPECT_EQ(Info(208, "CAM-0001"), "-1:");
  EXPECT_EQ(GetLanSysInfo(nullptr, 201, "CAM-0001"), -1);
  EXPECT_EQ(zy_LanRefresh(), 0);
}

TEST_F(LanDrovaneTest, SettingTheAddressChangesWhatTheDeviceAnnounces) {
  // The mac line names the device that is to take the settings, as they reach the others as well.
  const std::string settings = "mac=" + Mac("CAM-0001") +
                               "\r\nnewmac=\r\nip=10.1.2.3\r\nnetwet=10.1.2.1\r\nnetmask=255.255.0.0\r\ndns=10.1.2.9\r\n";
  EXPECT_EQ(SetLanDevIP(1, 0, nullptr), -1);
  EXPECT_GT(SetLanDevIP(2, 0, settings.c_str()), 0);
  // The cache follows what the device announces, not what was sent, so the new address shows up
  // only after a later announcement.
  ASSERT_TRUE(recorder.Wait([&] { return Info(201, "CAM-0001").find("ip=10.1.2.3;") != std::string::npos; }, 5s));
  // flag was 1 in the announcements test and is now 2, the value passed first to SetLanDevIP.
  EXPECT_EQ(Info(201, "CAM-0001"), "0:ip=10.1.2.3;mask=255.255.0.0;wet=10.1.2.1;dns=10.1.2.9;mac=" + Mac("CAM-0001") +
                                       ";flag=2;ver=3;status=0;");
  const auto logged = LanCommandsOf("CAM-0001", "NetConfig");
  ASSERT_EQ(logged.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : logged[0].keys) keys.push_back(key);
  // The keys on the wire differ from those in the settings text: the single dns line gives way to
  // dns0 and dns1, and NewMac is sent although newmac was empty.
  EXPECT_EQ(keys, (std::vector<std::string>{"bootproto", "Ip", "netwet", "netmask", "dns0", "dns1", "MacIP", "NewMac",
                                            "MainCmd", "app"}));
  // The other devices heard it too and left their addresses alone.
  EXPECT_TRUE(service->WaitUntil([&] { return LanCommandsOf("CAM-0002", "NetConfig").size() == 1; }, 3s));
  // CAM-0002 logged the command but its mac is not the one named, so its address must stay.
  EXPECT_EQ(Info(201, "CAM-0002").find("10.1.2.3"), std::string::npos);
}

TEST_F(LanDrovaneTest, TheWifiListComesWithItsClosingCallAndWifiSettingsAreSent) {
  ASSERT_GT(DoLanGetWifiSid(0, Mac("CAM-0002").c_str(), 5), 0);
  ASSERT_TRUE(recorder.Wait([&] { return recorder.Wifi().size() >= 2; }, 5s));
  const auto wifi = recorder.Wifi();
  // Each network ends with a colon, the last one too, and the count of 4 is the number of networks
  // in the text.
  EXPECT_EQ(wifi[0], std::make_pair(std::string("sid=cloudsim-home;enc=AES;stype=WPA2PSK:sid=cloudsim-guest;enc=TKIP;"
                                                "stype=WPAPSK:sid=cloudsim-old;enc=WEP;stype=WEP:sid=cloudsim-open;enc="
                                                "NONE;stype=NONE:"),
                                    4));
  // The closing call has a null list, which the recorder stores as "(end)", and a count of 0.
  EXPECT_EQ(wifi[1], std::make_pair(std::string("(end)"), 0));

  const std::string mac = Mac("CAM-0002");
  EXPECT_EQ(SetLanWifi(1, 1, 0, ("mac=" + mac + "\r\nentype=AES\r\n").c_str()), -1);  // Wi-Fi on, no network
  ASSERT_GT(SetLanWifi(1, 1, 0, ("mac=" + mac + "\r\nentype=AES-CCMP\r\nsid=home\r\nstype=WPA2PSK\r\npswd=hunter2\r\n").c_str()), 0);
  ASSERT_TRUE(service->WaitUntil([&] { return !LanCommandsOf("CAM-0002", "700").empty(); }, 3s));
  const auto set = LanCommandsOf("CAM-0002", "700")[0];
  // The settings are translated on the way: AES-CCMP becomes AES, and WPA2PSK becomes wpa2 below.
  EXPECT_EQ(set.Value("encrytype"), "AES");
  EXPECT_EQ(set.Value("wifisid"), "home");
  EXPECT_EQ(set.Value("safetype"), "wpa2");
  EXPECT_EQ(set.Value("wifipassword"), "hunter2");  // the camera's Wi-Fi key goes to it unchanged
  EXPECT_EQ(set.Value("bootproto"), "dhcp");
  // Waits for the device to report Wi-Fi as open; the logged command alone does not change what
  // Info returns.
  ASSERT_TRUE(recorder.Wait([&] { return Info(204, "CAM-0002").find("open=1;") != std::string::npos; }, 5s));
  EXPECT_NE(Info(204, "CAM-0002").find("sid=home;satype=wpa2;"), std::string::npos);

  ASSERT_GT(SetLanWifi(2, 0, 0, ("mac=" + mac + "\r\nsid=ignored\r\n").c_str()), 0);
  ASSERT_TRUE(service->WaitUntil([&] { return LanCommandsOf("CAM-0002", "700").size() == 2; }, 3s));
  // Index 1, because the log still holds the first command. The call without a network returned -1
  // and left no entry.
  const auto off = LanCommandsOf("CAM-0002", "700")[1];
  std::vector<std::string> keys;
  for (const auto& [key, value] : off.keys) keys.push_back(key);
  // Switching Wi-Fi off sends no network fields, so the sid given in the settings does not travel.
  EXPECT_EQ(keys, (std::vector<std::string>{"MainCmd", "isopen", "MacIP", "app"}));
}

TEST_F(LanDrovaneTest, ALanVideoDialDeliversFramesUntilItIsHungUp) {
  char sid[40];
  // The first argument picks the kind of dial: 1 is video, 2 listens and 3 talks, and 4 is
  // refused.
  EXPECT_EQ(wkzLANCalling(4, sid, Node("CAM-0001"), "H264", 0), -1);
  // The call writes its id into sid as decimal text. Frames are filed under that text, and its
  // number is what hangs the call up. A video dial returns 1 on success, while listen and talk
  // return 0.
  ASSERT_EQ(wkzLANCalling(1, sid, Node("CAM-0001"), "H264", 0), 1);
  ASSERT_TRUE(recorder.Wait([&] { return recorder.FrameCount(sid) >= 3; }, 10s));
  const auto dial = LanCommandsOf("CAM-0001", "dial");
  ASSERT_EQ(dial.size(), 1u);
  EXPECT_EQ(dial[0].Value("ftN0"), "video.vbVideo.MPEG4");
  EXPECT_EQ(dial[0].Value("ftN2"), "ZYPCPresent.ZYPCPresent");
  EXPECT_EQ(dial[0].Value("opN2"), sid);
  test_support::PictureDecoder decoder(AV_CODEC_ID_MJPEG);
  int pictures = 0;
  for (const VideoFrame& frame : recorder.Frames(sid)) {
    const auto picture = decoder.Decode(frame.bytes);
    // The decoder may give no picture for a frame; such frames are skipped, and the count after
    // the loop makes sure that enough were read.
    if (!picture) continue;
    const auto code = cloudsim::ReadFrameCode(picture->luma.data(), picture->width, picture->height, picture->width);
    ASSERT_TRUE(code);
    // The code drawn into the picture carries the device's serial, which proves that the video
    // comes from the device that was dialled.
    EXPECT_EQ(code->serial, service->DeviceState("CAM-0001")->serial);
    ++pictures;
  }
  EXPECT_GE(pictures, 2);
  EXPECT_EQ(wkzLANCloseCall(0), -1);
  EXPECT_EQ(wkzLANCloseCall(std::atoi(sid)), 1);
  // Frames may still be on their way after the hang-up, so the count is taken once the service has
  // no call left.
  ASSERT_TRUE(service->WaitUntil([&] { return service->Calls().empty(); }, 3s));
  const std::size_t settled = recorder.FrameCount(sid);
  // At the fixture's 5 frames a second, 600 ms is time for three more frames if the call were
  // still running.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(recorder.FrameCount(sid), settled);
}

TEST_F(LanDrovaneTest, LanListenAndTalkDials) {
  char listen[40];
  ASSERT_EQ(wkzLANCalling(2, listen, Node("CAM-0001"), nullptr, 0), 0);
  ASSERT_TRUE(recorder.Wait([&] { return recorder.Audio().size() >= 8; }, 5s));
  for (const auto& frame : recorder.Audio()) EXPECT_EQ(frame.size(), 80u);
  wkzLANCloseCall(std::atoi(listen));

  char talk[40];
  ASSERT_EQ(wkzLANCalling(3, talk, Node("CAM-0002"), nullptr, 0), 0);
  std::vector<std::uint8_t> buffer(320, 0x11);
  // The goal is 8 * 320 = 2560 bytes, eight buffers if none is lost. The loop may send up to 100,
  // since those sent before the call is up need not arrive.
  for (int i = 0; i < 100 && service->TalkBytes("CAM-0002") < 8 * 320; ++i) {
    zy_AudioData(buffer.data(), static_cast<int>(buffer.size()));
    std::this_thread::sleep_for(10ms);
  }
  // Allows for bytes still on their way when the loop ends.
  EXPECT_TRUE(service->WaitUntil([&] { return service->TalkBytes("CAM-0002") >= 8 * 320; }, 5s));
  wkzLANCloseCall(std::atoi(talk));
}

}  // namespace
}  // namespace drovane_test
