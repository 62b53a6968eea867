/*
 * Builds the surroundings a CEngine needs in a test and keeps what the engine does to them. SetUp
 * maps the drives C and D to folders, fills the configuration and starts the log; AddCamera then
 * registers a camera with fake channels, and MakeEngine joins all of it in an EngineContext. The
 * engine's calls end in the vectors of WindowsRecorder and FakeChannel, while messages posted to
 * the receiver wait until the test pumps its queue. TearDown ends the engine before the log and
 * the channels it was given.
 */
#include "tests/client/shell/engine/EngineTestSupport.h"

#include "client/devices/model/DbFunctions.h"
#include "client/devices/model/NodeUid.h"
#include "platform/sys/TextLimit.h"
#include "tests/support/BuildPaths.h"

namespace engine_test {

namespace fs = std::filesystem;
using platform::sys::testing_support::WriteBytes;

TestServices::TestServices() {
  language_.SetFile((std::string(test_support::kSourceDir) + "/data/lang/Lang_EN.ini").c_str());
}

void WindowsRecorder::SetTreeChannelState(CIDevice* channel, int state, int flag) {
  // A call without a channel still leaves an entry, with uid 0, so tests can count every call.
  tree.push_back({channel != nullptr ? channel->GetNodeUID() : 0, state, flag});
}

void WindowsRecorder::ShowWindowStatus(CIDevice* channel, int state, int arg) {
  windows.push_back({channel != nullptr ? channel->GetNodeUID() : 0, state, arg});
}

bool WindowsRecorder::IsManualRecording(CIDevice* channel) {
  return channel != nullptr && manualRecording.count(channel->GetNodeUID()) != 0;
}

void WindowsRecorder::AlarmCapture(CIDevice* channel) {
  if (channel != nullptr) captures.push_back(channel->GetNodeUID());
}

int FakeChannel::StartRecord(const std::string& path, int secondsPerFile) {
  // Kept before the result is looked at, so refused attempts count too: with startResult 0, ten
  // schedule ticks leave ten paths here while the state and the current file stay as they were.
  started.push_back(path);
  lengths.push_back(secondsPerFile);
  if (startResult != 1) return startResult;
  file_ = path;
  SetRecordState(5);
  return 1;
}

int FakeChannel::StopRecord() {
  ++stops;
  // After this GetRecordFile answers an empty string, so whoever needs the file's name must read
  // it before stopping.
  file_.clear();
  SetRecordState(0);
  return 1;
}

int FakeChannel::StartAlarmRecord(const std::string& path, int) {
  alarmStarted.push_back(path);
  // Shares startResult with the normal recording. A refused start also clears the flag.
  alarmRecording_ = startResult == 1;
  return startResult;
}

std::intptr_t EngineReceiver::OnMessage(platform::msg::Message& message) {
  received.push_back(message.id);
  // The engine pointer is null while engines are exchanged and after TearDown, so a message pumped
  // then is only noted in `received`.
  if (engine != nullptr && engine->HandlesMessage(message.id))
    return engine->OnMessage(message.id, message.wParam, message.lParam);
  return 0;
}

bool EngineReceiver::PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the deadline, so one that already holds succeeds even with a
  // zero timeout. The time is real, not that of the fake clock.
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    queue_->WaitAndPump(20ms);
  }
  return true;
}

void EngineTest::SetUp() {
  AppDatabaseTest::SetUp();
  services_.root = dir_.path();
  fs::create_directories(Drive('C'));
  fs::create_directories(Drive('D'));
  fs::create_directories(dir_.path() / "config");
  WriteBytes(dir_.path() / "config" / "drives.xml",
             "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<Drives>\r\n<Item letter=\"C\" path=\"" + Drive('C').string() +
                 "\"/>\r\n<Item letter=\"D\" path=\"" + Drive('D').string() + "\"/>\r\n</Drives>\r\n");
  drives_ = DriveMap::Load(dir_.path());
  platform::sys::CopyToField(services_.config.RecDisk, sizeof services_.config.RecDisk, "CD");
  services_.config.ReservedSpace = 100;
  // In minutes: a channel is asked for 30 * 60 = 1800 seconds per file.
  services_.config.PackaginTime = 30;
  // C gets more than D, which makes it the record drive the tests expect.
  SetFreeMB('C', 1000);
  SetFreeMB('D', 500);
  schedules_.Load();
  log_.SetOperatorSource([] { return SignedInOperator{"tester", 1, 0x3F, 1}; });
  ASSERT_TRUE(log_.Start());
  // Sunday 2024-01-07 10:00:00 local time.
  SetLocalTime({2024, 1, 7, 10, 0, 0});
}

