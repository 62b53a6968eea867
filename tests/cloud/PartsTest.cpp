// The library's parts without a network: the dispatchers fed with messages,
// the virtual devices driven as the core drives them, the microphone ring and
// the SD stream parser.
#include <gtest/gtest.h>

#include <random>

#include "cloud/Caches.h"
#include "cloud/Codecs.h"
#include "cloud/Dispatch.h"
#include "cloud/SdStream.h"
#include "cloud/VirtualDevices.h"
#include "outside/tamsel/ZyCmdPacket.h"
#include "tests/cloud/DrovaneTestSupport.h"

namespace drovane_test {
namespace {

using drovane::OnLanMessage;
using drovane::OnWanMessage;

// Sends a packet the way the core would: turned into text and handed over as length and pointer,
// the end mark not counted. The text lives only until the dispatcher returns.
int Feed(int (*dispatch)(int, const void*), const ZyCmdPacket& p) {
  const std::string text = p.PacketToString();
  return dispatch(static_cast<int>(text.size()), text.data());
}

// The same path for LAN messages, which carry a node number besides the text. The dispatcher's
// result is passed back, though the tests look at the recorder instead.
int FeedLan(int node, const ZyCmdPacket& p) {
  const std::string text = p.PacketToString();
  return OnLanMessage(node, static_cast<int>(text.size()), text.data());
}

// Stands in for a running library: the callbacks are registered and the two caches exist, but no
// core or network is started. Messages go straight into the dispatchers and their effects are read
// from the recorder or through GetLanSysInfo.
class PartsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    recorder.RegisterAll();
    zy_InitVideo(recorder.User(), &Recorder::OnVideo);
    InitGetWifiSid(recorder.User(), &Recorder::OnWifi);
    // The caches are made for each test and destroyed after it. The tests share device ids such as
    // D1, so attributes kept from one test could otherwise answer a question in the next.
    drovane::LanInfoCache().Create();
    drovane::DevParamCache().Create();
  }
  void TearDown() override {
    drovane::LanInfoCache().Destroy();
    drovane::DevParamCache().Destroy();
  }
  Recorder recorder;
};

// Sets the pairs in the order given. The values are strings and not literals, so a packet turned
// into text can itself be a value, as the tree items and Wi-Fi lists need.
ZyCmdPacket Packet(std::initializer_list<std::pair<const char*, std::string>> pairs) {
  ZyCmdPacket p;
  for (const auto& [key, value] : pairs) p.SetParam(key, value);
  return p;
}

