#include "client/devices/files/SearchFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "client/devices/files/FileTimes.h"
#include "client/devices/files/RecordTree.h"
#include "client/devices/base/WindowMessages.h"
#include "platform/media/AviWriter.h"
#include "platform/media/JpegEncoder.h"
#include "platform/msg/ManualPumpQueue.h"
#include "platform/msg/MessageTarget.h"
#include "platform/sys/AppRoot.h"
#include "platform/sys/Clock.h"
#include "platform/sys/Encoding.h"
#include "sim/camsim/TestPicture.h"
#include "tests/platform/sys/TestSupport.h"
#include "tests/support/LoopDrive.h"

// How the tests choose file times. A file's creation time is its birth time
// where the file system keeps one; that is the moment the test wrote the
// file and cannot be set. Where the file system keeps none it is the
// modification time, which the test sets with utimensat (to kChosenTime
// unless said otherwise). Each file is written in a staging folder, its
// creation time is read back the way the search reads it, and only then is
// it moved (rename keeps every time) into the day folder of that time. Every
// range below is written around the times read back, so the tests hold on
// file systems with and without birth times.

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::sys::LocalTime;
using platform::sys::testing_support::TempDir;
using platform::sys::testing_support::WriteBytes;

constexpr std::chrono::seconds kWaitLimit{10};
constexpr std::int64_t kDay = 24 * 60 * 60;
const std::int64_t kChosenTime = *platform::sys::FromLocalTime({2024, 1, 31, 9, 59, 19}) / 1000;

LocalTime LocalOf(std::int64_t seconds) { return platform::sys::ToLocalTime(seconds * 1000); }

// Every hit the callback saw, copied: a hit is valid only during the call.
// `afterHit` runs on the search thread after a hit was kept, with the count.
class HitLog {
 public:
  static void Callback(const TSearchFileHit* hit, std::intptr_t user) { reinterpret_cast<HitLog*>(user)->Add(*hit); }
  std::intptr_t user() { return reinterpret_cast<std::intptr_t>(this); }

  std::function<void(std::size_t)> afterHit;

  bool WaitForCount(std::size_t count) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, kWaitLimit, [&] { return hits_.size() >= count; });
  }
  std::vector<TSearchFileHit> Hits() {
    std::lock_guard lock(mutex_);
    return hits_;
  }
  std::vector<fs::path> SortedPaths() {
    std::vector<fs::path> paths;
    for (const TSearchFileHit& hit : Hits()) paths.emplace_back(hit.fullPath);
    std::sort(paths.begin(), paths.end());
    return paths;
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    hits_.clear();
  }

 private:
  void Add(const TSearchFileHit& hit) {
    std::size_t count = 0;
    {
      std::lock_guard lock(mutex_);
      hits_.push_back(hit);
      count = hits_.size();
    }
    arrived_.notify_all();
    if (afterHit) afterHit(count);
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<TSearchFileHit> hits_;
};