void EngineTest::TearDown() {
  // Tests without an engine, or a SetUp that failed early, arrive here with none.
  if (engine_) engine_->Stop();
  receiver_.engine = nullptr;
  engine_.reset();
  if (!logStopped_) log_.Stop();
  for (FakeChannel* channel : channels_) registry_.RemoveDevice(channel);
  AppDatabaseTest::TearDown();
}

CIPCamera& EngineTest::AddCamera(const std::string& name, const std::string& ip, int port, int channels,
                                 int motionScheme, int inputScheme) {
  TDeviceRecord record;
  record.Type = NODE_TYPE_CAMERA;
  // Both kinds of ID come from the number of channels so far: a first camera with two channels
  // gets 1 and its channels 100 and 101, the next camera gets 3.
  record.ID = static_cast<int>(channels_.size()) + 1;
  record.ChannelNum = channels;
  platform::sys::CopyToField(record.IP, sizeof record.IP, ip);
  platform::sys::CopyToField(record.Name, sizeof record.Name, name);
  record.Port = port;
  record.Ext[EXT_NODE_UID] = NextNodeUID();
  auto camera = std::make_unique<CIPCamera>(record);
  CIPCamera& cameraRef = *camera;
  EXPECT_EQ(registry_.AddDevice(std::move(camera)), 1);
  for (int no = 1; no <= channels; ++no) {
    TDeviceRecord channelRecord;
    channelRecord.ID = 100 + static_cast<int>(channels_.size());
    channelRecord.ChannelNo = no;
    channelRecord.Ext[EXT_NODE_UID] = NextNodeUID();
    channelRecord.Ext[EXT_MOTION_SCHEME] = motionScheme;
    channelRecord.Ext[EXT_INPUT_SCHEME] = inputScheme;
    auto channel = std::make_unique<FakeChannel>(channelRecord);
    EXPECT_EQ(channel->SetParent(&cameraRef), 1);
    // The registry takes ownership on the next line; this plain pointer is how Channel() and
    // TearDown reach the channel afterwards.
    channels_.push_back(channel.get());
    EXPECT_EQ(registry_.AddDevice(std::move(channel)), 1);
  }
  return cameraRef;
}

CEngine& EngineTest::MakeEngine(bool start) {
  if (engine_) engine_->Stop();
  receiver_.engine = nullptr;
  engine_.reset();
  EngineContext context;
  context.clock = &clock_;
  context.registry = &registry_;
  context.log = &log_;
  context.schedules = &schedules_;
  context.services = &services_;
  context.appRoot = dir_.path();
  // Looked up at each call, so a test can change the free space under a running engine. A letter
  // without an entry has no answer, which differs from a full drive.
  context.freeSpace = [this](char letter) -> std::optional<std::uint64_t> {
    if (freeSpace_) return freeSpace_(letter);
    const auto found = freeBytes_.find(letter);
    if (found == freeBytes_.end()) return std::nullopt;
    return found->second;
  };
  context.mapPath = [this](std::string_view stored) { return drives_.MapPath(stored); };
  context.windows = &windows_;
  context.window = receiver_.Handle();
  // Comes after all the assignments, so a test can replace any of them, and before the context is
  // moved away.
  if (extendContext_) extendContext_(context);
  engine_ = std::make_unique<CEngine>(std::move(context));
  receiver_.engine = engine_.get();
  if (start) engine_->Start();
  return *engine_;
}

std::vector<LogRow> EngineTest::StopLogAndReadRows() {
  // The writer is stopped before the table is read; a second call skips the stop and only reads
  // again.
  if (!logStopped_) {
    EXPECT_TRUE(log_.Stop());
  }
  logStopped_ = true;
  std::vector<LogRow> rows;
  for (DbRecordset rs = DbOpenRecordset("SELECT * FROM [Log] ORDER BY ID"); !rs.IsEOF(); rs.MoveNext()) {
    rows.push_back({DbGetInt(rs.Field("LogType")), DbGetInt(rs.Field("LogSubType")), rs.Field("DETAIL").ToText()});
  }
  return rows;
}

void EngineTest::SetLocalTime(const platform::sys::LocalTime& local) {
  const std::optional<std::int64_t> ms = platform::sys::FromLocalTime(local);
  ASSERT_TRUE(ms.has_value());
  clock_.SetWallMs(*ms);
}

fs::path EngineTest::NormalTree(char letter) const {
  // The letter must be one that drives.xml maps, since the result is dereferenced unchecked.
  return *Map(std::string(1, letter) + ":\\VistrelPath\\Record\\Normal");
}

fs::path EngineTest::MakeDay(const fs::path& tree, const std::string& device, const std::string& day) {
  const fs::path folder = tree / device / day;
  fs::create_directories(folder);
  WriteBytes(folder / "a.avi", "x");
  return folder;
}

}  // namespace engine_test