TEST_F(PartsTest, CloudRepliesBecomeTheirEvents) {
  // Each row holds a message and the one event it must give. The result is not the Flag itself:
  // for message 174, Flag 2 gives 1, Flag 3 gives -2 and Flag 4 gives 2, while message 190 with
  // Flag 3 gives 3. A missing alias is replaced by the device id in message 174 but stays empty in
  // 190.
  struct Case {
    ZyCmdPacket message;
    int event;
    std::string text;
    int length;
  } cases[] = {
      {Packet({{"MainCmd", "174"}, {"Flag", "3"}, {"devid", "D1"}, {"devAlias", "Hall"}, {"userType", "7"}, {"Count", "1"}}),
       103, "result=-2;Count=1;DevFlag=H264;audio=G726;devid=D1;alias=Hall;", 2048},
      {Packet({{"MainCmd", "174"}, {"Flag", "2"}, {"devid", "D2"}}), 103,
       "result=1;Count=0;DevFlag=MPEG4;audio=G729;devid=D2;alias=D2;", 2048},
      {Packet({{"MainCmd", "174"}, {"Flag", "4"}, {"devid", "D3"}, {"userType", "351"}, {"DevFlag", "311"}}), 103,
       "result=2;Count=0;DevFlag=MJPEG;audio=PCM;devid=D3;alias=D3;", 2048},
      {Packet({{"MainCmd", "190"}, {"Flag", "3"}, {"To", "D4"}}), 103,
       "result=3;Count=0;DevFlag=MPEG4;audio=G729;devid=D4;alias=;", 2048},
      {Packet({{"MainCmd", "141"}, {"authstatus", "2"}, {"Flag", "1"}, {"popedom", "9"}, {"To", "D5"}}), 105,
       "devid=D5;flag=7;", 16},
      {Packet({{"MainCmd", "141"}, {"authstatus", "5"}, {"Flag", "1"}, {"To", "D6"}}), 105, "devid=D6;flag=4;", 16},
      {Packet({{"MainCmd", "141"}, {"authstatus", "6"}, {"Flag", "1"}, {"To", "D7"}}), 105, "devid=D7;flag=8;", 16},
      {Packet({{"MainCmd", "17"}, {"event", "eventInviteStatus"}, {"Flag", "20"}, {"To", "D8"}}), 106,
       "devid=D8;flag=2;", 16},
      {Packet({{"MainCmd", "17"}, {"event", "eventOnline"}, {"id", "D9"}}), 104, "D9", 2},
      {Packet({{"MainCmd", "17"}, {"event", "eventOffline"}, {"To", "D10"}}), 108, "D10", 3},
      {Packet({{"MainCmd", "101"}, {"Flag", "0"}}), 101, "2", 0},
      {Packet({{"MainCmd", "161"}, {"Flag", "1"}}), 115, "1", 2},
      {Packet({{"MainCmd", "176"}}), 113, "0", 2},  // no Flag: a failure
  };
  for (const Case& c : cases) {
    recorder.Clear();
    EXPECT_EQ(Feed(OnWanMessage, c.message), 0);
    const auto events = recorder.Events();
    // Exactly one event: a message that reports twice, or under a second event number as well,
    // fails here.
    ASSERT_EQ(events.size(), 1u) << c.message.PacketToString();
    EXPECT_EQ(events[0].event, c.event);
    EXPECT_EQ(events[0].text, c.text);
    // The length is not simply the size of the text. The 103 events above report 2048 for far
    // shorter texts, the flag events 16, and the online event just the two characters of D9.
    EXPECT_EQ(events[0].length, c.length) << c.text;
  }
}

TEST_F(PartsTest, MessagesThatSayNothingUsefulGiveNothing) {
  const ZyCmdPacket nothing[] = {
      Packet({{"MainCmd", "17"}, {"event", "eventInviteStatus"}, {"Flag", "21"}, {"To", "D"}}),
      Packet({{"MainCmd", "17"}, {"event", "eventOnline"}}),  // no device
      Packet({{"MainCmd", "174"}, {"Flag", "2"}}),             // no devid
      Packet({{"MainCmd", "999"}}),
      Packet({{"Flag", "1"}}),
  };
  // The results aren't looked at; what counts is that the recorder is still empty after all of
  // them and the three raw calls below.
  for (const auto& p : nothing) Feed(OnWanMessage, p);
  // A text of one character, then a null pointer with a length of ten, then text that is no
  // packet: each must be turned down without an event and still return 0.
  EXPECT_EQ(OnWanMessage(1, "M"), 0);
  EXPECT_EQ(OnWanMessage(10, nullptr), 0);
  EXPECT_EQ(OnWanMessage(5, "=x=y="), 0);  // does not parse
  EXPECT_TRUE(recorder.Events().empty());

  // A count far beyond the items sent ends at the first missing one, at once.
  ZyCmdPacket tree = Packet({{"MainCmd", "104"}, {"Count", "2147483647"}});
  // The items are numbered from N0. The count is the largest 32-bit int, but there is no ValueN3,
  // so the walk has to end after three items.
  tree.SetParam("ValueN0", Packet({{"TreeType", "1"}, {"formid", "2"}, {"formname", "F"}}).PacketToString());
  tree.SetParam("ValueN1", Packet({{"TreeType", "3"}}).PacketToString());  // another type: no event
  // The alias is there but empty, so the event must show the device id X in its place. It also
  // proves that the item of another type before it was passed over and did not end the walk.
  tree.SetParam("ValueN2", Packet({{"TreeType", "2"}, {"devid", "X"}, {"alias", ""}}).PacketToString());
  // Timed because a loop that believed the count would still give the right events, only after two
  // thousand million lookups.
  const auto started = std::chrono::steady_clock::now();
  Feed(OnWanMessage, tree);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  const auto items = recorder.EventsOf(102);
  ASSERT_EQ(items.size(), 2u);
  // The equals signs and commas are spelled out as %equal% and %comma%. The item has no parent id,
  // which is reported as 0, and the key names are compared letter by letter.
  EXPECT_EQ(items[0].text, "formid%equal%2%comma%parendid%equal%0%comma%formanme%equal%F%comma%type%equal%1");
  EXPECT_NE(items[1].text.find("alias%equal%X%comma%"), std::string::npos);

  // An alias from the wire longer than the old fixed buffer is reported whole.
  recorder.Clear();
  // Longer than the 2048 that the short texts report as their length, so this event can't keep to
  // that figure.
  const std::string alias(3000, 'a');
  Feed(OnWanMessage, Packet({{"MainCmd", "174"}, {"Flag", "2"}, {"devid", "L"}, {"devAlias", alias}}));
  const auto added = recorder.EventsOf(103);
  ASSERT_EQ(added.size(), 1u);
  EXPECT_NE(added[0].text.find(alias + ";"), std::string::npos);
  // Here the length does follow the text, with one more for its end mark.
  EXPECT_EQ(added[0].length, static_cast<int>(added[0].text.size()) + 1);
}