// A latch the callback can wait on, bounded.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex_);
    return opened_.wait_for(lock, kWaitLimit, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct SeenMessage {
  unsigned id;
  std::intptr_t wParam;
  std::intptr_t lParam;
  bool operator==(const SeenMessage&) const = default;
};

// The playlist's place: a target on a queue of the test thread that records
// what arrives.
class MessageLog : public platform::msg::MessageReceiver {
 public:
  std::intptr_t OnMessage(platform::msg::Message& message) override {
    seen.push_back({message.id, message.wParam, message.lParam});
    return 0;
  }
  std::vector<SeenMessage> seen;
};

struct Placed {
  fs::path path;
  std::int64_t created;
};

// A recording tree on drives C, D and B mapped to temporary folders, with the
// process's app root pointing at a drive map that says so.
class SearchFileTest : public ::testing::Test {
 protected:
  SearchFileTest() : savedRoot_(platform::sys::AppRoot()) {
    platform::sys::SetAppRoot(root_.path());
    fs::create_directories(root_.path() / "staging");
    MapDrives({{'B', root_.path() / "b"}, {'C', root_.path() / "c"}, {'D', root_.path() / "d"}});
    engine_.SetCallback(&HitLog::Callback, hits_.user());
  }
  ~SearchFileTest() override {
    engine_.Stop();
    platform::sys::SetAppRoot(savedRoot_);
  }

  void MapDrives(const std::map<char, fs::path>& drives) {
    std::string items;
    for (const auto& [letter, folder] : drives) {
      fs::create_directories(folder);
      items += std::string("<Item letter=\"") + letter + "\" path=\"" + folder.string() + "\"/>\r\n";
    }
    fs::create_directories(root_.path() / "config");
    WriteBytes(root_.path() / "config" / "drives.xml",
               *platform::sys::Gb18030FromUtf8("<?xml version=\"1.0\" encoding=\"gb2312\" ?>\r\n<Drives>\r\n" + items +
                                               "</Drives>"));
  }

  static fs::path Mapped(const std::string& stored) { return *MapDrivePath(stored); }

  // Writes a file, sets its modification time to `chosen`, and moves it to
  // the stored path that `storedPath` builds from the local time of its
  // creation time as the search will read it.
  Placed PlaceFile(const std::function<std::string(const LocalTime&)>& storedPath, std::int64_t chosen = kChosenTime,
                   std::string_view bytes = "RIFF....AVI ") {
    const fs::path staging = root_.path() / "staging" / std::to_string(++staged_);
    WriteBytes(staging, bytes);
    const timespec times[2] = {{static_cast<std::time_t>(chosen), 0}, {static_cast<std::time_t>(chosen), 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, staging.c_str(), times, 0), 0);
    const std::optional<FileTimes> read = ReadFileTimes(staging);
    EXPECT_TRUE(read.has_value());
    const std::int64_t created = read ? read->creation : 0;
    const fs::path target = Mapped(storedPath(LocalOf(created)));
    fs::create_directories(target.parent_path());
    fs::rename(staging, target);
    return {target, created};
  }

  Placed PlaceCameraFile(char drive, int kind, const std::string& name, const std::string& ip, int port, int channel) {
    const std::string folder = CameraRecordFolder(drive, kind, name, ip, port);
    return PlaceFile([&](const LocalTime& t) { return CameraRecordFile(folder, t, ip, port, channel); });
  }

  TSearchFileRequest Request(const std::string& key, std::int64_t from, std::int64_t to,
                             const std::string& drives = "C") const {
    TSearchFileRequest request;
    std::strncpy(request.deviceKey, key.c_str(), sizeof request.deviceKey - 1);
    std::memcpy(request.driveLetters, drives.data(), std::min(drives.size(), sizeof request.driveLetters));
    request.startTime = from;
    request.endTime = to;
    request.requestId = 7;
    request.targetWindow = target_.handle();
    return request;
  }

  // Pumps the test thread's queue until the end message of the search has
  // arrived (bounded); false when it did not.
  bool PumpUntilEnd() {
    const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
    auto ended = [this] {
      return std::any_of(messages_.seen.begin(), messages_.seen.end(),
                         [](const SeenMessage& m) { return m.id == WM_SEARCH_FILE_END; });
    };
    while (!ended() && std::chrono::steady_clock::now() < deadline) queue_->WaitAndPump(100ms);
    return ended();
  }

  // Runs one search to its end; the hits it delivered, sorted by path.
  std::vector<fs::path> Search(const TSearchFileRequest& request) {
    hits_.Clear();
    messages_.seen.clear();
    EXPECT_EQ(engine_.Start(request), 0);
    EXPECT_TRUE(PumpUntilEnd());
    engine_.Stop();
    EXPECT_EQ(engine_.IsRunning(), 0);
    const std::vector<SeenMessage> expected{{WM_SEARCH_FILE_BEGIN, request.requestId, 0},
                                            {WM_SEARCH_FILE_END, request.requestId, 0}};
    EXPECT_EQ(messages_.seen, expected);
    return hits_.SortedPaths();
  }

  TempDir root_;
  fs::path savedRoot_;
  int staged_ = 0;
  std::shared_ptr<platform::msg::ManualPumpQueue> queue_ = std::make_shared<platform::msg::ManualPumpQueue>();
  MessageLog messages_;
  platform::msg::ScopedTarget target_{messages_, queue_};
  HitLog hits_;
  TSearchFile engine_;  // last: destroyed (and stopped) first
};

TEST_F(SearchFileTest, FindsTheFilesOfOneDeviceKindAndChannelOnTheRequestedDrives) {
  const std::string ip = "192.0.2.5";
  const std::string key = CameraRecordKey(ip, 554);
  // The camera's name has parentheses of its own; the key is in the last pair.
  const Placed a1 = PlaceCameraFile('C', kRecordKindNormal, "Gate (north)", ip, 554, 1);
  const Placed a2 = PlaceCameraFile('C', kRecordKindNormal, "Gate (north)", ip, 554, 2);
  const Placed alarm = PlaceCameraFile('C', kRecordKindAlarm, "Gate (north)", ip, 554, 1);
  const Placed other = PlaceCameraFile('C', kRecordKindNormal, "Yard", "192.0.2.55", 554, 1);
  const Placed onD = PlaceCameraFile('D', kRecordKindNormal, "Gate (north)", ip, 554, 1);
  const Placed onB = PlaceCameraFile('B', kRecordKindNormal, "Gate (north)", ip, 554, 1);
  const std::string cloudFolder = CloudRecordFolder('C', "Porch", "ZX123");
  const Placed cloud = PlaceFile([&](const LocalTime& t) { return CloudRecordFile(cloudFolder, t, "ZX123"); });
  const std::string cloudFolder2 = CloudRecordFolder('C', "Porch 2", "ZX1234");
  PlaceFile([&](const LocalTime& t) { return CloudRecordFile(cloudFolder2, t, "ZX1234"); });

  // Beside the camera's files: what the search must pass over.
  const std::string folder = CameraRecordFolder('C', kRecordKindNormal, "Gate (north)", ip, 554);
  const std::string day = RecordDayFolder(LocalOf(a1.created));
  const std::string dayPath = folder + "\\" + day + "\\";
  PlaceFile([&](const LocalTime&) { return dayPath + key + "_CH01_10_00_00.AVI"; });  // capital extension
  PlaceFile([&](const LocalTime&) { return dayPath + key + "_CH01_10_00_00.avi.txt"; });
  PlaceFile([&](const LocalTime&) { return dayPath + key + ".avi"; });   // no channel and time of day
  fs::create_directories(Mapped(dayPath + key + "_CH01_10_00_01.avi"));  // a folder, not a file
  // A day folder in the short form (single-digit month and day) of the year
  // before: it lies inside the range below byte-wise, but only the ten-character
  // form is a day folder.
  const std::string shortDay = std::to_string(LocalOf(a1.created).year - 1) + "_1_5";
  PlaceFile([&](const LocalTime&) { return folder + "\\" + shortDay + "\\" + key + "_CH01_09_00_00.avi"; });
  PlaceFile([&](const LocalTime&) { return folder + "\\misc\\" + key + "_CH01_09_00_00.avi"; });
  // A file where a device folder belongs.
  WriteBytes(Mapped(RecordTreeRoot('C', kRecordKindNormal) + "\\Loose(" + key + ")"), "x");

  const std::int64_t from = std::min({a1.created, a2.created}) - 400 * kDay;
  const std::int64_t to =
      std::max({a1.created, a2.created, alarm.created, other.created, onD.created, onB.created, cloud.created}) + 60;
  struct Case {
    const char* what;
    TSearchFileRequest request;
    std::vector<fs::path> expected;
  };
  auto with = [](TSearchFileRequest r, const std::function<void(TSearchFileRequest&)>& change) {
    change(r);
    return r;
  };
  const TSearchFileRequest base = Request(key, from, to);
  const std::vector<Case> cases = {
      {"every channel of the camera", base, {a1.path, a2.path}},
      {"channel 2", with(base, [](auto& r) { r.channel = 2; }), {a2.path}},
      {"channel 1", with(base, [](auto& r) { r.channel = 1; }), {a1.path}},
      {"channel 3", with(base, [](auto& r) { r.channel = 3; }), {}},
      {"alarm recordings", with(base, [](auto& r) { r.kind = kRecordKindAlarm; }), {alarm.path}},
      {"kind 3", with(base, [](auto& r) { r.kind = 3; }), {}},
      {"the address alone, as part of the key",
       with(base,
            [](auto& r) {
              std::strcpy(r.deviceKey, "192.0.2.5");
              r.exactMatch = 0;
            }),
       {a1.path, a2.path, other.path}},
      {"the address alone, as the whole key", with(base, [](auto& r) { std::strcpy(r.deviceKey, "192.0.2.5"); }), {}},
      {"drives C, D, C; a zero byte, a lower-case letter, an unmapped letter and B are skipped",
       with(base, [](auto& r) { std::memcpy(r.driveLetters, "C\0DCcZB", 7); }),
       {a1.path, a1.path, a2.path, a2.path, onD.path}},
      {"no drive letters", with(base, [](auto& r) { std::memset(r.driveLetters, 0, sizeof r.driveLetters); }), {}},
      {"a cloud device by its id",
       with(base,
            [](auto& r) {
              std::strcpy(r.deviceKey, CloudRecordKey("ZX123").c_str());
              r.cloudDevice = 1;
            }),
       {cloud.path}},
      {"a cloud device always by the whole key",
       with(base,
            [](auto& r) {
              std::strcpy(r.deviceKey, "ZX12");
              r.cloudDevice = 1;
              r.exactMatch = 0;
            }),
       {}},
      {"a camera request for the cloud device's key: its file names have no channel",
       with(base, [](auto& r) { std::strcpy(r.deviceKey, "ZX123"); }),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<fs::path> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Search(c.request), expected);
  }

  // What a hit carries.
  Search(with(base, [](auto& r) { r.channel = 1; }));
  const std::vector<TSearchFileHit> hits = hits_.Hits();
  ASSERT_EQ(hits.size(), 1u);
  const TSearchFileHit& hit = hits[0];
  EXPECT_STREQ(hit.fileName, a1.path.filename().c_str());
  EXPECT_STREQ(hit.fullPath, a1.path.c_str());
  EXPECT_EQ(hit.kind, kRecordKindNormal);
  EXPECT_EQ(hit.creationTime, a1.created);
  EXPECT_EQ(hit.lastWriteTime, kChosenTime);
  EXPECT_EQ(hit.size, std::strlen("RIFF....AVI "));
  EXPECT_EQ(hit.size64, std::strlen("RIFF....AVI "));
  EXPECT_EQ(hit.requestId, 7);
  EXPECT_TRUE(std::all_of(std::begin(hit.reserved1), std::end(hit.reserved1), [](char c) { return c == 0; }));
  EXPECT_EQ(hit.reserved2[0], 0);
  EXPECT_EQ(hit.reserved2[1], 0);
}

TEST_F(SearchFileTest, TheTimeRangeHoldsTheCreationTimeBothEndsIncluded) {
  // The modification time is set far from any creation time this test can
  // see on a file system with birth times, so there a hit shows that the
  // range was held against the creation time.
  const std::int64_t old = *platform::sys::FromLocalTime({2001, 1, 1, 8, 0, 0}) / 1000;
  const std::string folder = CameraRecordFolder('C', kRecordKindNormal, "Gate", "192.0.2.5", 554);
  const Placed file =
      PlaceFile([&](const LocalTime& t) { return CameraRecordFile(folder, t, "192.0.2.5", 554, 1); }, old);
  const std::string key = CameraRecordKey("192.0.2.5", 554);
  const std::int64_t t = file.created;
  struct Case {
    std::int64_t from;
    std::int64_t to;
    bool found;
  } const cases[] = {
      {t, t, true},                         // both ends included
      {t - 3 * kDay, t, true},              // a range over several days ending at the file
      {t - 60, t - 1, false},               // created one second after the end
      {t + 1, t + 60, false},               // created one second before the start
      {t + 2 * kDay, t + 3 * kDay, false},  // other days
      {t, t - 1, false},                    // start after end
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "range " << c.from - t << " .. " << c.to - t);
    EXPECT_EQ(Search(Request(key, c.from, c.to)), c.found ? std::vector<fs::path>{file.path} : std::vector<fs::path>{});
  }
  Search(Request(key, t, t));
  ASSERT_EQ(hits_.Hits().size(), 1u);
  EXPECT_EQ(hits_.Hits()[0].creationTime, t);
  EXPECT_EQ(hits_.Hits()[0].lastWriteTime, old);
}