TEST_F(PartsTest, DeviceEventsReachTheirCallbacksAndTheCache) {
  Feed(OnWanMessage, Packet({{"MainCmd", "17"}, {"event", "alarm"}, {"To", "D1"}}));
  // Gives no alarm, as the list below shows; its attributes go into the cache and come back under
  // other names, alertSens as sens and TreeType as devtype.
  Feed(OnWanMessage, Packet({{"MainCmd", "17"}, {"event", "eventInbandDesc"}, {"To", "D1"}, {"alertSens", "6"}, {"TreeType", "322"}}));
  EXPECT_EQ(recorder.Alarms(), std::vector<std::string>{"302:D1"});
  char out[1024];
  EXPECT_EQ(GetLanSysInfo(out, 205, "D1"), 0);
  EXPECT_STREQ(out, "sens=6;");
  EXPECT_EQ(GetLanSysInfo(out, 206, "D1"), 0);
  EXPECT_STREQ(out, "devtype=322;");
}

TEST_F(PartsTest, LanAnnouncementsAndWifiLists) {
  zy_InitLAN(recorder.User(), &Recorder::OnLanDevice);  // no core here: only the registration matters
  // A one-character device id is keyed by the address.
  FeedLan(7, Packet({{"MainCmd", "LocalData"}, {"devid", "A"}, {"Ip", "10.0.0.5"}, {"userType", "381"}, {"status", "1"},
                     {"Count", "2"}, {"bootproto", "static"}}));
  // An announcement with this user type leaves no trace at all: it is neither reported nor stored,
  // so the later question about PC fails with -1.
  FeedLan(8, Packet({{"MainCmd", "LocalData"}, {"devid", "PC"}, {"userType", "zyclient"}, {"status", "1"}}));
  // Differs from the one above: status 10 only keeps the device from being reported, and its data
  // can still be asked for.
  FeedLan(9, Packet({{"MainCmd", "LocalData"}, {"devid", "QUIET"}, {"status", "10"}}));
  FeedLan(0, Packet({{"MainCmd", "LocalData"}, {"devid", "ZY"}, {"ZYID", "44"}, {"status", "2"}}));
  const auto lan = recorder.Lan();
  // Four announcements but two reports, for the first and the last; PC and QUIET are held back.
  ASSERT_EQ(lan.size(), 2u);
  EXPECT_EQ(lan[0].key, "10.0.0.5");
  EXPECT_EQ(lan[0].video, "MPEG4");
  EXPECT_EQ(lan[0].audio, "PCM");
  EXPECT_EQ(lan[0].node, 7);
  EXPECT_EQ(lan[0].count, 2);
  EXPECT_EQ(lan[1].key, "ZY");
  EXPECT_EQ(lan[1].node, 44);  // node 0: the message's ZYID
  EXPECT_EQ(lan[1].video, "H264");  // no userType reads as "H264"
  char out[1024];
  // The cache uses the same key as the report, so the device with the one-character id is found
  // under its address.
  EXPECT_EQ(GetLanSysInfo(out, 201, "10.0.0.5"), 0);
  EXPECT_NE(std::string(out).find("flag=2;"), std::string::npos);
  EXPECT_EQ(GetLanSysInfo(out, 201, "PC"), -1);    // ignored entirely
  EXPECT_EQ(GetLanSysInfo(out, 201, "QUIET"), 0);  // cached, not reported
  EXPECT_EQ(GetLanSysInfo(out, 204, "QUIET"), 0);  // no Wi-Fi attributes: an empty text
  EXPECT_STREQ(out, "");

  // The list is a packet inside the packet's netwet value. With a count of 0 it gives no text,
  // only the end mark.
  FeedLan(7, Packet({{"MainCmd", "LocalWifi"}, {"netwet", Packet({{"Count", "0"}}).PacketToString()}}));
  // The count promises far more than is sent. N0 is taken, N1 has an empty name and is skipped, N2
  // is taken, and the missing N3 ends the list.
  ZyCmdPacket list = Packet({{"Count", "99999"}, {"ValueN0", "home"}, {"WifiSafeType0", "wpa"}, {"ValueN1", ""},
                             {"ValueN2", "x"}});
  FeedLan(7, Packet({{"MainCmd", "LocalWifi"}, {"netwet", list.PacketToString()}}));
  const auto wifi = recorder.Wifi();
  ASSERT_EQ(wifi.size(), 3u);
  EXPECT_EQ(wifi[0], std::make_pair(std::string("(end)"), 0));
  // The 2 counts the networks that were named, not the promised 99999. The type wpa is reported as
  // WPAPSK, and a network without a type as none.
  EXPECT_EQ(wifi[1], std::make_pair(std::string("sid=home;enc=;stype=WPAPSK:sid=x;enc=;stype=none:"), 2));
  EXPECT_EQ(wifi[2], std::make_pair(std::string("(end)"), 0));
}

TEST_F(PartsTest, AudioWritesSplitIntoFourFramesAndVideoNeedsItsHandle) {
  const VirtualDeviceRecord& play = drovane::AudioPlayDevice();
  int out = 0;
  const int handle = play.Open("ZYPCAudioPlay.ZYPCAudioPlay", "", &out);
  // 336 is four parts of 84 bytes, each with 4 bytes in front and 80 of sound. Only the sound may
  // reach the callback.
  std::vector<std::uint8_t> block(336);
  for (int b = 0; b < 4; ++b) {
    // The leading bytes are 0xEE and the rest hold the part's number, so a leading byte let
    // through, a shifted cut or a wrong order each change a frame.
    for (int i = 0; i < 84; ++i) block[static_cast<std::size_t>(b * 84 + i)] = static_cast<std::uint8_t>(i < 4 ? 0xEE : b + 1);
  }
  EXPECT_EQ(play.Write(handle, block.data(), 336), 336);
  std::vector<std::uint8_t> hundred(100, 7);
  // Also split in four, but 100 / 4 = 25 bytes a part, and nothing is taken off the front of
  // these.
  EXPECT_EQ(play.Write(handle, hundred.data(), 100), 100);
  // A write with a handle other than the present one is refused, so late data from an earlier open
  // can't mix with the new one. It must add no frames to the eight counted below.
  EXPECT_EQ(play.Write(handle - 1, hundred.data(), 100), -1);  // an earlier open's handle
  const auto audio = recorder.Audio();
  ASSERT_EQ(audio.size(), 8u);
  for (int b = 0; b < 4; ++b) {
    EXPECT_EQ(audio[static_cast<std::size_t>(b)], std::vector<std::uint8_t>(80, static_cast<std::uint8_t>(b + 1)));
  }
  for (int b = 4; b < 8; ++b) EXPECT_EQ(audio[static_cast<std::size_t>(b)].size(), 25u);

  const VirtualDeviceRecord& present = drovane::PresentDevice();
  // The open arguments carry the call id under which frames are delivered, so opening without them
  // fails. The audio device above was opened with empty ones.
  EXPECT_EQ(present.Open("ZYPCPresent.ZYPCPresent", nullptr, &out), -1);
  // Two opens stand side by side with different call ids, so each write has to find its call by
  // its handle.
  const int a = present.Open("ZYPCPresent.ZYPCPresent", "call-a", &out);
  const int b = present.Open("ZYPCPresent.ZYPCPresent", "call-b", &out);
  // Head word 0x0010, low byte first: codec 1 and fragment 0, a whole frame, followed by two bytes
  // of payload.
  const std::uint8_t whole[] = {0x10, 0x00, 'x', 'y'};
  EXPECT_EQ(present.Write(a, whole, 4), 4);
  EXPECT_EQ(present.Write(b, whole, 4), 4);
  EXPECT_EQ(present.Write(b, whole, 1), -1);  // shorter than its head word
  present.Close(a);
  // Closing a ends only that handle. Its count stays at one frame, and b remains open until its
  // own close.
  EXPECT_EQ(present.Write(a, whole, 4), -1);
  EXPECT_EQ(recorder.FrameCount("call-a"), 1u);
  EXPECT_EQ(recorder.FrameCount("call-b"), 1u);
  EXPECT_EQ(recorder.Frames("call-b")[0].codec, 1);
  present.Close(b);
}