TEST_F(SearchFileTest, AFileOverFourGigabytesCarriesItsWholeSizeBesideTheLow32Bits) {
  const Placed file = PlaceCameraFile('C', kRecordKindNormal, "Gate", "192.0.2.5", 554, 1);
  const std::uintmax_t size = (5ULL << 30) + 7;  // sparse: no space is used
  fs::resize_file(file.path, size);
  EXPECT_EQ(Search(Request(CameraRecordKey("192.0.2.5", 554), file.created - 60, file.created + 60)),
            std::vector<fs::path>{file.path});
  const TSearchFileHit hit = hits_.Hits().at(0);
  EXPECT_EQ(hit.size, static_cast<std::uint32_t>(size));
  EXPECT_EQ(hit.size64, size);
}

TEST_F(SearchFileTest, OpenEndedRangesReachEveryDay) {
  const std::string folder = CameraRecordFolder('C', kRecordKindNormal, "Gate", "192.0.2.5", 554);
  const Placed file = PlaceFile([&](const LocalTime& t) { return CameraRecordFile(folder, t, "192.0.2.5", 554, 1); });
  const std::string key = CameraRecordKey("192.0.2.5", 554);
  const std::int64_t far = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(Search(Request(key, -far, far)), std::vector<fs::path>{file.path});
  EXPECT_EQ(Search(Request(key, 0, far)), std::vector<fs::path>{file.path});
  EXPECT_EQ(Search(Request(key, far - 1, far)), std::vector<fs::path>{});
}