TEST_F(PartsTest, TheMicrophoneRingHoldsAtMostItsSlotsAndReadsFourAtATime) {
  drovane::MicRing ring;
  std::vector<std::uint8_t> buffer(64, 1);
  // A refused first buffer must not fix the ring's length; the 64 bytes queued next do that.
  EXPECT_EQ(ring.Queue(buffer.data(), 8), 0);  // before the ring exists: too short to make it
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ring.Queue(buffer.data(), 64), 64);
  std::vector<std::uint8_t> out(1024);
  int flag = 0;
  // Fewer than four buffers give nothing and are left in place, so the three are still counted
  // afterwards.
  EXPECT_EQ(ring.Take(out.data(), 1024, &flag), 0);  // three queued: nothing yet
  EXPECT_EQ(ring.Queued(), 3);
  EXPECT_EQ(ring.Queue(buffer.data(), 65), 0);  // longer than the ring's buffers: dropped
  // Starts at the three buffers already queued, so the sum can be compared with the full number of
  // slots. The 200 attempts are meant to run past the free ones; each refused buffer returns 0 and
  // adds nothing.
  int accepted = 3;
  for (int i = 0; i < 200; ++i) accepted += ring.Queue(buffer.data(), 32) > 0;
  EXPECT_EQ(accepted, drovane::MicRing::kSlots);
  // A buffer keeps its own length: the oldest four are three of 64 and the first of 32, so 224
  // bytes come out.
  EXPECT_EQ(ring.Take(out.data(), 1024, &flag), 3 * 64 + 32);  // the oldest four, in order
  EXPECT_EQ(flag, 257);
  // Buffers are handed out whole. Three of 32 make 96, and a fourth would need 128, more than the
  // 100 bytes offered.
  EXPECT_EQ(ring.Take(out.data(), 100, &flag), 96);  // three 32-byte buffers fit in 100
  // Clearing drops the buffers and the fixed length with them, so the next buffer accepted sets a
  // new one.
  ring.Clear();
  EXPECT_EQ(ring.Queued(), 0);
  EXPECT_EQ(ring.Queue(buffer.data(), 16), 16);  // made again with the new length
}