TEST_F(SearchFileTest, APathLongerThanItsFieldIsLeftOutAndALongNameIsCut) {
  const std::string folder = CameraRecordFolder('C', kRecordKindNormal, "Gate", "192.0.2.5", 554);
  // The day folder's name is always ten characters, so the length of a path
  // is known before its file is placed.
  const std::size_t dayFolderLength = Mapped(folder).string().size() + 1 + 10 + 1;
  ASSERT_LT(dayFolderLength + 17, 259u);
  // Each name ends in the time of day of its file's creation, as the
  // writer's names do.
  auto nameOfLength = [](std::size_t length, const LocalTime& t) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "CH01_%02d_%02d_%02d.avi", t.hour, t.minute, t.second);
    return std::string(length - 17, 'x') + tail;
  };
  std::string fits;
  std::string tooLong;
  const Placed kept = PlaceFile([&](const LocalTime& t) {
    fits = nameOfLength(259 - dayFolderLength, t);
    return folder + "\\" + RecordDayFolder(t) + "\\" + fits;
  });
  const Placed left = PlaceFile([&](const LocalTime& t) {
    tooLong = nameOfLength(260 - dayFolderLength, t);
    return folder + "\\" + RecordDayFolder(t) + "\\" + tooLong;
  });
  ASSERT_GT(fits.size(), 127u);
  ASSERT_EQ(kept.path.string().size(), 259u);
  ASSERT_EQ(left.path.string().size(), 260u);

  EXPECT_EQ(Search(Request(CameraRecordKey("192.0.2.5", 554), kept.created - 60, left.created + 60)),
            std::vector<fs::path>{kept.path});
  const TSearchFileHit hit = hits_.Hits().at(0);
  EXPECT_EQ(std::string(hit.fileName), fits.substr(0, 127));
  EXPECT_EQ(std::string(hit.fullPath), kept.path.string());
}

TEST_F(SearchFileTest, HitsArriveWhileTheTargetWindowsThreadIsBusy) {
  // The test thread does not pump its queue until the hits are in: a begin
  // message that waited for the window would hold the search at the start.
  const Placed a = PlaceCameraFile('C', kRecordKindNormal, "Gate", "192.0.2.5", 554, 1);
  const Placed b = PlaceCameraFile('C', kRecordKindNormal, "Gate", "192.0.2.5", 554, 2);
  ASSERT_EQ(engine_.Start(Request(CameraRecordKey("192.0.2.5", 554), a.created - 60, b.created + 60)), 0);
  EXPECT_TRUE(hits_.WaitForCount(2));
  EXPECT_TRUE(messages_.seen.empty());
  EXPECT_TRUE(PumpUntilEnd());
  EXPECT_EQ(messages_.seen, (std::vector<SeenMessage>{{WM_SEARCH_FILE_BEGIN, 7, 0}, {WM_SEARCH_FILE_END, 7, 0}}));
}

TEST_F(SearchFileTest, NoHitWithoutACallbackOrAUserValueAndNoMessageWithoutATarget) {
  const Placed a = PlaceCameraFile('C', kRecordKindNormal, "Gate", "192.0.2.5", 554, 1);
  const TSearchFileRequest request = Request(CameraRecordKey("192.0.2.5", 554), a.created, a.created);
  engine_.SetCallback(nullptr, hits_.user());
  EXPECT_EQ(Search(request), std::vector<fs::path>{});
  engine_.SetCallback(&HitLog::Callback, 0);
  EXPECT_EQ(Search(request), std::vector<fs::path>{});

  engine_.SetCallback(&HitLog::Callback, hits_.user());
  TSearchFileRequest silent = request;
  silent.targetWindow = platform::msg::kNoTarget;
  messages_.seen.clear();
  ASSERT_EQ(engine_.Start(silent), 0);
  EXPECT_TRUE(hits_.WaitForCount(1));
  engine_.Stop();
  EXPECT_EQ(engine_.IsRunning(), 0);
  queue_->Pump();
  EXPECT_TRUE(messages_.seen.empty());
}

// Three files, so a search that was told to stop at the first has more to do.
class SearchFileStopTest : public SearchFileTest {
 protected:
  void SetUp() override {
    for (int channel = 1; channel <= 3; ++channel) {
      files_.push_back(PlaceCameraFile('C', kRecordKindNormal, "Gate", "192.0.2.5", 554, channel));
    }
    request_ = Request(CameraRecordKey("192.0.2.5", 554), files_.front().created - 60, files_.back().created + 60);
  }
  std::vector<Placed> files_;
  TSearchFileRequest request_;
};