// ---- the SD stream ----

std::vector<std::uint8_t> Frame(std::uint32_t word2, std::size_t payload, std::uint8_t fill) {
  // Builds one frame as the parser expects it: a start mark, the 32-bit word at byte 8, the
  // payload length at byte 12, and zeros up to byte 24. Both numbers are stored low byte first.
  std::vector<std::uint8_t> f = {0, 0, 1, 0xFC, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(word2 >> (8 * i)));
  for (int i = 0; i < 4; ++i) f.push_back(static_cast<std::uint8_t>(payload >> (8 * i)));
  f.resize(24, 0);
  f.push_back(0x12);  // head word: codec 1, key 0... (0x0012 = fragment 2, codec 1)
  f.push_back(0x00);
  // The payload length includes the two bytes of the head word. A payload of 40 therefore holds 38
  // bytes of fill, and a payload of 1 cuts the head word in half.
  f.resize(24 + payload, fill);
  return f;
}

// What the parser delivered, in order: entry i of both lists belongs to the same frame.
struct Parsed {
  std::vector<std::uint32_t> words;
  std::vector<std::size_t> lengths;
};

// Feeds the stream to a fresh parser in pieces of the given size, which must not be zero or the
// loop would never advance. With no pointer the stream counts as current throughout; otherwise the
// value is read anew whenever the parser asks.
Parsed ParseAll(const std::vector<std::uint8_t>& stream, std::size_t piece, bool* stillCurrent = nullptr) {
  drovane::SdStreamParser parser;
  parser.Reset();
  Parsed parsed;
  const auto deliver = [&](std::uint32_t w, const std::uint8_t*, std::size_t n) {
    parsed.words.push_back(w);
    parsed.lengths.push_back(n);
  };
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    // The last piece is shortened to what remains, so the stream is never read past its end.
    const std::size_t n = std::min(piece, stream.size() - at);
    parser.Feed(stream.data() + at, static_cast<int>(n), [&] { return stillCurrent == nullptr || *stillCurrent; }, deliver);
  }
  // Delivers what is still complete in the buffer at the end of the download; without it the last
  // frame of a file could be lost.
  parser.Finish(deliver);
  return parsed;
}

// The video input a call asks for, by codec, stream, channel and kind of
// call: the channel suffix belongs to "zydvr" alone, and cloud H.264 picks its
// source by stream.
TEST(VideoInputNameTest, EveryCodecAndKindOfCallNamesItsInput) {
  using K = drovane::VideoCall;
  // Channels count from 0 but the names from 1, so channel 3 gives subVideo_4. An unknown codec
  // leaves the name bare after its last dot, except in a call with a password, where it falls back
  // to MPEG4, as a null codec does.
  struct Row {
    const char* codec;
    int stream;
    int channel;
    K kind;
    const char* input;
  };
  const Row rows[] = {
      {"MPEG4", 0, 0, K::kCloud, "video.vbVideo.MPEG4"},
      {"MPEG4", 1, 3, K::kCloudWithPassword, "video.vbVideo.MPEG4"},
      {"MPEG4", 0, 2, K::kLan, "video.vbVideo.MPEG4"},
      {"MJPEG", 0, 0, K::kCloud, "video.vbVideo.MPEG4"},
      {"MJPEG", 0, 1, K::kLan, "video.vbVideo.MPEG4"},
      {"zydvr", 0, 0, K::kCloud, "video.vbVideo.subVideo_1"},
      {"zydvr", 1, 3, K::kCloudWithPassword, "video.vbVideo.subVideo_4"},
      {"zydvr", 0, 15, K::kLan, "video.vbVideo.subVideo_16"},
      {"H264", 0, 0, K::kCloud, "video.vbVideo.M_JPEG"},
      {"H264", 1, 0, K::kCloud, "video.vbVideo.MPEG4"},
      {"H264", 2, 5, K::kCloud, "video.vbVideo.M_JPEG"},
      {"H264", 0, 0, K::kCloudWithPassword, "video.vbVideo.M_JPEG"},
      {"H264", 1, 2, K::kCloudWithPassword, "video.vbVideo.MPEG4"},
      {"H264", 0, 4, K::kLan, "video.vbVideo.MPEG4"},
      {"G726", 0, 0, K::kCloud, "video.vbVideo."},
      {"G726", 0, 0, K::kCloudWithPassword, "video.vbVideo.MPEG4"},
      {"", 1, 2, K::kLan, "video.vbVideo."},
      {nullptr, 0, 0, K::kCloudWithPassword, "video.vbVideo.MPEG4"},
  };
  for (const Row& row : rows) {
    // The codec is null in one row, and a null text must not be sent to the message stream.
    EXPECT_EQ(drovane::VideoInputName(row.codec, row.stream, row.channel, row.kind), row.input)
        << (row.codec ? row.codec : "null") << " stream " << row.stream << " channel " << row.channel << " kind "
        << static_cast<int>(row.kind);
  }
}