TEST_F(SearchFileStopTest, AStopDuringTheSearchEndsItAndTheEndIsStillPosted) {
  hits_.afterHit = [this](std::size_t) { engine_.Stop(); };  // on the search thread
  ASSERT_EQ(engine_.Start(request_), 0);
  ASSERT_TRUE(PumpUntilEnd());
  engine_.Stop();
  EXPECT_EQ(engine_.IsRunning(), 0);
  EXPECT_EQ(hits_.Hits().size(), 1u) << "no file after the stop";
  EXPECT_EQ(messages_.seen, (std::vector<SeenMessage>{{WM_SEARCH_FILE_BEGIN, 7, 0}, {WM_SEARCH_FILE_END, 7, 0}}));

  // The stop does not carry over: the next search runs to its end.
  hits_.afterHit = nullptr;
  hits_.Clear();
  messages_.seen.clear();
  EXPECT_EQ(Search(request_).size(), 3u);
}

TEST_F(SearchFileStopTest, StopReturnsOnlyWhenTheSearchThreadHasEnded) {
  Gate inCallback;
  Gate release;
  hits_.afterHit = [&](std::size_t count) {
    if (count != 1) return;
    inCallback.Open();
    release.Wait();
  };
  ASSERT_EQ(engine_.Start(request_), 0);
  ASSERT_TRUE(inCallback.Wait());
  EXPECT_EQ(engine_.IsRunning(), 1);
  EXPECT_EQ(engine_.Start(request_), -1) << "no second search while one runs";

  std::future<void> stopped = std::async(std::launch::async, [this] { engine_.Stop(); });
  release.Open();
  ASSERT_EQ(stopped.wait_for(kWaitLimit), std::future_status::ready);
  EXPECT_EQ(engine_.IsRunning(), 0);
  const std::size_t delivered = hits_.Hits().size();
  EXPECT_TRUE(PumpUntilEnd());
  EXPECT_EQ(hits_.Hits().size(), delivered) << "no callback after Stop returned";

  // Stopping a search that has ended does nothing.
  engine_.Stop();
  queue_->Pump();
  EXPECT_EQ(messages_.seen, (std::vector<SeenMessage>{{WM_SEARCH_FILE_BEGIN, 7, 0}, {WM_SEARCH_FILE_END, 7, 0}}));
}

TEST_F(SearchFileStopTest, DestroyingTheEngineStopsItsSearch) {
  Gate inCallback;
  HitLog hits;
  hits.afterHit = [&](std::size_t) { inCallback.Open(); };
  {
    TSearchFile engine;
    engine.SetCallback(&HitLog::Callback, hits.user());
    ASSERT_EQ(engine.Start(request_), 0);
    ASSERT_TRUE(inCallback.Wait());
  }
  const std::size_t delivered = hits.Hits().size();
  EXPECT_TRUE(PumpUntilEnd());
  EXPECT_EQ(hits.Hits().size(), delivered);
  EXPECT_GE(delivered, 1u);
}

// A recording as its writer leaves it: `seconds` of pictures at 10 a
// second, closed, last written at `end`.
void WriteRecording(const fs::path& file, int seconds, std::int64_t end) {
  platform::media::JpegEncoder encoder(64, 48, 6);
  camsim::YuvPicture picture = camsim::MakePicture(64, 48);
  camsim::RenderTestPicture({"t", 1, true, 0, 0, 10, {}}, picture);
  const std::vector<std::uint8_t> jpeg = encoder.Encode(picture);
  platform::media::AviWriter writer;
  std::string error;
  ASSERT_TRUE(writer.Open(file.string(), {platform::media::VideoCodec::kMjpeg, 64, 48, 10, false, 8000}, &error))
      << error;
  for (int i = 0; i < seconds * 10; ++i) ASSERT_TRUE(writer.WriteVideoAt(i * 100, jpeg, i * 100));
  ASSERT_TRUE(writer.Close());
  const timespec times[2] = {{static_cast<std::time_t>(end), 0}, {static_cast<std::time_t>(end), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

// Drive C keeps no creation times (ext2 with 128-byte inodes, as NFSv3 and
// many FUSE file systems keep none), drive D does. Each file is listed at
// the start of its recording and found for any time inside it, never for
// the minutes before or after it: on C from its name and day folder (or,
// for a name without a time of day, from its last write less its length),
// for a copy restored onto D (born when copied, after its last write) from
// its name too, and so for a copy made on D without its times (born when
// copied, after the named start plus its length), and for a file recorded
// on D from its creation time, as before.
TEST_F(SearchFileTest, WithoutACreationTimeThatCanBeItsStartAFileIsListedAtItsRecordingsStart) {
  const std::string unavailable = test_support::LoopDrive::Unavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  test_support::LoopDrive drive(root_.path() / "c.img", 16, root_.path() / "c", {"-I", "128"});
  ASSERT_TRUE(drive.Mounted()) << drive.Error();

  const std::string ip = "192.0.2.5";
  const std::string key = CameraRecordKey(ip, 554);
  const std::string onC = CameraRecordFolder('C', kRecordKindNormal, "Gate", ip, 554);
  const std::string onD = CameraRecordFolder('D', kRecordKindNormal, "Gate", ip, 554);
  const std::int64_t evening = *platform::sys::FromLocalTime({2024, 1, 31, 20, 4, 55}) / 1000;
  struct Recorded {
    const char* what;
    fs::path path;
    std::int64_t start;
    int seconds;
    bool cloud;
    std::optional<std::int64_t> end = {};  // its last write when not given
  };
  std::vector<Recorded> recorded;

  const fs::path noBirth = Mapped(CameraRecordFile(onC, LocalOf(evening), ip, 554, 1));
  WriteRecording(noBirth, 60, evening + 60);
  ASSERT_FALSE(ReadFileTimes(noBirth)->birth.has_value()) << "the drive keeps creation times after all";
  recorded.push_back({"a recording on a drive without creation times", noBirth, evening, 60, false});

  const std::int64_t restoredStart = evening + 3600;
  const fs::path restored = Mapped(CameraRecordFile(onD, LocalOf(restoredStart), ip, 554, 2));
  const fs::path original = root_.path() / "staging" / "original.avi";
  WriteRecording(original, 60, restoredStart + 60);
  fs::create_directories(restored.parent_path());
  fs::copy_file(original, restored);  // the copy's times: a restore keeps the last write
  const timespec kept[2] = {{static_cast<std::time_t>(restoredStart + 60), 0},
                            {static_cast<std::time_t>(restoredStart + 60), 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, restored.c_str(), kept, 0), 0);
  recorded.push_back({"a copy restored with its last write", restored, restoredStart, 60, false});

  // Copied as `cp -r` copies, without its times: born and last written now,
  // long after it was recorded.
  const std::int64_t copiedStart = evening + 10800;
  const fs::path copied = Mapped(CameraRecordFile(onD, LocalOf(copiedStart), ip, 554, 4));
  WriteRecording(root_.path() / "staging" / "copied.avi", 60, copiedStart + 60);
  fs::copy_file(root_.path() / "staging" / "copied.avi", copied);
  if (ReadFileTimes(copied)->birth) {
    recorded.push_back({"a copy made without its times", copied, copiedStart, 60, false, copiedStart + 60});
  }

  const std::int64_t cloudStart = evening + 7200;
  const fs::path unnamed = Mapped(CloudRecordFolder('C', "Porch", "ZX123") + "\\" +
                                  RecordDayFolder(LocalOf(cloudStart)) + "\\ZX123_kept.avi");
  WriteRecording(unnamed, 30, cloudStart + 30);
  recorded.push_back({"a name without a time of day", unnamed, cloudStart, 30, true});

  // Recorded on D now, under a name whose time of day is another, later
  // the same day: its creation time, which D keeps, is its start. (A name
  // earlier than the birth by more than the file plays would be a copy's.)
  const std::int64_t now = platform::sys::SystemClock().NowMs() / 1000;
  LocalTime named = LocalOf(now);
  const bool laterToday = named.hour * 3600 + named.minute * 60 + named.second < 23 * 3600 + 59 * 60;
  named.hour = 23;
  named.minute = 59;
  named.second = 59;
  const fs::path born = Mapped(CameraRecordFile(onD, named, ip, 554, 3));
  WriteRecording(born, 20, now + 20);
  if (laterToday && ReadFileTimes(born)->birth) {
    recorded.push_back({"a recording on a drive with creation times", born, *ReadFileTimes(born)->birth, 20, false});
  }

  for (const Recorded& file : recorded) {
    SCOPED_TRACE(file.what);
    TSearchFileRequest request = Request(key, 0, 0, "CD");
    if (file.cloud) {
      std::strcpy(request.deviceKey, "ZX123");
      request.cloudDevice = 1;
    }
    const std::int64_t end = file.end.value_or(ReadFileTimes(file.path)->lastWrite);
    const std::int64_t middle = file.start + file.seconds / 2;
    struct Range {
      const char* what;
      std::int64_t from;
      std::int64_t to;
      bool found;
    } const ranges[] = {
        {"its first second", file.start, file.start, true},
        {"ten seconds inside it", middle, middle + 10, true},
        {"its last second", end, end, true},
        {"the two minutes before it", file.start - 120, file.start - 1, false},
        {"the two minutes after it", end + 1, end + 120, false},
    };
    for (const Range& range : ranges) {
      SCOPED_TRACE(range.what);
      request.startTime = range.from;
      request.endTime = range.to;
      EXPECT_EQ(Search(request), range.found ? std::vector<fs::path>{file.path} : std::vector<fs::path>{});
      if (range.found && !hits_.Hits().empty()) {
        EXPECT_EQ(hits_.Hits()[0].creationTime, file.start)
            << "listed at " << hits_.Hits()[0].creationTime - file.start << " s from its start";
      }
    }
  }
}

TEST(FileTimesTest, TheCreationTimeIsTheBirthTimeElseTheModificationTime) {
  struct statx info {};
  info.stx_mask = STATX_MTIME | STATX_SIZE | STATX_TYPE;
  info.stx_mtime.tv_sec = 1706666359;
  info.stx_btime.tv_sec = 1700000000;
  info.stx_size = (5ULL << 32) + 12;
  info.stx_mode = S_IFREG | 0644;
  std::optional<FileTimes> times = FileTimesFromStatx(info);
  ASSERT_TRUE(times);
  EXPECT_EQ(times->creation, 1706666359) << "no birth time: the modification time";
  EXPECT_FALSE(times->birth.has_value());
  EXPECT_EQ(times->lastWrite, 1706666359);
  EXPECT_EQ(times->size, (5ULL << 32) + 12);
  EXPECT_TRUE(times->regular);

  info.stx_mask |= STATX_BTIME;
  info.stx_mode = S_IFDIR | 0755;
  times = FileTimesFromStatx(info);
  ASSERT_TRUE(times);
  EXPECT_EQ(times->creation, 1700000000);
  EXPECT_EQ(times->birth, 1700000000);
  EXPECT_EQ(times->lastWrite, 1706666359);
  EXPECT_FALSE(times->regular);

  info.stx_mask &= ~STATX_MTIME;
  EXPECT_FALSE(FileTimesFromStatx(info)) << "no modification time: the times cannot be read";
  EXPECT_FALSE(ReadFileTimes("/nonexistent/vistrel/file.avi"));
}

TEST(RecordTreeTest, FolderAndFileNamesOfCamerasAndCloudDevices) {
  const LocalTime start{2024, 1, 31, 9, 59, 19};
  const std::string camera = CameraRecordFolder('D', kRecordKindNormal, "Gate", "192.0.2.5", 554);
  const std::string cloud = CloudRecordFolder('C', "Porch", "ZX123");
  const std::pair<std::string, std::string> cases[] = {
      {camera, "D:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)"},
      {CameraRecordFolder('D', kRecordKindAlarm, "Gate", "192.0.2.5", 554),
       "D:\\VistrelPath\\Record\\Alarm\\Gate(192.0.2.5_554)"},
      {CameraRecordFolder('D', 3, "Gate", "192.0.2.5", 554), ""},
      {CameraRecordFile(camera, start, "192.0.2.5", 554, 1),
       "D:\\VistrelPath\\Record\\Normal\\Gate(192.0.2.5_554)\\2024_01_31\\192.0.2.5_554_CH01_09_59_19.avi"},
      {cloud, "C:\\VistrelPath\\Record\\Normal\\Porch(ZX123)"},
      {CloudRecordFile(cloud, start, "ZX123"),
       "C:\\VistrelPath\\Record\\Normal\\Porch(ZX123)\\2024_01_31\\ZX123_09_59_19.avi"},
      {CameraRecordKey("192.0.2.5", 554), "192.0.2.5_554"},
      // Names, addresses and ids from users or the network stay one path part.
      {CameraRecordFolder('C', kRecordKindNormal, "../Back\\Door\n", "1.2.3.4/x", 80),
       "C:\\VistrelPath\\Record\\Normal\\.._Back_Door_(1.2.3.4_x_80)"},
      {CameraRecordKey("1.2.3.4/x", 80), "1.2.3.4_x_80"},
      {CloudRecordFolder('C', "..", "a\\b"), "C:\\VistrelPath\\Record\\Normal\\_(a_b)"},
      {CloudRecordKey("a\\b"), "a_b"},
  };
  for (const auto& [built, expected] : cases) EXPECT_EQ(built, expected);
}

TEST_F(SearchFileTest, AnUnsafeCameraNameStaysOneFolderAndIsFoundByItsKey) {
  const Placed file = PlaceCameraFile('C', kRecordKindNormal, "../Back/Door", "192.0.2.9/1", 554, 1);
  EXPECT_EQ(file.path.parent_path().parent_path(),
            root_.path() / "c" / "VistrelPath" / "Record" / "Normal" / ".._Back_Door(192.0.2.9_1_554)");
  EXPECT_EQ(Search(Request(CameraRecordKey("192.0.2.9/1", 554), file.created, file.created)),
            std::vector<fs::path>{file.path});
}

}  // namespace