TEST(SdStreamTest, FramesComeOutWholeHoweverTheStreamIsCut) {
  std::vector<std::uint8_t> stream(drovane::SdStreamParser::kHeadBytes, 0);
  // The file head holds what looks like a frame: it must never be delivered.
  const auto fake = Frame(999, 10, 1);
  // Placed inside the head, not at its end, so a parser that looked for start marks from the first
  // byte would deliver the word 999.
  std::copy(fake.begin(), fake.end(), stream.begin() + 100);
  // The lengths run from 100 to 803 and no two are alike, so a frame cut or joined wrongly can't
  // pass for another.
  for (std::uint32_t i = 0; i < 20; ++i) {
    const auto f = Frame(i * 10, 100 + i * 37, static_cast<std::uint8_t>(i));
    stream.insert(stream.end(), f.begin(), f.end());
    // Blocks that aren't frames stand between the frames and must be stepped over: 16 bytes after
    // every third frame and 72 after every fifth. After frames 0 and 15 both follow, one behind
    // the other.
    if (i % 3 == 0) stream.insert(stream.end(), {'I', 'D', 'E', 'X', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    if (i % 5 == 0) {
      stream.insert(stream.end(), {'U', 'S', 'E', 'R'});
      stream.resize(stream.size() + 68, 0);
    }
  }
  const auto last = Frame(5000, 3, 9);  // ends the file right after its head and payload
  stream.insert(stream.end(), last.begin(), last.end());
  // Single bytes cut every head and start mark apart, 3 and 97 fall out of step with the frames,
  // and the last size gives it all in one go. That one works only while the stream fits the
  // parser's buffer, as more at once is refused.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{97}, std::size_t{4096}, stream.size()}) {
    const Parsed parsed = ParseAll(stream, piece);
    ASSERT_EQ(parsed.words.size(), 21u) << "pieces of " << piece;
    for (std::uint32_t i = 0; i < 20; ++i) {
      EXPECT_EQ(parsed.words[i], i * 10);
      // The parser's length is the whole payload, with the head word still in it.
      EXPECT_EQ(parsed.lengths[i], 100 + i * 37u);
    }
    EXPECT_EQ(parsed.words[20], 5000u);  // the last frame comes at the end of the download
  }
}

TEST(SdStreamTest, BadLengthsAndCutFramesBreakNothing) {
  std::vector<std::uint8_t> stream(drovane::SdStreamParser::kHeadBytes, 0);
  const auto add = [&](const std::vector<std::uint8_t>& bytes) { stream.insert(stream.end(), bytes.begin(), bytes.end()); };
  add(Frame(1, 50, 1));
  auto huge = Frame(2, 10, 0x55);
  // Low byte first this is 0xFFFFFFF0. Adding the 24 bytes of the head in 32 bits gives 8, which
  // would look like a short, complete frame.
  huge[12] = 0xF0, huge[13] = 0xFF, huge[14] = 0xFF, huge[15] = 0xFF;  // a length that wraps when 24 is added
  // Only the head is added, so the next real frame starts right behind it. The parser has to get
  // past the bad head without skipping what follows.
  add(std::vector<std::uint8_t>(huge.begin(), huge.begin() + 24));
  add(Frame(3, 1, 7));  // too short to hold its head word: skipped
  add(Frame(4, 50, 4));
  auto cut = Frame(5, 5000, 5);
  // The head promises 5000 bytes but only 176 follow it, so even the end of the download must not
  // deliver this frame.
  cut.resize(200);  // the file ends inside this frame
  add(cut);
  const Parsed parsed = ParseAll(stream, 333);
  // The words of the bad length, the short frame and the cut frame are missing, while frame 4
  // behind the first two still comes out.
  EXPECT_EQ(parsed.words, (std::vector<std::uint32_t>{1, 4}));

  // Too much at once is refused; a stream that is no longer current stops.
  drovane::SdStreamParser parser;
  parser.Reset();
  std::vector<std::uint8_t> tooMuch(drovane::SdStreamParser::kBufferBytes + 1, 0);
  int calls = 0;
  parser.Feed(tooMuch.data(), static_cast<int>(tooMuch.size()), [] { return true; },
              [&](std::uint32_t, const std::uint8_t*, std::size_t) { ++calls; });
  // The oversized piece is refused as a whole: not even the part that would have fitted is kept.
  EXPECT_EQ(parser.Buffered(), 0u);
  bool current = false;
  std::vector<std::uint8_t> one(drovane::SdStreamParser::kHeadBytes, 0);
  const auto f = Frame(8, 20, 1);
  one.insert(one.end(), f.begin(), f.end());
  // The stream is never current, so Feed only stores the bytes. Finish doesn't ask whether it is
  // current, so the one frame comes out there.
  const Parsed stale = ParseAll(one, 1000, &current);
  EXPECT_EQ(stale.words.size(), 1u);  // kept, and parsed at the end of the download
  EXPECT_EQ(calls, 0);
}

TEST(SdStreamTest, EveryDownloadSkipsItsOwnHead) {
  // This test has no fixture, so it makes its own recorder and registers just the callback it
  // needs.
  Recorder recorder;
  zy_InitSdData(recorder.User(), &Recorder::OnSdData);
  const VirtualDeviceRecord& drive = drovane::DriveTransferDevice();
  std::vector<std::uint8_t> stream(drovane::SdStreamParser::kHeadBytes, 0);
  const auto f = Frame(77, 40, 3);
  stream.insert(stream.end(), f.begin(), f.end());
  // The same file is sent twice through the one device. If the second open didn't start afresh,
  // its file head would be read as stream data.
  for (int download = 0; download < 2; ++download) {
    int out = 0;
    const int handle = drive.Open("ZYDriveTransf.ZYDriveTransf", "", &out);
    EXPECT_EQ(drive.Write(handle, stream.data(), static_cast<int>(stream.size())), static_cast<int>(stream.size()));
    // A handle that isn't the open one is refused, and its ten bytes must not disturb the download
    // in progress.
    EXPECT_EQ(drive.Write(handle + 1, stream.data(), 10), -1);
    drive.Close(handle);
    drive.Close(handle);  // an old handle: no second end mark
  }
  const auto sd = recorder.Sd();
  // Two entries for each download: its frame at the even index and its end mark, with length -2,
  // right after.
  ASSERT_EQ(sd.size(), 4u);
  for (int download = 0; download < 2; ++download) {
    EXPECT_EQ(sd[static_cast<std::size_t>(2 * download)].value, 77);
    // The 40 bytes of payload less the two of the head word, which is taken off before this
    // callback, unlike in the parser's own delivery.
    EXPECT_EQ(sd[static_cast<std::size_t>(2 * download)].length, 38);
    EXPECT_EQ(sd[static_cast<std::size_t>(2 * download)].codec, 1);
    EXPECT_EQ(sd[static_cast<std::size_t>(2 * download + 1)].length, -2);
  }
}

}  // namespace
}  // namespace drovane_test
